/*
 * Loads whole regular files into memory and puts new content in place through a temporary file
 * that gets its final name only after its bytes are synced. Both writing functions share
 * WriteTemp, which either returns the name of a finished file or cleans up and returns an empty
 * string. From then on the caller owns that name and has to rename or unlink it.
 */
#include "safefile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::atomic<int> g_injectedError{0};

class TFd {
 public:
  explicit TFd(int fd = -1) noexcept : m_fd(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Close(); }
  int Get() const noexcept { return m_fd; }
  bool Close() noexcept {
    if (m_fd < 0) return true;
    int rc = close(m_fd);
    // Forgotten even when close fails: Linux has freed the number by then, and a second close
    // could hit a descriptor opened since.
    m_fd = -1;
    return rc == 0;
  }

 private:
  int m_fd;
};

bool WriteAll(int fd, std::string_view data) {
  const int injected = g_injectedError.load();
  std::size_t done = 0;
  while (done < data.size()) {
    if (injected != 0 && done > 0) {
      errno = injected;
      return false;
    }
    std::size_t chunk = data.size() - done;
    // One byte per write makes the failure land mid-file: with three bytes the first goes out,
    // then done is 1 and the next pass fails. Data of zero or one byte still succeeds.
    if (injected != 0) chunk = 1;
    ssize_t n = write(fd, data.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The file that a write to path really replaces: the target of a symbolic
// link, else path itself.
std::string ResolveTarget(const std::string& path) {
  struct stat st{};
  // A dangling link makes realpath fail, so path itself comes back and the rename then replaces
  // the link.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string r(real);
      std::free(real);
      return r;
    }
  }
  return path;
}

// Writes data to a new temporary file beside target; returns its name or "".
std::string WriteTemp(const std::string& target, std::string_view data, mode_t mode) {
  std::string tmp = target + ".XXXXXX";
  TFd fd(mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.Get() < 0) return {};
  bool ok = fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), data) && fsync(fd.Get()) == 0;
  // Close stands first so that it runs even after a failure, and an error it reports counts too.
  ok = fd.Close() && ok;
  if (!ok) {
    unlink(tmp.c_str());
    return {};
  }
  return tmp;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& data, bool* missing) {
  data.clear();
  if (missing) *missing = false;
  TFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (missing) *missing = errno == ENOENT;
    return false;
  }
  struct stat st{};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Only a hint for the allocation: the loop reads to end of file whatever size was reported.
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      data.clear();
      return false;
    }
    if (n == 0) return true;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

bool WriteFileAtomic(const std::string& path, std::string_view data) {
  const std::string target = ResolveTarget(path);
  mode_t mode = 0600;
  struct stat st{};
  if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string tmp = WriteTemp(target, data, mode);
  if (tmp.empty()) return false;
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool CopyFileNoReplace(const std::string& src, const std::string& dst) {
  std::string data;
  if (!ReadWholeFile(src, data)) return false;
  struct stat st{};
  if (lstat(dst.c_str(), &st) == 0) return false;
  std::string tmp = WriteTemp(dst, data, 0600);
  if (tmp.empty()) return false;
  // link() fails when dst exists, so a file that appeared meanwhile is kept.
  bool ok = link(tmp.c_str(), dst.c_str()) == 0;
  if (!ok && errno != EEXIST) {
    // File systems without hard links: rename without replacing.
    ok = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0;
  }
  // After link this drops the second name of the same file; after a rename the name is already
  // gone and the call changes nothing.
  unlink(tmp.c_str());
  return ok;
}

void SetInjectedWriteError(int error) { g_injectedError.store(error); }
