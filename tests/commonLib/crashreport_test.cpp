/*
 * Kills a forked child with a real signal and then checks, from the parent, what the crash handler
 * left on disk. CrashChild does the tracing and the crash in the child and reports how it ended;
 * the test then reads the report and the trace log. The TScratch is made before the fork, so the
 * child's files and the paths read here belong to the same round.
 */
#include "commonLib/crashreport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "commonLib/tracelog.h"
#include "scratch.h"

namespace {

// Runs a child that traces, installs the handler and dies of sig; returns
// the signal that ended it.
int CrashChild(int sig, const std::string& settings, int lines) {
  pid_t pid = fork();
  if (pid == 0) {
    // A zero core limit keeps the deliberate crashes from leaving core files.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // _exit skips the exit handlers and stdio buffers that fork copied from the test process.
    if (!StartTraceLog("sifter_tlog.txt", 65536, true)) _exit(3);
    if (!InstallCrashHandler(settings, TraceLogPath())) _exit(4);
    SetCrashLastMessage(0x113);
    for (int i = 0; i < lines; ++i) TracePrint("line %d", i);
    raise(sig);
    _exit(5);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A plain exit comes back negated, so it can't pass for a signal: a failed StartTraceLog gives
  // -3.
  if (!WIFSIGNALED(status)) return -WEXITSTATUS(status);
  return WTERMSIG(status);
}

}  // namespace

TEST(CrashReport, NamesBothFilesAndCompletesTheTraceLog) {
  struct Case {
    int sig;
    const char* name;
  } cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScratch s;
    const std::string settings = s.Path("config/sifter.ini");
    // Default actions everywhere in the child, so it ends by the signal itself.
    ASSERT_EQ(CrashChild(c.sig, settings, 200), c.sig);

    const std::string report = TScratch::Read(s.Path("cache/sifter_crash.txt"));
    EXPECT_NE(report.find("crashed with signal " + std::to_string(c.sig) + " (" + c.name + ")"), std::string::npos)
        << report;
    EXPECT_NE(report.find("settings file: " + settings + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("trace log: " + s.Path("cache/sifter_tlog.txt") + "\n"), std::string::npos) << report;

    const std::string trace = TScratch::Read(s.Path("cache/sifter_tlog.txt"));
    for (int i = 0; i < 200; ++i)
      ASSERT_NE(trace.find(":line " + std::to_string(i) + "\r\n"), std::string::npos) << "line " << i << " lost";
    // Has to be the very end of the log, after all 200 lines; 0x113 is what CrashChild set.
    const std::string last = "Crash signal=" + std::to_string(c.sig) + " msg=0x113\r\n";
    ASSERT_GE(trace.size(), last.size());
    EXPECT_EQ(trace.substr(trace.size() - last.size()), last);
  }
}
