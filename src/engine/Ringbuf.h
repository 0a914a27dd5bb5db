// A bounded FIFO of object pointers between threads: many producers, one
// consumer. Producers serialise on the push lock and wait on the free-slots
// semaphore when the ring is full (back-pressure); the consumer waits on the
// filled-slots semaphore when it is empty. Abort releases every waiter, so a
// stop never leaves a producer blocked on a ring nobody reads any more.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/Sem.h"

template <class T>
class TRingBufferPtr {
 public:
  // owns: the ring owns the objects in its slots and deletes them when it is
  // destroyed or when a slot is overwritten by Push.
  TRingBufferPtr(std::uint32_t capacity, bool owns)
      : m_slots(new T*[capacity ? capacity : 1]()),
        m_capacity(capacity ? capacity : 1),
        m_free(static_cast<std::int32_t>(m_capacity)),
        m_filled(0),
        m_owns(owns) {}
  TRingBufferPtr(const TRingBufferPtr&) = delete;
  TRingBufferPtr& operator=(const TRingBufferPtr&) = delete;
  ~TRingBufferPtr() {
    if (!m_owns) return;
    for (std::uint32_t i = 0; i < m_capacity; ++i) delete m_slots[i];
  }

  // Stores item, waiting for a free slot. False when the ring was aborted:
  // the item was not stored and still belongs to the caller.
  bool Push(T* item, bool wake = true) {
    return PushWith(
        [&](T*& slot) {
          if (m_owns && slot != item) delete slot;
          slot = item;
          return true;
        },
        wake);
  }

  // As Push, but wake(item) -> bool decides, under the push lock and so in
  // the order of the ring, whether the consumer is woken for this item; if
  // not, it wakes for a later one or when a quarter of the ring is filled.
  // wake must not throw.
  template <class W>
  bool PushDeciding(T* item, W&& wake) {
    std::unique_lock lock(m_pushLock);
    if (m_aborted.load(std::memory_order_acquire) || !m_free.Acquire()) return false;
    const bool now = wake(item);
    const std::uint64_t w = m_write.load(std::memory_order_relaxed);
    T*& slot = m_slots[w % m_capacity];
    if (m_owns && slot != item) delete slot;
    slot = item;
    m_write.store(w + 1, std::memory_order_release);
    lock.unlock();
    m_filled.Release(1, now ? 1 : Batch());
    return true;
  }

  // As Push, but false at once when the ring is full.
  bool TryPush(T* item) {
    std::lock_guard lock(m_pushLock);
    if (m_aborted.load(std::memory_order_acquire) || !m_free.TryAcquire()) return false;
    Store(item);
    return true;
  }

  // Fills the next slot in place: fill(T*& slot) -> bool may reuse or replace
  // the slot's object. A fill that returns false gives the slot back and the
  // push fails. Waits while the ring is full; false when aborted.
  // wake = false may leave a consumer waiting in PopWithin asleep until its
  // deadline: for entries that need no prompt attention.
  template <class F>
  bool PushWith(F&& fill, bool wake = true) {
    std::unique_lock lock(m_pushLock);
    if (m_aborted.load(std::memory_order_acquire) || !m_free.Acquire()) return false;
    const std::uint64_t w = m_write.load(std::memory_order_relaxed);
    bool ok = false;
    try {
      ok = fill(m_slots[w % m_capacity]);
    } catch (...) {
      m_free.Release();
      throw;
    }
    if (!ok) {
      m_free.Release();
      return false;
    }
    m_write.store(w + 1, std::memory_order_release);
    // Outside the lock: the slot is published, and a wake is a system call.
    // Unwoken, the consumer still wakes once a quarter of the ring is filled,
    // so producers never stall on a full ring while it sleeps.
    lock.unlock();
    m_filled.Release(1, wake ? 1 : Batch());
    return true;
  }

  // Fills slots in place one after another under one hold of the push
  // lock: a producer with many entries at once takes the lock once, not per
  // slot. Each slot is published when it is committed, so the consumer
  // sees them as they come, and a full ring still blocks Open
  // (back-pressure). The lock is given up when the fill ends.
  class TFill {
   public:
    explicit TFill(TRingBufferPtr& ring) noexcept : m_ring(ring) {}
    TFill(const TFill&) = delete;
    TFill& operator=(const TFill&) = delete;
    ~TFill() {
      if (m_open) Abandon();
    }
    // The next free slot, waiting while the ring is full; its object may be
    // reused, replaced or (when null) created. Null when the ring was
    // aborted. One slot is open at a time: Commit or Abandon it next.
    T** Open() {
      if (!m_lock.owns_lock()) m_lock = std::unique_lock<std::mutex>(m_ring.m_pushLock);
      if (m_ring.m_aborted.load(std::memory_order_acquire) || !m_ring.m_free.Acquire()) return nullptr;
      m_open = true;
      return &m_ring.m_slots[m_ring.m_write.load(std::memory_order_relaxed) % m_ring.m_capacity];
    }
    // Publishes the open slot (wake as in PushWith).
    void Commit(bool wake = true) {
      m_open = false;
      m_ring.m_write.store(m_ring.m_write.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      m_ring.m_filled.Release(1, wake ? 1 : m_ring.Batch());
    }
    // Gives the open slot back unpublished.
    void Abandon() {
      m_open = false;
      m_ring.m_free.Release();
    }
    // Ends the fill before the object goes: an open slot goes back, the
    // lock is given up.
    void Close() {
      if (m_open) Abandon();
      if (m_lock.owns_lock()) m_lock.unlock();
    }

   private:
    TRingBufferPtr& m_ring;
    std::unique_lock<std::mutex> m_lock;
    bool m_open = false;
  };

