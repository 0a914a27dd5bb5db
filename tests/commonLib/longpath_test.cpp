#include "commonLib/longpath.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "DeepTree.h"
#include "scratch.h"

namespace {

std::string ReadFd(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// Paths of about one, two and three times PATH_MAX, with names of several
// lengths (so the stretches are cut at different places), reached as files,
// as folders and by stat; what is not there fails as the plain calls fail.
TEST(LongPath, ReachesWhatThePlainCallsCannotName) {
  for (const auto& [name, levels] : {std::pair<std::string, int>{"d", 5000}, {std::string(200, 'n'), 40},
                                     {"名前", 1100}}) {
    TScratch s;
    const TDeepTree tree(s.Root(), name, levels, "leaf.txt", "deep text");
    ASSERT_TRUE(tree.Ok()) << name;
    const std::string leaf = tree.Leaf();
    ASSERT_GT(leaf.size(), static_cast<std::size_t>(PATH_MAX));
    EXPECT_LT(::open(leaf.c_str(), O_RDONLY), 0);  // what the plain call answers
    EXPECT_EQ(errno, ENAMETOOLONG);

    const int fd = OpenLongPath(leaf, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(ReadFd(fd), "deep text");
    ::close(fd);

    struct stat st {};
    ASSERT_EQ(StatLongPath(leaf, st), 0);
    EXPECT_EQ(st.st_size, 9);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    DIR* d = OpenDirLongPath(tree.Folder(levels) + "/");
    ASSERT_NE(d, nullptr) << std::strerror(errno);
    int entries = 0;
    while (const dirent* e = ::readdir(d)) entries += e->d_name[0] != '.';
    ::closedir(d);
    EXPECT_EQ(entries, 1);

    errno = 0;
    EXPECT_EQ(OpenLongPath(tree.Folder(levels) + "/missing", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(StatLongPath(leaf + "/below-a-file", st), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(OpenDirLongPath(leaf), nullptr);
    EXPECT_EQ(errno, ENOTDIR);
    // A missing folder early on the way fails the walk itself.
    std::string gone = tree.Folder(levels);
    gone.replace(s.Root().size() + 1, name.size(), "x");
    EXPECT_EQ(OpenLongPath(gone, O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
  }
}

TEST(LongPath, ShortPathsAndOddSpellings) {
  TScratch s;
  const std::string file = s.Path("f.txt");
  ASSERT_TRUE(WriteFileAtomic(file, "x"));
  const int fd = OpenLongPath(file, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st {};
  EXPECT_EQ(StatLongPath(file, st), 0);
  EXPECT_EQ(StatLongPath(s.Path("none"), st), -1);
  EXPECT_EQ(errno, ENOENT);
  // A name longer than any name can be never loops or reads out of bounds.
  const std::string huge = s.Root() + "/" + std::string(PATH_MAX + 10, 'z');
  EXPECT_EQ(OpenLongPath(huge, O_RDONLY), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // Runs of "/" inside a long path are one separator.
  const TDeepTree tree(s.Root(), "dd", 2000, "f", "y");
  ASSERT_TRUE(tree.Ok());
  std::string doubled = s.Root();
  for (int i = 0; i < 2000; ++i) doubled += "//dd";
  doubled += "/f";
  EXPECT_EQ(StatLongPath(doubled, st), 0) << std::strerror(errno);
}
