#include "engine/Threadtask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <stdexcept>

#include "LogCapture.h"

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
