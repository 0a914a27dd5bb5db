// The found queue: with several string-search workers, their records pass
// through this thread, which hands them to the consumer file by file in the
// order in which the enumeration task numbered the files, and within a file
// in the order the worker produced them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/Ringbuf.h"
#include "engine/Srchdef.h"
#include "engine/Threadtask.h"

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
  std::uint32_t m_frontier = 0;
  std::set<std::uint32_t> m_doneAhead;  // end markers pushed for files past the frontier
  std::set<std::uint32_t> m_waiting;    // files past the frontier with records pushed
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
  // Records of files after the expected one, by file number, in arrival order.
  std::map<std::uint32_t, std::vector<TFoundInfo>> m_pending;
  TFoundBatch m_out;  // deliverable records not yet handed on
  // Each entry holds records of one file in the order they were made (a
  // record pushed alone is an entry of its own). Does not own: the thread
  // pops and deletes what it does not deliver.
  TRingBufferPtr<TFoundBatch> m_ring;
  TFoundQueWake m_wake;  // guarded by the ring's push lock (PushDeciding)
  // Entries the thread has emptied, for the next batches: a batch then
  // costs no allocation here and no free on the queue's thread.
  static constexpr std::size_t kSpareEntries = 32;
  std::mutex m_spareLock;
  std::vector<std::unique_ptr<TFoundBatch>> m_spare;  // guarded by m_spareLock
  std::atomic<bool> m_done{false};
};
