// Base of every thread of the search engine. A stop is a request: Terminate
// sets a flag that each Execute loop polls. A task either frees itself when
// Execute returns (free on termination, the default) or is waited for by its
// owner, who then destroys it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <thread>

class TThreadTask {
 public:
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
  // Wait's answer when the thread is still running after the timeout.
  static constexpr int kStillActive = 259;

  TThreadTask();
  TThreadTask(const TThreadTask&) = delete;
  TThreadTask& operator=(const TThreadTask&) = delete;
  // Joins a thread that is still running, after Terminate. Owners wait
  // before they destroy, so this only guards against a forgotten Wait; a
  // subclass whose Execute can block must wake it in its own destructor.
  virtual ~TThreadTask();

  // Creates the thread; false when one exists already or creation fails.
  virtual bool Start();
  // Asks Execute to stop. Subclasses extend it to wake their loops.
  virtual void Terminate();

  // Waits for the thread (kInfinite or milliseconds) and joins it. Answers
  // its exit code (0), -1 when there is no thread, or kStillActive when the
  // timeout passed first (the thread is then kept, not forgotten). Never for
  // a task that frees itself.
  int Wait(std::uint32_t milliseconds = kInfinite);

  bool Terminated() const noexcept { return m_terminated.load(std::memory_order_acquire); }
  bool Finished() const noexcept { return m_finished.load(std::memory_order_acquire); }
  bool HasThread() const noexcept { return m_thread.joinable(); }
  bool FreeOnTerminate() const noexcept { return m_freeOnTerminate; }
  // A started task that frees itself may be gone at any moment: whoever
  // still calls it (Terminate) must learn of its end under a lock that the
  // task takes before its Execute returns.
  // Set before Start.
  void SetFreeOnTerminate(bool v) noexcept { m_freeOnTerminate = v; }

  // Tasks that free themselves cannot be joined by anyone; this waits until
  // every such task of the process has ended (for program exit and tests).
  static void WaitForSelfFreeingTasks();

 protected:
  // The thread body; the base does nothing.
  virtual void Execute() {}
  // The thread entry: Execute, then finished; frees the task when it frees
  // itself.
  virtual void Run();

  std::mutex m_taskLock;  // free for subclasses: guards what they say it guards

 private:
  void ThreadMain();

  std::thread m_thread;  // owner's side only: Start, Wait, destructor
  std::binary_semaphore m_go{0};  // the thread starts once m_thread is set
  bool m_freeOnTerminate = true;  // set before Start
  std::atomic<bool> m_terminated{false};
  std::atomic<bool> m_finished{false};
  int m_exitCode = 0;
  std::mutex m_doneLock;  // guards m_done, for Wait with a timeout
  std::condition_variable m_doneCv;
  bool m_done = false;
};
