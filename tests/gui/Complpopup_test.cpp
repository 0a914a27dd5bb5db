// Pattern completion in the main window: words harvested from a small tree
// complete the pattern while it is typed, the candidate popup lists them,
// and the keys that must not bring a proposal back do not.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "commonLib/appfolders.h"
#include "commonLib/inifile.h"
#include "completion/Compleasydb.h"
#include "engine/Srchproc.h"
#include "gui/Edithistoryfrm.h"
#include "gui/Mainfrm.h"
#include "gui/Singleinst.h"
#include "squ/SquFrm.h"
#include "squ/Squif.h"
#include "squ/Squviewfrm.h"

namespace {

// Waits as a typist does: each key after the window is done with the last.
void TypeSettled(TQuarryMainForm& form, const QString& text) {
  for (const QChar c : text) {
    QTRY_VERIFY(!form.tmComplPending.isActive());
    QWidget* edit = form.edPattern->lineEdit();
    QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  QTRY_VERIFY(!form.tmComplPending.isActive());
}

QStringList GridTexts(const TEditHistoryFrame& frame) {
  QStringList out;
  const QTableWidget* grid = frame.sgList;
  for (int c = 0; c < grid->columnCount(); ++c)
    for (int r = 0; r < grid->rowCount(); ++r)
      if (const QTableWidgetItem* item = grid->item(r, c); item && !item->text().isEmpty()) out << item->text();
  return out;
}

}  // namespace

class ComplPopupTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_root;
  QString m_tree;
  QString m_ini;

  std::unique_ptr<TQuarryMainForm> Start() {
    auto form = std::make_unique<TQuarryMainForm>();
    QSignalSpy started(form.get(), &TQuarryMainForm::started);
    form->show();
    form->activateWindow();
    if (!form->IsStarted()) started.wait(5000);
    form->tmUpdate.stop();
    return form;
  }

  static TSquViewFrame* View(TQuarryMainForm& form) {
    TSquIF* tab = form.TabFrame()->Current();
    return tab ? tab->View() : nullptr;
  }

  static TComplDB& Completion(TQuarryMainForm& form) { return View(form)->Process()->Completion(); }

