// The online dialogs driven as a user drives them, against servers on
// 127.0.0.1: the About dialog's check, the new-version notice, the download
// dialog, the web-search submenu, the "Web Search" settings page and the
// send-log dialogs. Opened addresses are caught, never handed to a browser.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "LoopServer.h"
#include "OnlineTestUtil.h"
#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "commonLib/inifile.h"
#include "commonLib/prgcommon.h"
#include "commonLib/regprofile.h"
#include "gui/Cfgwebsrchfrm.h"
#include "gui/Downloaddlg.h"
#include "gui/Mainfrm.h"
#include "gui/Openurl.h"
#include "gui/Sendlogdlg.h"
#include "gui/Singleinst.h"
#include "gui/Vupnotifydlg.h"
#include "online/Upgrade.h"
#include "online/Verinfo.h"
#include "online/Websearch.h"
#include "squ/Squdef.h"

using namespace onlinetest;

namespace {

// Looks the expected wording up by id, so the tests compare with the message table that
// initTestCase opened and not with literals. It has no use before that table is open.
QString Msg(std::int32_t id) { return ToQ(MessageText(id)); }

// Types text key by key, as an input method hands in characters.
void TypeText(QWidget* widget, const QString& text) {
  // The text travels in the event itself, with Key_unknown as the key, because QTest::keyClicks
  // handles only Latin characters and the tests also type Japanese. One QChar is one UTF-16 unit,
  // so a character outside the basic plane would arrive as two events.
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Runs fn on the first modal dialog of type T once it is open (polled from
// the event loop that the dialog's exec runs).
template <class T>
void WhenModal(std::function<void(T*)> fn) {
  // Arm this before the call that opens the dialog, since exec does not return until the dialog is
  // closed. The timer has no parent and goes away only after it has found its dialog, so arm it
  // only where one is sure to open.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    if (auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
      // Stopped before fn runs, because fn may open another modal dialog whose event loop would
      // fire this timer again. deleteLater keeps the timer, and with it the lambda that holds fn,
      // alive until this handler has returned.
      timer->stop();
      timer->deleteLater();
      fn(dlg);
    }
  });
  timer->start();
}

// Catches what would be opened in the browser, for the test's lifetime.
struct TOpened {
  QList<QUrl> urls;
  TOpened() {
    // The opener keeps a pointer to this object, so the object must stay where it is until the
    // destructor has replaced the opener. Returning true reports the address as opened.
    SetUrlOpener([this](const QUrl& u) {
      urls << u;
      return true;
    });
  }
  // Installs an empty opener instead of the one that was there before, so two of these must not
  // overlap in one test.
  ~TOpened() { SetUrlOpener({}); }
};

// Builds the whole HTTP response of the version check. The same string serves as version and
// display version, so a test can compare the label and the stored value with one expected text.
std::string VersionReply(const std::string& version) {
  return MakeResponse(200, "<?xml version=\"1.0\"?><verinfo><Version>" + version + "</Version><DispVersion>" +
                               version + "</DispVersion><Interval>86400</Interval><Name>sifter</Name></verinfo>");
}

}  // namespace

// Qt Test runs the private slots in order of declaration and calls a test once for each row of its
// _data function. The process-wide state (environment, PrgProfile, message texts, instance lock,
// library path) is set once in initTestCase, so a test that changes PrgProfile has to reset it
// itself.
class OnlineGuiTest : public QObject {
  Q_OBJECT

 private:
  // Holds the XDG directories and the settings files of the tests; the directory is deleted
  // together with the test object.
  QTemporaryDir m_root;
  TNetReqDll m_dll;

