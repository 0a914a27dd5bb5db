// sifter: the program entry. One instance per user; a second start hands its
// command line to the first and ends with code 1.
#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QFileInfo>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/Cmdlineparser.h"
#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "commonLib/appfolders.h"
#include "gui/Mainfrm.h"
#include "gui/Singleinst.h"
#include "online/Upgrade.h"
#include "squ/Squdef.h"

namespace {

QString CommandLine(int argc, char** argv) {
  QString line;
  for (int i = 0; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (i > 0) line += QLatin1Char(' ');
    line += ToQ(QuoteCommandArgument(FromQ(arg)));
  }
  return line;
}

// "sifter.txr" beside the program; with a Japanese locale "sifter.ja.txr"
// when it is there.
std::string MessageFile() {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return {};
  const std::string plain = folder + "/sifter.txr";
  const std::string japanese = folder + "/sifter.ja.txr";
  if (QLocale().language() == QLocale::Japanese && QFileInfo::exists(QString::fromStdString(japanese)))
    return japanese;
  return plain;
}

}  // namespace

int main(int argc, char** argv) {
  const qint64 startClock = QDateTime::currentMSecsSinceEpoch();
  std::setlocale(LC_ALL, "");
  // The relauncher's install step runs before anything else: no window, no
  // instance lock (the old program is closing).
  if (argc == 3 && std::string_view(argv[1]) == "--install-package") return InstallPackageMain(argv[2]);
  if (!TakeInstanceLock()) {
    // Another instance runs (or is starting or closing): hand over or give up.
    SendToInstance(kCopyDataCommandLine, CommandLine(argc, argv));
    return 1;
  }
  auto parameter = std::make_unique<TInitialParameter>();
  {
    std::vector<__uxstrW> args;
    for (int i = 0; i < argc; ++i) args.push_back(FromQ(QString::fromLocal8Bit(argv[i])));
    ParseInitialParameter(args, *parameter);
  }
  PrgProfile.Start();
  // A start after an upgrade: a failed installer is traced, and the old
  // program folder that the swap kept goes now that the new one runs.
  TakeUpgradeStatus();
  FinishUpgrade(ProgramFolder());

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sifter"));
  QApplication::setApplicationVersion(QStringLiteral(SIFTER_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("sifter"));
  OpenMessageTexts(MessageFile());

  int code = 0;
  {
    TQuarryMainForm form;
    form.setProperty("startClock", startClock);
    form.SetInitialParameter(std::move(parameter));
    TInstanceServer server;
    QObject::connect(&server, &TInstanceServer::commandLineReceived, &form, [&form](const QString& line) {
      form.BringToFront();
      form.ApplyCommandLine(line);
    });
    QObject::connect(&server, &TInstanceServer::wordReceived, &form,
                     [&form](const QString& word) { form.SearchFromWord(word, false); });
    if (!server.Listen()) std::fprintf(stderr, "sifter: the single-instance socket could not be made\n");
    form.show();
    code = app.exec();
  }
  CloseMessageTexts();
  ReleaseInstanceLock();
  return code;
}
