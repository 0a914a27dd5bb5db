// The main window with its channels to other programs: the service comes up
// with the window and goes with it, a script's word reaches the pattern
// field, and the capture's menu switch is kept in the settings.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "commonLib/inifile.h"
#include "dde/ddesvr.h"
#include "gui/Mainfrm.h"

namespace {

// Asks the bus daemon who owns the name, so the tests see the service from outside and not through
// the window's own state.
bool ServiceOnBus() {
  return QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(kSifterDBusService));
}

// The service runs on this same thread, so BlockWithGui keeps the event loop turning while the
// call waits. A plain blocking call would keep the service from answering, and the call would end
// in a timeout after 10000 ms.
QDBusMessage Call(QDBusConnection& bus, const QString& member, const QList<QVariant>& args = {}) {
  QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kSifterDBusService), QLatin1String(kSifterDBusPath),
                                                  QLatin1String(kSifterDBusInterface), member);
  m.setArguments(args);
  return bus.call(m, QDBus::BlockWithGui, 10000);
}

}  // namespace

class OtherProgramsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    QVERIFY(m_root.isValid());
    for (const char* sub : {"config", "runtime", "cache"}) QVERIFY(QDir(m_root.path()).mkpath(QLatin1String(sub)));
    // Qt expects the runtime directory to be open to its owner alone and complains about wider
    // permissions.
    QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The three variables have to be set before PrgProfile.Start(), so that settings are looked up
    // under m_root and not in the user's own directories.
    qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", m_root.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("XDG_CACHE_HOME", m_root.filePath(QStringLiteral("cache")).toUtf8());
    QVERIFY(PrgProfile.Start());
    OpenMessageTexts(QStringLiteral(SIFTER_TEST_DATA "/../../data/sifter.txr").toStdString());
  }

  void serviceLivesWithTheWindow() {
    QVERIFY(!ServiceOnBus());
    auto form = Start();
    QVERIFY(ServiceOnBus());
    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"));
    const QDBusMessage r = Call(client, QStringLiteral("InputWord"), {QStringLiteral("検索")});
    QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(form->edPattern->currentText(), QStringLiteral("検索"));
    // The offscreen platform has no window ids.
    const QDBusMessage id = Call(client, QStringLiteral("Request"), {QStringLiteral("Sifter"),
                                                                    QStringLiteral("GetMainWindow"), 1u});
    // The length 2 counts the literal's closing zero, so the expected answer is the digit 0 and
    // one zero byte.
    QCOMPARE(id.arguments().value(0).toByteArray(), QByteArray("0", 2));
    QDBusConnection::disconnectFromBus(QStringLiteral("script"));
    // The name must be gone after close() alone. The form is destroyed only after the check, so
    // its destructor can't be what makes this pass.
    form->close();
    QVERIFY(!ServiceOnBus());
    form.reset();
  }

  void captureSwitchIsKept() {
    {
      auto form = Start();
      QVERIFY(form->miClipboardCapture);
      QVERIFY(form->miClipboardCapture->isCheckable());
      QVERIFY(!form->miClipboardCapture->isChecked());  // mode 4: off
      form->miClipboardCapture->trigger();
      QVERIFY(form->miClipboardCapture->isChecked());

      form->close();
    }
    inifile::DropCache();
    // The default 0 is neither of the two modes, so an entry that was never written fails here.
    QCOMPARE(PrgProfile.ReadInt(u"Common", u"CBMode", 0), 5);
    auto again = Start();
    QVERIFY(again->miClipboardCapture->isChecked());
    again->miClipboardCapture->trigger();
    again->close();
    inifile::DropCache();
    QCOMPARE(PrgProfile.ReadInt(u"Common", u"CBMode", 0), 4);
  }

 private:
  // The spy is connected before show(), so a started signal sent during show() is not lost. If the
  // form is already up there is nothing to wait for.
  std::unique_ptr<TQuarryMainForm> Start() {
    auto form = std::make_unique<TQuarryMainForm>();
    QSignalSpy started(form.get(), &TQuarryMainForm::started);
    form->show();
    if (!form->IsStarted()) started.wait(5000);
    return form;
  }

  QTemporaryDir m_root;
};

QTEST_MAIN(OtherProgramsTest)
#include "Otherprograms_test.moc"