  // Consumer side (one thread). Pop waits for an item and takes it out of its
  // slot (an owning ring hands ownership to the caller); null when the ring
  // is aborted and empty. TryPop does not wait.
  T* Pop() { return m_filled.Acquire() ? TakeOut() : nullptr; }
  T* TryPop() { return m_filled.TryAcquire() ? TakeOut() : nullptr; }
  // Pop waiting at most timeout: nullptr on timeout or abort.
  T* PopWithin(std::chrono::milliseconds timeout) { return m_filled.AcquireFor(timeout) ? TakeOut() : nullptr; }

  // Two-phase consumption for rings whose slot objects are reused in place:
  // Take/TryTake give the oldest slot's object without freeing the slot;
  // Release then frees it for the producers. Every successful Take must be
  // followed by one Release before the next Take.
  T* Take() { return m_filled.Acquire() ? m_slots[m_read.load(std::memory_order_relaxed) % m_capacity] : nullptr; }
  bool TryTake(T*& item) {
    if (!m_filled.TryAcquire()) return false;
    item = m_slots[m_read.load(std::memory_order_relaxed) % m_capacity];
    return true;
  }
  // Gives the consumer's slot back. Producers blocked on a full ring wake
  // once a quarter of it is free, not for every slot: a thread switch per
  // record would cost more than the record.
  void Release() {
    m_read.store(m_read.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    m_free.Release(1, Batch());
  }

  // Frees every filled slot without looking at it; the objects stay in their
  // slots. Consumer side.
  void Drain() {
    while (Count() > 0) {
      if (!m_filled.Acquire()) break;
      Release();
    }
  }

  // Releases every waiting producer and consumer; from now on Push fails and
  // Pop returns what is left, then null. Any thread.
  void Abort() {
    m_aborted.store(true, std::memory_order_release);
    m_free.Cancel();
    m_filled.Cancel();
  }

  // Empty and usable again: counts 0, fresh semaphores, not aborted. Only
  // while no thread uses the ring. A non-owning ring forgets its pointers.
  void Reset() {
    std::lock_guard lock(m_pushLock);
    m_read.store(0, std::memory_order_relaxed);
    m_write.store(0, std::memory_order_relaxed);
    if (!m_owns)
      for (std::uint32_t i = 0; i < m_capacity; ++i) m_slots[i] = nullptr;
    m_free.Reset(static_cast<std::int32_t>(m_capacity));
    m_filled.Reset(0);
    m_aborted.store(false, std::memory_order_release);
  }

  bool Pending() const noexcept { return Count() != 0; }
  // Entries written and not yet released by the consumer.
  std::size_t Count() const noexcept {
    return static_cast<std::size_t>(m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire));
  }
  std::uint32_t Capacity() const noexcept { return m_capacity; }
  bool Aborted() const noexcept { return m_aborted.load(std::memory_order_acquire); }
  std::uint64_t WriteCount() const noexcept { return m_write.load(std::memory_order_acquire); }

 private:
  void Store(T* item) {  // under the push lock, with a free slot taken
    const std::uint64_t w = m_write.load(std::memory_order_relaxed);
    T*& slot = m_slots[w % m_capacity];
    if (m_owns && slot != item) delete slot;
    slot = item;
    m_write.store(w + 1, std::memory_order_release);
    m_filled.Release();
  }
  std::int32_t Batch() const noexcept { return static_cast<std::int32_t>(std::max<std::uint32_t>(1, m_capacity / 4)); }
  T* TakeOut() {
    T*& slot = m_slots[m_read.load(std::memory_order_relaxed) % m_capacity];
    T* item = slot;
    slot = nullptr;
    Release();
    return item;
  }

  std::unique_ptr<T*[]> m_slots;  // written under m_pushLock, read by the consumer after m_filled
  const std::uint32_t m_capacity;
  std::atomic<std::uint64_t> m_read{0};   // consumer only; slot = count % capacity
  std::atomic<std::uint64_t> m_write{0};  // under m_pushLock
  std::mutex m_pushLock;
  TSem m_free;
  TSem m_filled;
  const bool m_owns;
  std::atomic<bool> m_aborted{false};
};
