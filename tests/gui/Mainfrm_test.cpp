// The main window driven as a user drives it: typing, option boxes, keys,
// tabs across a restart, a second start handing over, the drop-box.
#include <QMenu>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <memory>

#include "app/Ipcwaitor.h"
#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "commonLib/inifile.h"
#include "gui/Debugform.h"
#include "gui/Dirselectdlg.h"
#include "gui/Mainfrm.h"
#include "gui/Singleinst.h"
#include "squ/SquFrm.h"
#include "squ/Squdef.h"
#include "squ/Squif.h"
#include "squ/Squresultmodel.h"
#include "squ/Squviewfrm.h"

namespace {

QString TreeDir() { return QStringLiteral(SIFTER_TEST_DATA "/tree"); }

// Linux keeps one directory per live thread under /proc/self/task. The count also covers threads
// of Qt and the platform, so closingWhileSearchingJoinsThreads compares two counts and expects no
// fixed number.
int ThreadCount() { return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Types text key by key, as an input method hands in characters.
void TypeText(QWidget* widget, const QString& text) {
  // Qt::Key_unknown makes the text of the event carry the character, not a key code. The loop goes
  // by UTF-16 unit, so a character outside the basic plane would arrive as two events.
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

}  // namespace

// The private slots are the tests. Qt Test runs them in the order they are declared, in one
// process, so they share m_root, the settings file and the global PrgProfile. The windows are not
// shared: a test that needs the main form builds its own with Start().
class MainFormTest : public QObject {
  Q_OBJECT

 private:
  // Holds the config, runtime and cache folders for the whole run and is removed together with the
  // test object.
  QTemporaryDir m_root;
  // Known only after PrgProfile.Start() in initTestCase(); ResetSettings() truncates whatever file
  // this names.
  QString m_ini;

  std::unique_ptr<TQuarryMainForm> Start() {
    auto form = std::make_unique<TQuarryMainForm>();
    // The spy has to exist before show(), or a start that finishes inside show() would go
    // unrecorded. IsStarted() covers that case, as wait() looks only for a further signal. The
    // form is returned after five seconds at the latest.
    QSignalSpy started(form.get(), &TQuarryMainForm::started);
    form->show();
    if (!form->IsStarted()) started.wait(5000);
    return form;
  }

  // Replaces the settings file with the given text as UTF-16 behind an FF FE mark; without an
  // argument the file holds just the two bytes of the mark. The cache is dropped last, so that the
  // next read meets the new content and not values kept from the test before.
  void ResetSettings(const QByteArray& utf8 = {}) {
    QFile f(m_ini);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("\xFF\xFE", 2);
    const QString text = QString::fromUtf8(utf8);
    // write() counts bytes while size() counts UTF-16 units, hence the doubling: "[Common]" is 8
    // units and 16 bytes. utf16() hands out the units in host byte order, which agrees with the FF
    // FE mark on a little-endian machine.
    f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    f.close();
    inifile::DropCache();
  }

  // Null when the frame has no current tab.
  static TSquViewFrame* View(TQuarryMainForm& form) {
    TSquIF* tab = form.TabFrame()->Current();
    return tab ? tab->View() : nullptr;
  }

  static QStringList Paths(TSquViewFrame* view) {
    QStringList out;
    for (int i = 0; i < view->Model()->rowCount(); ++i) {
      const QModelIndex index = view->Model()->index(i);
      // The model mixes file rows and hit rows. A negative hit index marks a file row, so a file
      // with two hits adds its name once, not three times.
      if (view->Model()->data(index, TSquResultModel::HitIndexRole).toInt() < 0)
        out << QFileInfo(view->Model()->data(index, TSquResultModel::PathRole).toString()).fileName();
    }
    return out;
  }

  // Sets the folder first, because typing the word is what starts the search. The pattern is
  // emptied so that the typed word is all of it. Nothing waits here: callers poll IsSearching()
  // and the rows.
  static void Search(TQuarryMainForm& form, const QString& dir, const QString& word) {
    form.edDir->setEditText(dir);
    form.edPattern->setEditText(QString());
    form.edPattern->setFocus();
    TypeText(form.edPattern->lineEdit(), word);
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_root.isValid());
    for (const char* sub : {"config", "runtime", "cache"}) QVERIFY(QDir(m_root.path()).mkpath(QLatin1String(sub)));
    QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The three variables must be set before PrgProfile.Start(), which settles where the settings
    // live. Processes started later, as in secondStartHandsOver, inherit them and so look in the
    // same folders.
    qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", m_root.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("XDG_CACHE_HOME", m_root.filePath(QStringLiteral("cache")).toUtf8());
    QVERIFY(PrgProfile.Start());
    m_ini = QString::fromStdString(PrgProfile.IniPath());
    // Guards the settings of whoever runs the tests: init() truncates this file, so it must lie
    // inside the temporary folder. When a check fails here, Qt Test skips the test functions.
    QVERIFY(m_ini.startsWith(m_root.path()));
    OpenMessageTexts(QStringLiteral(SIFTER_TEST_DATA "/../../data/sifter.txr").toStdString());
    // Held by this process for the whole run, so that the program started in secondStartHandsOver
    // finds an instance already there.
    QVERIFY(TakeInstanceLock());
  }

  // Qt Test calls this before each test function and before each data row, so tabs and options
  // saved by one do not reach the next.
  void init() { ResetSettings(); }

  // Typing a Japanese word finds it in every encoding of the tree; the rows
  // and the status line appear while typing.
  void typingSearchesTheTree() {
    auto form = Start();
    TSquViewFrame* view = View(*form);
    QVERIFY(view);
    // Attached before the search, since it checks the model's signals as rows come in; a wrong
    // insert or remove fails the test at that moment.
    QAbstractItemModelTester tester(view->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(form->edPattern->accessibleName(), QStringLiteral("edPattern"));
    QCOMPARE(view->ResultList()->accessibleName(), QStringLiteral("lvResult"));
    Search(*form, TreeDir(), QStringLiteral("テスト"));
    // Both conditions are needed: before the search begins IsSearching() may still be false, and
    // rows may show while it is still running.
    QTRY_VERIFY_WITH_TIMEOUT(!view->IsSearching() && view->Model()->rowCount() > 0, 10000);
    const QStringList files = Paths(view);
    for (const char* f : {"utf8.txt", "sjis.txt", "eucjp.txt", "jis.txt", "utf16le.txt", "utf16be.txt", "utf8bom.txt"})
      QVERIFY2(files.contains(QLatin1String(f)), qPrintable(files.join(QLatin1Char(' ')) + QLatin1String(" lacks ") + QLatin1String(f)));
    // A hit row shows line and column before the text.
    bool sawHit = false;
    for (int i = 0; i < view->Model()->rowCount(); ++i) {
      const QString text = view->Model()->data(view->Model()->index(i), Qt::DisplayRole).toString();
      if (text.contains(QStringLiteral("このファイルはテストです。"))) {
        // The prefix holds the line number, then the column, counted from 1 in characters: in
        // このファイルはテストです。 seven characters stand before テ, so the column is 8. The loop tests this
        // for each row with that text, whatever the encoding of its file, so columns must not
        // depend on byte lengths.
        QVERIFY(text.startsWith(QStringLiteral("     2,  8 : ")));
        sawHit = true;
      }
    }
    // Without this the loop above would also pass when no row held the sentence.
    QVERIFY(sawHit);
    QTRY_VERIFY(form->lbTime->text().contains(QStringLiteral("[HitLines] ")));
    QVERIFY(form->lbTime->text().contains(QStringLiteral("[Files] ")));
    QVERIFY(form->lbTime->text().contains(QStringLiteral("[Sec]")));
    // The same text again starts nothing new; another word replaces the rows.
    form->edPattern->setEditText(QString());
    TypeText(form->edPattern->lineEdit(), QStringLiteral("最後の行"));
    // True once at least one hit row is there and none lacks the new word. File rows are skipped,
    // as they carry no hit. Demanding a hit keeps an emptied model from passing while the old rows
    // are being replaced.
    auto onlyLastLine = [&] {
      int hits = 0;
      for (int i = 0; i < view->Model()->rowCount(); ++i) {
        const QModelIndex index = view->Model()->index(i);
        if (view->Model()->data(index, TSquResultModel::HitIndexRole).toInt() < 0) continue;
        if (!view->Model()->data(index, TSquResultModel::LineTextRole).toString().contains(QStringLiteral("最後の行")))
          return false;
        ++hits;
      }
      return hits > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!view->IsSearching() && onlyLastLine(), 10000);
  }

  void optionToggles() {
    auto form = Start();
    form->cbHead->click();
    QVERIFY(form->cbHead->isChecked());
    // Head and Word exclude each other: checking one unchecks the other, which is tried in both
    // directions.
    form->cbWord->click();
    QVERIFY(form->cbWord->isChecked());
    QVERIFY(!form->cbHead->isChecked());
    form->cbHead->click();
    QVERIFY(!form->cbWord->isChecked());
    QVERIFY(form->ComposeFlags(0) & sfHead);
    QVERIFY(form->ComposeFlags(0) & sfIgnoreCase);
    // The box and the flag run opposite ways: Case checked means sfIgnoreCase is absent. The
    // second click puts the box back, so the smart case part below starts from ignoring case.
    form->cbCaseSense->click();
    QVERIFY(!(form->ComposeFlags(0) & sfIgnoreCase));
    form->cbCaseSense->click();
    // Name search forces ignore-case and hides Case.
    form->cbFilename->click();
    QVERIFY(form->cbCaseSense->isHidden());
    QVERIFY(form->ComposeFlags(0) & sfNameSearch);
    QVERIFY(form->ComposeFlags(0) & sfIgnoreCase);
    form->cbFilename->click();
    QVERIFY(!form->cbCaseSense->isHidden());
    // Smart case: an upper-case letter makes the search respect case.
    PrgProfile.SetSmartCase(true);
    form->edPattern->setEditText(QStringLiteral("abc"));
    QVERIFY(form->ComposeFlags(0) & sfIgnoreCase);
    form->edPattern->setEditText(QStringLiteral("Abc"));
    QVERIFY(!(form->ComposeFlags(0) & sfIgnoreCase));
    // PrgProfile outlives this form and init() rewrites only the file, so the switch is put back
    // by hand for the tests that follow.
    PrgProfile.SetSmartCase(false);
  }

  // The three folds: menu items, the flags they give, the status note, and
  // a search that finds every spelling.
  void foldMenu() {
    auto form = Start();
    const struct {
      QAction* item;
      const char* name;
      SearchFlags flag;
    } items[] = {{form->miFoldKana, "miFoldKana", sfFoldKana},
                 {form->miFoldWidth, "miFoldWidth", sfFoldWidth},
                 {form->miFoldVariants, "miFoldVariants", sfFoldVariants}};
    QVERIFY(form->lbFold->isHidden());
    QCOMPARE(form->lbFold->accessibleName(), QStringLiteral("lbFold"));
    // Each flag is checked as absent just before its own item is triggered, which shows that the
    // items triggered earlier do not set it too. The items stay on, so after the loop the note
    // names all three.
    for (const auto& i : items) {
      QCOMPARE(i.item->objectName(), QLatin1String(i.name));
      QVERIFY(form->pmOption->actions().contains(i.item));
      QVERIFY(!(form->ComposeFlags(0) & i.flag));
      i.item->trigger();
      QVERIFY(form->ComposeFlags(0) & i.flag);
      // isVisibleTo() asks whether the label would show if the form did, so the answer does not
      // hang on the form being on screen.
      QVERIFY(form->lbFold->isVisibleTo(form.get()));
    }
    QCOMPARE(form->lbFold->text(), QStringLiteral("[Fold: Kana Width Variants]"));
    Search(*form, QStringLiteral(SIFTER_TEST_DATA "/fold"), QStringLiteral("ガイド"));
    TSquViewFrame* view = View(*form);
    auto has = [&](const QString& text) {
      for (int i = 0; i < view->Model()->rowCount(); ++i)
        if (view->Model()->data(view->Model()->index(i), TSquResultModel::LineTextRole).toString() == text) return true;
      return false;
    };
    // Full-width ガイド has to match two other spellings. ｶﾞｲﾄﾞ is half-width, with the voicing marks
    // as separate characters, so five characters stand for three; がいど is the same word in
    // hiragana. Whole lines are compared, so the rows must show the text as the file has it, not
    // its folded form.
    QTRY_VERIFY_WITH_TIMEOUT(!view->IsSearching() && has(QStringLiteral("ｶﾞｲﾄﾞを読む")) &&
                                 has(QStringLiteral("案内はがいど")),
                             10000);
    // A second trigger switches each item off again; with the last one gone the note hides.
    for (const auto& i : items) i.item->trigger();
    QVERIFY(!(form->ComposeFlags(0) & sfFoldMask));
    QVERIFY(form->lbFold->isHidden());
  }

  void characterCodeMenu() {
    auto form = Start();
    QVERIFY(form->miCodeAuto->isChecked());
    QVERIFY(form->ComposeFlags(0) & sfAutoCode);
    // Pairs each menu item with the value expected in the sfCodeMask bits.
    const struct {
      QAction* item;
      SearchFlags code;
    } cases[] = {{form->miCodeAnsi, sfCodeAnsi}, {form->miCodeUTF8, 0x2000000}, {form->miCodeUTF16, 0x3000000},
                 {form->miCodeEUC, sfCodeEUCJP}, {form->miCodeJIS, sfCodeJIS}};
    for (const auto& c : cases) {
      c.item->trigger();
      QVERIFY(c.item->isChecked());
      const SearchFlags f = form->ComposeFlags(0);
      QVERIFY(!(f & sfAutoCode));
      // The masked field is compared as a whole, because codes share bits: 0x3000000 contains the
      // bit of 0x2000000, so a plain bit test would take UTF-16 for UTF-8.
      QCOMPARE(f & sfCodeMask, c.code);
    }
    // EUC-JP only: the EUC-JP file is read as such, Shift_JIS and plain
    // UTF-8 are not (marked files keep their own code).
    form->miCodeEUC->trigger();
    Search(*form, TreeDir(), QStringLiteral("テスト"));
    TSquViewFrame* view = View(*form);
    QTRY_VERIFY_WITH_TIMEOUT(!view->IsSearching() && view->Model()->rowCount() > 0, 10000);
    QVERIFY(Paths(view).contains(QStringLiteral("eucjp.txt")));
    QVERIFY(!Paths(view).contains(QStringLiteral("sjis.txt")));
    QVERIFY(!Paths(view).contains(QStringLiteral("utf8.txt")));
    form->miCodeAuto->trigger();
    QVERIFY(form->ComposeFlags(0) & sfAutoCode);
  }

  // Each row gives a field's object name, its text, and what one and two presses leave. In the
  // pattern, "foo.bar" loses the word up to the dot, then the dot alone. In the mask, "*.c" goes
  // as one piece, since the stop there is ";". In the directory field a press goes to the parent
  // folder and leaves no trailing slash.
  void ctrlBackspace_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("once");
    QTest::addColumn<QString>("twice");
    QTest::newRow("pattern") << "edPattern" << "foo.bar" << "foo." << "foo";
    QTest::newRow("and") << "edAND" << "x_1 y2" << "x_1 " << "x_1";
    QTest::newRow("mask") << "edMask" << "*.h;*.c" << "*.h;" << "*.h";
    QTest::newRow("dirmask") << "edDirMask" << "a b;c" << "a b;" << "a b";
    QTest::newRow("dir parent") << "edDir" << "/usr/share/doc" << "/usr/share" << "/usr";
  }

  void ctrlBackspace() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, once);
    QFETCH(QString, twice);
    auto form = Start();
    QWidget* w = form->findChild<QWidget*>(field);
    QVERIFY(w);
    QLineEdit* edit = qobject_cast<QLineEdit*>(w);
    // edAND is a plain line edit, while the combo fields hold theirs inside; a failed cast gives
    // null and leads here.
    if (!edit) edit = qobject_cast<QComboBox*>(w)->lineEdit();
    edit->setText(text);
    edit->setFocus();
    edit->end(false);
    // The keys go to the focus widget: a combo box for the combo fields.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : edit;
    QTest::keyClick(target, Qt::Key_Backspace, Qt::ControlModifier);
    QCOMPARE(edit->text(), once);
    QTest::keyClick(target, Qt::Key_Backspace, Qt::ControlModifier);
    QCOMPARE(edit->text(), twice);
  }

  // The directory field's popup: typing lists the folders the text begins,
  // Down picks, Enter puts it in, "/" accepts and lists the next level, Esc
  // closes without touching the text.
  void directoryPopupCompletesFolders() {
    QTemporaryDir tree;
    for (const char* d : {"alpha/one", "alpha/two", "alps", "beta", "日本語"}) QVERIFY(QDir(tree.path()).mkpath(QString::fromUtf8(d)));
    auto form = Start();
    form->activateWindow();
    // The popup depends on where the focus is, and focus is settled only once the window is
    // active.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QLineEdit* edit = form->edDir->lineEdit();
    // Keys go where a keyboard sends them: to the combo box, the edit's focus proxy.
    QComboBox* keys = form->edDir;
    auto* popup = form->DirSelect;
    QCOMPARE(popup->accessibleName(), QStringLiteral("DirSelectDialog"));
    // Folders are listed asynchronously. The spy counts finished listings, and the waits below
    // name the exact total, 2, 3 and 4, so that a step cannot pass on the result of the one
    // before.
    QSignalSpy listed(popup, &TDirSelectDialog::listed);
    edit->setFocus();
    edit->setText(tree.path() + QStringLiteral("/al"));
    edit->end(false);
    // The typed letter makes the text "/alp", which fits alpha and alps but not beta: two rows,
    // the first already current.
    QTest::keyClicks(keys, QStringLiteral("p"));
    QTRY_VERIFY(!listed.isEmpty() && !popup->IsListing());
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->count(), 2);
    QCOMPARE(popup->item(0)->text(), tree.path() + QStringLiteral("/alpha"));
    QCOMPARE(popup->currentRow(), 0);
    QTest::keyClick(keys, Qt::Key_Down);
    QCOMPARE(popup->currentRow(), 1);
    // Back from alps to alpha, so that the slash accepts row 0 and the text becomes "/alpha/".
    // That starts the second listing, with one and two.
    QTest::keyClick(keys, Qt::Key_Up);
    QTest::keyClick(keys, Qt::Key_Slash);
    QCOMPARE(edit->text(), tree.path() + QStringLiteral("/alpha/"));
    QTRY_VERIFY(listed.size() == 2 && !popup->IsListing());
    QCOMPARE(popup->count(), 2);
    QTest::keyClick(keys, Qt::Key_Down);
    QTest::keyClick(keys, Qt::Key_Return);
    QVERIFY(!popup->isVisible());
    QCOMPARE(edit->text(), tree.path() + QStringLiteral("/alpha/two"));
    // Japanese names, and Esc closing without a change.
    edit->setText(tree.path() + QStringLiteral("/"));
    edit->end(false);
    // keyClicks() turns characters into key codes by way of Latin-1, which has no 日, so TypeText()
    // is used here.
    TypeText(keys, QStringLiteral("日"));
    QTRY_VERIFY(listed.size() == 3 && !popup->IsListing());
    QCOMPARE(popup->count(), 1);
    QCOMPARE(popup->item(0)->text(), tree.path() + QStringLiteral("/日本語"));
    QTest::keyClick(keys, Qt::Key_Escape);
    QVERIFY(!popup->isVisible());
    QCOMPARE(edit->text(), tree.path() + QStringLiteral("/日"));
    // Nothing found: no popup.
    QTest::keyClicks(keys, QStringLiteral("x"));
    QTRY_VERIFY(listed.size() == 4 && !popup->IsListing());
    QVERIFY(!popup->isVisible());
  }

  // The debug window reports each running worker's backlog while shown,
  // nothing when no search runs, and keeps its place.
  void debugWindowReportsWorkerBacklogs() {
    std::vector<std::pair<int, int>> backlogs;
    // The form gets its numbers through this callback. It captures the vector by reference, so a
    // change to backlogs shows at the next Tick().
    TDebugForm form(nullptr, PrgProfile, [&] { return backlogs; });
    QCOMPARE(form.accessibleName(), QStringLiteral("TDebugForm"));
    form.show();
    QVERIFY(form.tmSample.isActive());
    // Tick() is called directly and not awaited from the timer, which keeps the test independent
    // of the sampling interval.
    form.Tick();
    QVERIFY(form.Memo()->toPlainText().isEmpty());
    backlogs = {{0, 3}, {5, 0}};
    form.Tick();
    // The anchors allow a single line: seconds with three decimals, a colon, then worker=backlog
    // pairs, each followed by a space. {0, 3} becomes "0=3 ". The earlier Tick() with no workers
    // must therefore have added nothing.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}:0=3 5=0 $")).match(form.Memo()->toPlainText()).hasMatch(),
             qPrintable(form.Memo()->toPlainText()));
    form.setGeometry(40, 50, 333, 222);
    form.close();
    QVERIFY(!form.tmSample.isActive());
    // The default of 0 makes a missing entry fail, so close() must really have stored the size.
    QCOMPARE(PrgProfile.ReadInt(u"DebugWin", u"Width", 0), 333);
    QCOMPARE(PrgProfile.ReadInt(u"DebugWin", u"Height", 0), 222);
  }

  void altLeftRightWalksThePatternHistory() {
    auto form = Start();
    form->edDir->setEditText(TreeDir());
    form->edPattern->clear();
    // One item: nothing to walk to.
    form->edPattern->setEditText(QStringLiteral("first"));
    // SearchFromWord() puts the text it replaces into the history, so the list holds "first" while
    // the field shows "second".
    form->SearchFromWord(QStringLiteral("second"), false);
    QCOMPARE(form->edPattern->count(), 1);  // "first" went into the history
    form->edPattern->setFocus();
    QTest::keyClick(form->edPattern->lineEdit(), Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(form->edPattern->currentText(), QStringLiteral("second"));
    form->SearchFromWord(QStringLiteral("third"), false);
    form->SearchFromWord(QStringLiteral("fourth"), false);
    // The newest entry stands at index 0: "fourth" replaced "third", which is now on top. Alt+Left
    // then goes to higher indexes, the older words, and Alt+Right comes back.
    QCOMPARE(form->edPattern->itemText(0), QStringLiteral("third"));
    QTest::keyClick(form->edPattern->lineEdit(), Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(form->edPattern->currentText(), form->edPattern->itemText(1));
    QTest::keyClick(form->edPattern->lineEdit(), Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(form->edPattern->currentText(), form->edPattern->itemText(2));
    QTest::keyClick(form->edPattern->lineEdit(), Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(form->edPattern->currentText(), form->edPattern->itemText(1));
    // The word stepped to is fully selected, so typing would replace it.
    QCOMPARE(form->edPattern->lineEdit()->selectedText(), form->edPattern->itemText(1));
  }

  void escKeepsPatternAndClearsAnd() {
    auto form = Start();
    form->edPattern->setEditText(QStringLiteral("keep"));
    form->edAND->setText(QStringLiteral("and"));
    form->edPattern->setFocus();
    QTest::keyClick(form->edPattern->lineEdit(), Qt::Key_Escape);
    QCOMPARE(form->edPattern->currentText(), QStringLiteral("keep"));
    QCOMPARE(form->edPattern->lineEdit()->selectedText(), QStringLiteral("keep"));
    QVERIFY(form->edAND->text().isEmpty());
  }

  // Tabs, their captions and inputs survive a restart; the settings are
  // written in one piece.
  void tabsSurviveARestart() {
    {
      auto form = Start();
      TSquFrame* frame = form->TabFrame();
      QCOMPARE(frame->Count(), 1);
      form->edDir->setEditText(TreeDir());
      form->edPattern->setEditText(QStringLiteral("alpha"));
      TSquIF* b = frame->NewTab(QStringLiteral("src"), false);
      frame->LoadTab(b);
      frame->ActivateTab(b);
      form->edPattern->setEditText(QStringLiteral("beta"));
      form->edMask->setEditText(QStringLiteral("*.txt"));
      form->cbWord->click();
      // "src" is taken, so the first numbered name is offered.
      QCOMPARE(frame->UniqueCaptionFrom(QStringLiteral("src")), QStringLiteral("src-1"));
      TSquIF* c = frame->NewTab(QStringLiteral("src-5"), false);
      frame->LoadTab(c);
      // The number asked for does not count: with "src" and "src-5" open, "src-3" gives one more
      // than the highest in use, 6, although 3 is free. A caption of digits alone gives an empty
      // string.
      QCOMPARE(frame->UniqueCaptionFrom(QStringLiteral("src-3")), QStringLiteral("src-6"));
      QVERIFY(frame->UniqueCaptionFrom(QStringLiteral("12")).isEmpty());
      // The tab active at closing is the one to be restored, here index 1.
      frame->ActivateTab(b);
      form->close();
    }
    // Makes the second window read what was written to disk and not what is still in memory.
    inifile::DropCache();
    auto form = Start();
    TSquFrame* frame = form->TabFrame();
    QCOMPARE(frame->Count(), 3);
    QCOMPARE(frame->Tab(1)->Caption(), QStringLiteral("src"));
    QCOMPARE(frame->Tab(2)->Caption(), QStringLiteral("src-5"));
    QCOMPARE(frame->CurrentIndex(), 1);
    QCOMPARE(form->windowTitle(), QStringLiteral("Sifter - src"));
    QCOMPARE(form->edPattern->currentText(), QStringLiteral("beta"));
    QCOMPARE(form->edMask->currentText(), QStringLiteral("*.txt"));
    QVERIFY(form->cbWord->isChecked());
    // The tabs share one set of input fields, so activating a tab must bring back its own values:
    // "alpha" and Word off, where the tab "src" has "beta" and Word on.
    frame->ActivateTab(0);
    QCOMPARE(form->edPattern->currentText(), QStringLiteral("alpha"));
    QVERIFY(!form->cbWord->isChecked());
  }

  // Ctrl+Tab walks the recently used tabs; releasing Ctrl commits.
  void ctrlTabCyclesRecentTabs() {
    auto form = Start();
    TSquFrame* frame = form->TabFrame();
    frame->SetCaption(frame->Tab(0), QStringLiteral("A"));
    TSquIF* b = frame->NewTab(QStringLiteral("B"), false);
    TSquIF* c = frame->NewTab(QStringLiteral("C"), false);
    // Activating B and then C fixes the order of recent use: C, B, A.
    frame->ActivateTab(b);
    frame->ActivateTab(c);
    // Ctrl is held across both Tab presses.
    QWidget* target = form.get();
    // keyClick() with a Ctrl modifier would also press and release Ctrl around each Tab, and the
    // release commits the walk. Raw events keep it open, so the two presses go from C to B and
    // then to A.
    auto ctrlTab = [&] {
      QTest::simulateEvent(target, true, Qt::Key_Tab, Qt::ControlModifier, QString(), false);
      QTest::simulateEvent(target, false, Qt::Key_Tab, Qt::ControlModifier, QString(), false);
    };
    QTest::simulateEvent(target, true, Qt::Key_Control, Qt::NoModifier, QString(), false);
    ctrlTab();
    QCOMPARE(frame->CurrentCaption(), QStringLiteral("B"));
    ctrlTab();
    QCOMPARE(frame->CurrentCaption(), QStringLiteral("A"));
    QTest::simulateEvent(target, false, Qt::Key_Control, Qt::ControlModifier, QString(), false);
    // A is now the most recent: one step back shows C.
    QTest::keyClick(target, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(frame->CurrentCaption(), QStringLiteral("C"));
  }

  void closeAndReopenTab() {
    auto form = Start();
    TSquFrame* frame = form->TabFrame();
    frame->NewTab(QStringLiteral("one"), false);
    frame->NewTab(QStringLiteral("two"), false);
    frame->ActivateTab(1);
    frame->CloseCurrentTab();
    // With "one" closed, "two" has moved down to index 1. It is closed last and so is the first to
    // be reopened.
    frame->ActivateTab(1);
    frame->CloseCurrentTab();
    QCOMPARE(frame->Count(), 1);
    TSquIF* again = frame->ReopenTab();
    QVERIFY(again);
    QCOMPARE(again->Caption(), QStringLiteral("two"));
    // Read while the window is still open: the list of names is written as tabs change, not just
    // at closing.
    const std::optional<__uxstrW> names = inifile::GetString(m_ini.toStdString(), u"Common", u"TabNames");
    QVERIFY(names);
    QVERIFY(!ToQ(*names).contains(QStringLiteral("one")));
  }

  // Broken tab sections: the valid part is kept and the file written back
  // is sound.
  void brokenTabSections() {
    QStringList names;
    for (int i = 0; i < 300; ++i) names << QStringLiteral("t%1").arg(i);
    // Four captions that must be refused go in right behind t0: an empty one, one with "]", one
    // with "/", and one that differs from t0 only in case. If one were kept, the tab at index 1
    // would not be t1.
    names.insert(1, QString());
    names.insert(2, QStringLiteral("a]b"));
    names.insert(3, QStringLiteral("x/y"));
    names.insert(4, QStringLiteral("T0"));  // a duplicate without case
    ResetSettings(("[Common]\r\nTabNames=" + names.join(QLatin1Char('\t')).toUtf8() +
                   "\r\nActiveTab=999\r\nTabHistory=1,x,-3,5000,2\r\n[tab-t1]\r\nUnknown=1\r\nDir=/nowhere\r\n"
                   "Case=zz\r\n[tab-]\r\nDir=/\r\n"));
    auto form = Start();
    TSquFrame* frame = form->TabFrame();
    // 304 names go in, 300 of them valid, and 200 tabs are made. ActiveTab=999 lies beyond them,
    // so the first tab becomes current.
    QCOMPARE(frame->Count(), 200);
    QCOMPARE(frame->Tab(0)->Caption(), QStringLiteral("t0"));
    QCOMPARE(frame->Tab(1)->Caption(), QStringLiteral("t1"));
    QCOMPARE(frame->CurrentIndex(), 0);
    frame->LoadTab(frame->Tab(1));
    // The unknown key and the unreadable Case value in the same section do not cost the tab its
    // folder.
    QCOMPARE(ToQ(frame->Tab(1)->KeptParams().dir), QStringLiteral("/nowhere"));
    form->close();
    form.reset();
    inifile::DropCache();
    const std::optional<__uxstrW> saved = inifile::GetString(m_ini.toStdString(), u"Common", u"TabNames");
    QVERIFY(saved);
    const QStringList back = ToQ(*saved).split(QLatin1Char('\t'));
    QCOMPARE(back.size(), 200);
    for (const QString& n : back) QVERIFY(IsValidTabCaption(FromQ(n)));
  }

  // A second start hands "/D<dir> word" over and ends with code 1.
  void secondStartHandsOver() {
    auto form = Start();
    TInstanceServer server;
    QVERIFY(server.Listen());
    connect(&server, &TInstanceServer::commandLineReceived, form.get(),
            [&](const QString& line) { form->ApplyCommandLine(line); });
    // Filled beforehand to show that a handed-over command line clears the AND field as well as
    // setting folder and word.
    form->edAND->setText(QStringLiteral("gone"));
    QProcess second;
    second.start(QStringLiteral(SIFTER_BINARY), {QStringLiteral("/D") + TreeDir(), QStringLiteral("テスト")});
    QVERIFY(second.waitForStarted());
    // The answer comes only once the window applied it: keep the loop going.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 15000);
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(form->edDir->currentText(), TreeDir());
    QCOMPARE(form->edPattern->currentText(), QStringLiteral("テスト"));
    QVERIFY(form->edAND->text().isEmpty());
    TSquViewFrame* view = View(*form);
    QTRY_VERIFY_WITH_TIMEOUT(!view->IsSearching() && view->Model()->rowCount() > 0, 10000);
  }

  // Oversized and malformed messages are dropped; the channel keeps serving.
  void handOverRejectsBadMessages() {
    auto form = Start();
    TInstanceServer server;
    QVERIFY(server.Listen());
    QSignalSpy lines(&server, &TInstanceServer::commandLineReceived);
    // Writes bytes straight to the instance's socket, past SendToInstance(), so that a header can
    // disagree with the rules. True means the bytes were sent, not that they were accepted.
    auto raw = [](const QByteArray& bytes) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      const std::string path = InstanceSocketPath();
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
      // The server may close the connection partway through a message; MSG_NOSIGNAL turns that
      // into an error return, where SIGPIPE would end the test process.
      const bool ok = send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL) >= 0;
      // Runs the event loop, which the server in this same thread needs in order to read before
      // the socket closes.
      QTest::qWait(50);
      close(fd);
      return ok;
    };
    // Two 32-bit numbers, kind and then length in bytes, each with the low byte first: 70000 is
    // 0x11170 and goes out as 70 11 01 00.
    auto header = [](quint32 kind, quint32 length) {
      QByteArray h;
      for (quint32 v : {kind, length})
        for (int i = 0; i < 4; ++i) h.append(static_cast<char>((v >> (8 * i)) & 0xFF));
      return h;
    };
    QVERIFY(raw(header(3, 70000) + QByteArray(70000, 'a')));  // over 64 KiB
    QVERIFY(raw(header(3, 5) + QByteArray(5, 'a')));          // odd: not UTF-16
    QTest::qWait(200);
    QCOMPARE(lines.count(), 0);
    // A ping still answers 1, from a helper thread so that this loop serves it.
    int answer = 0;
    std::thread t([&] { answer = SendToInstance(kCopyDataPing, QString(), 5000); });
    QTRY_VERIFY_WITH_TIMEOUT(answer != 0, 6000);
    t.join();
    QCOMPARE(answer, 1);
  }

  void dropBoxLineSearches() {
    auto form = Start();
    form->edDir->setEditText(TreeDir());
    const QString in = QString::fromStdString(DropBoxFolder()) + QStringLiteral("/in");
    // The file is made on the program's side, so its presence shows that the drop-box is ready for
    // the line appended below.
    QTRY_VERIFY(QFile::exists(in));
    QFile f(in);
    QVERIFY(f.open(QIODevice::Append));
    // The first line is addressed to another name and must leave the pattern alone. In the second,
    // the text is all that follows the second comma, so "a,b" keeps its own comma.
    f.write("p:Other,InputWord,nope\np:Simulate,InputWord,a,b\n");
    f.close();
    QTRY_COMPARE_WITH_TIMEOUT(form->edPattern->currentText(), QStringLiteral("a,b"), 5000);
  }

  // Closing while searches run in several tabs joins every thread.
  void closingWhileSearchingJoinsThreads() {
    // 40 folders of 50 files with 400 lines each make 2000 files and 800,000 lines, so that the
    // searches are still running when the window closes.
    QTemporaryDir big;
    for (int d = 0; d < 40; ++d) {
      QDir(big.path()).mkpath(QString::number(d));
      for (int i = 0; i < 50; ++i) {
        QFile f(big.filePath(QStringLiteral("%1/%2.txt").arg(d).arg(i)));
        f.open(QIODevice::WriteOnly);
        for (int l = 0; l < 400; ++l) f.write("一行の文章 テスト line of text to search through\n");
      }
    }
    auto form = Start();
    // Taken after Start(), so the watcher is part of the number; the last check relies on that.
    const int before = ThreadCount();  // with the drop-box watcher
    TSquFrame* frame = form->TabFrame();
    for (int t = 0; t < 3; ++t) {
      if (t > 0) {
        TSquIF* tab = frame->NewTab(QString(), false);
        frame->LoadTab(tab);
        frame->ActivateTab(tab);
      }
      form->edDir->setEditText(big.path());
      form->edPattern->setEditText(QStringLiteral("テスト"));
      QVERIFY(form->RunSearch(sfExplicit));
    }
    // Shows that search threads are really alive at this point; without it the closing below could
    // prove nothing.
    QVERIFY(ThreadCount() > before);
    QElapsedTimer clock;
    clock.start();
    form->close();
    form.reset();
    qInfo("closing with three searches running took %lld ms", static_cast<long long>(clock.elapsed()));
    // Counted right after the form is gone, with no waiting, so threads must have ended by then.
    // The comparison is strict because the watcher, counted in before, has to end too: from 5
    // threads, at most 4 may remain.
    QVERIFY2(ThreadCount() < before, qPrintable(QStringLiteral("%1 threads left, %2 before").arg(ThreadCount()).arg(before)));
  }
};

// Supplies main() with a QApplication and runs the slots above. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_MAIN(MainFormTest)
#include "Mainfrm_test.moc"
