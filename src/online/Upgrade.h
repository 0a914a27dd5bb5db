// The self-upgrade of an installation the user owns: which route an upgrade
// takes, the program's own install step (unpack a verified package beside
// the program folder and swap it in), the hand-over to the relauncher, and
// the clean-up once the new version runs.
//
// A package is a .tar.gz of the program folder's content, with a detached
// minisign signature (package + ".minisig") whose trusted comment carries
// "version:X.Y.Z". Nothing is unpacked or started unless the signature
// verifies against [Version] "UpgradePublicKey" and the version is newer than
// the running one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commonLib/regprofile.h"
#include "commonLib/uxstr.h"
#include "online/Minisign.h"

enum class TUpgradeRoute {
  SelfUpgrade,     // download, verify, swap
  NoKey,           // no usable "UpgradePublicKey": the web page
  PackageManaged,  // owned by the package manager or not writable: the web page
  NoServer,        // no download endpoint configured or not https: the web page
};

// Whether the folder belongs to a package of the system's package manager
// (dpkg-query -S knows it).
bool OwnedByPackageManager(const std::string& folder);
// Whether the folder and the folder holding it can be written by this user
// (the swap renames the folder).
bool FolderSwappable(const std::string& folder);
TUpgradeRoute DecideUpgradeRoute(TRegProfile& profile, const std::string& programFolder);

// Why an upgrade goes to the web page instead, for the user; empty for
// SelfUpgrade.
__uxstrW UpgradeRouteReason(TUpgradeRoute route);
// Why a downloaded package was refused (the download's error numbers 804 to
// 808); empty for any other code.
__uxstrW UpgradeRefusalReason(int code);

// Where the upgrade files are downloaded: "download" in the cache folder,
// private to this user; empty when it cannot be made.
std::string UpgradeDownloadFolder();
// The page a refused or impossible self-upgrade opens instead: [Version]
// "HomePageUrl" (or the deployment's), else the notification's upgrade page.
__uxstrW UpgradeWebPage(TRegProfile& profile);

// Results of the install step (process exit codes of "--install-package").
enum TInstallResult : int {
  kInstallOk = 0,
  kInstallNoKey = 2,
  kInstallBadSignature = 3,
  kInstallNotNewer = 4,
  kInstallBadPackage = 5,   // unreadable, unsafe entries, no program inside, too large
  kInstallSwapFailed = 6,
};

struct TInstallLimits {
  std::uint64_t maxBytes = std::uint64_t{1} << 30;  // unpacked, in all
  std::uint32_t maxEntries = 100000;
};

// Checks the signature file beside the package (and that the package is
// newer than runningVersion), unpacks it into a new folder beside
// programFolder, carries over what the old folder holds and the package does
// not (the portable settings), and swaps it in by rename. The old folder is
// kept as programFolder + ".old" until FinishUpgrade. A failure leaves the
// program folder as it was and nothing of the attempt behind.
int InstallPackage(const std::string& package, const std::string& programFolder, const TMinisignKey& key,
                   std::u16string_view runningVersion, const TInstallLimits& limits = {});
// The install step of "sifter --install-package PATH": the key from the
// settings, the program folder and version of this program.
int InstallPackageMain(const std::string& package);

// At start-up of the new version: removes the old folder that the swap kept.
bool FinishUpgrade(const std::string& programFolder);

// How the relauncher's installer ended, read once from the environment
// (and removed from it): -1 when this start is no restart after an upgrade,
// else the installer's result (0 = upgraded). A failure is traced.
int TakeUpgradeStatus();

// The relauncher's command line for a verified package: the program's own
// install step, then " -" and the program to restart.
std::string RelauncherCommandLine(const std::string& program, const std::string& package);
// Copies "swaprun" from the program folder into the cache folder (the
// program folder's copy when that fails) and starts it detached. True when
// it started; the caller then closes.
// pid, when given, receives the relauncher's process id (to wait for it).
bool StartRelauncher(const std::string& programFolder, const std::string& package, int* pid = nullptr);
