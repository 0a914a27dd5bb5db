#include "commonLib/appfolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "commonLib/safefile.h"
#include "scratch.h"

namespace {

// Sets an environment variable for one scope.
class TEnv {
 public:
  TEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old, m_had = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~TEnv() {
    if (m_had) setenv(m_name, m_old.c_str(), 1);
    else unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::string m_old;
  bool m_had = false;
};

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

}  // namespace

TEST(Folders, FollowTheXdgVariables) {
  ClearFolderOverride();
  TEnv home("HOME", "/home/u");
  {
    TEnv config("XDG_CONFIG_HOME", "/x/config/");
    TEnv cache("XDG_CACHE_HOME", "/x/cache");
    TEnv runtime("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(SettingsFolder(), "/x/config/sifter");
    EXPECT_EQ(CacheFolderPath(), "/x/cache/sifter");
    EXPECT_EQ(RuntimeFolderPath(), "/run/user/7/sifter");
  }
  // Unset or relative variables fall back below the home folder; without a
  // runtime folder the sockets go below the cache folder, never into /tmp.
  TEnv config("XDG_CONFIG_HOME", "relative/path");
  TEnv cache("XDG_CACHE_HOME", nullptr);
  TEnv runtime("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(SettingsFolder(), "/home/u/.config/sifter");
  EXPECT_EQ(CacheFolderPath(), "/home/u/.cache/sifter");
  EXPECT_EQ(RuntimeFolderPath(), "/home/u/.cache/sifter/run");
  EXPECT_FALSE(ProgramFolder().empty());
}

TEST(Folders, PrivateFoldersAreCreatedAndChecked) {
  TScratch s;
  const std::string runtime = RuntimeFolder();
  ASSERT_EQ(runtime, s.Path("runtime"));
  EXPECT_EQ(ModeOf(runtime), 0700u);

  // An existing folder open to others is narrowed.
  ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
  EXPECT_EQ(RuntimeFolder(), runtime);
  EXPECT_EQ(ModeOf(runtime), 0700u);

  // A symbolic link in place of the folder is refused.
  std::filesystem::create_directory(s.Path("elsewhere"));
  std::filesystem::create_directory_symlink(s.Path("elsewhere"), s.Path("cache"));
  EXPECT_EQ(CacheFolder(), "");

  // So is a folder that belongs to someone else (needs the right to give it away).
  const std::string foreign = s.Path("foreign");
  std::filesystem::create_directory(foreign);
  if (chown(foreign.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot change owners here";
  EXPECT_FALSE(EnsurePrivateFolder(foreign));
}

TEST(SafeFile, CopyNeverReplaces) {
  TScratch s;
  TScratch::Write(s.Path("old.ini"), "old");
  EXPECT_TRUE(CopyFileNoReplace(s.Path("old.ini"), s.Path("new.ini")));
  EXPECT_EQ(TScratch::Read(s.Path("new.ini")), "old");
  TScratch::Write(s.Path("old.ini"), "changed");
  EXPECT_FALSE(CopyFileNoReplace(s.Path("old.ini"), s.Path("new.ini")));
  EXPECT_EQ(TScratch::Read(s.Path("new.ini")), "old");
  EXPECT_FALSE(CopyFileNoReplace(s.Path("missing"), s.Path("other")));
  EXPECT_FALSE(std::filesystem::exists(s.Path("other")));
}

TEST(SafeFile, ReplacementKeepsModeAndFollowsLinks) {
  TScratch s;
  const std::string target = s.Path("real.ini");
  TScratch::Write(target, "a");
  EXPECT_EQ(ModeOf(target), 0600u);  // a new file is private
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::filesystem::create_symlink(target, s.Path("link.ini"));
  ASSERT_TRUE(WriteFileAtomic(s.Path("link.ini"), "b"));
  EXPECT_TRUE(std::filesystem::is_symlink(s.Path("link.ini")));
  EXPECT_EQ(TScratch::Read(target), "b");
  EXPECT_EQ(ModeOf(target), 0640u);
}
