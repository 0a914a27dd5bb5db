/*
 * Decides whether a self-upgrade is possible, installs a signed package by swapping whole folders,
 * and starts the relauncher that runs the install step. InstallPackage checks signature and
 * version first, then unpacks into a fresh sibling folder, fills it up from the old one, and
 * touches the live folder last. The replaced folder waits under the ".old" name until
 * FinishUpgrade deletes it. The stages can run in different processes, so they pass results on by
 * folder names, an exit code and an environment variable.
 */
#include "online/Upgrade.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "app/Prgprofile.h"
#include "commonLib/appfolders.h"
#include "commonLib/debuglog.h"
#include "commonLib/prgcommon.h"
#include "commonLib/safefile.h"
#include "commonLib/tracelog.h"
#include "online/Downloadth.h"
#include "online/Verinfo.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kOldSuffix = ".old";
constexpr const char* kProgramName = "sifter";
constexpr const char* kRelauncherName = "swaprun";
constexpr const char* kStatusVariable = "SIFTER_UPGRADE_STATUS";  // set by the relauncher

// Runs a program with its output thrown away; its exit code, or -1.
int RunQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Works on the text alone: "/opt/app" gives "/opt", "/app" gives "/", and "app" gives ".".
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct ArchiveReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// A path inside the package that can only land inside the new folder.
bool SafeEntryPath(std::string_view p) {
  if (p.empty() || p.front() == '/') return false;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t end = p.find('/', pos);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(pos, end - pos);
    // Compared part by part, so "a/../b" is refused while "a..b" passes as an ordinary name.
    if (part == "..") return false;
    pos = end + 1;
  }
  return true;
}

// Unpacks regular files and folders only; links, devices and anything that
// would leave the folder refuse the whole package.
bool Unpack(const std::string& package, const std::string& into, const TInstallLimits& limits) {
  std::unique_ptr<archive, ArchiveReadFree> a(archive_read_new());
  if (!a) return false;
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), package.c_str(), 65536) != ARCHIVE_OK) {
    DebugPrint("install: %hs", archive_error_string(a.get()));
    return false;
  }
  std::uint64_t total = 0;
  std::uint32_t entries = 0;
  std::vector<char> buffer(65536);
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    if (++entries > limits.maxEntries) return false;
    // The name is reduced to one form: "./lib/" becomes "lib", and the archive's own root "./"
    // becomes empty and is skipped below.
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    while (name.starts_with("./")) name.erase(0, 2);
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name == ".") continue;
    if (!SafeEntryPath(name)) {
      DebugPrint("install: unsafe entry %hs", name.c_str());
      return false;
    }
    const std::string target = into + "/" + name;
    const mode_t type = archive_entry_filetype(entry);
    const mode_t mode = archive_entry_perm(entry) & 0755;  // no set-id bits, no write for others
    if (type == AE_IFDIR) {
      // A folder may be listed after files inside it, or twice, so an existing one is fine; lstat
      // then makes sure that it is a real folder and not a link.
      if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) return false;
      struct stat st{};
      if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (type != AE_IFREG || archive_entry_hardlink(entry)) {
      DebugPrint("install: entry of another kind %hs", name.c_str());
      return false;
    }
    std::error_code dirError;
    fs::create_directories(fs::path(target).parent_path(), dirError);
    if (dirError) return false;
    const std::int64_t size = archive_entry_size(entry);
    // total never exceeds maxBytes here, so the subtraction cannot wrap. With a limit of 1000 and
    // 900 already written, an announced size of 101 is refused before the file is created.
    if (size < 0 || static_cast<std::uint64_t>(size) > limits.maxBytes - total) return false;
    // O_EXCL with O_NOFOLLOW: an entry can never write through a link or twice.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      DebugPrint("install: cannot create %hs (%d)", name.c_str(), errno);
      return false;
    }
    bool ok = true;
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        ok = false;
        break;
      }
      total += static_cast<std::uint64_t>(n);
      if (total > limits.maxBytes) {
        ok = false;
        break;
      }
      // write may take less than asked, so the rest is offered again from off; an interrupted call
      // is repeated, and a result of 0 counts as failure so that the loop ends.
      for (la_ssize_t off = 0; off < n && ok;) {
        const ssize_t w = ::write(fd, buffer.data() + off, static_cast<std::size_t>(n - off));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else off += w;
      }
      if (!ok) break;
    }
    // The final mode comes after the content, because the file was created with 0600. The data is
    // flushed to disk before the folder can be swapped in, and an error from close counts as a
    // failed write.
    if (ok && ::fchmod(fd, mode) != 0) ok = false;
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) return false;
  }
  // The loop stops at any result but ARCHIVE_OK; only the end of the archive counts as success, so
  // a read error refuses the package even after some entries were written.
  if (rc != ARCHIVE_EOF) {
    DebugPrint("install: %hs", archive_error_string(a.get()));
    return false;
  }
  return true;
}

