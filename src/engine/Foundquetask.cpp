#include "engine/Foundquetask.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "engine/Enginelog.h"

bool TFoundQueWake::OnPush(std::int32_t kind, std::uint32_t fileNo) noexcept {
  if (kind == fkQueueEnd) return true;
  if (fileNo < m_frontier) return true;  // not expected: waking is always safe
  try {
    if (kind != fkFileDone) {
      if (fileNo == m_frontier) return true;
      m_marks.At(m_frontier, fileNo) |= kWaiting;
      return false;
    }
    if (fileNo != m_frontier) {
      m_marks.At(m_frontier, fileNo) |= kDoneAhead;
      return false;
    }
    // Files up to the new frontier are deliverable now; later records of
    // the frontier file wake the queue themselves. The marks of the files
    // passed are cleared for those that take their places.
    if (std::uint8_t* marks = m_marks.Find(m_frontier, m_frontier)) *marks = 0;
    ++m_frontier;
    bool wake = false;
    for (;;) {
      std::uint8_t* marks = m_marks.Find(m_frontier, m_frontier);
      if (!marks || *marks == 0) break;
      wake = wake || (*marks & kWaiting) != 0;
      if (!(*marks & kDoneAhead)) {
        *marks = 0;
        break;
      }
      *marks = 0;
      ++m_frontier;
    }
    return wake;
  } catch (...) {
    return true;  // no memory to keep track: waking is always safe
  }
}

void TFoundQueWake::Reset() noexcept {
  m_frontier = 0;
  m_marks.Clear();
}

TFoundQueTask::TFoundQueTask(std::uint32_t capacity)
    : m_ring(capacity, false), m_spareMax(std::size_t{capacity} + kSpareEntries) {
  SetFreeOnTerminate(false);
  m_spare.reserve(m_spareMax);
}

TFoundQueTask::~TFoundQueTask() {
  if (HasThread()) {
    if (!Finished()) End(true);
    Wait();
  }
  m_ring.Abort();
  while (TFoundBatch* p = m_ring.Pop()) delete p;
}

void TFoundQueTask::Setup(std::uint32_t searchId, TFoundCallback callback, void* user,
                          TFoundBatchCallback batchCallback) {
  m_searchId = searchId;
  m_callback = callback;
  m_user = user;
  m_batchCallback = batchCallback;
  m_expected = 0;
  m_pending.Clear();
  m_pendingFiles = 0;
  m_scan.clear();
  m_out.records.clear();
  m_ring.Abort();
  while (TFoundBatch* p = m_ring.Pop()) delete p;
  m_ring.Reset();
  m_wake.Reset();
  m_nap.Reset(0);
  m_done.store(false, std::memory_order_release);
}

bool TFoundQueTask::PushEntry(std::unique_ptr<TFoundBatch>& entry) {
  if (Terminated()) {
    const TFoundInfo* record = entry->records.empty() ? nullptr : &entry->records.front();
    EngineLog("[ERROR] Stop requested: InQue-push:%d:%d:%08X:%08X index=%d",
              record ? static_cast<int>(record->fileNo) : -1, static_cast<int>(::gettid()),
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)),
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record)), static_cast<int>(m_ring.WriteCount()));
    return false;
  }
  // The queue is woken only for records it can deliver: waking it for every
  // record (a file's end marker comes with every searched file) costs more
  // than the search of a small file, and polling costs while nothing comes.
  if (!m_ring.PushDeciding(entry.get(), [this](const TFoundBatch* b) {
        // A run of hits of one file counts as its first.
        bool wake = false;
        const TFoundInfo* prev = nullptr;
        for (const TFoundInfo& r : b->records) {
          if (!prev || r.kind != fkHit || prev->kind != fkHit || r.fileNo != prev->fileNo)
            wake = m_wake.OnPush(r.kind, r.fileNo) || wake;
          prev = &r;
        }
        return wake;
      }))
    return false;
  (void)entry.release();
  return true;
}

int TFoundQueTask::Push(std::unique_ptr<TFoundInfo>& record) {
  if (!record) return -1;
  auto entry = std::make_unique<TFoundBatch>();
  entry->records.push_back(std::move(*record));
  if (!PushEntry(entry)) {
    *record = std::move(entry->records.front());  // still the caller's
    return -1;
  }
  record.reset();
  return 0;
}

int TFoundQueTask::PushProc(std::unique_ptr<TFoundInfo>& record, void* queue) {
  return static_cast<TFoundQueTask*>(queue)->Push(record);
}

int TFoundQueTask::PushBatch(TFoundBatch& batch) {
  if (batch.records.empty()) return 0;
  // The records go over whole, their vector with them; the sender gets an
  // emptied one back for its next batch.
  std::unique_ptr<TFoundBatch> entry;
  {
    std::lock_guard<std::mutex> lock(m_spareLock);
    if (!m_spare.empty()) {
      entry = std::move(m_spare.back());
      m_spare.pop_back();
    }
  }
  if (!entry) entry = std::make_unique<TFoundBatch>();
  entry->records.swap(batch.records);
  if (!PushEntry(entry)) {
    entry->records.swap(batch.records);  // still the caller's
    return -1;
  }
  return 0;
}

int TFoundQueTask::PushBatchProc(TFoundBatch& batch, void* queue) {
  return static_cast<TFoundQueTask*>(queue)->PushBatch(batch);
}

