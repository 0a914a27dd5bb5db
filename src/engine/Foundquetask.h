// The found queue: with several string-search workers, their records pass
// through this thread, which hands them to the consumer file by file in the
// order in which the enumeration task numbered the files, and within a file
// in the order the worker produced them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/Ringbuf.h"
#include "engine/Srchdef.h"
#include "engine/Threadtask.h"

// Values by file number for the files from a base on (the file the queue
// expects, the wake frontier), in a ring that grows to the widest spread of
// file numbers seen: no node per file, and a value keeps what it holds (a
// vector its room) for the file that takes its place. The user leaves the
// value of a file it moves the base past empty (as T{}, or emptied).
template <class T>
class TFileWindow {
 public:
  // The value of file fileNo >= base.
  T& At(std::uint32_t base, std::uint32_t fileNo) {
    const std::uint32_t offset = fileNo - base;
    if (offset >= m_slots.size()) Grow(base, offset);
    return m_slots[fileNo & (m_slots.size() - 1)];
  }
  // The same when the ring holds it already, else null (nothing stored).
  T* Find(std::uint32_t base, std::uint32_t fileNo) noexcept {
    if (fileNo - base >= m_slots.size()) return nullptr;
    return &m_slots[fileNo & (m_slots.size() - 1)];
  }
  void Clear() noexcept { m_slots.clear(); }

 private:
  void Grow(std::uint32_t base, std::uint32_t offset) {
    std::size_t size = m_slots.empty() ? 16 : m_slots.size();
    while (size <= offset) size *= 2;
    std::vector<T> slots(size);
    const std::size_t oldMask = m_slots.size() - 1;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
      const std::uint32_t file = base + static_cast<std::uint32_t>(i);
      slots[file & (size - 1)] = std::move(m_slots[file & oldMask]);
    }
    m_slots.swap(slots);
  }

  std::vector<T> m_slots;  // a power of two in size; file f at f & (size - 1)
};

// Whether a record pushed into the found queue gives it work now: the
// queue sleeps until a record can be delivered. Kept by the producers, in
// the order of the ring: the frontier is the first file whose end marker has
// not been pushed, so the queue, once it has taken everything pushed so
// far, expects exactly that file.
class TFoundQueWake {
 public:
  // Records of the frontier file wake the queue; those of later files wait.
  // The frontier's end marker wakes it when records of the files it lets
  // through are waiting; the end of the queue always does.
  bool OnPush(std::int32_t kind, std::uint32_t fileNo) noexcept;
  void Reset() noexcept;
  std::uint32_t Frontier() const noexcept { return m_frontier; }

 private:
  // Marks of the files past the frontier.
  static constexpr std::uint8_t kDoneAhead = 1;  // its end marker was pushed
  static constexpr std::uint8_t kWaiting = 2;    // records of it were pushed
  std::uint32_t m_frontier = 0;
  TFileWindow<std::uint8_t> m_marks;  // from the frontier on
};

class TFoundQueTask : public TThreadTask {
 public:
  static constexpr std::uint32_t kCapacity = 256;
  // Records handed to the consumer at most at once.
  static constexpr std::size_t kDeliverBatch = 256;

  explicit TFoundQueTask(std::uint32_t capacity = kCapacity);
  // Ends a thread that still runs (as End(true)) and waits for it; records
  // still queued are deleted undelivered.
  ~TFoundQueTask() override;

  // Before Start: the search id, the consumer and its user data; resets the
  // expected file number, the pending list and the ring.
  // batchCallback, when set, takes the records that are deliverable together
  // (callback then serves nothing).
  void Setup(std::uint32_t searchId, TFoundCallback callback, void* user,
             TFoundBatchCallback batchCallback = nullptr);

  // The workers' report callback: 0 when the queue took the record, -1 when
  // it refused it (a stop was requested, or the queue has ended).
  int Push(std::unique_ptr<TFoundInfo>& record);
  // Push as a TFoundCallback, with the queue as user data.
  static int PushProc(std::unique_ptr<TFoundInfo>& record, void* queue);
  // The same for a batch of one file's records, taken in one ring entry: 0
  // when the queue took them all (the batch is left empty), -1 when it
  // refused them.
  int PushBatch(TFoundBatch& batch);
  static int PushBatchProc(TFoundBatch& batch, void* queue);

  // After every worker has been joined: refuse further pushes and send the
  // end marker. stopped: discard what is still queued instead of delivering.
  void End(bool stopped);

  bool Done() const noexcept { return m_done.load(std::memory_order_acquire); }
  std::uint32_t SearchId() const noexcept { return m_searchId; }

 protected:
  void Execute() override;

 private:
  // Pushes an entry; false when the queue refused it.
  bool PushEntry(std::unique_ptr<TFoundBatch>& entry);
  // Hands one record on (into m_out); sets scanPending when a finished file
  // may let pending records through.
  void Handle(TFoundInfo&& record, bool& scanPending);
  // Handle for every record of an entry popped from the ring.
  void HandleEntry(TFoundBatch& entry, bool& scanPending);
  // Gives the consumer what Handle collected.
  void Deliver();
  // An emptied entry kept for reuse, or deleted when enough are kept.
  void Recycle(std::unique_ptr<TFoundBatch> entry) noexcept;

  // Set up before Start, read by the queue's thread.
  std::uint32_t m_searchId = 0;
  TFoundCallback m_callback = nullptr;
  void* m_user = nullptr;
  TFoundBatchCallback m_batchCallback = nullptr;
  // Touched only by the queue's own thread once it runs.
  std::uint32_t m_expected = 0;
  // Records of files after the expected one, by file number, in arrival
  // order; m_pendingFiles counts the files that have any.
  TFileWindow<std::vector<TFoundInfo>> m_pending;
  std::size_t m_pendingFiles = 0;
  std::vector<TFoundInfo> m_scan;  // the expected file's pending records being handed on
  TFoundBatch m_out;  // deliverable records not yet handed on
  // Each entry holds records of one file in the order they were made (a
  // record pushed alone is an entry of its own). Does not own: the thread
  // pops and deletes what it does not deliver.
  TRingBufferPtr<TFoundBatch> m_ring;
  TFoundQueWake m_wake;  // guarded by the ring's push lock (PushDeciding)
  // The pause between rounds while records flow; End cuts it short.
  static constexpr std::chrono::milliseconds kGather{1};
  TSem m_nap;
  // Entries the thread has emptied, for the next batches: a batch then
  // costs no allocation here and no free on the queue's thread. As many as
  // the ring holds and a few more: in a steady flow every entry comes back,
  // and its vector keeps the room it grew to.
  static constexpr std::size_t kSpareEntries = 32;
  std::size_t m_spareMax;
  std::mutex m_spareLock;
  std::vector<std::unique_ptr<TFoundBatch>> m_spare;  // guarded by m_spareLock
  std::atomic<bool> m_done{false};
};
