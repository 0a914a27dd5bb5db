#include "commonLib/longpath.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// A folder descriptor from which the rest of a path is reached with the *at
// calls: AT_FDCWD and the whole path when it is short enough; otherwise the
// folder reached by opening the path's leading stretches, each shorter than
// PATH_MAX and cut at a "/", one relative to the other.
class TPathAt {
 public:
  explicit TPathAt(const std::string& path) : m_path(path) {
    if (path.size() < PATH_MAX) return;
    std::size_t pos = 0;
    while (m_path.size() - pos >= PATH_MAX) {
      // The longest stretch [pos, cut) shorter than PATH_MAX that ends
      // before a "/"; a leading "/" is a stretch of its own.
      std::size_t cut = m_path.rfind('/', pos + PATH_MAX - 1);
      if (cut == std::string::npos || cut < pos) {
        Fail(ENAMETOOLONG);  // one name longer than any name can be
        return;
      }
      const std::string part = cut == pos ? std::string("/") : m_path.substr(pos, cut - pos);
      const int next = ::openat(m_fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      const int err = errno;
      Close();
      if (next < 0) {
        Fail(err);
        return;
      }
      m_fd = next;
      pos = cut + 1;
      while (pos < m_path.size() && m_path[pos] == '/') ++pos;
    }
    m_rest = pos;
  }
  ~TPathAt() {
    const int err = errno;  // the result's errno outlives the folder
    Close();
    errno = err;
  }
  TPathAt(const TPathAt&) = delete;
  TPathAt& operator=(const TPathAt&) = delete;

  bool Ok() const noexcept { return m_error == 0; }
  int Fd() const noexcept { return m_fd; }
  // What is left of the path below Fd(); "." when nothing is.
  const char* Rest() const noexcept { return m_rest < m_path.size() ? m_path.c_str() + m_rest : "."; }
  // Sets errno to the error of the walk.
  void SetErrno() const noexcept { errno = m_error; }

 private:
  void Close() noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = AT_FDCWD;
  }
  void Fail(int err) noexcept {
    Close();
    m_error = err ? err : ENAMETOOLONG;
  }

  const std::string& m_path;
  int m_fd = AT_FDCWD;
  std::size_t m_rest = 0;
  int m_error = 0;
};

// call(folder, rest) with the path split as TPathAt splits it; -1 with
// errno set when the walk fails.
template <class Call>
int AtLongPath(const std::string& path, Call&& call) {
  const TPathAt at(path);
  if (!at.Ok()) {
    at.SetErrno();
    return -1;
  }
  return call(at.Fd(), at.Rest());
}

}  // namespace

int OpenLongPath(const std::string& path, int flags, mode_t mode) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags, mode);
  return AtLongPath(path, [&](int dir, const char* rest) { return ::openat(dir, rest, flags, mode); });
}

int StatLongPath(const std::string& path, struct stat& st, bool follow) {
  if (path.size() < PATH_MAX) return follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return AtLongPath(path, [&](int dir, const char* rest) {
    return ::fstatat(dir, rest, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
  });
}

DIR* OpenDirLongPath(const std::string& path) {
  if (path.size() < PATH_MAX) return ::opendir(path.c_str());
  const int fd = OpenLongPath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return d;
}