void TFoundQueTask::End(bool stopped) {
  Terminate();
  m_done.store(stopped, std::memory_order_release);
  auto marker = std::make_unique<TFoundBatch>();
  TFoundInfo& end = marker->records.emplace_back();
  end.kind = fkQueueEnd;
  end.searchId = m_searchId;
  if (m_ring.PushDeciding(marker.get(), [](const TFoundBatch*) { return true; })) (void)marker.release();
  m_nap.Release();  // a queue gathering records takes the marker at once
}

void TFoundQueTask::Execute() {
  bool scanPending = false;
  bool took = false;  // an entry was taken since the last pause
  while (!Done()) {
    if (scanPending) {
      // The expected file's records in arrival order, then its successors'.
      std::vector<TFoundInfo>* records = m_pending.Find(m_expected, m_expected);
      if (!records || records->empty()) {
        scanPending = false;
        continue;
      }
      // Swapped out: the slot keeps an emptied vector's room for a later file.
      m_scan.swap(*records);
      --m_pendingFiles;
      for (TFoundInfo& r : m_scan) {
        if (Done()) break;
        Handle(std::move(r), scanPending);
      }
      // Freed, so the slot that gets it next holds no room: room kept in
      // every slot of the window, however little, adds up over its width.
      std::vector<TFoundInfo>().swap(m_scan);
      continue;
    }
    // Before sleeping: what is deliverable goes now, in one hand-off for
    // all the entries taken since the last.
    if (!m_ring.Pending()) {
      Deliver();
      if (Done()) break;
      // While records flow, they gather for a moment before the next round:
      // woken for every file of hits, the queue would cost a thread switch
      // a file. Pushes meanwhile find no sleeper and make no system call.
      if (took) {
        took = false;
        (void)m_nap.AcquireFor(kGather);
        continue;
      }
    }
    // Sleeps until a record can be delivered (see TFoundQueWake).
    std::unique_ptr<TFoundBatch> entry(m_ring.Pop());
    if (!entry) {
      EngineLog("InQue pop error??");
      break;
    }
    HandleEntry(*entry, scanPending);
    Recycle(std::move(entry));
    took = true;
  }
  // The end marker delivered what came before it; after a stop nothing more
  // is delivered.
  m_out.records.clear();
  // From here on nobody reads the ring: refuse every further push and
  // discard what is left.
  m_ring.Abort();
  while (TFoundBatch* p = m_ring.Pop()) delete p;
}

void TFoundQueTask::Recycle(std::unique_ptr<TFoundBatch> entry) noexcept {
  entry->records.clear();
  std::lock_guard<std::mutex> lock(m_spareLock);
  if (m_spare.size() < m_spareMax) m_spare.push_back(std::move(entry));  // room reserved: no throw
}

void TFoundQueTask::HandleEntry(TFoundBatch& entry, bool& scanPending) {
  std::vector<TFoundInfo>& records = entry.records;
  // Hits of the expected file, perhaps closed by its end marker, with
  // nothing collected before them: the vector changes hands instead of
  // every record being moved. The entry takes m_out's emptied room back.
  if (m_out.records.empty() && !records.empty() && !Done()) {
    const bool closes = records.back().kind == fkFileDone && records.back().fileNo == m_expected;
    const std::size_t hits = records.size() - (closes ? 1 : 0);
    bool whole = hits > 0;
    for (std::size_t i = 0; whole && i < hits; ++i)
      whole = records[i].kind == fkHit && records[i].fileNo == m_expected;
    if (whole) {
      TFoundInfo done;
      if (closes) {
        done = std::move(records.back());
        records.pop_back();
      }
      m_out.records.swap(records);
      if (m_out.records.size() >= kDeliverBatch) Deliver();
      if (closes) Handle(std::move(done), scanPending);
      return;
    }
  }
  for (TFoundInfo& r : records) {
    if (Done()) break;
    Handle(std::move(r), scanPending);
  }
}

void TFoundQueTask::Handle(TFoundInfo&& record, bool& scanPending) {
  if (record.kind == fkQueueEnd) {
    Deliver();
    Terminate();
    m_done.store(true, std::memory_order_release);
    return;
  }
  if (record.fileNo < m_expected) return;  // its file was handed on whole already
  if (record.fileNo != m_expected) {
    std::vector<TFoundInfo>& records = m_pending.At(m_expected, record.fileNo);
    if (records.empty()) ++m_pendingFiles;
    records.push_back(std::move(record));
    return;
  }
  if (record.kind == fkFileDone) {
    ++m_expected;
    if (m_pendingFiles > 0) scanPending = true;
    return;
  }
  m_out.records.push_back(std::move(record));
  // A file of many hits is handed on in parts, as it came.
  if (m_out.records.size() >= kDeliverBatch) Deliver();
}

void TFoundQueTask::Deliver() {
  if (m_out.records.empty()) return;
  bool refused = false;
  if (m_batchCallback) {
    refused = m_batchCallback(m_out, m_user) != 0;
  } else {
    for (TFoundInfo& r : m_out.records) {
      auto record = std::make_unique<TFoundInfo>(std::move(r));
      if (!m_callback || m_callback(record, m_user) != 0) {
        refused = true;
        break;
      }
    }
  }
  m_out.records.clear();
  // The consumer refused: the search was replaced or stopped.
  if (refused) Terminate();
}