  // Settings of one test, on a file of their own.
  std::unique_ptr<TRegProfile> Profile(const QString& name) {
    // Rows of one test reuse the same name, so the old file goes first and the cached copy after
    // it. Otherwise the "up to date" row of the About test would begin with the 99.0.0 stored by
    // the "newer" row, and its first dialog would not be blank.
    const QString path = m_root.filePath(name);
    QFile::remove(path);
    inifile::DropCache();
    return std::make_unique<TRegProfile>(path.toStdString());
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_root.isValid());
    for (const char* sub : {"config", "runtime", "cache"}) QVERIFY(QDir(m_root.path()).mkpath(QLatin1String(sub)));
    // The XDG base directory rules want the runtime directory to be accessible to its owner alone,
    // mode 0700.
    QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The environment must be set before PrgProfile.Start and TakeInstanceLock below, so that
    // whatever they look up through these variables lies in the temporary directory and not in the
    // user's own.
    qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", m_root.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("XDG_CACHE_HOME", m_root.filePath(QStringLiteral("cache")).toUtf8());
    QVERIFY(PrgProfile.Start());
    OpenMessageTexts(QStringLiteral(SIFTER_TEST_DATA "/../../data/sifter.txr").toStdString());
    QVERIFY(TakeInstanceLock());
    m_dll.SetLibraryPath(NETREQ_LIBRARY);
  }

  // ---- About -------------------------------------------------------------------

  void aboutShowsWhatTheCheckFound_data() {
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("newer");
    QTest::newRow("newer") << QStringLiteral("99.0.0") << true;
    // Takes the running version instead of a literal, so the row stays right when the program's
    // version is raised.
    QTest::newRow("up to date") << ToQ(RunningVersion()) << false;
  }

  // The first About starts a check and shows nothing yet; the next one shows
  // what it stored: the latest version, the home page, and "Upgrade !" only
  // for a newer version.
  void aboutShowsWhatTheCheckFound() {
    QFETCH(QString, latest);
    QFETCH(bool, newer);
    auto profile = Profile(QStringLiteral("about.ini"));
    // The handler refers to the local variable latest, which is declared earlier and so outlives
    // the server.
    TLoopServer server([&](const SeenRequest&) { return Reply{VersionReply(latest.toStdString())}; });
    profile->WriteStringShared(kVersionSection, u"UpgradeServerUrl", Utf8ToWide(server.Url("/u.cgi")));
    {
      // The inner scope destroys the first dialog before the second is built; the second one reads
      // only what the check left in the profile.
      TAboutDialog about(nullptr, *profile, m_dll);
      about.show();
      QCOMPARE(about.lbVersion->text(), ToQ(RunningVersion()));
      QCOMPARE(about.lbBuild->text(), ToQ(BuildDateText()));
      QVERIFY(about.CheckStarted());
      // isHidden asks about the label's own state, while isVisible, used further down, is true
      // only if the dialog around it is shown too. That is why show comes before these checks.
      QVERIFY(about.lbLatest->isHidden());
      QVERIFY(about.lbUpgrade->isHidden());
      // Waits for the check to end. Without it, the request count and the stored version below
      // would be read while the check may still be running.
      about.Check().Join();
    }
    QCOMPARE(server.Requests().size(), std::size_t{1});
    QVERIFY(server.Requests()[0].target.starts_with("/u.cgi?server=verinfo&app=sifter"));
    QCOMPARE(ToQ(profile->ReadStringShared(kVersionSection, u"VersionLatest", u"")), latest);

    TOpened opened;
    TAboutDialog about(nullptr, *profile, m_dll);
    about.show();
    QVERIFY(about.lbLatest->isVisible());
    QCOMPARE(about.lbLatest->text(), latest);
    QVERIFY(about.lbHomePage->isVisible());
    QCOMPARE(about.lbUpgrade->isVisible(), newer);
    QCOMPARE(about.lbLatest->font().bold(), newer);
    // Ctrl+J opens the upgrade page and closes the dialog.
    about.activateWindow();
    // Shortcuts are matched only in the active window, so the key must not be sent before the
    // activation has taken effect.
    QVERIFY(QTest::qWaitForWindowActive(&about));
    QTest::keyClick(&about, Qt::Key_J, Qt::ControlModifier);
    QTRY_VERIFY(!about.isVisible());
    QCOMPARE(opened.urls.size(), 1);
    QCOMPARE(opened.urls[0].toString(), ToQ(UpgradePageUrl(*profile)));
    // The key opens a web page and asks for no upgrade, so the flag stays false in both rows. The
    // link in the next test is what sets it.
    QVERIFY(!about.UpgradeRequested());
  }

  void aboutUpgradeLinkAndNoCheckWhenOff() {
    auto profile = Profile(QStringLiteral("about2.ini"));
    // Stands in for the result of an earlier check, so the upgrade link shows without a server.
    profile->WriteStringShared(kVersionSection, u"VersionLatest", u"99.0.0");
    {
      TAboutDialog about(nullptr, *profile, m_dll);
      about.show();
      QVERIFY(about.lbUpgrade->isVisible());
      QVERIFY(about.lbHomePage->isHidden());  // no update server: no page
      // Emits the label's signal directly, which spares the test from finding the link's position
      // inside the text.
      emit about.lbUpgrade->linkActivated(QStringLiteral("#"));
      QVERIFY(!about.isVisible());
      QVERIFY(about.UpgradeRequested());
    }
    // With the notice off, no check starts, and the 99.0.0 still stored in the profile is not
    // shown either.
    profile->WriteIntShared(kVersionSection, u"VupNotify", 0);
    TAboutDialog about(nullptr, *profile, m_dll);
    about.show();
    QVERIFY(!about.CheckStarted());
    QVERIFY(about.lbLatest->isHidden());
  }

  // ---- the start-up notice -------------------------------------------------------

  void notificationAcknowledged() {
    auto profile = Profile(QStringLiteral("notify.ini"));
    // The version shown as current comes from the profile, not from the running program, so the
    // comparison of 1.6.11 with 1.6.12 does not depend on the build.
    profile->WriteStringShared(u"Common", u"Version", u"1.6.11");
    profile->WriteStringShared(kVersionSection, u"VersionLatest", u"1.6.12");
    profile->WriteStringShared(kVersionSection, u"VersionDisp", u"1.6.12 beta");
    profile->WriteStringShared(kVersionSection, u"UpgradeServerUrl", u"https://update.invalid/u.cgi");
    TOpened opened;
    bool seen = false;
    WhenModal<TVupNotifyDialog>([&](TVupNotifyDialog* dlg) {
      // Tells that the lambda ran at all; the comparisons inside it would otherwise be skipped
      // unnoticed if no dialog came up.
      seen = true;
      QCOMPARE(dlg->lbCurrent->text(), QStringLiteral("1.6.11"));
      QCOMPARE(dlg->lbLatest->text(), QStringLiteral("1.6.12 beta"));
      QVERIFY(dlg->cbSuppress->isHidden());
      // Has to be ticked before Yes, which ends the dialog. The tick is what leads to the
      // acknowledged version checked below.
      dlg->cbDoNotAsk->click();
      dlg->btnYes->click();
    });
    QVERIFY(NotifyIfNewer(nullptr, *profile));
    QVERIFY(seen);
    QCOMPARE(opened.urls.size(), 1);
    QCOMPARE(opened.urls[0].toString(),
             QStringLiteral("https://update.invalid/u.cgi?server=upgrade&app=sifter&lang=jp"));
    // The acknowledged value is the display version, "1.6.12 beta", and not the plain "1.6.12" of
    // VersionLatest.
    QCOMPARE(ToQ(profile->ReadStringShared(kVersionSection, u"VersionAckLatest", u"")), QStringLiteral("1.6.12 beta"));
    // Acknowledged: the next start stays silent (no dialog to answer).
    QVERIFY(!NotifyIfNewer(nullptr, *profile));
  }

  // ---- the download dialog ------------------------------------------------------

  void downloadDialog_data() {
    QTest::addColumn<QString>("stall");     // the request that hangs until Cancel, or ""
    QTest::addColumn<QString>("signer");    // "key", "stranger" or "old" (signs an older version)
    QTest::addColumn<int>("error");
    QTest::newRow("cancel while fetching the info file") << "info" << "key" << int(kDlCancelled);
    QTest::newRow("cancel while fetching the package") << "package" << "key" << int(kDlCancelled);
    QTest::newRow("cancel while fetching the digest") << "md5" << "key" << int(kDlCancelled);
    QTest::newRow("cancel while fetching the signature") << "sig" << "key" << int(kDlCancelled);
    QTest::newRow("signed by another key") << "" << "stranger" << int(kDlBadSignature);
    QTest::newRow("not newer") << "" << "old" << int(kDlNotNewer);
    QTest::newRow("verified") << "" << "key" << 0;
  }

  void downloadDialog() {
    QFETCH(QString, stall);
    QFETCH(QString, signer);
    QFETCH(int, error);
    TTlsIdentity identity;
    // OpenSSL takes its trusted certificates from the file named here, which is the server's own.
    // It is set before the download thread exists, so its connections accept this server.
    TEnv trust("SSL_CERT_FILE", identity.PemPath().c_str());
    // Only the public half of key is handed to the download thread. A signature by stranger is
    // therefore well formed but does not verify.
    TTestKey key, stranger;
    const std::string name = "sifter-9.0.0.tar.gz";
    const std::string package = MakeTarGz({{"sifter", {"#!/bin/sh\n", 0755}}});
    // The version is part of what is signed. In the "old" row the right key signs 0.0.1, which is
    // below the 0.1.0 given to the thread as the running version, so the package is refused
    // although its file name says 9.0.0.
    const std::string signature = signer == QLatin1String("stranger") ? stranger.Sign(package, "version:9.0.0")
                                  : signer == QLatin1String("old")    ? key.Sign(package, "version:0.0.1")
                                                                      : key.Sign(package, "version:9.0.0");
    // The handler uses the local strings by reference, so they are declared before the server. The
    // dialog with its thread comes after it and is destroyed first, while the server still
    // answers.
    TLoopServer server(
        [&](const SeenRequest& r) {
          // The ending of the request address tells the four files apart, and a request without a
          // known ending is for the package itself.
          std::string what = "package";
          if (r.target.ends_with("&form=mh")) what = "info";
          else if (r.target.ends_with("&md5=1")) what = "md5";
          else if (r.target.ends_with("&sig=1")) what = "sig";
          // The second member makes the server hold the connection without answering. An empty
          // stall matches none of the four names, so those rows run through.
          if (stall.toStdString() == what) return Reply{"", true};
          // Only the file name in this address matters here. Names under .invalid never resolve,
          // so the package can arrive only through a further request to this server.
          if (what == "info") return Reply{MakeResponse(200, "Location: https://cdn.invalid/" + name + "\n")};
          if (what == "md5") return Reply{MakeResponse(200, Md5Hex(package) + "\n")};
          if (what == "sig") return Reply{MakeResponse(200, signature)};
          return Reply{MakeResponse(200, package)};
        },
        &identity);
    QTemporaryDir folder;
    auto thread = std::make_unique<TAutoDownloadThread>(server.Url("/dl"), u"0.1.0",
                                                        *ParseMinisignKey(key.PublicText()),
                                                        folder.path().toStdString(), m_dll);
    TOpened opened;
    TDownloadDialog dlg(nullptr, std::move(thread), QStringLiteral("https://home.invalid/"));
    // Created before the dialog is shown, so that an early end is counted as well.
    QSignalSpy finished(&dlg, &QDialog::finished);
    dlg.show();
    if (!stall.isEmpty()) {
      // The stalled file shows as the target; Cancel ends it at once.
      const QString file = stall == QLatin1String("info")      ? QStringLiteral("/sifter_info.txt")
                           : stall == QLatin1String("package") ? QString::fromStdString("/" + name)
                           : stall == QLatin1String("md5")     ? QString::fromStdString("/" + name + ".md5")
                                                               : QString::fromStdString("/" + name + ".minisig");
      // The target label tells which transfer is running. Waiting for it makes Cancel hit the
      // intended request and not an earlier one.
      QTRY_VERIFY_WITH_TIMEOUT(dlg.lbTarget->text().endsWith(file), 10000);
      QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
      // Checked without waiting: the click is handled synchronously, so the dialog must be closed
      // and the thread done by the time mouseClick returns.
      QCOMPARE(finished.size(), 1);
      QCOMPARE(dlg.result(), int(QDialog::Rejected));
      QVERIFY(dlg.Thread().Done());
    } else if (error != 0) {
      // Refused: said plainly, the dialog stays, the web page is offered.
      QTRY_VERIFY_WITH_TIMEOUT(dlg.Finished(), 10000);
      QVERIFY(dlg.isVisible());
      QCOMPARE(dlg.lbStatus->text(), ToQ(UpgradeRefusalReason(error)) + QStringLiteral(" Nothing was installed."));
      QVERIFY(dlg.btnWebPage->isVisible());
      QTest::mouseClick(dlg.btnWebPage, Qt::LeftButton);
      QCOMPARE(opened.urls, QList<QUrl>{QUrl(QStringLiteral("https://home.invalid/"))});
      // Going to the web page also closes the dialog, which until then stayed open with the
      // refusal.
      QCOMPARE(finished.size(), 1);
    } else {
      // After a verified download the dialog closes by itself, without a click.
      QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 10000);
      QCOMPARE(dlg.result(), int(QDialog::Accepted));
      QVERIFY(dlg.Succeeded());
      QCOMPARE(dlg.lbStatus->text(), Msg(0x10000015));
      QCOMPARE(dlg.lbPercent->text(), QStringLiteral("100%"));
    }
    QCOMPARE(dlg.Thread().Model().error, error);
    const QStringList left = QDir(folder.path()).entryList(QDir::Files);
    if (error == 0) {
      // entryList sorts by name, which gives this order. The info file is not among the files that
      // stay.
      QCOMPARE(left, (QStringList{QString::fromStdString(name), QString::fromStdString(name + ".md5"),
                                  QString::fromStdString(name + ".minisig")}));
    } else {
      QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));  // nothing partial stays
    }
  }

  void upgradeCommandRoutes_data() {
    QTest::addColumn<bool>("viaWebPage");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("reason");  // the refusal the user is told, or ""
    QTest::addColumn<bool>("pageOpened");
    QTest::newRow("declined") << false << false << QString() << false;
    QTest::newRow("download from the web") << true << true << QString() << true;
    // The user answers Yes to the download, is told the reason in a second box, and the home page
    // opens all the same.
    QTest::newRow("no key: refused, page instead") << false << true << ToQ(UpgradeRouteReason(TUpgradeRoute::NoKey))
                                                   << true;
  }

  // Without a verifying key nothing is downloaded: the user is told why and
  // gets the web page; the window never closes for a page.
  void upgradeCommandRoutes() {
    QFETCH(bool, viaWebPage);
    QFETCH(bool, yes);
    QFETCH(QString, reason);
    QFETCH(bool, pageOpened);
    auto profile = Profile(QStringLiteral("upgrade.ini"));
    profile->WriteStringShared(kVersionSection, u"HomePageUrl", u"https://home.invalid/");
    profile->WriteStringShared(kVersionSection, u"DownloadServerUrl", u"https://dl.invalid/get.cgi");
    TOpened opened;
    // A text that no reason starts with, so the check below fails if the second box never appears.
    QString told = QStringLiteral("(nothing)");
    WhenModal<QMessageBox>([&](QMessageBox* question) {
      QCOMPARE(question->text(), Msg(0x1000002F));
      // Armed only inside the first callback, because both boxes are QMessageBox and an earlier
      // timer would take the question for the refusal. Rows without a reason arm nothing, as a
      // waiting timer would answer a message box of some later test.
      if (yes && !reason.isEmpty())
        WhenModal<QMessageBox>([&](QMessageBox* box) {
          told = box->text();
          box->accept();
        });
      question->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    QVERIFY(!Upgrade(nullptr, *profile, viaWebPage));
    // Compares only the beginning, since the box may say more after the reason.
    if (!reason.isEmpty()) QVERIFY2(told.startsWith(reason), qPrintable(told));
    QCOMPARE(opened.urls, pageOpened ? QList<QUrl>{QUrl(QStringLiteral("https://home.invalid/"))} : QList<QUrl>{});
  }

  // ---- the web-search submenu --------------------------------------------------

  void webSearchMenu_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("site");
    QTest::addColumn<QByteArray>("url");
    // Three characters of three UTF-8 bytes each give nine escapes; the first character becomes
    // %E6%97%A5.
    QTest::newRow("raw template, F8") << QStringLiteral("日本語") << 0
                                      << QByteArray("https://a.invalid/?q=%E6%97%A5%E6%9C%AC%E8%AA%9E");
    // The space must come out as %20, not as a plus sign.
    QTest::newRow("encoding template, Ctrl+F8")
        << QStringLiteral("東京 駅") << 1
        << QByteArray("https://www.google.com/search?q=%E6%9D%B1%E4%BA%AC%20%E9%A7%85");
  }

  // The main window's "Search on &Web": built from the settings, enabled
  // only with a pattern, and its keys open the site's address for it.
  void webSearchMenu() {
    QFETCH(QString, pattern);
    QFETCH(int, site);
    QFETCH(QByteArray, url);
    // The main window works on the global PrgProfile, not on a file from Profile(), so its file
    // and cache are cleared and it is started anew. The sites must be saved before the form is
    // built.
    QFile::remove(QString::fromStdString(PrgProfile.IniPath()));
    inifile::DropCache();
    PrgProfile.Start();
    QVERIFY(SaveWebSites(PrgProfile, {{u"A&B", u"https://a.invalid/?q=$w"}, {u"Google", DefaultWebSites()[0].url}}));
    TOpened opened;
    TQuarryMainForm form;
    // The spy exists before show, so the signal cannot be missed. The wait below is skipped if the
    // form has already started, because it would then wait for a second signal.
    QSignalSpy started(&form, &TQuarryMainForm::started);
    form.show();
    if (!form.IsStarted()) QVERIFY(started.wait(5000));
    const QList<QAction*> items = form.miWebSearch->actions();
    QCOMPARE(items.size(), 2);
    // A single ampersand marks the access key in an action's text, so the one in the site's name
    // has to be doubled.
    QCOMPARE(items[0]->text(), QStringLiteral("A&&B"));
    QCOMPARE(items[0]->shortcut(), QKeySequence(Qt::Key_F8));
    QCOMPARE(items[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F8));
    QMenu* search = form.findChild<QMenu*>(QStringLiteral("miSearch"));
    QVERIFY(search);
    form.edPattern->setEditText(QString());
    // The submenu is enabled or disabled when its parent menu is about to open. Emitting the
    // signal does that without popping up a menu, which would take the keyboard.
    emit search->aboutToShow();
    QVERIFY(!form.miWebSearch->isEnabled());
    form.edPattern->setEditText(pattern);
    emit search->aboutToShow();
    QVERIFY(form.miWebSearch->isEnabled());
    form.activateWindow();
    QTest::keyClick(&form, Qt::Key_F8, site == 1 ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(opened.urls.size(), 1);
    // toEncoded keeps the percent escapes; toString would turn them back into readable characters
    // and hide a wrong encoding.
    QCOMPARE(opened.urls[0].toEncoded(), url);
    form.close();
  }

  // ---- the "Web Search" page ------------------------------------------------------

  void webSearchPageLoadsDefaultsAndSaves() {
    auto profile = Profile(QStringLiteral("page.ini"));
    // Left in the section on purpose, so that the last check can tell that saving removed it.
    profile->WriteStringShared(kWebSearchSection, u"WebCmd", u"firefox");
    TConfigWebSearchFrame page(nullptr, *profile);
    page.show();
    page.Activate();
    const std::vector<TSiteInfo> defaults = DefaultWebSites();
    QCOMPARE(page.SiteCount(), int(defaults.size()));
    QCOMPARE(page.lbSites->currentRow(), 0);
    QCOMPARE(page.edName->text(), ToQ(defaults[0].name));
    QCOMPARE(page.edURL->text(), ToQ(defaults[0].url));
    QVERIFY(!page.btnUp->isEnabled());
    QVERIFY(page.btnDown->isEnabled());
    // Rename the first site and move it down; add one after it.
    page.edName->selectAll();
    QTest::keyClicks(page.edName, QStringLiteral("Mine"));
    QCOMPARE(page.lbSites->item(0)->text(), QStringLiteral("Mine"));
    QTest::mouseClick(page.btnDown, Qt::LeftButton);
    QCOMPARE(page.lbSites->currentRow(), 1);
    QCOMPARE(page.SiteName(1), QStringLiteral("Mine"));
    QTest::mouseClick(page.btnAdd, Qt::LeftButton);
    QCOMPARE(page.SiteCount(), int(defaults.size()) + 1);
    // The new site goes right below the selected one: "Mine" sits in row 1, so the new one gets
    // row 2.
    QCOMPARE(page.lbSites->currentRow(), 2);
    QVERIFY(page.edName->text().isEmpty());
    QTest::mouseClick(page.btnAdd, Qt::LeftButton);  // the new site has no name yet: nothing
    QCOMPARE(page.SiteCount(), int(defaults.size()) + 1);
    TypeText(page.edName, QStringLiteral("辞書"));
    QTest::keyClicks(page.edURL, QStringLiteral("https://dict.invalid/$w"));
    // Up in the name field moves the selection and is swallowed.
    QTest::keyClick(page.edName, Qt::Key_Up);
    QCOMPARE(page.lbSites->currentRow(), 1);
    QVERIFY(page.CloseQuery(true));
    const std::vector<TSiteInfo> saved = LoadWebSites(*profile);
    QCOMPARE(int(saved.size()), int(defaults.size()) + 1);
    // The order after the moves is the second default, "Mine", then the new site. "Mine" still has
    // the address of the first default, as only its name was changed.
    QCOMPARE(ToQ(saved[0].name), ToQ(defaults[1].name));
    QCOMPARE(ToQ(saved[1].name), QStringLiteral("Mine"));
    QCOMPARE(ToQ(saved[1].url), ToQ(defaults[0].url));
    QCOMPARE(ToQ(saved[2].name), QStringLiteral("辞書"));
    QCOMPARE(ToQ(saved[2].url), QStringLiteral("https://dict.invalid/$w"));
    QVERIFY(WebSearchCommand(*profile).empty());  // saving empties the section first
  }

  void webSearchPageRefusesInvalidSites_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("message");  // 0: accepted
    // The name and address replace those of the second site, "B", while "A" stays as the first.
    QTest::newRow("duplicate name") << QStringLiteral("A") << QStringLiteral("https://x.invalid/") << 0x10000036;
    QTest::newRow("url without a name") << QString() << QStringLiteral("https://x.invalid/") << 0x10000035;
    QTest::newRow("empty site goes away") << QString() << QString() << 0;
    QTest::newRow("unique") << QStringLiteral("C") << QStringLiteral("https://c.invalid/$w") << 0;
  }

  void webSearchPageRefusesInvalidSites() {
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(int, message);
    auto profile = Profile(QStringLiteral("invalid.ini"));
    SaveWebSites(*profile, {{u"A", u"https://a.invalid/$w"}, {u"B", u"https://b.invalid/$w"}});
    TConfigWebSearchFrame page(nullptr, *profile);
    page.show();
    page.Activate();
    QCOMPARE(page.SiteCount(), 2);
    page.lbSites->setCurrentRow(1);
    page.edName->selectAll();
    // Deletes the old text explicitly, since typing an empty string over a selection would leave
    // it in place.
    page.edName->del();
    TypeText(page.edName, name);
    page.edURL->selectAll();
    page.edURL->del();
    TypeText(page.edURL, url);
    // Another site cannot be selected while this one is invalid.
    page.lbSites->setCurrentRow(0);
    if (message != 0) {
      QCOMPARE(page.lbSites->currentRow(), 1);
      QCOMPARE(page.lbError->text(), Msg(message));
      QVERIFY(page.lbError->isVisible());
      QVERIFY(!page.CloseQuery(true));
      QCOMPARE(LoadWebSites(*profile).size(), std::size_t{2});
      QCOMPARE(ToQ(LoadWebSites(*profile)[1].name), QStringLiteral("B"));  // nothing written
      QVERIFY(page.CloseQuery(false));                                      // Cancel always closes
      return;
    }
    QVERIFY(page.lbError->isHidden());
    QCOMPARE(page.lbSites->currentRow(), 0);
    QVERIFY(page.CloseQuery(true));
    const std::vector<TSiteInfo> saved = LoadWebSites(*profile);
    // A site with neither name nor address is dropped on saving, so one of the two remains.
    QCOMPARE(int(saved.size()), name.isEmpty() ? 1 : 2);
    if (!name.isEmpty()) QCOMPARE(ToQ(saved[1].url), url);
  }

  void webSearchPageRemoveAndInitialValues() {
    auto profile = Profile(QStringLiteral("remove.ini"));
    const std::vector<TSiteInfo> defaults = DefaultWebSites();
    // One site of the user's own and one with a default's name but another address, to tell what
    // the reset keeps from what it restores.
    SaveWebSites(*profile, {{u"Mine", u"https://m.invalid/$w"}, {defaults[0].name, u"https://changed.invalid/$w"}});
    TConfigWebSearchFrame page(nullptr, *profile);
    QStringList asked;
    bool answer = false;
    // Takes the place of the question box, so no modal dialog opens. The answer is read through a
    // reference, so changing the variable later changes the next reply.
    page.Confirm = [&](const QString& caption, const QString& text) {
      asked << caption + QLatin1Char('|') + text;
      return answer;
    };
    page.show();
    page.Activate();
    QTest::mouseClick(page.btnRemove, Qt::LeftButton);  // No: unchanged
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0], Msg(0x1000003B) + QStringLiteral("|Mine") + Msg(0x10000037));
    QCOMPARE(page.SiteCount(), 2);
    // Back to the defaults: the user's site stays, the default's address returns.
    answer = true;
    QTest::mouseClick(page.btnInitial, Qt::LeftButton);
    QCOMPARE(asked.size(), 2);
    // The question about the defaults has no caption, so the recorded text starts with the
    // separator.
    QVERIFY(asked[1].startsWith(QLatin1Char('|')));
    QVERIFY(asked[1].contains(ToQ(defaults[0].name) + QStringLiteral("\r\n")));
    // All defaults plus "Mine": the changed default was corrected in place and not added a second
    // time.
    QCOMPARE(page.SiteCount(), int(defaults.size()) + 1);
    QCOMPARE(page.SiteName(0), QStringLiteral("Mine"));
    QCOMPARE(page.SiteUrl(1), ToQ(defaults[0].url));
    QTest::mouseClick(page.btnRemove, Qt::LeftButton);  // Yes: "Mine" goes, row 0 stays selected
    QCOMPARE(page.SiteCount(), int(defaults.size()));
    QCOMPARE(page.lbSites->currentRow(), 0);
    QCOMPARE(page.edName->text(), ToQ(defaults[0].name));
    // An empty site goes without a question.
    QTest::mouseClick(page.btnAdd, Qt::LeftButton);
    const int count = page.SiteCount();
    QTest::mouseClick(page.btnRemove, Qt::LeftButton);
    // Three questions so far: the refused removal, the defaults and the removal of "Mine". The
    // empty site added none.
    QCOMPARE(asked.size(), 3);
    QCOMPARE(page.SiteCount(), count - 1);
  }

  // ---- the send-log dialogs ------------------------------------------------------

  void sendLogText_data() {
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("withSettings");
    QTest::addColumn<bool>("withLog");
    QTest::addColumn<QString>("text");
    // The log box stays ticked in this row and the text is still empty.
    QTest::newRow("nothing") << QString() << QString() << false << true << QString();
    // An empty line becomes a single dot, and a line that begins with a dot gets one more, so ".x"
    // turns into "..x". The text ends with a line break.
    QTest::newRow("dots and empty lines") << QString() << QStringLiteral("abc\n\n.x") << false << false
                                          << QStringLiteral("Message: abc\n.\n..x\n");
    QTest::newRow("empty first line") << QString() << QStringLiteral("\nb") << false << true
                                      << QStringLiteral("Message: .\nb\n");
    // The settings lines come from the file written in the test and follow the same dot rule: its
    // empty line becomes "." and ".x=1" becomes "..x=1".
    QTest::newRow("mail, message, settings")
        << QStringLiteral("me@example.invalid") << QStringLiteral("日本語") << true << true
        << QStringLiteral("Mail: me@example.invalid\nMessage: 日本語\n[SendLog]\n.\n..x=1\n");
  }

  // What the confirmation shows is the text that would be sent; Cancel
  // there sends nothing.
  void sendLogText() {
    QFETCH(QString, mail);
    QFETCH(QString, message);
    QFETCH(bool, withSettings);
    QFETCH(bool, withLog);
    QFETCH(QString, text);
    auto profile = Profile(QStringLiteral("sendlog.ini"));
    // Written past the profile object, so the cache has to be dropped afterwards for the new
    // content to be read.
    WriteFile(profile->IniPath(), "[SendLog]\n\n.x=1\n");
    inifile::DropCache();
    // Differs from the empty text that the "nothing" row expects, so a confirmation that never
    // opened is not mistaken for an empty one.
    QString shown = QStringLiteral("(not shown)");
    WhenModal<TSendLogDialog>([&](TSendLogDialog* dlg) {
      QVERIFY(dlg->cbSetting->isChecked());
      QVERIFY(dlg->cbLog->isChecked());
      TypeText(dlg->edMail, mail);
      dlg->edMessage->setPlainText(message);
      if (!withSettings) dlg->cbSetting->click();
      if (!withLog) dlg->cbLog->click();
      // Armed before the click on Send, which does not return while the confirmation is open.
      WhenModal<TSendLogConfDialog>([&](TSendLogConfDialog* conf) {
        QVERIFY(conf->edMemo->isReadOnly());
        shown = conf->edMemo->toPlainText();
        conf->btnCancel->click();
      });
      dlg->btnSend->click();
    });
    QVERIFY(!ShowSendLogDialog(nullptr, *profile));
    QCOMPARE(shown, text);
  }

  void sendLogCancelledAtOnce() {
    auto profile = Profile(QStringLiteral("sendlog2.ini"));
    bool shown = false;
    WhenModal<TSendLogDialog>([&](TSendLogDialog* dlg) {
      shown = true;
      QCOMPARE(dlg->windowTitle(), QStringLiteral("SendLogDialog"));
      dlg->btnCancel->click();
    });
    QVERIFY(!ShowSendLogDialog(nullptr, *profile));  // returns without a confirmation to answer
    QVERIFY(shown);
  }
};

// Supplies main with a QApplication and runs the slots. The moc output is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(OnlineGuiTest)
#include "Online_gui_test.moc"