// Exchanges two paths in one step where the file system allows it.
bool Exchange(const std::string& a, const std::string& b) {
  // Returns false with both paths unchanged where the kernel or file system lacks the exchange;
  // InstallPackage then falls back to two renames.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

// Links are resolved first so that dpkg is asked about the real path; if that fails, the path is
// used as given. A system without dpkg-query makes RunQuiet return a value other than 0, which
// counts as not owned.
bool OwnedByPackageManager(const std::string& folder) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  const std::string path = ec ? folder : canonical.string();
  return RunQuiet({"dpkg-query", "-S", path}) == 0;
}

bool FolderSwappable(const std::string& folder) {
  return ::access(folder.c_str(), W_OK) == 0 && ::access(ParentOf(folder).c_str(), W_OK) == 0;
}

TUpgradeRoute DecideUpgradeRoute(TRegProfile& profile, const std::string& programFolder) {
  const __uxstrW key = profile.ReadStringShared(kVersionSection, u"UpgradePublicKey", u"");
  if (!ParseMinisignKey(std::string(WideToUtf8(key)))) return TUpgradeRoute::NoKey;
  const __uxstrW server = DownloadServerUrl(profile);
  if (!server.starts_with(u"https://")) return TUpgradeRoute::NoServer;
  if (!FolderSwappable(programFolder) || OwnedByPackageManager(programFolder)) return TUpgradeRoute::PackageManaged;
  return TUpgradeRoute::SelfUpgrade;
}

__uxstrW UpgradeRouteReason(TUpgradeRoute route) {
  switch (route) {
    case TUpgradeRoute::SelfUpgrade: return {};
    case TUpgradeRoute::NoKey:
      return u"No key to verify upgrade packages is set ([Version] \"UpgradePublicKey\"), so no package can be "
             u"trusted.";
    case TUpgradeRoute::PackageManaged:
      return u"This installation belongs to the system's package manager or its folder cannot be written; "
             u"upgrade it with the package manager.";
    case TUpgradeRoute::NoServer: return u"No secure (https) download server is set.";
  }
  return {};
}

__uxstrW UpgradeRefusalReason(int code) {
  switch (code) {
    case kDlNoKey: return u"The package was refused: no key to verify it is set.";
    case kDlBadSignature: return u"The package was refused: its signature does not verify.";
    case kDlNotNewer: return u"The package was refused: it is not newer than the running version.";
    case kDlNotHttps: return u"The package was refused: the download server does not use https.";
    case kDlTooLarge: return u"The package was refused: it is larger than allowed.";
    default: return {};
  }
}

std::string UpgradeDownloadFolder() {
  const std::string cache = CacheFolder();
  if (cache.empty()) return {};
  const std::string folder = cache + "/download";
  return EnsurePrivateFolder(folder) ? folder : std::string();
}

__uxstrW UpgradeWebPage(TRegProfile& profile) {
  __uxstrW page = HomePageUrl(profile);
  return page.empty() ? UpgradePageUrl(profile) : page;
}

