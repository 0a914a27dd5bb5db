/*
 * Checks the start of other programs, from a template to the arguments that arrive. Placeholders
 * for file, line, column and pattern are filled in, the line is split into whole arguments, and
 * the program is started with them. A script in a scratch folder writes down what it got, so the
 * tests compare received arguments and not just command lines. Its runs keep a fixed order: remove
 * the old output, start, wait for the new output, read it.
 */
#include "app/Runprogram.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../commonLib/scratch.h"
#include "app/Cmdlineparser.h"
#include "app/Exptemp.h"
#include "app/Hitopen.h"
#include "history/Jumphist.h"
#include "commonLib/prgcommon.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Waits until name appears in dir (renamed into place), at most timeout.
bool WaitForFile(const std::string& dir, const std::string& name, std::chrono::seconds timeout) {
  const std::string path = dir + "/" + name;
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  // The watch is set before the first look at the path: a file that arrives in between leaves an
  // event, so it is not missed.
  inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool found = Exists(path);
  while (!found) {
    // Only the time left is waited for, so events for other files do not push the deadline back.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      // The events are thrown away, as the path itself is checked again. Unread ones would make
      // poll return at once and the loop would spin. The read fails once the queue is empty,
      // because the descriptor is non-blocking, and that ends this inner loop.
      while (read(fd, buf, sizeof buf) > 0) {
      }
    }
    found = Exists(path);
  }
  close(fd);
  return found;
}

// A script that writes its working folder and its arguments (NUL-separated)
// to "args.out" beside itself.
class RunTest : public ::testing::Test {
 protected:
  RunTest() : bin(s.Path("bin")), work(s.Path("work")), script(bin + "/show-args") {
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(work);
    // The output is written under another name and then renamed, so args.out is complete as soon
    // as it is there. Each argument ends with a NUL, which no argument can contain, so blanks,
    // line feeds and empty arguments survive.
    TScratch::Write(script,
                    "#!/bin/sh\n"
                    "d=$(dirname \"$0\")\n"
                    "{ pwd; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$d/args.tmp\"\n"
                    "mv \"$d/args.tmp\" \"$d/args.out\"\n");
    chmod(script.c_str(), 0700);
  }

  // Runs the line and returns what the script received.
  bool Run(std::u16string_view line, std::string& cwd, std::vector<std::string>& args,
           std::u16string_view folder = {}) {
    // Old output would satisfy the wait below before the new program has written anything.
    std::filesystem::remove(bin + "/args.out");
    const pid_t pid = RunProgram(line, folder);
    if (pid <= 0) return false;
    // Not our child: nothing to wait for or reap.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    if (!WaitForFile(bin, "args.out", std::chrono::seconds(30))) return false;
    const std::string out = TScratch::Read(bin + "/args.out");
    const std::size_t nl = out.find('\n');
    cwd = out.substr(0, nl);
    args.clear();
    // Cuts what follows the folder's line at each NUL: plain, NUL, NUL gives plain and an empty
    // argument.
    for (std::size_t at = nl + 1; at < out.size();) {
      const std::size_t end = out.find('\0', at);
      args.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return true;
  }

  // Declared first because members are built in this order: bin and work are paths taken from s,
  // and script uses bin.
  TScratch s;
  std::string bin, work, script;
};

}  // namespace

TEST_F(RunTest, FileNamesNeverBecomeCommands) {
  const std::string names[] = {
      "a b.txt", "x\" \"--evil.txt", ";touch evil;.txt", "$(touch evil).txt", "`touch evil`.txt", "-rf",
      "back\\slash\\", "q\\\"x", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "&& touch evil", "| touch evil", "'quote'"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ExpTempParam p;
    p.templ = QuoteCommandArgument(PathFromNative(script)) + u" /j$l,$c $f";
    // Stored from 0 and passed on from 1, so 9 arrives as 10; the column is not set here and
    // arrives as 1.
    p.line = 9;
    p.file = PathFromNative(name);
    const auto line = ExpandTemplate(p);
    ASSERT_TRUE(line.has_value());
    std::string cwd;
    std::vector<std::string> args;
    ASSERT_TRUE(Run(*line, cwd, args, PathFromNative(work)));
    EXPECT_EQ(cwd, work);
    // A leading dash could make the name an option for the program, so -rf arrives as ./-rf.
    const std::string expected = name[0] == '-' ? "./" + name : name;
    EXPECT_EQ(args, (std::vector<std::string>{"/j10,1", expected}));
  }
  EXPECT_FALSE(Exists(work + "/evil"));
  EXPECT_FALSE(Exists(bin + "/evil"));
}

TEST_F(RunTest, ProgramsAreFoundOnThePathAndArgumentsKeepTheirQuoting) {
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  std::string cwd;
  std::vector<std::string> args;
  const bool ran = Run(u"show-args plain \"two words\" a\\\"b \"\"", cwd, args);
  // PATH is put back before the ASSERT, which would leave the test at once with the changed value
  // still set.
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(ran);
  EXPECT_EQ(args, (std::vector<std::string>{"plain", "two words", "a\"b", ""}));
}

