/*
 * Maps a byte range of an open file for reading and keeps the process alive if that file shrinks
 * while it is mapped. Map checks the range against the current file size, maps from a page
 * boundary and enters the view in a process-wide slot table. The SIGBUS handler, installed on the
 * first call to Map, searches that table by fault address, patches the view and sets the slot's
 * flag. Truncated reads that flag back, so a reader should query it after reading and before Unmap
 * gives the slot up.
 */
#include "text/Mmf.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "commonLib/debuglog.h"

namespace {

// Live views that the bus-error handler may repair. Lock-free, as the
// handler runs inside a signal.
constexpr int kSlots = 256;
struct TSlot {
  // Claims the slot for one map; the handler ignores it and goes by begin, where 0 means no live
  // view.
  std::atomic<bool> used{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> truncated{false};
};
TSlot g_slots[kSlots];

std::size_t g_pageSize = 0;
struct sigaction g_previous {};
std::once_flag g_install;

void OnBusError(int sig, siginfo_t* info, void* context) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (TSlot& s : g_slots) {
    const std::uintptr_t b = s.begin.load(std::memory_order_acquire);
    const std::uintptr_t e = s.end.load(std::memory_order_acquire);
    if (b == 0 || addr < b || addr >= e) continue;
    // The file ended before this page: from here to the end of the view,
    // zero pages instead of the file. The faulting read then succeeds.
    const std::uintptr_t page = addr & ~(static_cast<std::uintptr_t>(g_pageSize) - 1);
    // MAP_FIXED replaces the pages in place, so pointers into the view stay valid. For a view
    // 0x10000-0x14000 and a fault at 0x12345, page is 0x12000 and 0x2000 bytes become zeros.
    const long r = syscall(SYS_mmap, page, e - page, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0);
    if (r != -1) {
      s.truncated.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  // Not one of ours: whatever was there before.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) {
      g_previous.sa_sigaction(sig, info, context);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // The default action: put it back; the access faults again and the
  // process ends as it would have without us.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
}

void InstallHandler() {
  // Must be set before the handler goes live, because the handler derives its page mask from it.
  g_pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  struct sigaction sa {};
  sa.sa_sigaction = OnBusError;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &g_previous);
}

int Register(std::uintptr_t begin, std::uintptr_t end) {
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_slots[i].used.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      g_slots[i].truncated.store(false, std::memory_order_relaxed);
      // end is stored before begin: a handler that sees the new begin also sees its end and the
      // cleared flag.
      g_slots[i].end.store(end, std::memory_order_release);
      g_slots[i].begin.store(begin, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void Unregister(int slot) {
  // Clearing begin first hides the slot from the handler; used is released last, so no other map
  // can claim it half cleared.
  g_slots[slot].begin.store(0, std::memory_order_release);
  g_slots[slot].end.store(0, std::memory_order_release);
  g_slots[slot].used.store(false, std::memory_order_release);
}

}  // namespace

std::size_t TMmfMap::Granularity() noexcept {
  static const std::size_t granularity = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return granularity;
}

TMmfMap::~TMmfMap() { Unmap(); }

bool TMmfMap::Map(int fd, std::uint64_t offset, std::uint32_t length) {
  Unmap();
  std::call_once(g_install, InstallHandler);
  struct stat st {};
  int err = 0;
  // The offset is tested before the subtraction, which therefore cannot wrap below zero.
  if (fstat(fd, &st) != 0) err = errno;
  else if (length == 0 || offset > static_cast<std::uint64_t>(st.st_size) ||
           length > static_cast<std::uint64_t>(st.st_size) - offset)
    err = EINVAL;  // nothing to map, or past the end of the file as it is now
  if (err) {
    DebugPrint("CreateFileMapping error:%d", err);
    return false;
  }
  const std::uint64_t gran = Granularity();
  // mmap needs a page-aligned offset. With 4096-byte pages, offset 5000 and length 100 give
  // aligned 4096, delta 904 and viewLength 1004.
  const std::uint64_t aligned = offset & ~(gran - 1);
  const std::size_t delta = static_cast<std::size_t>(offset - aligned);
  const std::size_t viewLength = delta + length;
  void* view = mmap(nullptr, viewLength, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(aligned));
  if (view == MAP_FAILED) {
    DebugPrint("MapViewOfFile error:%d: %d", errno, static_cast<int>(length));
    return false;
  }
  madvise(view, viewLength, MADV_SEQUENTIAL);
  const auto begin = reinterpret_cast<std::uintptr_t>(view);
  // Rounded up to whole pages, as the system maps them: 1004 bytes register as 4096.
  const std::uintptr_t end = begin + (viewLength + gran - 1) / gran * gran;
  const int slot = Register(begin, end);
  // With all 256 slots taken the view would be unprotected, so it is released and Map fails.
  if (slot < 0) {
    munmap(view, viewLength);
    DebugPrint("MapViewOfFile error:%d: %d", EMFILE, static_cast<int>(length));
    return false;
  }
  m_view = view;
  m_viewLength = viewLength;
  m_offset = offset;
  m_data = static_cast<const std::uint8_t*>(view) + delta;
  m_length = length;
  m_slot = slot;
  return true;
}

void TMmfMap::Unmap() noexcept {
  if (!m_view) return;
  // Must precede munmap: once freed, the addresses may be reused, and a stale slot would let the
  // handler overwrite another mapping with zeros.
  Unregister(m_slot);
  munmap(m_view, m_viewLength);
  m_view = nullptr;
  m_viewLength = 0;
  m_data = nullptr;
  m_length = 0;
  m_offset = 0;
  m_slot = -1;
}

bool TMmfMap::Truncated() const noexcept {
  return m_slot >= 0 && g_slots[m_slot].truncated.load(std::memory_order_acquire);
}

void TMmfMap::MarkTruncated() noexcept {
  if (m_slot >= 0) g_slots[m_slot].truncated.store(true, std::memory_order_release);
}
