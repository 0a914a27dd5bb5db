// The settings dialog and its pages, the search-set, mask-list and
// jump-history dialogs, driven as a user drives them; what they write is
// read back from the settings file.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QFontDatabase>
#include <QAbstractButton>
#include <QTreeWidgetItemIterator>
#include <thread>
#include <functional>
#include <map>
#include <memory>

#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "commonLib/inifile.h"
#include "gui/Configpages.h"
#include "gui/Jumphistorydlg.h"
#include "gui/Mainfrm.h"
#include "gui/Masklistdlg.h"
#include "gui/Searchsetdlg.h"
#include "gui/Settingdlg.h"
#include "history/Bookmarkman.h"
#include "history/Jumphist.h"
#include "squ/Squdef.h"
#include "squ/Squif.h"
#include "squ/SquFrm.h"
#include "squ/Squresultmodel.h"
#include "squ/Squviewfrm.h"

namespace {

using TKeys = std::map<QString, QString>;  // "Section/Key" -> value

// Runs fn on the next modal dialog of the given class once it is up.
void WhenModal(const char* className, std::function<void(QWidget*)> fn) {
  // The timer must be armed before the call that opens the dialog: a modal dialog blocks its
  // caller in a nested event loop, and only that loop lets the timer fire. Polling every 10 ms
  // means no signal from the dialog is needed.
  auto* timer = new QTimer;
  timer->setInterval(10);
  // The counter sits behind a shared pointer because the lambda is not mutable: an int captured by
  // value could not be incremented in it.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, fn, name = QByteArray(className)] {
    QWidget* w = QApplication::activeModalWidget();
    // The class name must match exactly, so a different modal dialog, or a derived class with its
    // own meta object, is passed over and the polling goes on. This lets a wait for a later dialog
    // be armed while an earlier one is still open.
    if (w && name == w->metaObject()->className()) {
      // The timer is stopped before fn runs, since fn may click a button that spins another event
      // loop and would otherwise be entered a second time. It is deleted later, not at once,
      // because this code runs inside the timer's own signal.
      timer->stop();
      timer->deleteLater();
      fn(w);
    } else if (++*tries > 500) {
      // After 500 fruitless polls, about five seconds, the wait ends quietly and fn is never
      // called. A caller that has to know whether the dialog came up sets a flag or a value in fn
      // and checks it afterwards.
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

// Looks up a descendant at any depth by object name and type. A wrong name or type gives null,
// with a warning that names the missing child.
template <class T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(QLatin1String(name));
  if (!c) qWarning("no child %s", name);
  return c;
}

// Replaces the text by key events instead of setText(), so that validators, the length limit and
// the textEdited signal act as they do for a user. An empty text leaves the field empty, which the
// colour row with "edBackground=" relies on.
void SetText(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

}  // namespace

// A Qt Test fixture: the private slots run in the order declared, and a slot ending in _data
// supplies the rows of the slot with the same stem. The tests share one settings file and the
// global PrgProfile, so each starts from the state that init() restores; initTestCase() runs once,
// before any of them.
class DialogsTest : public QObject {
  Q_OBJECT

 private:
  // Holds every file the tests create and is removed together with the fixture.
  QTemporaryDir m_root;
  // Path of the settings file as PrgProfile reports it, set in initTestCase(); the helpers below
  // are of no use before that.
  QString m_ini;

  // Replaces the whole settings file and makes the global profile read it again. Without an
  // argument the file is left with nothing but its byte order mark, so every setting takes its
  // default.
  void ResetSettings(const QString& text = {}) {
    QFile f(m_ini);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // FF FE is the UTF-16 little-endian byte order mark. The text follows as the string's own code
    // units, two bytes each, which matches the mark on a little-endian machine.
    f.write("\xFF\xFE", 2);
    f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    f.close();
    // The order matters: the file is closed, then the cached copy is dropped, and only then is the
    // profile loaded, so that it gets the text just written and not the previous test's.
    inifile::DropCache();
    PrgProfile.LoadCached();
  }

  // Reads the raw bytes past the settings store, so a comparison also catches reordered keys,
  // changed line ends or a rewritten value that would read back as equal.
  QByteArray FileBytes() const {
    QFile f(m_ini);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }

  // Every value of the settings file, read back through the store.
  TKeys AllKeys() const {
    // Dropping the cache first makes the values come from the file, so a setting changed only in
    // memory does not count as written.
    inifile::DropCache();
    TKeys keys;
    const std::string path = m_ini.toStdString();
    // Sections and keys are flattened into one map, so "Editor" in [Config] becomes
    // "Config/Editor". A key without a value reads as an empty string, which still differs from a
    // key that is absent.
    for (const __uxstrW& section : inifile::GetSectionNames(path))
      for (const __uxstrW& key : inifile::GetKeyNames(path, section))
        keys[ToQ(section) + QLatin1Char('/') + ToQ(key)] =
            ToQ(inifile::GetString(path, section, key).value_or(__uxstrW()));
    return keys;
  }

  // Reports new and changed keys with their new value and vanished ones as "<deleted>". For
  // example, {A=1, B=2} against {A=1, C=3} gives {B=<deleted>, C=3}; the unchanged A does not
  // appear.
  static TKeys Diff(const TKeys& before, const TKeys& after) {
    TKeys d;
    for (const auto& [k, v] : after) {
      const auto at = before.find(k);
      if (at == before.end() || at->second != v) d[k] = v;
    }
    for (const auto& [k, v] : before)
      if (!after.count(k)) d[k] = QStringLiteral("<deleted>");
    return d;
  }

  // Joins the keys into one line for the failure message of a comparison; the map keeps them
  // sorted, so two such lines are easy to compare by eye.
  static QString Show(const TKeys& keys) {
    QStringList out;
    for (const auto& [k, v] : keys) out << k + QLatin1Char('=') + v;
    return out.join(QStringLiteral("; "));
  }

  // Shows a main window and waits until it reports that it has started. On a timeout the window is
  // returned all the same, so a test that depends on the start checks IsStarted() itself.
  std::unique_ptr<TQuarryMainForm> StartForm() {
    auto form = std::make_unique<TQuarryMainForm>();
    // The spy is connected before show(), so a signal sent during show() is not lost; the wait is
    // skipped when the form has already started by then.
    QSignalSpy started(form.get(), &TQuarryMainForm::started);
    form->show();
    if (!form->IsStarted()) started.wait(5000);
    return form;
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_root.isValid());
    for (const char* sub : {"config", "runtime", "cache"}) QVERIFY(QDir(m_root.path()).mkpath(QLatin1String(sub)));
    // The runtime folder is open to its owner only, as the XDG base directory rules demand; Qt
    // warns about one with wider permissions.
    QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The three variables are set before PrgProfile.Start(), which settles the path of the
    // settings file. Set later, they would leave the tests working on the folders of the person
    // who runs them.
    qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", m_root.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("XDG_CACHE_HOME", m_root.filePath(QStringLiteral("cache")).toUtf8());
    QVERIFY(PrgProfile.Start());
    m_ini = QString::fromStdString(PrgProfile.IniPath());
    // Guards the user's own settings: ResetSettings() truncates this file, so the run stops here,
    // before any test, if the path is not below the temporary folder.
    QVERIFY(m_ini.startsWith(m_root.path()));
    // Several tests compare a label with MessageText(), so the message file is loaded once for all
    // of them.
    OpenMessageTexts(QStringLiteral(SIFTER_TEST_DATA "/../../data/sifter.txr").toStdString());
  }

  // Runs before every test and every data row. The last page is static and outlives the dialogs,
  // so without the second line a dialog could open on the page where the test before it ended.
  void init() {
    ResetSettings();
    TSettingDialog::SetLastPage(0);
  }

  // ---- settings ----------------------------------------------------------------

  // Each page, changed as a user changes it and confirmed with OK, writes
  // exactly its designed keys and values, and nothing else.
  void pageWritesItsKeys_data() {
    // "stored" is the settings text before the dialog opens and "action" a list of steps parted by
    // ";": click:name, combo:name=index, list:name=row, expect:name=text or plain name=text.
    // "written" is the exact difference expected in the file, also parted by ";", so neither steps
    // nor values can contain that character.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("written");
    // Some installed family is taken from the machine, because the font page refuses a name that
    // is not installed.
    const QString font = QFontDatabase::families().value(0);
    QTest::newRow("editor") << "" << int(TSettingDialog::pgSystem) << "edEditor=gedit +$l $f" << "Config/Editor=gedit +$l $f";
    QTest::newRow("tool") << "" << int(TSettingDialog::pgSystem) << "edTool=meld $f" << "Config/Tool=meld $f";
    // Swapping with an empty tool field writes "Editor" as an empty value; the key is not deleted.
    QTest::newRow("exchange") << "[Config]\r\nEditor=a $f\r\n" << int(TSettingDialog::pgSystem) << "click:btnExchange"
                              << "Config/Editor=;Config/Tool=a $f";
    QTest::newRow("debug") << "" << int(TSettingDialog::pgSystem) << "click:cbDebug" << "Config/Debug=1";
    QTest::newRow("version up") << "" << int(TSettingDialog::pgNetwork) << "click:cbVupNotify" << "Version/VupNotify=0";
    // GlobalView holds several flags in one number. The stored 4 must survive when the line number
    // flag, 2, is added, which gives 6.
    QTest::newRow("line numbers") << "[Common]\r\nGlobalView=4\r\n" << int(TSettingDialog::pgView) << "click:cbLineNumber"
                                  << "Common/GlobalView=6";
    QTest::newRow("line space") << "" << int(TSettingDialog::pgView) << "edLineSpace=7" << "Common/LineSpace=7";
    // The position in the combo box is not the stored number: choosing index 1 stores 0.
    QTest::newRow("tab position") << "" << int(TSettingDialog::pgView) << "combo:cbTabPosition=1" << "Common/TabPosition=0";
    QTest::newRow("font") << "" << int(TSettingDialog::pgFont) << "edFontName=" + font + ";edFontSize=13"
                          << "Common/FontName=" + font + ";Common/FontSize=13";
    // The number in a colour key is not the list row: with row 1 chosen the character colour goes
    // to Color2, while bold goes to Style1.
    QTest::newRow("colour") << "" << int(TSettingDialog::pgColor) << "list:lbItems=1;edCharacter=255,0,0;click:cbBold"
                            << "Common/Color2=255,0,0;Common/Style1=1";
    // Emptying a colour field means "use the default", so the key is removed from the file and not
    // stored as an empty value. No list step is given, so this acts on the row that is current
    // when the page opens.
    QTest::newRow("colour back to default") << "[Common]\r\nColor1=1,2,3\r\n" << int(TSettingDialog::pgColor)
                                            << "edBackground=" << "Common/Color1=<deleted>";
    // The click has to come first: the count field is disabled while the automatic count is on,
    // and keys sent to a disabled field change nothing.
    QTest::newRow("threads") << "" << int(TSettingDialog::pgSearch) << "click:cbAutoNumThreads;edNumThreads=8"
                             << "Common/AutoNumThreads=0;Common/NumThreads=8";
    // From an empty file one click turns the first two off and the third on, so this row also pins
    // their defaults: 1, 1 and 0.
    QTest::newRow("reading") << "" << int(TSettingDialog::pgSearch) << "click:cbUseMMF;click:cbUseCompl;click:cbSmartCase"
                             << "Common/UseMMF=0;Common/UseCompl=0;Common/SmartCase=1";
    QTest::newRow("cache folder") << "" << int(TSettingDialog::pgSearch) << "edCacheFolder=/tmp/sifter-cc"
                                  << "Common/CCacheDir=/tmp/sifter-cc";
    // The field counts in hundreds: 50 in the field is stored as 5000.
    QTest::newRow("detection") << "" << int(TSettingDialog::pgAdvanced) << "edNumCharsDetection=50"
                               << "Common/NumCharsDetection=5000";
    // The time field works in hundreds, so the stored 1000 shows as 10 and a typed 3 is stored as
    // 300. ShortcutDelayTime is not in the stored text and no step touches its field, yet it is
    // written too, as 400.
    QTest::newRow("auto shortcut time") << "[Config]\r\nAutoShortcut=1\r\nAutoShortcutTime=1000\r\n"
                                        << int(TSettingDialog::pgShortcut) << "expect:edAutoShortcutTime=10;edAutoShortcutTime=3"
                                        << "Config/AutoShortcutTime=300;Config/ShortcutDelayTime=400";
    // The click enables the two time fields, so it precedes the typing. The delay field works in
    // tens, 25 becoming 250, unlike its neighbour with hundreds; the untouched AutoShortcutTime is
    // written as 1000.
    QTest::newRow("auto shortcut on") << "" << int(TSettingDialog::pgShortcut) << "click:cbAutoShortcut;edShortcutDelayTime=25"
                                      << "Config/AutoShortcut=1;Config/AutoShortcutTime=1000;Config/ShortcutDelayTime=250";
    // The expect step runs before anything is typed and so checks the label characters shown when
    // none are stored.
    QTest::newRow("shortcut keys") << "" << int(TSettingDialog::pgShortcut)
                                   << "expect:edShortcutCharacters=ASDFGHKL;edShortcutCharacters=QWER;edShortcutPrefix=XY"
                                   << "Config/ShortcutCharacters=QWER;Config/ShortcutPrefix=XY";
  }

  void pageWritesItsKeys() {
    QFETCH(QString, stored);
    QFETCH(int, page);
    QFETCH(QString, action);
    QFETCH(QString, written);
    ResetSettings(stored);
    // The snapshot is taken after the reset and before the dialog exists, so anything the dialog
    // writes merely by opening shows up in the difference as well.
    const TKeys before = AllKeys();
    TSettingDialog dlg(nullptr, PrgProfile);
    dlg.show();
    QVERIFY(dlg.ShowPage(page));
    QWidget* p = dlg.PageAt(page);
    // The steps run in the order given, since an earlier one may enable a field or choose the list
    // row that a later one edits.
    for (const QString& step : action.split(QLatin1Char(';'))) {
      if (step.startsWith(QLatin1String("click:"))) {
        auto* b = Child<QAbstractButton>(p, step.mid(6).toLatin1().constData());
        QVERIFY(b);
        b->click();
      } else if (step.startsWith(QLatin1String("combo:"))) {
        const QStringList kv = step.mid(6).split(QLatin1Char('='));
        auto* c = Child<QComboBox>(p, kv[0].toLatin1().constData());
        QVERIFY(c);
        c->setCurrentIndex(kv[1].toInt());
      } else if (step.startsWith(QLatin1String("list:"))) {
        const QStringList kv = step.mid(5).split(QLatin1Char('='));
        auto* l = Child<QListWidget>(p, kv[0].toLatin1().constData());
        QVERIFY(l);
        l->setCurrentRow(kv[1].toInt());
      } else if (step.startsWith(QLatin1String("expect:"))) {
        // Only the first "=" parts name from text, so the text may hold further ones. In
        // "expect:edAutoShortcutTime=10" the name starts after the 7 characters of the prefix and
        // the rest, "10", must be what the field shows.
        const int eq = static_cast<int>(step.indexOf(QLatin1Char('=')));
        auto* e = Child<QLineEdit>(p, step.mid(7, eq - 7).toLatin1().constData());
        QVERIFY(e);
        QCOMPARE(e->text(), step.mid(eq + 1));
      } else {
        const int eq = static_cast<int>(step.indexOf(QLatin1Char('=')));
        auto* e = Child<QLineEdit>(p, step.left(eq).toLatin1().constData());
        QVERIFY(e);
        SetText(e, step.mid(eq + 1));
      }
    }
    // A folder list open under the cache field is closed by the first OK.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
    // The expected text is cut at the first "=" of each part: "Config/Editor=gedit +$l $f" gives
    // the key "Config/Editor" and the rest as its value, while "Config/Editor=" expects an empty
    // value.
    TKeys want;
    for (const QString& kv : written.split(QLatin1Char(';'))) {
      const int eq = static_cast<int>(kv.indexOf(QLatin1Char('=')));
      want[kv.left(eq)] = kv.mid(eq + 1);
    }
    const TKeys got = Diff(before, AllKeys());
    // Both maps must be equal, so one key too many fails just as a missing one does. The message
    // lists both sides, which tells more than a bare false.
    QVERIFY2(got == want, qPrintable(QStringLiteral("wrote ") + Show(got) + QStringLiteral(" wanted ") + Show(want)));
  }

  // Looking at every page and pressing OK, or changing pages and pressing
  // Cancel or Escape, leaves the settings file as it was, byte for byte.
  void nothingChangedWritesNothing() {
    // 1050 is not a whole number of hundreds, the unit of its field, so a page that wrote back a
    // rounded display would change the file. The colour likewise has to survive a page that is
    // only looked at.
    ResetSettings(QStringLiteral("[Config]\r\nAutoShortcut=1\r\nAutoShortcutTime=1050\r\n[Common]\r\nColor3=9,9,9\r\n"));
    const QByteArray before = FileBytes();
    // Round 0 confirms with OK without a change, round 1 cancels and round 2 presses Escape, the
    // last two after edits. The file is compared after each round against the same bytes, so a
    // late write in one round cannot hide in the next.
    for (int how = 0; how < 3; ++how) {
      TSettingDialog dlg(nullptr, PrgProfile);
      dlg.show();
      // Showing each page loads its fields and leaves the page before it, so both the load and the
      // leave are covered for every page.
      for (int i = 0; i < TSettingDialog::kPageCount; ++i) QVERIFY(dlg.ShowPage(i));
      if (how > 0) {
        // Changes on several pages, then Cancel or Escape.
        dlg.ShowPage(TSettingDialog::pgSystem);
        SetText(Child<QLineEdit>(dlg.PageAt(TSettingDialog::pgSystem), "edEditor"), QStringLiteral("vi $f"));
        dlg.ShowPage(TSettingDialog::pgView);
        SetText(Child<QLineEdit>(dlg.PageAt(TSettingDialog::pgView), "edLineSpace"), QStringLiteral("9"));
        if (how == 1) QTest::mouseClick(Child<QPushButton>(&dlg, "btnCancel"), Qt::LeftButton);
        else QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
      } else {
        QTest::mouseClick(Child<QPushButton>(&dlg, "btnOK"), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
      }
      QVERIFY(!dlg.isVisible());
      QCOMPARE(FileBytes(), before);
    }
  }

  // Visiting only "View" and pressing OK writes no key of "System", opened
  // on "View" or moved there from "System".
  void visitingViewWritesNoSystemKey() {
    // In the direct case the page is chosen before show(), so "System" need not be shown at all;
    // in the other case it is loaded first and then left, which is where values that were only
    // displayed could slip into the file.
    for (const bool direct : {true, false}) {
      ResetSettings();
      // The round before left "View" as the last page, and init() does not run between rounds, so
      // the start page is set back here.
      TSettingDialog::SetLastPage(0);
      TSettingDialog dlg(nullptr, PrgProfile);
      if (direct) dlg.ShowPage(TSettingDialog::pgView);
      dlg.show();
      if (!direct) {
        QCOMPARE(dlg.CurrentPage(), int(TSettingDialog::pgSystem));
        QVERIFY(dlg.PageAt(TSettingDialog::pgSystem)->IsLoaded());
        dlg.ShowPage(TSettingDialog::pgView);
      }
      // A page fills its fields only when it is first shown, so one never visited has nothing to
      // save.
      QVERIFY(!dlg.PageAt(TSettingDialog::pgFont)->IsLoaded());
      Child<QCheckBox>(dlg.PageAt(TSettingDialog::pgView), "cbLineNumber")->click();
      QTest::mouseClick(Child<QPushButton>(&dlg, "btnOK"), Qt::LeftButton);
      const TKeys keys = AllKeys();
      // Exactly one key may be in the file, since it started without any; the loop below then
      // names the "System" keys that must not be there.
      QCOMPARE(keys.size(), std::size_t(1));
      QCOMPARE(keys.begin()->first, QStringLiteral("Common/GlobalView"));
      for (const char* k : {"Config/Editor", "Config/Tool", "Config/Debug"}) QVERIFY(!keys.count(QLatin1String(k)));
    }
  }

  // An invalid value says what is wrong beside its field, keeps the dialog
  // open on its page and lets nothing reach the file, not even the sound
  // values of other pages.
  void invalidValuesAreRefused_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // The rows take both sides of a range and text that is no number at all. A line space of 51 is
    // refused while 7 and 9 are accepted in other tests.
    QTest::newRow("negative line space") << int(TSettingDialog::pgView) << "edLineSpace" << "-1" << "lbLineSpaceError";
    QTest::newRow("huge line space") << int(TSettingDialog::pgView) << "edLineSpace" << "51" << "lbLineSpaceError";
    QTest::newRow("letters") << int(TSettingDialog::pgView) << "edLineSpace" << "ab" << "lbLineSpaceError";
    QTest::newRow("font not installed") << int(TSettingDialog::pgFont) << "edFontName" << "No Such Font Here 7" << "lbFontError";
    QTest::newRow("font size") << int(TSettingDialog::pgFont) << "edFontSize" << "999" << "lbFontError";
    QTest::newRow("colour") << int(TSettingDialog::pgColor) << "edCharacter" << "300,0,0" << "lbColorError";
    QTest::newRow("colour text") << int(TSettingDialog::pgColor) << "edBackground" << "red" << "lbColorError";
    QTest::newRow("broken template") << int(TSettingDialog::pgSystem) << "edEditor" << "vi &V($l+ $f" << "lbEditorError";
    // The template is well formed but its expression divides by zero, so it has to be evaluated,
    // not just parsed, for the error to be found when OK is pressed.
    QTest::newRow("bad expression") << int(TSettingDialog::pgSystem) << "edTool" << "t &V(1/0)" << "lbToolError";
    QTest::newRow("detection zero") << int(TSettingDialog::pgAdvanced) << "edNumCharsDetection" << "0" << "lbDetectionError";
    // 99999999999 does not fit into 32 bits, so this row covers a number that overflows as well as
    // one that is out of range.
    QTest::newRow("detection huge") << int(TSettingDialog::pgAdvanced) << "edNumCharsDetection" << "99999999999" << "lbDetectionError";
    // "A" occurs twice in "ABCA"; two labels with the same key could not be told apart.
    QTest::newRow("label keys twice") << int(TSettingDialog::pgShortcut) << "edShortcutCharacters" << "ABCA" << "lbCharactersError";
    QTest::newRow("prefix blank") << int(TSettingDialog::pgShortcut) << "edShortcutPrefix" << "J K" << "lbPrefixError";
  }

  void invalidValuesAreRefused() {
    QFETCH(int, page);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, error);
    const QByteArray before = FileBytes();
    TSettingDialog dlg(nullptr, PrgProfile);
    dlg.show();
    // A sound change on another page first.
    dlg.ShowPage(TSettingDialog::pgNetwork);
    Child<QCheckBox>(dlg.PageAt(TSettingDialog::pgNetwork), "cbVupNotify")->click();
    dlg.ShowPage(page);
    SetText(Child<QLineEdit>(dlg.PageAt(page), field.toLatin1().constData()), text);
    // OK is pressed from a third page, so the dialog has to find the faulty page itself and go
    // back to it, which the check of CurrentPage() proves.
    dlg.ShowPage(TSettingDialog::pgSave);
    QTest::mouseClick(Child<QPushButton>(&dlg, "btnOK"), Qt::LeftButton);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.CurrentPage(), page);
    auto* label = Child<QLabel>(dlg.PageAt(page), error.toLatin1().constData());
    // isVisible() is true only if all parents are visible too, so this also shows that the page
    // with the message is the one on screen.
    QVERIFY(label && label->isVisible() && !label->text().isEmpty());
    QCOMPARE(FileBytes(), before);
    QTest::mouseClick(Child<QPushButton>(&dlg, "btnCancel"), Qt::LeftButton);
    // The sound change on "Network" was made before the refusal; neither the refused OK nor the
    // following Cancel may let it through.
    QCOMPARE(FileBytes(), before);
  }

  // "Optimized Threading" disables the count and shows the computed one;
  // the time fields follow "Automatic shortcut".
  void dependentFields() {
    TSettingDialog dlg(nullptr, PrgProfile);
    dlg.show();
    dlg.ShowPage(TSettingDialog::pgSearch);
    auto* search = static_cast<TConfigSearchFrame*>(dlg.PageAt(TSettingDialog::pgSearch));
    QVERIFY(search->cbAutoNumThreads->isChecked());
    QVERIFY(!search->edNumThreads->isEnabled());
    // The label must contain the number computed from the processors of the machine that runs the
    // test, so no fixed count is expected here.
    QVERIFY(search->lbAutoThreads->text().contains(QString::number(AutoThreadCount(UsableProcessors()))));
    search->cbAutoNumThreads->click();
    QVERIFY(search->edNumThreads->isEnabled());
    QVERIFY(search->lbAutoThreads->text().isEmpty());
    dlg.ShowPage(TSettingDialog::pgShortcut);
    auto* shortcut = static_cast<TConfigShortcutFrame*>(dlg.PageAt(TSettingDialog::pgShortcut));
    // With an empty file the automatic shortcut is off, so both time fields start disabled.
    QVERIFY(!shortcut->edAutoShortcutTime->isEnabled());
    QVERIFY(!shortcut->edShortcutDelayTime->isEnabled());
    shortcut->cbAutoShortcut->click();
    QVERIFY(shortcut->edAutoShortcutTime->isEnabled());
    QCOMPARE(shortcut->edShortcutPrefix->maxLength(), 5);
    // An empty stored prefix shows the message text.
    QCOMPARE(shortcut->edShortcutPrefix->text(), ToQ(MessageText(kMsgShortcutPrefix)));
  }

  // Keys: Ctrl+Tab and Ctrl+Shift+Tab step through the pages with wrap-around,
  // F2 focuses the tree; the dialog reopens on the page shown last; the tree
  // is fully expanded and carries the designed names.
  void keysAndLastPage() {
    {
      TSettingDialog dlg(nullptr, PrgProfile);
      dlg.show();
      dlg.activateWindow();
      // Focus and focusWidget() mean something only in an active window; without this wait the
      // keys below could go nowhere.
      QVERIFY(QTest::qWaitForWindowActive(&dlg));
      auto* tree = Child<QTreeWidget>(&dlg, "tvSelect");
      QCOMPARE(tree->accessibleName(), QStringLiteral("tvSelect"));
      QCOMPARE(tree->topLevelItemCount(), 4);
      int nodes = 0;
      for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        ++nodes;
        if ((*it)->childCount() > 0) QVERIFY((*it)->isExpanded());
      }
      // The tree has one node per page, parents included, so a page added without a node, or the
      // reverse, fails here.
      QCOMPARE(nodes, int(TSettingDialog::kPageCount));
      QCOMPARE(dlg.CurrentPage(), 0);
      QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &dlg;
      QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
      QCOMPARE(dlg.CurrentPage(), 1);
      // Qt reports Shift+Tab as Key_Backtab, so Ctrl+Shift+Tab is sent in that form. The first
      // press goes from page 1 to 0, the second wraps from 0 to the last page.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
      QCOMPARE(dlg.CurrentPage(), 0);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
      QCOMPARE(dlg.CurrentPage(), TSettingDialog::kPageCount - 1);
      // The focus is moved to the button first, so that F2 has to bring it back to the tree.
      Child<QPushButton>(&dlg, "btnOK")->setFocus();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
      QCOMPARE(QApplication::focusWidget(), tree);
      // Choosing a node shows its page.
      tree->setCurrentItem(tree->topLevelItem(1)->child(1));
      QCOMPARE(dlg.CurrentPage(), int(TSettingDialog::pgColor));
      QVERIFY(!Child<QPushButton>(&dlg, "btnHelp")->isEnabled());
      QTest::mouseClick(Child<QPushButton>(&dlg, "btnCancel"), Qt::LeftButton);
    }
    // The dialog was cancelled, so the last page is remembered whichever way it closes; the second
    // dialog then opens there without being told.
    QCOMPARE(TSettingDialog::LastPage(), int(TSettingDialog::pgColor));
    TSettingDialog again(nullptr, PrgProfile);
    again.show();
    QCOMPARE(again.CurrentPage(), int(TSettingDialog::pgColor));
    again.reject();
  }

  // "Send log to server..." runs the main window's handler; without one it
  // is disabled.
  void sendLogButton() {
    for (const bool set : {false, true}) {
      TSettingDialog dlg(nullptr, PrgProfile);
      int calls = 0;
      // The handler counts only calls that pass this dialog as the parent. It is set before
      // show(), ahead of the check whether the button is enabled.
      if (set) dlg.onSendLog = [&](QWidget* parent) { calls += parent == &dlg; };
      dlg.show();
      dlg.ShowPage(TSettingDialog::pgSave);
      auto* button = Child<QPushButton>(dlg.PageAt(TSettingDialog::pgSave), "btnSendLog");
      QCOMPARE(button->isEnabled(), set);
      // Clicking a disabled button does nothing, so without a handler the count stays 0.
      button->click();
      QCOMPARE(calls, set ? 1 : 0);
      dlg.reject();
    }
  }

  // "Test" opens the test file in the editor at its line, as the editor
  // template in the field (not yet saved) says.
  void editorTest() {
    const QString out = m_root.filePath(QStringLiteral("editor-args.txt"));
    const QString script = m_root.filePath(QStringLiteral("editor.sh"));
    {
      QFile f(script);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(("#!/bin/sh\necho \"$@\" > '" + out + "'\n").toUtf8());
    }
    // The script was closed at the end of the block above: its text must be on disk, and Linux
    // refuses to run a file that is still open for writing. The owner's execute bit is then added.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TSettingDialog dlg(nullptr, PrgProfile);
    dlg.show();
    auto* system = static_cast<TConfigFoldersFrame*>(dlg.PageAt(TSettingDialog::pgSystem));
    SetText(system->edEditor, script + QStringLiteral(" $l $c $f"));
    QTest::mouseClick(system->btnTest, Qt::LeftButton);
    // The shell creates the output file before echo fills it, so the wait asks for content and not
    // just for the file.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out) && QFile(out).size() > 0, 5000);
    QFile args(out);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // kTestLine counts from 0 and editors from 1, hence the + 1, and the column arrives as 1.
    // trimmed() removes the line feed that echo adds.
    QCOMPARE(QString::fromUtf8(args.readAll()).trimmed(),
             QStringLiteral("%1 1 %2").arg(TConfigFoldersFrame::kTestLine + 1).arg(TConfigFoldersFrame::TestFilePath()));
    QFile test(TConfigFoldersFrame::TestFilePath());
    QVERIFY(test.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(test.readAll()).split(QLatin1Char('\n'));
    // The lines are split from index 0, so kTestLine is used here without the + 1: the marked text
    // must stand on the very line the editor was sent to.
    QVERIFY(lines.value(TConfigFoldersFrame::kTestLine).contains(QStringLiteral("at this line")));
    // An empty template says so and starts nothing.
    SetText(system->edEditor, QString());
    QTest::mouseClick(system->btnTest, Qt::LeftButton);
    QCOMPARE(system->lbTestResult->text(), ToQ(MessageText(kMsgNoEditor)));
    dlg.reject();
  }

  // ---- search sets ---------------------------------------------------------------

  // The edit dialog refuses an empty or duplicate name and a mask of only
  // ";"; a sound set is appended, selected, and takes its shortcut from the
  // set that had it. The list goes into the store on Cancel as well.
  void searchSetDialog() {
    TSearchSetData store;
    store.Emplace(TSearchSetItem{u"Sources", u"/src", u"*.c", u"Alt+2"});
    store.Emplace(TSearchSetItem{u"Docs", u"/doc", u"*.txt", u""});
    TSearchSetDialog dlg(nullptr, store);
    dlg.show();
    QCOMPARE(dlg.SelectedRow(), 0);
    QCOMPARE(dlg.lvSearchSet->accessibleName(), QStringLiteral("lvSearchSet"));
    // The tester watches the list's model through all the changes below and reports a broken row
    // insert, move or removal as a test failure.
    QAbstractItemModelTester tester(dlg.lvSearchSet->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const struct {
      const char* name;
      const char* mask;
      const char* error;  // nullptr: accepted
    } tries[] = {{"", "*.h", "lbNameError"}, {"docs", "*.h", "lbNameError"}, {"Headers", ";", "lbMaskError"},
                 {"Headers", "*.h", nullptr}};
    for (const auto& t : tries) {
      bool refused = false;
      // The lambda may capture locals by reference because AddSet() returns only after the edit
      // dialog has closed, so the wait has done its work while they still exist.
      WhenModal("TSearchSetEditDialog", [&](QWidget* w) {
        auto* edit = static_cast<TSearchSetEditDialog*>(w);
        SetText(edit->edName, QString::fromUtf8(t.name));
        edit->cbDir->setEditText(QStringLiteral("/inc"));
        edit->cbMask->setEditText(QString::fromUtf8(t.mask));
        edit->cbShortcut->setCurrentIndex(2);  // "Alt+2"
        QTest::mouseClick(edit->btnOK, Qt::LeftButton);
        // A refused dialog stays open after OK, so the error label is checked first and then
        // Cancel is clicked, which lets AddSet() return.
        if (t.error) {
          auto* label = w->findChild<QLabel*>(QLatin1String(t.error));
          refused = w->isVisible() && label && label->isVisible();
          QTest::mouseClick(edit->btnCancel, Qt::LeftButton);
        }
      });
      dlg.AddSet();
      if (t.error) {
        QVERIFY2(refused, t.error);
        QCOMPARE(dlg.lvSearchSet->topLevelItemCount(), 2);
      }
    }
    QCOMPARE(dlg.lvSearchSet->topLevelItemCount(), 3);
    QCOMPARE(dlg.SelectedRow(), 2);
    QCOMPARE(dlg.lvSearchSet->topLevelItem(2)->text(1), QStringLiteral("Alt+2"));
    QCOMPARE(dlg.lvSearchSet->topLevelItem(0)->text(1), QString());  // gave it up
    // Editing a set may keep its own name.
    WhenModal("TSearchSetEditDialog", [&](QWidget* w) {
      auto* edit = static_cast<TSearchSetEditDialog*>(w);
      QCOMPARE(edit->edName->text(), QStringLiteral("Headers"));
      QCOMPARE(edit->cbShortcut->currentText(), QStringLiteral("Alt+2"));
      edit->cbMask->setEditText(QStringLiteral("*.h;*.hpp"));
      QTest::mouseClick(edit->btnOK, Qt::LeftButton);
    });
    dlg.EditSet();
    QCOMPARE(dlg.lvSearchSet->topLevelItem(2)->text(2), QStringLiteral("*.h;*.hpp"));
    // Up and down stop at the ends; remove without asking selects the row
    // at the same place.
    dlg.MoveSet(1);
    // The set is already last, so moving down leaves it at row 2. Moving up then gives Sources,
    // Headers, Docs, and removing row 0 leaves Headers and Docs.
    QCOMPARE(dlg.SelectedRow(), 2);
    dlg.MoveSet(-1);
    QCOMPARE(dlg.SelectedRow(), 1);
    QCOMPARE(dlg.lvSearchSet->topLevelItem(1)->text(0), QStringLiteral("Headers"));
    dlg.SelectRow(0);
    dlg.RemoveSet(false);
    QCOMPARE(dlg.SelectedRow(), 0);
    QCOMPARE(dlg.lvSearchSet->topLevelItem(0)->text(0), QStringLiteral("Headers"));
    // Asking: No keeps the row.
    WhenModal("QMessageBox", [](QWidget* w) { static_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); });
    dlg.RemoveSet(true);
    QCOMPARE(dlg.lvSearchSet->topLevelItemCount(), 2);
    QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
    // The store is read only after Cancel, so the edits made in the list must have been handed
    // over by closing.
    QCOMPARE(store.Count(), std::size_t(2));
    QCOMPARE(ToQ(store[0]->name), QStringLiteral("Headers"));
    QCOMPARE(ToQ(store[0]->mask), QStringLiteral("*.h;*.hpp"));
    QCOMPARE(ToQ(store[0]->directory), QStringLiteral("/inc"));
    QCOMPARE(ToQ(store[0]->shortcut), QStringLiteral("Alt+2"));
    QCOMPARE(ToQ(store[1]->name), QStringLiteral("Docs"));
  }

  // ---- mask lists -----------------------------------------------------------------

  void maskList_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("result");
    // Empty parts are dropped and "A.C" counts as a repeat of "a.c"; the first spelling is the one
    // kept, which leaves "a.c;b.h".
    QTest::newRow("duplicates and empties go") << "a.c;;A.C;b.h" << "" << true << "a.c;b.h";
    QTest::newRow("cancel keeps the field") << "a.c;b.h" << "delete" << false << "a.c;b.h";
    QTest::newRow("delete") << "a.c;b.h;c.h" << "delete" << true << "b.h;c.h";
    // The copy of "a.c" exists in the list only; when OK builds the text it is dropped as a
    // repeat, wherever it was moved.
    QTest::newRow("duplicate moves") << "a.c;b.h" << "duplicate,down" << true << "a.c;b.h";
    QTest::newRow("move down") << "b;a;c" << "down" << true << "a;b;c";
    // The expected "a;B;c" shows that case is ignored; sorting by character code would put "B"
    // first.
    QTest::newRow("sort") << "c;B;a" << "sort" << true << "a;B;c";
    // Writing "x;y" into the row is answered with the error label, and the row has its old text
    // "a.c" again by the time OK is pressed.
    QTest::newRow("no ; in a row") << "a.c" << "semicolon" << true << "a.c";
    QTest::newRow("insert") << "a.c" << "insert" << true << "a.c;new.h";
  }

  void maskList() {
    QFETCH(QString, field);
    QFETCH(QString, steps);
    QFETCH(bool, ok);
    QFETCH(QString, result);
    QComboBox combo;
    combo.setEditable(true);
    combo.setEditText(field);
    TMaskEditListDialog dlg(nullptr, &combo, PrgProfile);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.lvMask->currentRow(), 0);
    // SkipEmptyParts turns an empty "steps" column into no steps at all instead of one unknown
    // step.
    for (const QString& s : steps.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      if (s == QLatin1String("delete")) dlg.DeleteRow();
      else if (s == QLatin1String("duplicate")) {
        dlg.InsertRow(true);
        QVERIFY(dlg.IsEditing());
        // A new row opens with its inline editor, reached through indexWidget() of the current
        // row. Return ends the edit and keeps the copied text, so the next step meets a finished
        // row.
        QTest::keyClick(dlg.lvMask->indexWidget(dlg.lvMask->currentIndex()), Qt::Key_Return);
      } else if (s == QLatin1String("down")) dlg.MoveRow(1);
      else if (s == QLatin1String("sort")) dlg.SortRows();
      else if (s == QLatin1String("insert")) {
        dlg.InsertRow(false);
        QVERIFY(dlg.IsEditing());
        QWidget* editor = dlg.lvMask->indexWidget(dlg.lvMask->currentIndex());
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("new.h"));
        QTest::keyClick(editor, Qt::Key_Return);
      } else if (s == QLatin1String("semicolon")) {
        dlg.lvMask->item(0)->setText(QStringLiteral("x;y"));
        QVERIFY(dlg.lbMaskError->isVisible());
      }
    }
    if (ok) QTest::mouseClick(dlg.btnOK, Qt::LeftButton);
    else QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
    QCOMPARE(combo.currentText(), result);
  }

  // An empty field opens with one row being edited; closing while editing
  // drops the edit and stays open. The size is kept under "MaskEditList".
  void maskListEditing() {
    QComboBox combo;
    combo.setEditable(true);
    {
      TMaskEditListDialog dlg(nullptr, &combo, PrgProfile);
      dlg.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dlg));
      QCOMPARE(dlg.lvMask->count(), 1);
      QVERIFY(dlg.IsEditing());
      // The first accept() only ends the edit; the second one, below, closes the dialog. The row
      // left empty adds nothing, so the field stays empty.
      dlg.accept();
      QVERIFY(dlg.isVisible());
      QVERIFY(!dlg.IsEditing());
      dlg.resize(411, 333);
      dlg.accept();
      QVERIFY(!dlg.isVisible());
    }
    QCOMPARE(combo.currentText(), QString());
    // The default of 0 differs from the width set above, so 411 can only come from what the dialog
    // saved when it closed.
    QCOMPARE(PrgProfile.ReadInt(u"MaskEditList", u"Width", 0), 411);
  }

  // ---- jump history ---------------------------------------------------------------

  void jumpHistoryDialog() {
    const QString file = m_root.filePath(QStringLiteral("jumps.txt"));
    QFile::remove(file);
    TJumpHistory jumps(FromQ(file));
    jumps.RecordJump(u"/w/doc/b.txt", 0, 0, u"bar", 1704164600);
    // Lines and columns are recorded from 0 and shown from 1: 11 and 4 appear as "12;5" in the
    // list.
    jumps.RecordJump(u"/w/src/a.txt", 11, 4, u"foo", 1704164645);
    // The same jump as the first one, with the same time, recorded after a.txt. It makes b.txt an
    // entry used twice, and it lists b.txt above a.txt although its time is 45 seconds earlier:
    // "newest" follows the order of recording, not the time stamp.
    jumps.RecordJump(u"/w/doc/b.txt", 0, 0, u"bar", 1704164600);
    jumps.RecordJump(u"/w/SRC/c.txt", 2, 1, u"baz", 1704164800);
    QVERIFY(jumps.FlushJumpHistory());
    TBookmarkMan bookmarks;
    bookmarks.SetBookmarkPath(FromQ(m_root.filePath(QStringLiteral("marks.txt"))));
    ResetSettings(QStringLiteral("[History]\r\nViewSort=9\r\n"));
    TJumpHistoryDialog dlg(nullptr, jumps, &bookmarks, PrgProfile);
    dlg.show();
    QAbstractItemModelTester tester(dlg.lvHistory->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(dlg.cbSort->currentIndex(), 0);  // an invalid stored sort is "Date"
    QCOMPARE(dlg.lvHistory->accessibleName(), QStringLiteral("lvHistory"));
    auto captions = [&] {
      QStringList out;
      for (int i = 0; i < dlg.lvHistory->topLevelItemCount(); ++i) out << dlg.lvHistory->topLevelItem(i)->text(0);
      return out;
    };
    // Selects exactly one row by its caption, not its position, because sorting, filtering and
    // deleting move the rows.
    auto select = [&](const QString& caption) {
      dlg.lvHistory->clearSelection();
      const int i = static_cast<int>(captions().indexOf(caption));
      QVERIFY(i >= 0);
      dlg.lvHistory->setCurrentItem(dlg.lvHistory->topLevelItem(i));
      dlg.lvHistory->topLevelItem(i)->setSelected(true);
    };
    // "Date": the newest use first, identical entries once.
    QCOMPARE(captions(), (QStringList{"/w/SRC/c.txt;3;2", "/w/doc/b.txt;1;1", "/w/src/a.txt;12;5"}));
    QCOMPARE(dlg.lvHistory->topLevelItem(2)->text(1), QStringLiteral("foo"));
    // 1704164645 seconds after the epoch is 03:04:05 on 2 January 2024 in UTC, so the expected
    // text is in UTC.
    QCOMPARE(dlg.lvHistory->topLevelItem(2)->text(2), QStringLiteral("2024/01/02 03:04:05"));
    QCOMPARE(dlg.lbCount->text(), QStringLiteral("3"));
    QVERIFY(dlg.lvHistory->topLevelItem(0)->isSelected());
    // "Frequency": the entry used twice first.
    dlg.cbSort->setCurrentIndex(1);
    QCOMPARE(captions().size(), 3);
    QCOMPARE(captions().first(), QStringLiteral("/w/doc/b.txt;1;1"));
    // The filter as one types, ignoring case; it selects the first row.
    QTest::keyClicks(dlg.edSearch, QStringLiteral("SR"));
    // The two remaining entries were each used once, so their order under "Frequency" is left open
    // and the captions are sorted before comparing. Upper case sorts first, which puts "/w/SRC"
    // ahead of "/w/src".
    QStringList both = captions();
    both.sort();
    QCOMPARE(both, (QStringList{"/w/SRC/c.txt;3;2", "/w/src/a.txt;12;5"}));
    QTest::keyClicks(dlg.edSearch, QStringLiteral("C/C"));
    QCOMPARE(captions(), (QStringList{"/w/SRC/c.txt;3;2"}));
    QCOMPARE(dlg.lbCount->text(), QStringLiteral("1"));
    // The search box holds "SRC/C" by now; Ctrl+Backspace removes the last word only and leaves
    // "SRC/", which matches both folders again.
    QTest::keyClick(dlg.edSearch, Qt::Key_Backspace, Qt::ControlModifier);
    QCOMPARE(dlg.edSearch->text(), QStringLiteral("SRC/"));
    QCOMPARE(captions().size(), 2);
    QVERIFY(dlg.lvHistory->topLevelItem(0)->isSelected());
    // Down in the search box moves in the list.
    QTest::keyClick(dlg.edSearch, Qt::Key_Down);
    QCOMPARE(dlg.lvHistory->currentItem(), dlg.lvHistory->topLevelItem(1));
    // Copy: two rows end with a line feed.
    dlg.lvHistory->selectAll();
    dlg.CopySelected();
    QCOMPARE(QApplication::clipboard()->text(), captions().join(QLatin1Char('\n')) + QLatin1Char('\n'));
    // Add to Bookmark: the row's word, marked.
    select(QStringLiteral("/w/src/a.txt;12;5"));
    dlg.AddToBookmark();
    // The bookmark may sit in the loaded list or, if there is none, among the entries still to be
    // written, so the test looks at whichever applies.
    const TBookmarkItems* marked = bookmarks.TopLevel() ? bookmarks.TopLevel() : &bookmarks.Pending();
    QCOMPARE(marked->Count(), std::size_t(1));
    QCOMPARE(ToQ((*marked)[0]->word), QStringLiteral("foo"));
    QCOMPARE(ToQ((*marked)[0]->path), QStringLiteral("/w/src/a.txt"));
    // The bookmark keeps the line counted from 0, as it was recorded, and not the 12 shown in the
    // caption.
    QCOMPARE((*marked)[0]->line, 11);
    QCOMPARE((*marked)[0]->flags & kBookmarkMark, kBookmarkMark);
    // Delete: gone from the file and after a refresh.
    dlg.DeleteSelected();
    QCOMPARE(captions(), (QStringList{"/w/SRC/c.txt;3;2"}));
    QVERIFY(dlg.lvHistory->topLevelItem(0)->isSelected());
    QCOMPARE(dlg.lbCount->text(), QStringLiteral("1"));
    dlg.lvHistory->setFocus();
    QTest::keyClick(dlg.lvHistory, Qt::Key_F5);
    QCOMPARE(captions(), (QStringList{"/w/SRC/c.txt;3;2"}));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The byte order mark stays at the front of the decoded text, which does no harm because the
    // text is only searched for file names.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    QVERIFY(!text.contains(QStringLiteral("a.txt")));
    QVERIFY(text.contains(QStringLiteral("c.txt")));
    dlg.reject();
    // Closing stores the sort chosen above, 1 for "Frequency", in place of the invalid 9; the
    // default of -1 would show a missing key.
    QCOMPARE(PrgProfile.ReadInt(u"History", u"ViewSort", -1), 1);
  }

  // Opening an entry runs the editor at the entry's line and records the
  // jump again; a failed start records nothing.
  void jumpHistoryOpensTheEditor() {
    const QString file = m_root.filePath(QStringLiteral("jumps2.txt"));
    QFile::remove(file);
    TJumpHistory jumps(FromQ(file));
    jumps.RecordJump(u"/w/a.txt", 11, 4, u"foo", 1704164645);
    // Writing out the first jump empties the pending list, so its count later on measures only
    // what opening an entry has recorded.
    QVERIFY(jumps.FlushJumpHistory());
    const QString out = m_root.filePath(QStringLiteral("jump-args.txt"));
    const QString script = m_root.filePath(QStringLiteral("jumpeditor.sh"));
    {
      QFile f(script);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(("#!/bin/sh\necho \"$@\" > '" + out + "'\n").toUtf8());
    }
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // No editor set: the message, then the settings on the editor's page.
    {
      ResetSettings();
      TJumpHistoryDialog dlg(nullptr, jumps, nullptr, PrgProfile);
      dlg.show();
      int settingsPage = -1;
      // The wait for the settings dialog is armed inside the first one, before OK is clicked: the
      // settings open only after the message has closed, and by then OpenEditor() is blocking the
      // test.
      WhenModal("QMessageBox", [&](QWidget* box) {
        WhenModal("TSettingDialog", [&](QWidget* w) {
          settingsPage = static_cast<TSettingDialog*>(w)->CurrentPage();
          static_cast<QDialog*>(w)->reject();
        });
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
      });
      QVERIFY(!dlg.OpenEditor(false));
      QCOMPARE(settingsPage, int(TSettingDialog::pgSystem));
      dlg.reject();
    }
    // This template is set but names a program that does not exist, so it reaches the start and
    // fails there, unlike the empty template above.
    ResetSettings(QStringLiteral("[Config]\r\nEditor=/nonexistent/editor $l $f\r\n"));
    {
      TJumpHistoryDialog dlg(nullptr, jumps, nullptr, PrgProfile);
      dlg.show();
      QVERIFY(!dlg.OpenEditor(false));
      QCOMPARE(jumps.Pending().Count(), std::size_t(0));
      dlg.reject();
    }
    ResetSettings(QStringLiteral("[Config]\r\nEditor=") + script + QStringLiteral(" $l $c $p $f\r\n"));
    TJumpHistoryDialog dlg(nullptr, jumps, nullptr, PrgProfile);
    dlg.show();
    // The spy is in place before the key, and the count is checked right after it without waiting,
    // so the dialog must finish within the key press itself.
    QSignalSpy finished(&dlg, &QDialog::finished);
    QTest::keyClick(dlg.lvHistory, Qt::Key_Return);
    QCOMPARE(finished.count(), 1);  // the command closes the dialog
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out) && QFile(out).size() > 0, 5000);
    QFile args(out);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // The recorded 11 and 4 reach the editor as 12 and 5, and $p is replaced by the recorded word.
    QCOMPARE(QString::fromUtf8(args.readAll()).trimmed(), QStringLiteral("12 5 foo /w/a.txt"));
    QCOMPARE(jumps.Pending().Count(), std::size_t(1));
    // The new record is a line of fields parted by tabs, with line and column again counted from
    // 0. The time that follows depends on when the test runs and is left unchecked.
    QVERIFY(std::u16string(*jumps.Pending()[0]).starts_with(u"/w/a.txt\t11\t4\tfoo\t"));
  }

  // ---- from the main window --------------------------------------------------------

  // Alt+digit applies the set with that shortcut ("Alt+10" is not "Alt+1");
  // Ctrl+J picks a set from the dialog; Ctrl+; edits the mask field.
  void mainWindowCommands() {
    const QString one = m_root.filePath(QStringLiteral("one"));
    const QString two = m_root.filePath(QStringLiteral("two"));
    QDir().mkpath(one);
    QDir().mkpath(two);
    ResetSettings();
    {
      TSearchSetData sets;
      // "Alt+10" stands first on purpose: a search that compared only the start of the shortcut
      // would take this set for Alt+1.
      sets.Emplace(TSearchSetItem{u"Ten", FromQ(two), u"*.ten", u"Alt+10"});  // written by hand
      sets.Emplace(TSearchSetItem{u"One", FromQ(one), u"*.one", u"Alt+1"});
      sets.Emplace(TSearchSetItem{u"Two", FromQ(two), u"*.two", u"Alt+2"});
      // The sets are saved before the main window is created, so it finds them in the settings
      // from the start.
      QVERIFY(sets.SaveToProfile(PrgProfile));
    }
    auto form = StartForm();
    QVERIFY(form->IsStarted());
    form->edPattern->setFocus();
    // The key goes to the line edit inside the combo box, which holds the focus while a user
    // types, so the shortcut has to work from there.
    QTest::keyClick(form->edPattern->lineEdit(), Qt::Key_2, Qt::AltModifier);
    QCOMPARE(form->edDir->currentText(), two);
    QCOMPARE(form->edMask->currentText(), QStringLiteral("*.two"));
    QTest::keyClick(form->edPattern->lineEdit(), Qt::Key_1, Qt::AltModifier);
    QCOMPARE(form->edDir->currentText(), one);
    QCOMPARE(form->edMask->currentText(), QStringLiteral("*.one"));
    // Ctrl+J: the chosen row is applied.
    WhenModal("TSearchSetDialog", [](QWidget* w) {
      auto* d = static_cast<TSearchSetDialog*>(w);
      // Row 0 is the set "Ten", whose folder is the same as that of "Two"; only its mask, "*.ten",
      // tells that the right one was applied.
      d->SelectRow(0);
      QTest::mouseClick(d->btnOK, Qt::LeftButton);
    });
    QTest::keyClick(form->edPattern->lineEdit(), Qt::Key_J, Qt::ControlModifier);
    QCOMPARE(form->edDir->currentText(), two);
    QCOMPARE(form->edMask->currentText(), QStringLiteral("*.ten"));
    // Ctrl+; on the mask field.
    form->edMask->setEditText(QStringLiteral("a.c;;A.C;b.h"));
    form->activateWindow();  // back from the modal dialog
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->edMask->setFocus();
    bool maskDialog = false;
    WhenModal("TMaskEditListDialog", [&](QWidget* w) {
      maskDialog = true;
      QTest::mouseClick(static_cast<TMaskEditListDialog*>(w)->btnOK, Qt::LeftButton);
    });
    QTest::keyClick(form->edMask->lineEdit(), Qt::Key_Semicolon, Qt::ControlModifier);
    QVERIFY(maskDialog);
    // The text went through the dialog and back by OK without an edit, so it returns tidied: the
    // empty part and the repeat are gone.
    QCOMPARE(form->edMask->currentText(), QStringLiteral("a.c;b.h"));
    // "&Options..." opens the settings dialog.
    bool opened = false;
    WhenModal("TSettingDialog", [&](QWidget* w) {
      opened = true;
      static_cast<QDialog*>(w)->reject();
    });
    form->findChild<QAction*>(QStringLiteral("miOptions"))->trigger();
    QVERIFY(opened);
    form->close();
  }

  // Ctrl+D marks the pattern at the selected hit; the list reaches the
  // bookmark file at an idle turn.
  void bookmarkCommand() {
    // UseBookmark has to be in the file before the window starts; the check below then finds the
    // bookmark action visible.
    ResetSettings(QStringLiteral("[Common]\r\nUseBookmark=1\r\n"));
    const QString marks = QString::fromStdString(HistoryFolder()) + QStringLiteral("/Bookmark.txt");
    QFile::remove(marks);
    auto form = StartForm();
    QVERIFY(form->findChild<QAction*>(QStringLiteral("miBookmark"))->isVisible());
    form->edDir->setEditText(QStringLiteral(SIFTER_TEST_DATA "/tree"));
    form->edPattern->setEditText(QStringLiteral("テスト"));
    QVERIFY(form->RunSearch(sfExplicit));
    TSquViewFrame* view = form->TabFrame()->Current()->View();
    // The search runs in the background, so the test waits until it has ended and row 1, the one
    // selected next, exists.
    QTRY_VERIFY_WITH_TIMEOUT(!view->IsSearching() && view->Model()->rowCount() > 1, 10000);
    view->SelectRow(1);
    __uxstrW path, text;
    int line = 0, column = 0;
    // Path, line and column are taken from the view itself, so the test does not depend on which
    // file's hit comes up in that row.
    QVERIFY(view->HitInfo(1, path, line, column, text));
    QTest::keyClick(form->edPattern->lineEdit(), Qt::Key_D, Qt::ControlModifier);
    // More than two bytes means more than the byte order mark; the file is written some time after
    // the key press, so it is polled.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marks) && QFile(marks).size() > 2, 5000);
    QFile f(marks);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The first two bytes, the byte order mark, are skipped, and the remaining size is halved
    // because fromUtf16() counts code units and not bytes.
    const QStringList lines = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2)
                                  .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    const QStringList fields = lines[0].split(QLatin1Char('\t'));
    QCOMPARE(fields.value(0), ToQ(path));
    QCOMPARE(fields.value(1), QString::number(line));
    QCOMPARE(fields.value(2), QString::number(column));
    QCOMPARE(fields.value(5), QStringLiteral("テスト"));
    // Field 7 holds flags in one number, so only the mark bit is tested and others may be set
    // beside it.
    QCOMPARE(fields.value(7).toLongLong() & kBookmarkMark, qint64(kBookmarkMark));
    // Opening a hit with no editor set: the message, then the settings.
    int settingsPage = -1;
    // As in the jump history, the wait for the settings dialog is armed while the message is still
    // open, because OpenInEditor() returns only after both have closed.
    WhenModal("QMessageBox", [&](QWidget* box) {
      WhenModal("TSettingDialog", [&](QWidget* w) {
        settingsPage = static_cast<TSettingDialog*>(w)->CurrentPage();
        static_cast<QDialog*>(w)->reject();
      });
      static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    QVERIFY(view->OpenInEditor() == TOpenResult::NoTemplate);
    QCOMPARE(settingsPage, int(TSettingDialog::pgSystem));
    form->close();
  }
};

// Supplies main() with a QApplication, which the widgets need, and runs the fixture. The moc
// output is included below because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_MAIN(DialogsTest)
#include "Dialogs_test.moc"
