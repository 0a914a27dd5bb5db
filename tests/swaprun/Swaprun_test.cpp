/*
 * Checks the relauncher at two levels: its parsing functions are called directly, then the built
 * binary is run as a real process. For the second level, a fixture builds a temporary tree, writes
 * shell scripts that stand in for the installer and the restarted program, and spawns the binary
 * with a pipe on descriptor 9. The scripts inherit that descriptor through the relauncher, so the
 * order of the text in the pipe shows the order in which they ran. The tests compare that text,
 * the exit code and whether the binary still exists afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Swaprun.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using swaprun::CommandFields;

TEST(SwaprunSplit, SplitsAtTheFirstSpaceHyphenUnlessQuoted) {
  struct Case {
    const char* line;
    const char* installer;
    const char* restart;
  };
  // The restart field runs from the first unquoted space-hyphen to the next one, so "a -b -c"
  // gives "a" and "b" and drops the rest. Just one space belongs to the separator: "a  -b" leaves
  // "a " with its other space. A hyphen at the very start has no space before it, so "-x" is all
  // installer.
  const Case cases[] = {
      {"a.exe /SILENT -C:\\p\\sifter.exe", "a.exe /SILENT", "C:\\p\\sifter.exe"},
      {"my-setup.exe /SILENT -x.exe", "my-setup.exe /SILENT", "x.exe"},
      {"a.exe /SILENT", "a.exe /SILENT", ""},
      {"C:\\my -dir\\pkg.exe /SILENT -C:\\s.exe", "C:\\my", "dir\\pkg.exe /SILENT"},
      {"   a /S -   /p/s", "a /S", "/p/s"},
      {"a -b -c", "a", "b"},
      {"a  -b", "a ", "b"},
      {"", "", ""},
      {"-x", "-x", ""},
      {"\"/t/my -dir/pkg\" /SILENT -\"/opt/my app -x/sifter\"", "\"/t/my -dir/pkg\" /SILENT",
       "\"/opt/my app -x/sifter\""},
      {"/t/setup.sh /SILENT -/opt/my app/sifter", "/t/setup.sh /SILENT", "/opt/my app/sifter"},
  };
  for (const Case& c : cases) {
    CommandFields f = swaprun::SplitCommandLine(c.line);
    EXPECT_EQ(f.installer, c.installer) << c.line;
    EXPECT_EQ(f.restart, c.restart) << c.line;
  }
}

TEST(SwaprunSplit, InstallerResultFromTheWaitStatus) {
  EXPECT_EQ(swaprun::InstallerResult(0), 0);
  // A wait status holds the exit code in its second byte and the signal in the low bits: 3 << 8 is
  // exit code 3, while a bare 9 is signal 9 and becomes 137.
  EXPECT_EQ(swaprun::InstallerResult(3 << 8), 3);
  EXPECT_EQ(swaprun::InstallerResult(9), 128 + 9);  // killed by SIGKILL
}

TEST(SwaprunSplit, InstallerArgumentsAndRestartPath) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(swaprun::SplitArguments("\"/t/my -dir/pkg\" /SILENT"), (Args{"/t/my -dir/pkg", "/SILENT"}));
  EXPECT_EQ(swaprun::SplitArguments("a  b\tc "), (Args{"a", "b", "c"}));
  // An empty pair of quotes still yields an argument, and a backslash before a quote makes it a
  // literal character.
  EXPECT_EQ(swaprun::SplitArguments("x \"\" a\\\"b"), (Args{"x", "", "a\"b"}));
  EXPECT_EQ(swaprun::SplitArguments(""), Args{});
  EXPECT_EQ(swaprun::RestartPath("\"/opt/my app/sifter\""), "/opt/my app/sifter");
  EXPECT_EQ(swaprun::RestartPath("/opt/my app/sifter"), "/opt/my app/sifter");
  const char* argv[] = {"swaprun", "a", "/SILENT", "-b c"};
  // Joining starts after argv[0] and adds no quotes, so "-b c" comes back as plain text.
  EXPECT_EQ(swaprun::JoinArguments(4, argv), "a /SILENT -b c");
  EXPECT_EQ(swaprun::JoinArguments(1, argv), "");
}

// A temporary folder with a copy of the relauncher, fake programs that report
// to a pipe, and a way to run the copy and collect what the programs said.
class SwaprunRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "swaprun-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so root_ can be set only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "pkg -dir");
    fs::create_directories(root_ / "prog dir");
    copy_ = root_ / "tmp" / "swaprun";
    fs::copy_file(SWAPRUN_BINARY, copy_);
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs after a failed SetUp; the error_code overload keeps a failed removal from
    // throwing.
    fs::remove_all(root_, ec);
  }

  // Writes an executable shell script; it reports on fd 9.
  fs::path Script(const fs::path& path, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // anything executes it.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Runs the copy with these arguments; returns its exit code and fills
  // `said` with everything the started programs wrote, once all have ended.
  int Run(const fs::path& program, const std::vector<std::string>& args, std::string& said) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends are close-on-exec, but the duplicate on 9 is not, so started programs hold
    // only that one.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 9);
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    std::vector<std::string> copy = args;
    // argv points into these strings, so the loop takes references and the vector must outlive the
    // spawn.
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this write end stayed open, the read loop below would never see the end of the pipe.
    close(fds[1]);
    EXPECT_EQ(rc, 0);
    int status = -1;
    // Nothing reads the pipe until the relauncher has ended, so the scripts' reports must fit in
    // the pipe's buffer.
    waitpid(pid, &status, 0);
    // The restarted program outlives the relauncher: read until every
    // writer has closed the pipe.
    said.clear();
    char buffer[4096];
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      // The ten seconds limit each silence, not the whole run.
      if (poll(&p, 1, 10000) <= 0) {
        ADD_FAILURE() << "a started program did not end";
        break;
      }
      ssize_t n = read(fds[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path root_;
  fs::path copy_;
};

TEST_F(SwaprunRun, RunsTheInstallerThenRestartsAndRemovesItsCopy) {
  fs::path installer = Script(root_ / "pkg -dir" / "setup pkg.sh",
                              "echo \"installer $# $1\" >&9\ntouch \"$(dirname \"$0\")/installed\"\n");
  // The program reports only if the installer's marker file exists, which proves that the
  // installer had finished its work first.
  fs::path program = Script(root_ / "prog dir" / "sifter",
                            "test -e \"" + (root_ / "pkg -dir" / "installed").string() +
                                "\" && echo \"restarted-after-install $SIFTER_UPGRADE_STATUS\" >&9\n");
  std::string said;
  std::string line = "\"" + installer.string() + "\" /SILENT -\"" + program.string() + "\"";
  EXPECT_EQ(Run(copy_, {line}, said), 0);
  EXPECT_EQ(said, "installer 1 /SILENT\nrestarted-after-install 0\n");
  EXPECT_FALSE(fs::exists(copy_));
}

TEST_F(SwaprunRun, UnquotedArgumentsAsTheProgramPassesThem) {
  // This path is passed unquoted, so it cannot lie in "pkg -dir", where the space-hyphen would
  // split it.
  fs::path installer = Script(root_ / "tmp" / "setup.sh", "echo \"installer $*\" >&9\nexit 3\n");
  fs::path program =
      Script(root_ / "prog dir" / "sifter", "echo \"restarted $# $SIFTER_UPGRADE_STATUS\" >&9\n");
  std::string said;
  // The restart path holds a space: unquoted it still arrives whole.
  EXPECT_EQ(Run(copy_, {installer.string(), "/SILENT", "-" + program.string()}, said), 0);
  // Restarted despite the installer's failure, and told of it.
  EXPECT_EQ(said, "installer /SILENT\nrestarted 0 3\n");
  EXPECT_FALSE(fs::exists(copy_));
}

TEST_F(SwaprunRun, NothingStartsWithoutBothFieldsOrAStartableInstaller) {
  fs::path program = Script(root_ / "prog dir" / "sifter", "echo restarted >&9\n");
  fs::path installer = Script(root_ / "tmp" / "setup.sh", "echo installer >&9\n");
  struct Case {
    std::vector<std::string> args;
  };
  // In order: no arguments, no restart path, a leading hyphen that leaves the restart field empty,
  // and an installer that does not exist. The last differs from an installer that runs and fails,
  // after which the program is still restarted.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {installer.string() + " /SILENT"},
      {"-" + program.string()},
      {(root_ / "missing.sh").string() + " /SILENT -" + program.string()},
  };
  for (const auto& args : cases) {
    // The previous case's run deleted the copy, so each case needs a new one.
    if (!fs::exists(copy_)) fs::copy_file(SWAPRUN_BINARY, copy_);
    std::string said;
    EXPECT_EQ(Run(copy_, args, said), 1) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(said, "");
    EXPECT_FALSE(fs::exists(copy_));  // removed in every case
  }
}

TEST_F(SwaprunRun, TheCopyInTheProgramFolderStays) {
  fs::path program = Script(root_ / "prog dir" / "sifter", "echo restarted >&9\n");
  fs::path installer = Script(root_ / "tmp" / "setup.sh", "echo installer >&9\n");
  fs::path inProgramFolder = root_ / "prog dir" / "swaprun";
  fs::copy_file(SWAPRUN_BINARY, inProgramFolder);
  std::string said;
  EXPECT_EQ(Run(inProgramFolder, {installer.string() + " /SILENT -" + program.string()}, said), 0);
  EXPECT_EQ(said, "installer\nrestarted\n");
  // The same binary is removed when run from "tmp"; here it sits beside the program to restart and
  // must survive.
  EXPECT_TRUE(fs::exists(inProgramFolder));
  // Run by hand without arguments beside the program: it stays too.
  EXPECT_EQ(Run(inProgramFolder, {}, said), 1);
  EXPECT_TRUE(fs::exists(inProgramFolder));
}

}  // namespace