  // Ctrl+Shift+P, then F5 over the tree: the tab's database learns its words.
  void Harvest(TQuarryMainForm& form) {
    form.edDir->setEditText(m_tree);
    form.edPattern->setEditText(QStringLiteral("physics"));  // an empty pattern searches nothing
    form.tmUpdate.stop();
    form.edPattern->setFocus();
    QAction* enable = form.findChild<QAction*>(QStringLiteral("actEnableCompDB"));
    QAction* start = form.findChild<QAction*>(QStringLiteral("miSearchStart"));
    QVERIFY(enable && start);
    QSignalSpy enabled(enable, &QAction::triggered), started(start, &QAction::triggered);
    QTest::keyClick(form.edPattern->lineEdit(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(form.edPattern->lineEdit(), Qt::Key_F5);
    QCOMPARE(enabled.count(), 1);
    QCOMPARE(started.count(), 1);
    TSquViewFrame* view = View(form);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(!view->IsSearching(), 10000);
    QTRY_VERIFY(Completion(form).IsOpen());
    // The words arrive behind the search.
    TStringList out;
    QTRY_VERIFY_WITH_TIMEOUT(Completion(form).Query(u"par", false, out, 10), 10000);
    form.tmUpdate.stop();
  }

  // An empty pattern, focused, with no search pending.
  static void EmptyPattern(TQuarryMainForm& form) {
    QTRY_VERIFY(!form.tmComplPending.isActive());
    form.edPattern->setFocus();
    form.edPattern->setEditText(QString());
    QTRY_VERIFY(!form.tmComplPending.isActive());
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_root.isValid());
    for (const char* sub : {"config", "runtime", "cache", "tree"}) QVERIFY(QDir(m_root.path()).mkpath(QLatin1String(sub)));
    QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", m_root.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("XDG_CACHE_HOME", m_root.filePath(QStringLiteral("cache")).toUtf8());
    // The engine library is found beside the program; the test's program is
    // the build's.
    OverrideFolders({"", "", "", SIFTER_LEXACORE_DIR});
    QVERIFY(PrgProfile.Start());
    m_ini = QString::fromStdString(PrgProfile.IniPath());
    OpenMessageTexts(QStringLiteral(SIFTER_TEST_DATA "/../../data/sifter.txr").toStdString());
    QVERIFY(TakeInstanceLock());

    // The tree: words of three or more letters in two files, and many words
    // that begin alike for the grid.
    m_tree = m_root.filePath(QStringLiteral("tree"));
    QFile a(m_tree + QStringLiteral("/a.txt"));
    QVERIFY(a.open(QIODevice::WriteOnly));
    a.write("Parse the parser\nparticle physics, ok\n");
    a.close();
    QFile b(m_tree + QStringLiteral("/b.txt"));
    QVERIFY(b.open(QIODevice::WriteOnly));
    for (char c = 'a'; c <= 'z'; ++c) b.write(QByteArray("grid") + c + "word\n");
    b.close();
  }

  void init() {
    QFile f(m_ini);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("\xFF\xFE", 2);
    f.close();
    inifile::DropCache();
    PrgProfile.LoadCached();
  }

  // Typing proposes the rest of the first candidate, selected, and the popup
  // lists the candidates with labels; a single candidate leaves it hidden.
  void typingCompletesFromHarvestedWords() {
    auto form = Start();
    Harvest(*form);
    QVERIFY(QFile::exists(QString::fromStdString(TComplEasyDB::WordFile(form->TabFrame()->Current()->Id()))));
    QVERIFY(QFile::exists(QString::fromStdString(TComplEasyDB::FileFile(form->TabFrame()->Current()->Id()))));
    QLineEdit* edit = form->edPattern->lineEdit();
    TEditHistoryFrame* popup = form->frmEditHistory;
    QVERIFY(popup);
    QCOMPARE(popup->accessibleName(), QStringLiteral("frmEditHistory"));
    QCOMPARE(popup->sgList->accessibleName(), QStringLiteral("sgList"));
    QAbstractItemModelTester tester(popup->sgList->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);

    const struct {
      bool caseSensitive;
      const char* typed;
      const char* text;      // the box afterwards
      const char* selected;  // the proposed tail
      bool popup;
    } cases[] = {
        {false, "pa", "parse", "rse", true},     // Parse, parser, particle
        {false, "part", "particle", "icle", false},  // only one candidate
        {false, "PA", "PArse", "rse", true},     // the typed part stays as typed
        {true, "pa", "parser", "rser", true},      // with case: Parse is not a candidate
        {true, "Pa", "Parse", "rse", false},     // exactly one with case
        {false, "phy", "physics", "sics", false},
        {false, "ok", "ok", "", false},          // two letters are never recorded
    };
    for (const auto& c : cases) {
      const QString what = QStringLiteral("%1 %2").arg(QLatin1String(c.typed)).arg(c.caseSensitive);
      form->cbCaseSense->setChecked(c.caseSensitive);
      EmptyPattern(*form);
      TypeSettled(*form, QLatin1String(c.typed));
      QVERIFY2(edit->text() == QLatin1String(c.text), qPrintable(what + QLatin1String(": ") + edit->text()));
      QVERIFY2(edit->selectedText() == QLatin1String(c.selected), qPrintable(what + QLatin1String(": ") + edit->selectedText()));
      if (*c.selected) QCOMPARE(edit->selectionEnd(), static_cast<int>(edit->text().size()));
      QVERIFY2(popup->isVisible() == c.popup, qPrintable(what));
    }
    form->cbCaseSense->setChecked(false);

    // The popup's cells: candidates in key order, labelled, the prefix known.
    EmptyPattern(*form);
    TypeSettled(*form, QStringLiteral("pa"));
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->Candidates(), (QStringList{QStringLiteral("Parse"), QStringLiteral("parser"), QStringLiteral("particle")}));
    QCOMPARE(GridTexts(*popup), popup->Candidates());
    QCOMPARE(popup->Text(), QStringLiteral("pa"));
    for (int i = 0; i < 3; ++i) QVERIFY(!popup->LabelOf(i).isEmpty());
    QVERIFY(popup->LabelOf(0) != popup->LabelOf(1));
    // As wide as the top panel, below the pattern row.
    QCOMPARE(popup->width(), popup->parentWidget()->width());
    QVERIFY(popup->geometry().top() >= form->edPattern->geometry().bottom());
  }

