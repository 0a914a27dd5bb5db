// A chain of folders far deeper than a path can name at once (PATH_MAX),
// made and removed one level at a time through descriptors, so that neither
// step needs a long path itself.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>

class TDeepTree {
 public:
  // Makes base/name/name/... (levels folders, any of them may exist
  // already) and writes text to the file leaf in the deepest one. Ok()
  // tells whether it all worked. The destructor removes the leaf and every
  // folder of the chain that is empty then.
  TDeepTree(std::string base, std::string name, int levels, const std::string& leaf, const std::string& text)
      : m_base(std::move(base)), m_name(std::move(name)), m_leaf(leaf) {
    int fd = ::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (; fd >= 0 && m_levels < levels; ++m_levels) {
      if (::mkdirat(fd, m_name.c_str(), 0755) != 0 && errno != EEXIST) break;
      const int next = ::openat(fd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) return;
    const int file = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file >= 0) {
      m_ok = m_levels == levels && ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(file);
    }
    ::close(fd);
  }
  ~TDeepTree() {
    // Down to the deepest folder, then up: empty each folder and remove it
    // from its parent.
    int fd = ::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    for (; fd >= 0 && depth < m_levels; ++depth) {
      const int next = ::openat(fd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) break;
      ::close(fd);
      fd = next;
    }
    if (fd < 0) return;
    ::unlinkat(fd, m_leaf.c_str(), 0);
    for (; depth > 0; --depth) {
      const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = up;
      if (fd < 0) return;
      ::unlinkat(fd, m_name.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }
  TDeepTree(const TDeepTree&) = delete;
  TDeepTree& operator=(const TDeepTree&) = delete;

  bool Ok() const { return m_ok; }
  // The path of the folder at depth (0: base), and of the leaf file.
  std::string Folder(int depth) const {
    std::string p = m_base;
    for (int i = 0; i < depth; ++i) p += "/" + m_name;
    return p;
  }
  std::string Leaf() const { return Folder(m_levels) + "/" + m_leaf; }

 private:
  std::string m_base, m_name, m_leaf;
  int m_levels = 0;
  bool m_ok = false;
};
