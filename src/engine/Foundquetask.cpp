#include "engine/Foundquetask.h"

#include <unistd.h>

#include <utility>

#include "engine/Enginelog.h"

bool TFoundQueWake::OnPush(std::int32_t kind, std::uint32_t fileNo) noexcept {
  if (kind == fkQueueEnd) return true;
  try {
    if (kind != fkFileDone) {
      if (fileNo == m_frontier) return true;
      m_waiting.insert(fileNo);
      return false;
    }
    if (fileNo != m_frontier) {
      m_doneAhead.insert(fileNo);
      return false;
    }
    ++m_frontier;
    while (!m_doneAhead.empty() && *m_doneAhead.begin() == m_frontier) {
      m_doneAhead.erase(m_doneAhead.begin());
      ++m_frontier;
    }
    // Files up to the new frontier are deliverable now; later records of
    // the frontier file wake the queue themselves.
    bool wake = false;
    while (!m_waiting.empty() && *m_waiting.begin() <= m_frontier) {
      m_waiting.erase(m_waiting.begin());
      wake = true;
    }
    return wake;
  } catch (...) {
    return true;  // no memory to keep track: waking is always safe
  }
}

void TFoundQueWake::Reset() noexcept {
  m_frontier = 0;
  m_doneAhead.clear();
  m_waiting.clear();
}

TFoundQueTask::TFoundQueTask(std::uint32_t capacity) : m_ring(capacity, false) { SetFreeOnTerminate(false); }

TFoundQueTask::~TFoundQueTask() {
  if (HasThread()) {
    if (!Finished()) End(true);
    Wait();
  }
  m_ring.Abort();
  while (TFoundInfo* p = m_ring.Pop()) delete p;
}

void TFoundQueTask::Setup(std::uint32_t searchId, TFoundCallback callback, void* user) {
  m_searchId = searchId;
  m_callback = callback;
  m_user = user;
  m_expected = 0;
  m_pending.clear();
  m_ring.Abort();
  while (TFoundInfo* p = m_ring.Pop()) delete p;
  m_ring.Reset();
  m_wake.Reset();
  m_done.store(false, std::memory_order_release);
}

int TFoundQueTask::Push(std::unique_ptr<TFoundInfo>& record) {
  if (!record) return -1;
  if (Terminated()) {
    EngineLog("[ERROR] Stop requested: InQue-push:%d:%d:%08X:%08X index=%d", static_cast<int>(record->fileNo),
              static_cast<int>(::gettid()), static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)),
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record.get())),
              static_cast<int>(m_ring.WriteCount()));
    return -1;
  }
  // The queue is woken only for records it can deliver: waking it for every
  // record (a file's end marker comes with every searched file) costs more
  // than the search of a small file, and polling costs while nothing comes.
  if (!m_ring.PushDeciding(record.get(), [this](const TFoundInfo* r) { return m_wake.OnPush(r->kind, r->fileNo); }))
    return -1;
  (void)record.release();
  return 0;
}

int TFoundQueTask::PushProc(std::unique_ptr<TFoundInfo>& record, void* queue) {
  return static_cast<TFoundQueTask*>(queue)->Push(record);
}

void TFoundQueTask::End(bool stopped) {
  Terminate();
  m_done.store(stopped, std::memory_order_release);
  auto marker = std::make_unique<TFoundInfo>();
  marker->kind = fkQueueEnd;
  marker->searchId = m_searchId;
  if (m_ring.PushDeciding(marker.get(), [](const TFoundInfo*) { return true; })) (void)marker.release();
}

void TFoundQueTask::Execute() {
  bool scanPending = false;
  while (!Done()) {
    if (scanPending) {
      // The expected file's records in arrival order, then its successors'.
      const auto it = m_pending.find(m_expected);
      if (it == m_pending.end()) {
        scanPending = false;
        continue;
      }
      std::vector<std::unique_ptr<TFoundInfo>> records = std::move(it->second);
      m_pending.erase(it);
      for (auto& r : records) {
        if (Done()) break;
        Handle(std::move(r), scanPending);
      }
      continue;
    }
    // Sleeps until a record can be delivered (see TFoundQueWake).
    std::unique_ptr<TFoundInfo> record(m_ring.Pop());
    if (!record) {
      EngineLog("InQue pop error??");
      break;
    }
    Handle(std::move(record), scanPending);
  }
  // From here on nobody reads the ring: refuse every further push and
  // discard what is left.
  m_ring.Abort();
  while (TFoundInfo* p = m_ring.Pop()) delete p;
}

void TFoundQueTask::Handle(std::unique_ptr<TFoundInfo> record, bool& scanPending) {
  if (record->kind == fkQueueEnd) {
    Terminate();
    m_done.store(true, std::memory_order_release);
    return;
  }
  if (record->fileNo != m_expected) {
    m_pending[record->fileNo].push_back(std::move(record));
    return;
  }
  if (record->kind == fkFileDone) {
    ++m_expected;
    if (!m_pending.empty()) scanPending = true;
    return;
  }
  if (!m_callback || m_callback(record, m_user) != 0) {
    // The consumer refused: the search was replaced or stopped.
    record.reset();
    Terminate();
  }
}