TEST_F(RunTest, WhatCannotBeStartedFails) {
  TScratch::Write(bin + "/not-executable", "#!/bin/sh\n");
  chmod((bin + "/not-executable").c_str(), 0600);
  // In turn: nothing, blanks, an unknown name, a file without the execute bit, a folder, and an
  // empty quoted name before an argument.
  const std::u16string lines[] = {u"", u"   ", u"no-such-program-here", PathFromNative(bin + "/not-executable"),
                                  PathFromNative(bin), u"\"\" x"};
  for (const auto& line : lines) EXPECT_EQ(RunProgram(line), -1);
  // A folder that cannot be entered stops the start.
  EXPECT_EQ(RunProgram(QuoteCommandArgument(PathFromNative(script)), PathFromNative(work + "/missing")), -1);
  EXPECT_FALSE(Exists(bin + "/args.out"));
}

TEST_F(RunTest, HitsOpenWithFileAndPatternAsWholeArguments) {
  const std::string names[] = {"a b.txt", "x\" \"--evil.txt", ";touch evil;.txt", "-rf", "q'uote\".txt"};
  const std::u16string patterns[] = {u"\" -x --y", u"plain", u"a;b $(touch evil)"};
  TJumpHistory jumps(PathFromNative(work + "/JumpHistory.txt"));
  EXPECT_FALSE(jumps.IsJumped(u"/none", 0));  // builds the index: jumps show at once from now on
  const __uxstrW script16 = QuoteCommandArgument(PathFromNative(script));
  for (const std::string& name : names) {
    for (const std::u16string& pattern : patterns) {
      SCOPED_TRACE(name + " / " + WideToUtf8(pattern));
      const THitRef hit{PathFromNative(work + "/" + name), 11, 4};
      std::filesystem::remove(bin + "/args.out");
      pid_t pid = -1;
      // $f and $p stand without quotes in the template: the expansion itself has to keep a name or
      // pattern with blanks and quotes as one argument.
      ASSERT_EQ(OpenHit(TOpenTarget::Editor, script16 + u" -n $l,$c $f $p", hit, pattern, &jumps, &pid),
                TOpenResult::Started);
      ASSERT_TRUE(WaitForFile(bin, "args.out", std::chrono::seconds(30)));
      const std::string out = TScratch::Read(bin + "/args.out");
      std::vector<std::string> args;
      for (std::size_t at = out.find('\n') + 1; at < out.size();) {
        const std::size_t end = out.find('\0', at);
        args.push_back(out.substr(at, end - at));
        at = end + 1;
      }
      EXPECT_EQ(args, (std::vector<std::string>{"-n", "12,5", work + "/" + name, WideToUtf8(pattern)}));
      EXPECT_TRUE(jumps.IsJumped(hit.path, 11));
    }
  }
  EXPECT_FALSE(Exists(work + "/evil"));
  EXPECT_FALSE(Exists(bin + "/evil"));
  // The tool records no jump; empty templates and programs that cannot run fail.
  const THitRef other{u"/no/such/file.txt", 3, 0};
  EXPECT_EQ(OpenHit(TOpenTarget::Tool, u"  ", other, u"p", &jumps), TOpenResult::NoTemplate);
  EXPECT_FALSE(jumps.IsJumped(other.path, 3));
  EXPECT_EQ(OpenHit(TOpenTarget::Editor, u"", other, u"p", &jumps), TOpenResult::NoTemplate);
  EXPECT_TRUE(jumps.IsJumped(other.path, 3));  // recorded before the template is read
  EXPECT_EQ(OpenHit(TOpenTarget::Tool, u"no-such-editor-here $f", other, u"p", nullptr), TOpenResult::NotStarted);
}

TEST_F(RunTest, EditorPresetsUseTheProgramFoundOnThePath) {
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  TScratch::Write(bin + "/code", "#!/bin/sh\n");
  chmod((bin + "/code").c_str(), 0700);
  // Only bin is searched now, so a kate installed on the machine is not found and the result is
  // the same everywhere.
  setenv("PATH", bin.c_str(), 1);
  const TEditorPreset* vsCode = nullptr;
  const TEditorPreset* kate = nullptr;
  for (const TEditorPreset& p : EditorPresets()) {
    if (std::u16string_view(p.name) == u"&VS Code") vsCode = &p;
    if (std::u16string_view(p.name) == u"&Kate") kate = &p;
  }
  ASSERT_NE(vsCode, nullptr);
  ASSERT_NE(kate, nullptr);
  EXPECT_TRUE(EditorPresetAvailable(*vsCode));
  EXPECT_FALSE(EditorPresetAvailable(*kate));
  // A program found on the path replaces old with its quoted full path; for one not found the
  // given program, here mykate, stands before the preset's arguments.
  const __uxstrW code = ApplyEditorPreset(*vsCode, u"old");
  const __uxstrW kateLine = ApplyEditorPreset(*kate, u"mykate");
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(code, QuoteCommandArgument(PathFromNative(bin + "/code")) + u" -g $f:$l:$c");
  EXPECT_EQ(kateLine, u"mykate --line $l --column $c $f");
  // The preset's line splits into the program and whole arguments.
  const auto line = ExpandHitCommand(code, THitRef{u"/t/a b.txt", 9, 0}, u"p");
  ASSERT_TRUE(line.has_value());
  std::vector<__uxstrW> args;
  SplitCommandLine(*line, args);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], u"-g");
  EXPECT_EQ(args[2], u"/t/a b.txt:10:1");
}
