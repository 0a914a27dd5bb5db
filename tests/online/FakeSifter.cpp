// Stands in for the program in the upgrade tests: "--install-package PATH"
// runs the program's own install step; any other start reports what the
// started program sees (its "VERSION" file, the relauncher's result) into
// "started.txt" beside it and finishes the upgrade.
#include <cstdio>
#include <string>

#include "OnlineTestUtil.h"
#include "commonLib/appfolders.h"
#include "online/Upgrade.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--install-package") return InstallPackageMain(argv[2]);
  const std::string folder = ProgramFolder();
  const int status = TakeUpgradeStatus();
  const bool removedOld = FinishUpgrade(folder);
  const std::string report = onlinetest::ReadFile(folder + "/VERSION") + " status=" + std::to_string(status) +
                             " removed-old=" + (removedOld ? "yes" : "no");
  onlinetest::WriteFile(folder + "/started.tmp", report);
  return std::rename((folder + "/started.tmp").c_str(), (folder + "/started.txt").c_str()) == 0 ? 0 : 1;
}
