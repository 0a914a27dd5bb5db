/*
 * Keeps copies of source files in a cache folder and hands out the path of a copy, making it first
 * when it is absent or its time stamp differs. GetCacheCopy asks for the folder, derives the
 * copy's path from the source path alone, compares stamps and copies if needed. The copy carries
 * the source's modification time, and that is what the next comparison relies on. The folder
 * setting is held in globals behind one lock and is read again only after CacheFolderChanged.
 */
#include "cache/Changefilenotify.h"

#include <fcntl.h>
#include <md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "app/Prgprofile.h"
#include "commonLib/appfolders.h"
#include "commonLib/prgcommon.h"
#include "engine/Enginelog.h"

namespace {

std::mutex g_folderLock;  // guards g_folder and g_folderChanged
__uxstrW g_folder;
// Starts true so that the first GetCacheFolder call reads the setting.
bool g_folderChanged = true;
// Set together with g_folder, so it is read and written under the same lock.
bool g_defaultFolder = false;  // g_folder is the program's own default

// A missing path and a path through a non-directory both give 3; codes without a case pass through
// as the plain errno value.
std::uint32_t SystemError(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return 3;
    case ENOSPC: return 112;
    default: return static_cast<std::uint32_t>(e);
  }
}

// Closes the descriptor on every way out of the scope; the initial -1 means nothing is open.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Single-level directory creation; an existing directory is fine.
bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// Copies source into a new file beside target and renames it into place, so
// a reader sees either the old copy or the whole new one.
bool CopyWithTimes(const std::string& source, const std::string& target, int& err) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file test below
  // then turns it away.
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
    return false;
  }
  // The temporary name is in the target's own folder because rename replaces a file in one step
  // only within one file system. mkstemp fills in the X characters in place.
  std::string temp = target + ".XXXXXX";
  Fd out{::mkstemp(temp.data())};
  if (out.fd < 0) {
    err = errno;
    return false;
  }
  bool ok = true;
  // One buffer of 1 MiB per thread is kept between calls, so parallel copies do not share it.
  static thread_local std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ok = false;
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than offered, so the rest is offered again until the block is
    // done.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = w < 0 ? errno : ENOSPC;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // The times are set after the last write, which would otherwise move the modification time on
  // again. Without them GetCacheCopy would not recognise the copy and would copy on each call.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (ok && ::futimens(out.fd, times) != 0) {
    err = errno;
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  // err already holds the cause, so whatever unlink does to errno is harmless.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

__uxstrW GetCacheFolder() {
  std::lock_guard<std::mutex> lock(g_folderLock);
  if (g_folderChanged) {
    g_folder = PrgProfile.ReadStringShared(u"Common", u"CCacheDir", u"");
    // Must be noted before the default path is filled in, since an empty setting is the only sign
    // of it.
    g_defaultFolder = g_folder.empty();
    if (g_defaultFolder) g_folder = PathFromNative(CacheFolderPath() + "/ccache");
    while (g_folder.size() > 1 && g_folder.back() == u'/') g_folder.pop_back();
    g_folderChanged = false;
  }
  return g_folder;
}

// Only marks the value as stale; the setting is read by the next GetCacheFolder call.
void CacheFolderChanged() {
  std::lock_guard<std::mutex> lock(g_folderLock);
  g_folderChanged = true;
}

// The result is folder, then 32 hex digits of the MD5 of the source's directory part, then the
// file name. Files of one directory share a subfolder, and equal names from different directories
// stay apart.
__uxstrW CacheCopyPath(std::u16string_view folder, std::u16string_view source) {
  std::size_t cut = source.find_last_of(u"/\\");
  // A colon counts as the end of the directory part only when there is no slash or backslash.
  if (cut == std::u16string_view::npos) cut = source.find_last_of(u':');
  const std::u16string_view dir = cut == std::u16string_view::npos ? std::u16string_view() : source.substr(0, cut + 1);
  const std::u16string_view name = cut == std::u16string_view::npos ? source : source.substr(cut + 1);
  std::string bytes;
  bytes.reserve(dir.size() * 2);
  for (const char16_t c : dir) {
    // Low byte first on every machine, so the digest does not depend on the processor's byte
    // order.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::uint8_t digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &ctx);
  __uxstrW out(folder);
  out += u'/';
  static const char16_t hex[] = u"0123456789abcdef";
  for (const std::uint8_t b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  out += u'/';
  out += name;
  return out;
}

// On failure the result is empty and error is set; on success error is 0.
__uxstrW GetCacheCopy(std::u16string_view source, std::uint32_t stamp, std::uint32_t& error) {
  error = 0;
  const __uxstrW folder = GetCacheFolder();
  bool isDefault;
  {
    std::lock_guard<std::mutex> lock(g_folderLock);
    isDefault = g_defaultFolder;
  }
  const __uxstrW copy = CacheCopyPath(folder, source);
  const std::string nativeCopy = PathToNative(copy);
  struct stat st {};
  // With a matching stamp the source is not opened at all.
  if (::stat(nativeCopy.c_str(), &st) == 0 && FileTimeStamp(st.st_mtim) == stamp) return copy;

  // The default folder's parent is the program's own cache folder; a folder
  // the user chose must have its parent already.
  if (isDefault && CacheFolder().empty()) {
    error = 3;
    return {};
  }
  const std::string nativeFolder = PathToNative(folder);
  const std::string digestFolder = nativeCopy.substr(0, nativeCopy.rfind('/'));
  // MakeDir creates one level only, so the cache folder has to come before the digest folder
  // inside it.
  if (!MakeDir(nativeFolder) || !MakeDir(digestFolder)) {
    error = SystemError(errno);
    EngineLog("CopyFile error: %u", error);
    return {};
  }
  int err = 0;
  if (!CopyWithTimes(PathToNative(source), nativeCopy, err)) {
    error = SystemError(err);
    EngineLog("CopyFile error: %u", error);
    return {};
  }
  return copy;
}

bool CacheHasEntries() {
  std::error_code ec;
  const std::filesystem::path folder(PathToNative(GetCacheFolder()));
  return std::filesystem::is_directory(folder, ec) && !std::filesystem::is_empty(folder, ec);
}

bool ClearCache() {
  std::error_code ec;
  const std::filesystem::path folder(PathToNative(GetCacheFolder()));
  if (!std::filesystem::exists(folder, ec)) return true;
  // Only the contents are removed; the cache folder itself stays. The first entry that cannot be
  // removed ends the work, with earlier ones already gone.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::filesystem::remove_all(entry.path(), ec);
    if (ec) return false;
  }
  // If the folder could not be opened, the loop runs no round and ec still holds the error.
  return !ec;
}
