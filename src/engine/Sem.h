// A counting semaphore with a maximum count, as the rings need it, plus a
// cancel switch: Cancel wakes every waiter that would otherwise sleep, so a
// thread blocked on a full or empty ring can always be released at a stop.
// Taking and giving counts touch only atomic counters; a system call is made
// only by a thread that must sleep and by a release that finds a sleeper.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

class TSem {
 public:
  static constexpr std::int32_t kDefaultMax = 0x100000;

  explicit TSem(std::int32_t initial = 0, std::int32_t maximum = kDefaultMax);
  TSem(const TSem&) = delete;
  TSem& operator=(const TSem&) = delete;

  // Takes one count, waiting while there is none. False only when the count
  // is 0 and the semaphore has been cancelled.
  bool Acquire();
  // Takes one count without waiting; false when there is none.
  bool TryAcquire() noexcept;
  // Takes one count, waiting at most timeout; false on timeout or cancel.
  bool AcquireFor(std::chrono::milliseconds timeout);
  // Adds n counts. Like a Win32 semaphore, a release that would pass the
  // maximum changes nothing and returns false. A waiter is woken only when
  // the count reaches wakeAt: a taker that should run in batches, not for
  // every count, sets wakeAt higher, and waits with AcquireFor when fewer
  // counts than wakeAt may ever come.
  bool Release(std::int32_t n = 1, std::int32_t wakeAt = 1);
  // Wakes every waiter; until Reset, Acquire no longer waits.
  void Cancel();
  // Back to a fresh semaphore with the given count, not cancelled. Only while
  // no thread waits on it.
  void Reset(std::int32_t initial);

  std::int32_t Count() const noexcept { return m_count.load(); }
  bool Cancelled() const noexcept { return m_cancelled.load(); }

 private:
  // Sleeps until a count is taken, the semaphore is cancelled, or until
  // (when given) the deadline passes.
  bool AcquireSlow(const std::chrono::steady_clock::time_point* deadline);
  void WakeWaiters(int n) noexcept;

  // Sequentially consistent throughout: a sleeper announces itself in
  // m_waiters before its last look at m_count, a releaser raises m_count
  // before it looks at m_waiters, so one of them always sees the other. A
  // sleeper reads m_wakes before it announces itself and sleeps only while
  // it is unchanged; every wake changes it first, so none is lost.
  std::atomic<std::int32_t> m_count;
  std::atomic<std::int32_t> m_waiters{0};
  std::atomic<std::uint32_t> m_wakes{0};  // the word sleepers wait on
  std::atomic<bool> m_cancelled{false};
  const std::int32_t m_max;
};
