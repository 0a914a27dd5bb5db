/*
 * Works out the program's folders from an override, the environment or the password database, and
 * creates them on request. The path functions ask the override first and touch no disk folder;
 * RuntimeFolder and CacheFolder take such a path and pass it through EnsurePrivateFolder. An empty
 * string means failure throughout, so callers must test for it before appending a file name. The
 * override is shared by all threads and is read and written under g_mutex.
 */
#include "appfolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kAppName = "sifter";

std::mutex g_mutex;
TFolderPaths g_override;  // guarded by g_mutex

// Returns a copy, made while the lock is held, so the caller's string stays valid when another
// thread replaces the override.
std::string Overridden(std::string TFolderPaths::*field) {
  std::lock_guard lock(g_mutex);
  return g_override.*field;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // pw_dir points into buf; the conversion to std::string copies it before buf is destroyed.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

// An XDG base folder: the variable when it holds an absolute path (relative
// ones are invalid and ignored), else the fallback below the home folder.
std::string XdgBase(const char* variable, const char* homeRelative) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return v;
  std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/" + homeRelative;
}

// A lone "/" stays as it is, and an empty path stays empty, which keeps an unset override field
// unset.
std::string StripTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool MakeOne(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  // EEXIST is also reported for a plain file. stat follows symbolic links, so a link to a folder
  // is accepted here.
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeWithParents(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  // For "/a/b/c" the loop makes "/a" and "/a/b", and the last call makes the whole path. The
  // search starts at 1 to skip the root.
  for (std::size_t pos = folder.find('/', 1); pos != std::string::npos; pos = folder.find('/', pos + 1)) {
    if (!MakeOne(folder.substr(0, pos))) return false;
  }
  return MakeOne(folder);
}

}  // namespace

void OverrideFolders(const TFolderPaths& paths) {
  std::lock_guard lock(g_mutex);
  g_override.settings = StripTrailingSlash(paths.settings);
  g_override.runtime = StripTrailingSlash(paths.runtime);
  g_override.cache = StripTrailingSlash(paths.cache);
  g_override.program = StripTrailingSlash(paths.program);
}

void ClearFolderOverride() {
  std::lock_guard lock(g_mutex);
  g_override = TFolderPaths{};
}

std::string SettingsFolder() {
  if (auto o = Overridden(&TFolderPaths::settings); !o.empty()) return o;
  std::string base = XdgBase("XDG_CONFIG_HOME", ".config");
  return base.empty() ? std::string() : StripTrailingSlash(base) + "/" + kAppName;
}

std::string CacheFolderPath() {
  if (auto o = Overridden(&TFolderPaths::cache); !o.empty()) return o;
  std::string base = XdgBase("XDG_CACHE_HOME", ".cache");
  return base.empty() ? std::string() : StripTrailingSlash(base) + "/" + kAppName;
}

std::string RuntimeFolderPath() {
  if (auto o = Overridden(&TFolderPaths::runtime); !o.empty()) return o;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && v[0] == '/')
    return StripTrailingSlash(v) + "/" + kAppName;
  // No shared /tmp fallback: a fixed name there could be taken by anyone.
  std::string cache = CacheFolderPath();
  return cache.empty() ? std::string() : cache + "/run";
}

std::string ProgramFolder() {
  if (auto o = Overridden(&TFolderPaths::program); !o.empty()) return o;
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path silently and adds no terminator. A result that fills the buffer
    // may therefore be cut, and is read again with twice the room.
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string exe(buf.data(), static_cast<std::size_t>(n));
      auto slash = exe.rfind('/');
      if (slash == std::string::npos) return {};
      // "/usr/bin/x" gives "/usr/bin", while "/x" gives "/" and not an empty string, which would
      // mean failure.
      return slash == 0 ? std::string("/") : exe.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

bool EnsureFolder(const std::string& folder) { return MakeWithParents(folder); }

bool EnsurePrivateFolder(const std::string& folder) {
  if (!MakeWithParents(folder)) return false;
  struct stat st{};
  // lstat: a symbolic link planted in place of the folder is refused too.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // 077 covers the group and other bits: a folder with mode 0755 is narrowed, one with 0700 needs
  // no chmod.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

std::string RuntimeFolder() {
  std::string f = RuntimeFolderPath();
  return !f.empty() && EnsurePrivateFolder(f) ? f : std::string();
}

std::string CacheFolder() {
  std::string f = CacheFolderPath();
  return !f.empty() && EnsurePrivateFolder(f) ? f : std::string();
}