int InstallPackage(const std::string& package, const std::string& programFolder, const TMinisignKey& key,
                   std::u16string_view runningVersion, const TInstallLimits& limits) {
  std::string signature;
  std::string comment;
  if (!ReadWholeFile(package + ".minisig", signature) ||
      VerifyMinisign(package, signature, key, &comment) != TSignatureCheck::Valid) {
    TracePrint("install: the package signature does not verify");
    return kInstallBadSignature;
  }
  const std::string version = TrustedCommentValue(comment, "version");
  // The version comes from the comment that the signature covers, not from the file name. An equal
  // version is refused as well, so "5.1.0" cannot replace "5.1".
  if (version.empty() || CompareVersion(Utf8ToWide(version), runningVersion) <= 0) {
    TracePrint("install: package version %s is not newer", version.c_str());
    return kInstallNotNewer;
  }
  // Without the trimming, "/opt/sifter/" would turn the backup name into "/opt/sifter/.old",
  // inside the folder that is being replaced.
  std::string folder = programFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Beside the program folder, because rename does not work across file systems. mkdtemp writes
  // the chosen name back into pattern, which is why it gets data().
  std::string pattern = ParentOf(folder) + "/.sifter-upgrade-XXXXXX";
  if (!::mkdtemp(pattern.data())) return kInstallSwapFailed;
  const std::string fresh = pattern;
  if (!Unpack(package, fresh, limits)) {
    RemoveTree(fresh);
    return kInstallBadPackage;
  }
  struct stat st{};
  const std::string program = fresh + "/" + kProgramName;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    TracePrint("install: the package holds no program");
    RemoveTree(fresh);
    return kInstallBadPackage;
  }
  // What the package does not bring (the portable settings, the user's own
  // files) stays with the installation.
  std::error_code ec;
  // skip_existing lets the package's files win over old ones of the same name; copy_symlinks
  // copies a link as a link rather than what it points to.
  fs::copy(folder, fresh, fs::copy_options::recursive | fs::copy_options::skip_existing | fs::copy_options::copy_symlinks,
           ec);
  if (ec || ::chmod(fresh.c_str(), 0755) != 0) {
    TracePrint("install: the old folder's files could not be carried over");
    RemoveTree(fresh);
    return kInstallSwapFailed;
  }
  const std::string old = folder + kOldSuffix;
  // A backup from an earlier upgrade has to go first, as rename cannot replace a folder that is
  // not empty.
  RemoveTree(old);
  // After the exchange fresh names the old version, so it is renamed to the backup name. If that
  // rename fails the upgrade still stands, and the old files just stay under the temporary name.
  if (Exchange(fresh, folder)) {
    if (::rename(fresh.c_str(), old.c_str()) != 0) TracePrint("install: old folder kept at %s", fresh.c_str());
  } else {
    // Without an exchange the old folder steps aside before the new one takes its name. If the
    // second rename fails, the old folder is moved back before the new one is deleted.
    if (::rename(folder.c_str(), old.c_str()) != 0) {
      RemoveTree(fresh);
      return kInstallSwapFailed;
    }
    if (::rename(fresh.c_str(), folder.c_str()) != 0) {
      (void)::rename(old.c_str(), folder.c_str());
      RemoveTree(fresh);
      return kInstallSwapFailed;
    }
  }
  TracePrint("install: upgraded to %s", version.c_str());
  return kInstallOk;
}

int InstallPackageMain(const std::string& package) {
  PrgProfile.Start();
  const __uxstrW keyText = PrgProfile.ReadStringShared(kVersionSection, u"UpgradePublicKey", u"");
  const auto key = ParseMinisignKey(std::string(WideToUtf8(keyText)));
  if (!key) return kInstallNoKey;
  return InstallPackage(package, ProgramFolder(), *key, RunningVersion());
}

bool FinishUpgrade(const std::string& programFolder) {
  std::string folder = programFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string old = folder + kOldSuffix;
  struct stat st{};
  if (::lstat(old.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  RemoveTree(old);
  return true;
}

int TakeUpgradeStatus() {
  const char* value = std::getenv(kStatusVariable);
  if (!value) return -1;
  char* end = nullptr;
  const long status = std::strtol(value, &end, 10);
  // Exit codes fit 0 to 255; a text without a number, or one out of range such as "300", becomes
  // 255 so that it counts as a failure.
  const int result = (end == value || status < 0 || status > 255) ? 255 : static_cast<int>(status);
  ::unsetenv(kStatusVariable);
  if (result != 0) TracePrint("upgrade failed: the installer ended with %d", result);
  return result;
}

// For "/opt/s/sifter" and "/c/p.tar.gz" the line is "/opt/s/sifter" "--install-package"
// "/c/p.tar.gz" -"/opt/s/sifter". A path that itself holds a quote would break this form, so the
// result is empty and StartRelauncher gives up.
std::string RelauncherCommandLine(const std::string& program, const std::string& package) {
  // Quoted, so that no " -" inside a path or the option splits the line.
  if (program.find('"') != std::string::npos || package.find('"') != std::string::npos) return {};
  return "\"" + program + "\" \"--install-package\" \"" + package + "\" -\"" + program + "\"";
}

bool StartRelauncher(const std::string& programFolder, const std::string& package, int* pidOut) {
  const std::string program = programFolder + "/" + kProgramName;
  const std::string line = RelauncherCommandLine(program, package);
  if (line.empty()) return false;
  std::string relauncher = programFolder + "/" + kRelauncherName;
  const std::string cache = CacheFolder();
  // The copy runs from outside the program folder, which the install step replaces. A failure on
  // the way keeps the original path.
  if (!cache.empty()) {
    const std::string copy = cache + "/" + kRelauncherName;
    std::string data;
    if (ReadWholeFile(relauncher, data) && WriteFileAtomic(copy, data) && ::chmod(copy.c_str(), 0700) == 0)
      relauncher = copy;
    else
      DebugPrint("failed to copy swaprun");
  }
  std::vector<char*> argv{const_cast<char*>(relauncher.c_str()), const_cast<char*>(line.c_str()), nullptr};
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  // A session of its own detaches the relauncher from this program's terminal and process group,
  // so it can outlive the program that is about to close.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, relauncher.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc == 0 && pidOut) *pidOut = pid;
  return rc == 0;
}
