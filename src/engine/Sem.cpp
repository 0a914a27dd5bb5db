/*
 * Builds a counting semaphore on a Linux futex. Taking a count first tries a compare-and-swap on
 * the counter; if that fails, the thread registers as a waiter, looks again and sleeps on a
 * separate wake counter. A release raises the count, then bumps the wake counter and wakes
 * sleepers if its threshold is met and a waiter is registered. A woken thread is handed nothing:
 * it loops and competes for the count again.
 */
#include "engine/Sem.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* Word(std::atomic<std::uint32_t>& a) noexcept { return reinterpret_cast<std::uint32_t*>(&a); }

// Sleeps while the word holds expected, at most rel when given; returns on a
// wake, a change, a signal or the timeout alike: the caller looks again.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* rel) noexcept {
  (void)::syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, expected, rel, nullptr, 0);
}

}  // namespace

TSem::TSem(std::int32_t initial, std::int32_t maximum)
    : m_count(std::clamp(initial, 0, std::max(maximum, 1))), m_max(std::max(maximum, 1)) {}

bool TSem::TryAcquire() noexcept {
  std::int32_t c = m_count.load();
  while (c > 0)
    if (m_count.compare_exchange_weak(c, c - 1)) return true;
  return false;
}

bool TSem::AcquireSlow(const std::chrono::steady_clock::time_point* deadline) {
  for (;;) {
    const std::uint32_t wakes = m_wakes.load();
    m_waiters.fetch_add(1);
    if (TryAcquire()) {
      m_waiters.fetch_sub(1);
      return true;
    }
    if (m_cancelled.load()) {
      m_waiters.fetch_sub(1);
      // A count released since the try above is still taken, so a cancel does not discard it.
      return TryAcquire();
    }
    timespec rel{};
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        m_waiters.fetch_sub(1);
        return TryAcquire();
      }
      // 1500 ms left becomes 1 s and 500000000 ns; the check above keeps the value positive, since
      // the kernel rejects negative times.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      rel.tv_sec = static_cast<time_t>(ns / 1000000000);
      rel.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // Returns at once if m_wakes has moved since it was read above, which covers a wake sent
    // before this thread slept.
    FutexWait(m_wakes, wakes, deadline ? &rel : nullptr);
    m_waiters.fetch_sub(1);
  }
}

bool TSem::Acquire() { return TryAcquire() || AcquireSlow(nullptr); }

bool TSem::AcquireFor(std::chrono::milliseconds timeout) {
  if (TryAcquire()) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return AcquireSlow(&deadline);
}

void TSem::WakeWaiters(int n) noexcept {
  m_wakes.fetch_add(1);
  (void)::syscall(SYS_futex, Word(m_wakes), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

bool TSem::Release(std::int32_t n, std::int32_t wakeAt) {
  if (n <= 0) return false;
  std::int32_t c = m_count.load();
  do {
    // Subtracts because c + n could overflow; c never exceeds m_max.
    if (n > m_max - c) return false;
  } while (!m_count.compare_exchange_weak(c, c + n));
  // With wakeAt 2, a release from 0 to 1 wakes nobody; the next, reaching 2, does.
  if (c + n < wakeAt || m_waiters.load() == 0) return true;
  WakeWaiters(n == 1 ? 1 : INT_MAX);
  return true;
}

void TSem::Cancel() {
  m_cancelled.store(true);
  WakeWaiters(INT_MAX);
}

void TSem::Reset(std::int32_t initial) {
  m_count.store(std::clamp(initial, 0, m_max));
  m_cancelled.store(false);
}