  // The grid: 100 x 18 cells at 96 dpi, filled column by column, the rest
  // empty.
  void gridLayout() {
    auto form = Start();
    Harvest(*form);
    TEditHistoryFrame* popup = form->frmEditHistory;
    EmptyPattern(*form);
    TypeSettled(*form, QStringLiteral("grid"));
    QVERIFY(popup->isVisible());
    const QSize cell = popup->CellSize();
    QCOMPARE(cell, QSize(100 * popup->logicalDpiX() / 96, 18 * popup->logicalDpiX() / 96));
    const int rows = popup->Rows(), columns = popup->Columns();
    QCOMPARE(columns, std::max(1, (popup->width() - 2) / cell.width()));
    QCOMPARE(rows, std::max(1, popup->height() / cell.height()));
    QCOMPARE(popup->sgList->rowCount(), rows);
    QCOMPARE(popup->sgList->columnCount(), columns);
    const QStringList candidates = popup->Candidates();
    QCOMPARE(candidates.size(), std::min(26, rows * columns));
    QCOMPARE(candidates.first(), QStringLiteral("gridaword"));
    for (int i = 0; i < rows * columns; ++i) {
      const QTableWidgetItem* item = popup->sgList->item(i % rows, i / rows);
      QVERIFY(item);
      QCOMPARE(item->text(), i < candidates.size() ? candidates[i] : QString());
    }
  }

  // Backspace takes the proposal away and does not bring it back; the next
  // typed letter completes again.
  void backspaceSkipsOnce() {
    auto form = Start();
    Harvest(*form);
    QLineEdit* edit = form->edPattern->lineEdit();
    EmptyPattern(*form);
    TypeSettled(*form, QStringLiteral("pa"));
    QCOMPARE(edit->text(), QStringLiteral("parse"));
    QVERIFY(form->frmEditHistory->isVisible());
    QTest::keyClick(edit, Qt::Key_Backspace);  // removes the selected tail
    QTRY_VERIFY(!form->tmComplPending.isActive());
    QCOMPARE(edit->text(), QStringLiteral("pa"));
    QVERIFY(!edit->hasSelectedText());
    QVERIFY(!form->frmEditHistory->isVisible());
    QTest::keyClick(edit, Qt::Key_Backspace);  // caret at the end: no proposal either
    QTRY_VERIFY(!form->tmComplPending.isActive());
    QCOMPARE(edit->text(), QStringLiteral("p"));
    TypeSettled(*form, QStringLiteral("a"));
    QCOMPARE(edit->text(), QStringLiteral("parse"));
    QCOMPARE(edit->selectedText(), QStringLiteral("rse"));
    // Delete with the caret inside the text completes nothing afterwards.
    edit->deselect();
    edit->setCursorPosition(1);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTRY_VERIFY(!form->tmComplPending.isActive());
    QCOMPARE(edit->text(), QStringLiteral("prse"));
  }

  // A word handed in, and a walk through the history, search the text as it
  // stands: no proposal is added.
  void wordsFromOutsideAndHistoryAreNotCompleted() {
    auto form = Start();
    Harvest(*form);
    QLineEdit* edit = form->edPattern->lineEdit();
    EmptyPattern(*form);
    form->SearchFromWord(QStringLiteral("pa"), false);
    QTRY_VERIFY(!form->tmComplPending.isActive());
    QCOMPARE(edit->text(), QStringLiteral("pa"));
    QVERIFY(!edit->hasSelectedText());
    form->SearchFromWord(QStringLiteral("zzz"), false);
    QTRY_VERIFY(!form->tmComplPending.isActive());
    form->SearchFromWord(QStringLiteral("yyy"), false);
    QTRY_VERIFY(!form->tmComplPending.isActive());
    QCOMPARE(form->edPattern->itemText(1), QStringLiteral("pa"));
    QTest::keyClick(edit, Qt::Key_Left, Qt::AltModifier);
    QTRY_VERIFY(!form->tmComplPending.isActive());
    QCOMPARE(edit->text(), QStringLiteral("pa"));
    QCOMPARE(edit->selectedText(), QStringLiteral("pa"));
  }

