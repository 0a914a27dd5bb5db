// Without a session bus the service stays off and says so once in the trace
// log. The test runs with a bus address that leads nowhere.
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "FakeWindow.h"
#include "commonLib/appfolders.h"
#include "commonLib/tracelog.h"
#include "dde/Prgdde.h"

class NoBusTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void serviceStaysOffWithOneTraceLine() {
    QVERIFY(!QDBusConnection::sessionBus().isConnected());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    OverrideFolders({{}, {}, dir.path().toStdString(), {}});
    QVERIFY(StartTraceLog("sifter_tlog.txt", 65536, true));
    {
      TFakeWindow window;
      PrgDDE server(window);
      QVERIFY(!server.Start());
      QVERIFY(!server.IsStarted());
      server.Stop();  // harmless when off
    }
    StopTraceLog();
    ClearFolderOverride();
    QFile log(QDir(dir.path()).filePath("sifter_tlog.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    qsizetype ddeLines = 0;
    for (const QByteArray& line : lines)
      if (line.contains("DDE:")) ++ddeLines;
    QCOMPARE(ddeLines, qsizetype{1});
  }
};

QTEST_GUILESS_MAIN(NoBusTest)
#include "Nobus_test.moc"
