#include "engine/Foundquetask.h"

#include <unistd.h>

#include <utility>

#include "engine/Enginelog.h"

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
  m_pending.Clear();
  m_ring.Abort();
  while (TFoundInfo* p = m_ring.Pop()) delete p;
  m_ring.Reset();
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
  if (!m_ring.Push(record.get())) return -1;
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
  if (m_ring.Push(marker.get())) (void)marker.release();
}

void TFoundQueTask::Execute() {
  bool scanPending = false;
  while (!Done()) {
    if (scanPending) {
      std::size_t i = 0;
      while (i < m_pending.Count() && m_pending[i]->fileNo != m_expected) ++i;
      if (i < m_pending.Count()) {
        Handle(m_pending.Detach(i), scanPending);
      } else {
        scanPending = false;
      }
      continue;
    }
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
    m_pending.Push(std::move(record));
    return;
  }
  if (record->kind == fkFileDone) {
    ++m_expected;
    if (!m_pending.IsEmpty()) scanPending = true;
    return;
  }
  if (!m_callback || m_callback(record, m_user) != 0) {
    // The consumer refused: the search was replaced or stopped.
    record.reset();
    Terminate();
  }
}
