#include "engine/Sem.h"

#include <algorithm>

TSem::TSem(std::int32_t initial, std::int32_t maximum)
    : m_count(std::clamp(initial, 0, std::max(maximum, 1))), m_max(std::max(maximum, 1)) {}

bool TSem::Acquire() {
  std::unique_lock lock(m_lock);
  m_wake.wait(lock, [this] { return m_count > 0 || m_cancelled; });
  if (m_count == 0) return false;
  --m_count;
  return true;
}

bool TSem::TryAcquire() {
  std::lock_guard lock(m_lock);
  if (m_count == 0) return false;
  --m_count;
  return true;
}

bool TSem::AcquireFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_lock);
  m_wake.wait_for(lock, timeout, [this] { return m_count > 0 || m_cancelled; });
  if (m_count == 0) return false;
  --m_count;
  return true;
}

bool TSem::Release(std::int32_t n, std::int32_t wakeAt) {
  if (n <= 0) return false;
  {
    std::lock_guard lock(m_lock);
    if (n > m_max - m_count) return false;
    m_count += n;
    if (m_count < wakeAt) return true;
  }
  if (n == 1) m_wake.notify_one();
  else m_wake.notify_all();
  return true;
}

void TSem::Cancel() {
  {
    std::lock_guard lock(m_lock);
    m_cancelled = true;
  }
  m_wake.notify_all();
}

void TSem::Reset(std::int32_t initial) {
  std::lock_guard lock(m_lock);
  m_count = std::clamp(initial, 0, m_max);
  m_cancelled = false;
}

std::int32_t TSem::Count() const {
  std::lock_guard lock(m_lock);
  return m_count;
}

bool TSem::Cancelled() const {
  std::lock_guard lock(m_lock);
  return m_cancelled;
}
