// The result view driven as a user drives it: rows and heights by preview
// count, highlighting and centering, moves over header rows, copy commands,
// opening hits through a recording program, shortcut labels, Open Line.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "app/Viewtext.h"
#include "commonLib/inifile.h"
#include "history/Jumphist.h"
#include "squ/Lineeditdlg.h"
#include "squ/Squdef.h"
#include "squ/Squresultdelegate.h"
#include "squ/Squresultlist.h"
#include "squ/Squresultmodel.h"
#include "squ/Squviewfrm.h"

namespace {

class TStubUI : public TSquUIMain {
 public:
  void ShowStatus(TSquIF*, const QString&, int, int, int, int, int) override {}
  void ShowWarning(TSquIF*, const QString&) override {}
  void ShowFileInfo(TSquIF*, const QString& text) override { fileInfo = text; }
  void SearchWord(const QString& text, bool remember) override {
    searched = text;
    searchRemember = remember;
  }
  QString GetPattern() override { return pattern; }
  void SpecialSearch() override {}
  void ReadInputs(TSearchParams&) override {}
  void WriteInputs(const TSearchParams&) override {}
  void TabActivated() override {}
  void SearchFinished(bool, TSquIF*) override { ++finished; }
  void PushPatternHistory() override {}
  void EnterShortcutMode(int) override {}
  void LeaveShortcutMode() override {}
  bool IsShortcutDelayRunning() override { return false; }
  bool IsPatternDroppedDown() override { return false; }
  void RequestIdle() override {}

  QString fileInfo, searched, pattern;
  bool searchRemember = true;
  int finished = 0;
};

void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

}  // namespace

class ResultViewTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_root;
  QString m_tree;
  TStubUI m_ui;

  void WriteSetting(const char16_t* section, const char16_t* key, const QString& value) {
    QVERIFY(PrgProfile.WriteString(section, key, FromQ(value)));
  }

  std::unique_ptr<TSquViewFrame> Run(const QString& pattern, SearchFlags flags = sfSubDirs | sfAutoCode | sfSortByName) {
    auto view = std::make_unique<TSquViewFrame>(&m_ui, nullptr, QStringLiteral("Page1"));
    view->resize(640, 400);
    view->show();
    TSquViewFrame* v = view.get();
    connect(v, &TSquViewFrame::pumpRequested, v, [v] {
      while (!v->Pump()) {
      }
    });
    const int before = m_ui.finished;
    m_ui.pattern = pattern;
    if (!v->StartSearch(FromQ(pattern), u"", FromQ(m_tree), u"*.txt", u"", flags)) return nullptr;
    if (!QTest::qWaitFor([&] { return m_ui.finished > before; }, 20000)) return nullptr;
    return view;
  }

  static int RowOf(TSquViewFrame* v, const QString& needle) {
    for (int i = 0; i < v->Model()->rowCount(); ++i)
      if (v->Model()->data(v->Model()->index(i), Qt::DisplayRole).toString().contains(needle)) return i;
    return -1;
  }

  static TSquResultList* List(TSquViewFrame* v) { return static_cast<TSquResultList*>(v->ResultList()); }

 private slots:
  void initTestCase() {
    QVERIFY(m_root.isValid());
    for (const char* sub : {"config", "runtime", "cache"}) QVERIFY(QDir(m_root.path()).mkpath(QLatin1String(sub)));
    QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", m_root.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("XDG_CACHE_HOME", m_root.filePath(QStringLiteral("cache")).toUtf8());
    QVERIFY(PrgProfile.Start());
    OpenMessageTexts(QStringLiteral(SIFTER_TEST_DATA "/../../data/sifter.txr").toStdString());
    m_tree = m_root.filePath(QStringLiteral("tree"));
    WriteFile(m_tree + "/a.txt", "l1\nl2\nl3\nfoo hit one\nl5\nl6\nl7\n");
    WriteFile(m_tree + "/b/c.txt", "x\nhit two hit\n");
    WriteFile(m_tree + "/jp.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE hit \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\n");
    WriteFile(m_tree + "/long.txt", QByteArray(400, 'x') + " hit end\n");
  }

  void init() {
    QFile f(QString::fromStdString(PrgProfile.IniPath()));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("\xFF\xFE", 2);
    f.close();
    inifile::DropCache();
    TSquResultDelegate::SetCentering(false);
    QApplication::clipboard()->clear();
  }

  // Rows appear for every file and hit; hit rows are as tall as their
  // preview lines, from 0 to 10, header rows one line.
  void rowsAndHeightsByPreviewCount() {
    auto v = Run(QStringLiteral("hit"));
    QVERIFY(v);
    QAbstractItemModelTester tester(v->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(v->Model()->rowCount(), 8);  // 4 files, 4 hit lines
    const int base = v->Delegate()->BaseHeight();
    QVERIFY(base > 0);
    const int aHit = RowOf(v.get(), QStringLiteral("foo hit one"));
    const int cHit = RowOf(v.get(), QStringLiteral("hit two hit"));
    QVERIFY(aHit > 0 && cHit > 0);
    for (int n = 0; n <= 10; ++n) {
      v->Process()->SetPreviewCount(n);
      QCOMPARE(List(v.get())->RowHeight(aHit - 1), base);                        // header
      QCOMPARE(List(v.get())->RowHeight(aHit), base * (1 + std::min(n, 3) + n));  // three lines before it
      QCOMPARE(List(v.get())->RowHeight(cHit), base * (1 + std::min(n, 1) + n));
    }
    // Previews are read when the row is drawn, not before.
    v->Process()->SetPreviewCount(2);
    const TFileItem* a = v->Process()->Item(v->Rows().Row(static_cast<std::size_t>(aHit)).file);
    QVERIFY(a->hits[0]->BeforeLines().Count() < 2);
    List(v.get())->scrollTo(v->Model()->index(aHit));
    v->ResultList()->viewport()->repaint();
    QCOMPARE(a->hits[0]->BeforeLines().Count(), std::size_t{2});
    QCOMPARE(QString::fromStdU16String(*a->hits[0]->AfterLines()[1]), QStringLiteral("l6"));
    // Screen readers read the path of a header and the line of a hit.
    QCOMPARE(v->Model()->data(v->Model()->index(aHit), Qt::AccessibleTextRole).toString(),
             QStringLiteral("     4,  5 : foo hit one"));
    QVERIFY(v->Model()->data(v->Model()->index(aHit - 1), Qt::AccessibleTextRole).toString().endsWith(QStringLiteral("/a.txt")));
  }

  // Matches are painted in the match colour, a match far to the right is
  // brought to the middle with centering, Japanese text included.
  void highlightingAndCentering() {
    auto v = Run(QStringLiteral("hit"));
    QVERIFY(v);
    TSquResultDelegate* d = v->Delegate();
    const int longRow = RowOf(v.get(), QStringLiteral("hit end"));
    const int jpRow = RowOf(v.get(), QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC"));
    QVERIFY(longRow >= 0 && jpRow >= 0);
    const QRect rect(0, 0, v->ResultList()->viewport()->width(), d->BaseHeight());
    QVERIFY(d->FirstMatchX(longRow, rect) > rect.right());  // off to the right without centering
    TSquResultDelegate::SetCentering(true);
    const qreal centred = d->FirstMatchX(longRow, rect);
    QVERIFY(centred > rect.width() / 3 && centred < rect.right());
    // Paint the rows and look for the match colour where the match is.
    auto hasMatchColour = [&](int row, qreal fromX, qreal toX) {
      QImage image(rect.size(), QImage::Format_RGB32);
      image.fill(Qt::white);
      QPainter p(&image);
      QStyleOptionViewItem option;
      option.rect = rect;
      option.state = QStyle::State_Enabled;
      d->paint(&p, option, v->Model()->index(row));
      p.end();
      const QRgb match = d->BackgroundColor(vcMatched).rgb();
      int found = 0;
      for (int x = std::max(0, static_cast<int>(fromX)); x < std::min(rect.width(), static_cast<int>(toX)); ++x)
        if (image.pixel(x, rect.height() / 2) == match) ++found;
      return found;
    };
    QVERIFY(hasMatchColour(longRow, centred, centred + 20) > 0);
    QCOMPARE(hasMatchColour(longRow, 0, centred - 40), 0);
    TSquResultDelegate::SetCentering(false);
    const qreal jpX = d->FirstMatchX(jpRow, rect);
    QVERIFY(jpX > 0);
    QVERIFY(hasMatchColour(jpRow, jpX, jpX + 10) > 0);
    // Two matches in one line are both highlighted.
    const int cRow = RowOf(v.get(), QStringLiteral("hit two hit"));
    const auto spans = MatchSpans(*v->Process()->Highlighter(), u"hit two hit");
    QCOMPARE(static_cast<int>(spans.size()), 2);
    QVERIFY(hasMatchColour(cRow, d->FirstMatchX(cRow, rect), rect.width()) > 0);
  }

  // Without details, keys and clicks step over header rows; next and
  // previous file; Up from the input field.
  void selectionSkipsHeadersAndMovesByFile() {
    auto v = Run(QStringLiteral("hit"));
    QVERIFY(v);
    // Rows: a.txt, hit, c.txt, hit, jp.txt, hit, long.txt, hit (name order of the walk).
    for (int r = 0; r < 8; ++r) QCOMPARE(v->Rows().Row(static_cast<std::size_t>(r)).IsHeader(), r % 2 == 0);
    v->ResultList()->setFocus();
    v->SelectRow(1);
    QTest::keyClick(v->ResultList(), Qt::Key_Down);
    QCOMPARE(v->SelectedRow(), 3);  // the header at 2 is stepped over
    QTest::keyClick(v->ResultList(), Qt::Key_Up);
    QCOMPARE(v->SelectedRow(), 1);
    QTest::keyClick(v->ResultList(), Qt::Key_Home);
    QCOMPARE(v->SelectedRow(), 1);  // row 0 gives row 1
    QVERIFY(!m_ui.fileInfo.isEmpty());
    QVERIFY(m_ui.fileInfo.endsWith(QStringLiteral("[bytes]")));
    const QRect header = v->ResultList()->visualRect(v->Model()->index(4));
    QTest::mouseClick(v->ResultList()->viewport(), Qt::LeftButton, {}, header.center());
    QCOMPARE(v->SelectedRow(), 5);  // clicked from above
    v->NextFile();
    QCOMPARE(v->SelectedRow(), 7);
    v->NextFile();
    QCOMPARE(v->SelectedRow(), 7);  // no file after the last
    v->PrevFile();
    QCOMPARE(v->SelectedRow(), 5);
    v->SelectRow(-1);
    v->UpFromInput();
    QCOMPARE(v->SelectedRow(), 7);
    v->SelectRow(1);
    v->UpFromInput();
    QCOMPARE(v->SelectedRow(), 1);  // row 0 is a header: Up lands back on the hit
    // With details shown headers are selectable and carry their figures.
    v->SetGlobalView(TSquViewFrame::kShowDetails);
    v->SelectRow(2);
    QCOMPARE(v->SelectedRow(), 2);
  }

  void copyCommands() {
    auto v = Run(QStringLiteral("hit"));
    QVERIFY(v);
    QClipboard* cb = QApplication::clipboard();
    const QString a = m_tree + QStringLiteral("/a.txt");
    QVERIFY(!v->CopyLine());  // nothing selected: nothing copied
    QVERIFY(cb->text().isEmpty());
    QVERIFY(v->CopyResult());
    QVERIFY(cb->text().startsWith(a + QStringLiteral("\r\n     4,  5 : foo hit one\r\n")));
    QCOMPARE(cb->text().count(QStringLiteral("\r\n")), 8);
    v->SelectRow(RowOf(v.get(), QStringLiteral("foo hit one")));
    QVERIFY(v->CopyLine());
    QCOMPARE(cb->text(), QStringLiteral("foo hit one"));
    QVERIFY(v->CopyAbsolutePath());
    QCOMPARE(cb->text(), a);
    v->SelectRow(RowOf(v.get(), QStringLiteral("hit two hit")));
    QVERIFY(v->CopyRelativePath());
    QCOMPARE(cb->text(), QStringLiteral("b/c.txt"));
    QVERIFY(v->CopyFilename());
    QCOMPARE(cb->text(), QStringLiteral("c.txt"));
    QVERIFY(v->CopyAllItems());
    const QString all = cb->text();
    QVERIFY(all.startsWith(QStringLiteral("Pattern: hit\r\nDirectory: ") + m_tree + QStringLiteral("\r\nMask: *.txt\r\nOptions: Case \r\nCount: 4\r\nTotalFileCount: 4\r\n")));
    QVERIFY(all.endsWith(v->ResultText()));
    // Ctrl+C in the list copies the result; with line numbers hidden, without prefixes.
    cb->clear();
    v->SetGlobalView(TSquViewFrame::kHideLineNumbers);
    v->ResultList()->setFocus();
    QTest::keyClick(v->ResultList(), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(cb->text().startsWith(a + QStringLiteral("\r\nfoo hit one\r\n")));
  }

  // Enter opens the hit in the editor through its template: a program that
  // writes the arguments it got. File names and patterns stay whole.
  void openingRunsTheEditorWithWholeArguments() {
    const QString bin = m_root.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString script = bin + QStringLiteral("/record");
    WriteFile(script, "#!/bin/sh\nd=$(dirname \"$0\")\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$d/args.tmp\"\nmv \"$d/args.tmp\" \"$d/args.out\"\n");
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString odd = QStringLiteral("-a \"b\"; c.txt");
    WriteFile(m_tree + QStringLiteral("/odd/") + odd, "one hit here\n");
    WriteSetting(u"Config", u"Editor", QStringLiteral("\"%1\" --line=$l,$c $f $p").arg(script));
    auto v = Run(QStringLiteral("hit"));
    QVERIFY(v);
    m_ui.pattern = QStringLiteral("\" -x --y");
    const int row = RowOf(v.get(), QStringLiteral("one hit here"));
    QVERIFY(row > 0);
    v->SelectRow(row);
    v->ResultList()->setFocus();
    QFile::remove(bin + QStringLiteral("/args.out"));
    QTest::keyClick(v->ResultList(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bin + QStringLiteral("/args.out")), 20000);
    QFile out(bin + QStringLiteral("/args.out"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QStringList args = QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(args, (QStringList{QStringLiteral("--line=1,5"), m_tree + QStringLiteral("/odd/") + odd, QStringLiteral("\" -x --y")}));
    // The jump was recorded: the row now shows "<<".
    QVERIFY(v->Delegate()->Context().isJumped(FromQ(m_tree + QStringLiteral("/odd/") + odd), 0));
    QFile::remove(m_tree + QStringLiteral("/odd/") + odd);
  }

  // Ctrl+F labels the rows in sight; typing a label opens that row in the
  // editor; Escape hides them.
  void shortcutLabels() {
    const QString bin = m_root.filePath(QStringLiteral("bin2"));
    QDir().mkpath(bin);
    const QString script = bin + QStringLiteral("/record");
    WriteFile(script, "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args.tmp\"\nmv \"$d/args.tmp\" \"$d/args.out\"\n");
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    WriteSetting(u"Config", u"Tool", QStringLiteral("\"%1\" $l").arg(script));
    WriteSetting(u"Config", u"ShortcutCharacters", QStringLiteral("ASDF"));
    WriteSetting(u"Config", u"ShortcutPrefix", QStringLiteral("J"));
    auto v = Run(QStringLiteral("hit"));
    QVERIFY(v);
    v->ShowLabels(true);
    QVERIFY(v->LabelsShown());
    QCOMPARE(v->LabelOf(0), std::int32_t{'A'});
    QCOMPARE(v->LabelOf(4), std::int32_t{'J' * 256 + 'A'});  // the fifth row: J then A
    QCOMPARE(TShortcutAssigner::LabelText(v->LabelOf(4)), std::u16string(u"JA"));
    QTest::keyClick(v->ResultList(), Qt::Key_Escape);
    QVERIFY(!v->LabelsShown());
    v->ShowLabels(true);
    QTest::keyClicks(v->ResultList(), QStringLiteral("S"));  // row 1: the hit of a.txt, line 4
    QVERIFY(!v->LabelsShown());
    QCOMPARE(v->SelectedRow(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bin + QStringLiteral("/args.out")), 20000);
    QFile out(bin + QStringLiteral("/args.out"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(out.readAll()), QStringLiteral("4\n"));
  }

  // Open Line shows the trimmed line with the caret at the match; OK
  // searches the word there, after Ctrl+Left the whole word.
  void openLine() {
    WriteFile(m_tree + QStringLiteral("/code.txt"), "x\n  // parse_args(x) \n");
    auto v = Run(QStringLiteral("se_args"));
    QVERIFY(v);
    const int row = RowOf(v.get(), QStringLiteral("parse_args"));
    QVERIFY(row > 0);
    v->SelectRow(row);
    QString shown, firstWord, label;
    int caret = -1;
    QTimer::singleShot(0, this, [&] {
      auto* d = qobject_cast<TLineEditDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      shown = d->Edit()->text();
      caret = d->Edit()->cursorPosition();
      firstWord = d->Word();
      label = d->SelWordLabel()->text();
      QTest::keyClick(d->Edit(), Qt::Key_Left, Qt::ControlModifier);
      d->accept();
    });
    v->OpenLine();
    QCOMPARE(shown, QStringLiteral("parse_args(x)"));
    QCOMPARE(caret, 3);
    QCOMPARE(firstWord, QStringLiteral("se_args"));
    QCOMPARE(label, QStringLiteral("se_args"));
    QCOMPARE(m_ui.searched, QStringLiteral("parse_args"));
    QVERIFY(!m_ui.searchRemember);
    QFile::remove(m_tree + QStringLiteral("/code.txt"));
  }

  // The pop-up menu carries the designed commands with their keys.
  void popupMenu() {
    auto v = Run(QStringLiteral("hit"));
    QVERIFY(v);
    QMenu* m = v->ResultMenu();
    QCOMPARE(m->objectName(), QStringLiteral("pmResult"));
    const struct {
      const char* name;
      QKeySequence key;
    } items[] = {{"cmOpenEditor", QKeySequence(Qt::Key_Return)},
                 {"miOpenbyTool", QKeySequence(Qt::CTRL | Qt::Key_Return)},
                 {"miOpenbyDefault", QKeySequence(Qt::ALT | Qt::Key_Return)},
                 {"miOpenLine", QKeySequence(Qt::SHIFT | Qt::Key_Return)},
                 {"miCopyResult", QKeySequence(Qt::CTRL | Qt::Key_C)},
                 {"miAbsoluteCopyPath", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
                 {"miNextFile", QKeySequence(Qt::CTRL | Qt::Key_Down)},
                 {"miCopyAllItems", QKeySequence()}};
    for (const auto& item : items) {
      QAction* a = m->findChild<QAction*>(QLatin1String(item.name));
      if (!a)
        for (QAction* x : m->actions())
          if (x->objectName() == QLatin1String(item.name)) a = x;
      QVERIFY2(a, item.name);
      QCOMPARE(a->shortcut(), item.key);
    }
    QCOMPARE(m->defaultAction()->objectName(), QStringLiteral("cmOpenEditor"));
  }

  // A dark desktop palette gives dark colours where none was saved; a
  // saved colour wins.
  void darkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(220, 220, 220));
    TSquResultDelegate d;
    TViewLook look;
    d.SetLook(look, dark);
    QVERIFY(d.DarkPalette());
    QCOMPARE(d.BackgroundColor(vcNormal), QColor(30, 30, 30));
    QVERIFY(d.TextColor(vcFileName).lightness() > 128);
    QVERIFY(d.PreviewColor(1) != d.PreviewColor(3));
    look.items[vcMatched].background = TRgb{1, 2, 3};
    d.SetLook(look, dark);
    QCOMPARE(d.BackgroundColor(vcMatched), QColor(1, 2, 3));
    QPalette light;
    light.setColor(QPalette::Base, Qt::white);
    d.SetLook(TViewLook{}, light);
    QVERIFY(!d.DarkPalette());
    QCOMPARE(d.BackgroundColor(vcNormal), QColor(255, 255, 255));
  }
};

QTEST_MAIN(ResultViewTest)
#include "Squviewfrm_test.moc"
