#include "engine/Threadtask.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <semaphore>
#include <stdexcept>

#include "../commonLib/scratch.h"
#include "LogCapture.h"
#include "commonLib/crashreport.h"

namespace {

// Runs until asked to stop, after it has been let go.
class TLoopTask : public TThreadTask {
 public:
  explicit TLoopTask(std::atomic<int>* destroyed = nullptr) : m_destroyed(destroyed) {}
  ~TLoopTask() override {
    if (m_destroyed) ++*m_destroyed;
  }
  std::binary_semaphore go{0};
  std::atomic<int> passes{0};

 protected:
  void Execute() override {
    go.acquire();
    while (!Terminated()) ++passes;
  }

 private:
  std::atomic<int>* m_destroyed;
};

class TThrowingTask : public TThreadTask {
 protected:
  void Execute() override { throw std::runtime_error("boom"); }
};

}  // namespace

TEST(ThreadTask, StartTwiceTerminateAndWait) {
  TLoopTask task;
  task.SetFreeOnTerminate(false);
  EXPECT_EQ(task.Wait(), -1);  // no thread yet
  ASSERT_TRUE(task.Start());
  EXPECT_FALSE(task.Start());
  // Still held at its gate: a timed wait gives up and keeps the thread.
  EXPECT_EQ(task.Wait(1), TThreadTask::kStillActive);
  EXPECT_TRUE(task.HasThread());
  task.go.release();
  task.Terminate();
  EXPECT_EQ(task.Wait(), 0);
  EXPECT_TRUE(task.Finished());
  EXPECT_FALSE(task.HasThread());
  EXPECT_EQ(task.Wait(), -1);
}

TEST(ThreadTask, FreesItselfWhenDone) {
  std::atomic<int> destroyed{0};
  for (int i = 0; i < 20; ++i) {
    auto* task = new TLoopTask(&destroyed);
    ASSERT_TRUE(task->FreeOnTerminate());
    task->Terminate();  // the loop ends at once when let go
    ASSERT_TRUE(task->Start());
    task->go.release();
    // From here on the task may already be gone: it is not touched again.
  }
  TThreadTask::WaitForSelfFreeingTasks();
  EXPECT_EQ(destroyed, 20);
}

TEST(ThreadTask, ExceptionEndsTheThreadCleanly) {
  TLogCapture log;
  TThrowingTask task;
  task.SetFreeOnTerminate(false);
  ASSERT_TRUE(task.Start());
  EXPECT_EQ(task.Wait(), 0);
  EXPECT_TRUE(task.Finished());
  EXPECT_EQ(log.Count("boom"), 1);
}

namespace {

volatile bool g_recurse = true;

[[gnu::noinline]] int Deep(int n) {
  volatile char pad[512];
  pad[0] = static_cast<char>(n);
  if (g_recurse) return Deep(n + 1) + pad[0];
  return pad[0];
}

class TOverflowTask : public TThreadTask {
 protected:
  void Execute() override { (void)Deep(0); }
};

}  // namespace

// A stack overflow on a task's thread still writes the crash report: the
// handler needs a stack of its own on that thread, not only on the one
// that installed it.
TEST(ThreadTask, AStackOverflowInATaskWritesACrashReport) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer takes the stack overflow itself";
#endif
  TScratch s;
  const std::string settings = s.Path("config/sifter.ini");
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (!InstallCrashHandler(settings, s.Path("cache/sifter_tlog.txt"))) _exit(4);
    TOverflowTask task;
    task.SetFreeOnTerminate(false);
    if (!task.Start()) _exit(5);
    task.Wait();
    _exit(6);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string report = TScratch::Read(s.Path("cache/sifter_crash.txt"));
  EXPECT_NE(report.find("crashed with signal " + std::to_string(SIGSEGV) + " (SIGSEGV)"), std::string::npos)
      << "no report: " << report;
  EXPECT_NE(report.find("settings file: " + settings + "\n"), std::string::npos) << report;
}