  // The popup's keys: a label key or a click searches that candidate; Enter
  // and Esc close the popup; leaving the pattern box hides it.
  void popupKeys() {
    auto form = Start();
    Harvest(*form);
    QLineEdit* edit = form->edPattern->lineEdit();
    TEditHistoryFrame* popup = form->frmEditHistory;
    auto openPopup = [&] {
      EmptyPattern(*form);
      TypeSettled(*form, QStringLiteral("pa"));
      QVERIFY(popup->isVisible());
    };
    openPopup();
    popup->sgList->setFocus();
    QTRY_VERIFY(popup->HasFocus());
    const QString label = popup->LabelOf(1);
    QCOMPARE(label.size(), 1);
    QSignalSpy chosen(popup, &TEditHistoryFrame::wordChosen);
    QTest::keyClick(popup->sgList, label[0].toLower().toLatin1());
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("parser"));
    QCOMPARE(edit->text(), QStringLiteral("parser"));  // searched as chosen, not completed
    QVERIFY(popup->isVisible());                      // it keeps the focus
    QCOMPARE(popup->sgList->currentRow() + popup->sgList->currentColumn() * popup->Rows(), 1);
    // A key that is no label changes nothing.
    QTest::keyClick(popup->sgList, '~');
    QCOMPARE(chosen.count(), 1);
    // A click on a cell.
    const int rows = popup->Rows();
    const QRect cell = popup->sgList->visualItemRect(popup->sgList->item(2 % rows, 2 / rows));
    QTest::mouseClick(popup->sgList->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(edit->text(), QStringLiteral("particle"));
    // A click on an empty cell chooses nothing.
    QVERIFY(popup->Capacity() > 3);
    const QRect empty = popup->sgList->visualItemRect(popup->sgList->item(3 % rows, 3 / rows));
    QTest::mouseClick(popup->sgList->viewport(), Qt::LeftButton, {}, empty.center());
    QCOMPARE(chosen.count(), 2);
    // Esc hides it and gives the pattern the focus.
    QTest::keyClick(popup->sgList, Qt::Key_Escape);
    QTRY_VERIFY(!popup->isVisible());
    QVERIFY(edit->hasFocus());

    // Enter while it shows: hidden, the caret at the end, nothing searched.
    openPopup();
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(!popup->isVisible());
    QCOMPARE(edit->cursorPosition(), static_cast<int>(edit->text().size()));
    QVERIFY(!edit->hasSelectedText());

    // Leaving the pattern box hides it.
    openPopup();
    form->edAND->setFocus();
    QTRY_VERIFY(!popup->isVisible());
  }

  // Completion switched off: typing only searches.
  void completionOff() {
    PrgProfile.SetUseCompl(false);
    auto form = Start();
    Harvest(*form);
    EmptyPattern(*form);
    TypeSettled(*form, QStringLiteral("pa"));
    QCOMPARE(form->edPattern->lineEdit()->text(), QStringLiteral("pa"));
    QVERIFY(!form->frmEditHistory->isVisible());
    PrgProfile.SetUseCompl(true);
  }

  // Ctrl+Shift+L clears the tab's database: both files go, and completion
  // falls back to the pattern history.
  void clearFallsBackToHistory() {
    auto form = Start();
    Harvest(*form);
    const int id = form->TabFrame()->Current()->Id();
    QTest::keyClick(form->edPattern->lineEdit(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!Completion(*form).IsOpen());
    QVERIFY(!QFile::exists(QString::fromStdString(TComplEasyDB::WordFile(id))));
    QVERIFY(!QFile::exists(QString::fromStdString(TComplEasyDB::FileFile(id))));
    form->SearchFromWord(QStringLiteral("partition table"), false);
    QTRY_VERIFY(!form->tmComplPending.isActive());
    form->SearchFromWord(QStringLiteral("zzz"), false);
    EmptyPattern(*form);
    TypeSettled(*form, QStringLiteral("pa"));
    QCOMPARE(form->edPattern->lineEdit()->text(), QStringLiteral("partition table"));
  }

  void cleanupTestCase() { ClearFolderOverride(); }
};

QTEST_MAIN(ComplPopupTest)
#include "Complpopup_test.moc"
