/*
 * Both waiting calls try the counter first and share AcquireSlow, handing it only their kind of
 * wait. The count is taken inside the wait's own test, so a wake-up grants nothing by itself and
 * another thread may get the count first.
 */
#include "engine/Sem.h"

#include <algorithm>

TSem::TSem(std::int32_t initial, std::int32_t maximum)
    : m_count(std::clamp(initial, 0, std::max(maximum, 1))), m_max(std::max(maximum, 1)) {}

bool TSem::TryAcquire() noexcept {
  std::int32_t c = m_count.load();
  while (c > 0)
    if (m_count.compare_exchange_weak(c, c - 1)) return true;
  return false;
}

template <class Wait>
bool TSem::AcquireSlow(Wait wait) {
  std::unique_lock lock(m_lock);
  m_waiters.fetch_add(1);
  bool took = false;
  wait(lock, [&] { return (took = TryAcquire()) || m_cancelled.load(); });
  m_waiters.fetch_sub(1);
  return took || TryAcquire();
}

bool TSem::Acquire() {
  if (TryAcquire()) return true;
  return AcquireSlow([this](std::unique_lock<std::mutex>& lock, auto ready) { m_wake.wait(lock, ready); });
}

bool TSem::AcquireFor(std::chrono::milliseconds timeout) {
  if (TryAcquire()) return true;
  return AcquireSlow(
      [this, timeout](std::unique_lock<std::mutex>& lock, auto ready) { m_wake.wait_for(lock, timeout, ready); });
}

bool TSem::Release(std::int32_t n, std::int32_t wakeAt) {
  if (n <= 0) return false;
  std::int32_t c = m_count.load();
  do {
    // Compared as room left, because c + n could overflow: at 6 of 8, a release of 3 exceeds the
    // room of 2 and is refused whole.
    if (n > m_max - c) return false;
  } while (!m_count.compare_exchange_weak(c, c + n));
  if (c + n < wakeAt || m_waiters.load() == 0) return true;
  // A sleeper holds the lock from its last look until it waits: taking the
  // lock here means it waits already, or will see the new count.
  { std::lock_guard lock(m_lock); }
  if (n == 1) m_wake.notify_one();
  else m_wake.notify_all();
  return true;
}

void TSem::Cancel() {
  {
    // Without the lock, the flag could be set between a sleeper's test and its wait, and the
    // wake-up would be lost.
    std::lock_guard lock(m_lock);
    m_cancelled.store(true);
  }
  m_wake.notify_all();
}

void TSem::Reset(std::int32_t initial) {
  std::lock_guard lock(m_lock);
  m_count.store(std::clamp(initial, 0, m_max));
  m_cancelled.store(false);
}
