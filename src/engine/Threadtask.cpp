#include "engine/Threadtask.h"

#include <chrono>
#include <exception>

#include "commonLib/crashreport.h"
#include "engine/Enginelog.h"

namespace {

// Tasks that free themselves: counted so that program exit can wait for them.
std::mutex g_selfFreeingLock;
std::condition_variable g_selfFreeingCv;
int g_selfFreeing = 0;  // guarded by g_selfFreeingLock

}  // namespace

TThreadTask::TThreadTask() = default;

TThreadTask::~TThreadTask() {
  if (m_thread.joinable()) {
    // Reached only when an owner forgot to wait: the thread may still run on
    // this object, so it must end before the memory goes.
    if (!Finished()) TThreadTask::Terminate();
    m_thread.join();
  }
}

bool TThreadTask::Start() {
  if (m_thread.joinable()) return false;
  m_finished.store(false, std::memory_order_release);
  {
    std::lock_guard lock(m_doneLock);
    m_done = false;
  }
  const bool selfFreeing = m_freeOnTerminate;
  if (selfFreeing) {
    std::lock_guard lock(g_selfFreeingLock);
    ++g_selfFreeing;
  }
  try {
    m_thread = std::thread(&TThreadTask::ThreadMain, this);
  } catch (const std::exception&) {
    if (selfFreeing) {
      std::lock_guard lock(g_selfFreeingLock);
      --g_selfFreeing;
    }
    return false;
  }
  // Created "suspended": the thread waits until its handle is stored, so a
  // task that frees itself can detach its own handle safely.
  m_go.release();
  return true;
}

void TThreadTask::Terminate() { m_terminated.store(true, std::memory_order_release); }

int TThreadTask::Wait(std::uint32_t milliseconds) {
  if (!m_thread.joinable()) return -1;
  if (milliseconds != kInfinite) {
    std::unique_lock lock(m_doneLock);
    if (!m_doneCv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_done; }))
      return kStillActive;
  }
  m_thread.join();
  return m_exitCode;
}

void TThreadTask::ThreadMain() {
  // Before anything else: a stack overflow in the task must still leave a
  // crash report.
  const TAltSignalStack altStack;
  m_go.acquire();
  Run();
}

void TThreadTask::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    EngineLog("[ERROR] thread task: %s", e.what());
  } catch (...) {
    EngineLog("[ERROR] thread task: unknown exception");
  }
  m_exitCode = 0;
  m_finished.store(true, std::memory_order_release);
  if (m_freeOnTerminate) {
    m_thread.detach();
    delete this;
    std::lock_guard lock(g_selfFreeingLock);
    if (--g_selfFreeing == 0) g_selfFreeingCv.notify_all();
    return;
  }
  {
    std::lock_guard lock(m_doneLock);
    m_done = true;
  }
  m_doneCv.notify_all();
}

void TThreadTask::WaitForSelfFreeingTasks() {
  std::unique_lock lock(g_selfFreeingLock);
  g_selfFreeingCv.wait(lock, [] { return g_selfFreeing == 0; });
}
