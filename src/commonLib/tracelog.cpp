/*
 * Queues formatted lines in a byte ring and lets one background thread stamp them and write them
 * to a file. TracePrint formats on the caller's stack, Push copies the record in under a spin lock
 * and releases a semaphore, and Run wakes to drain the ring. Starting and stopping swap the
 * process-wide log under g_traceMutex, which printers hold shared. A crash handler cannot wait for
 * that mutex, so it reaches the log through an atomic pointer and empties the ring itself.
 */
#include "tracelog.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "appfolders.h"
#include "crashreport.h"
#include "debuglog.h"

namespace {

constexpr std::uint32_t kDefaultRing = 8192;
constexpr std::size_t kPrefixMax = 32;
// The largest length that the 16-bit record header can hold.
constexpr std::size_t kMaxRecord = 0xFFFF;

pid_t ThisThreadId() noexcept {
  thread_local pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return tid;
}

void SleepMs(long ms) noexcept {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep puts the unslept time back into ts, so a signal does not cut the wait short.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool WriteAll(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// "%7d.%03d:" without printf, for the crash path.
std::size_t FormatTime(char* out, std::int64_t ms) noexcept {
  if (ms < 0) ms = 0;
  char digits[24];
  std::size_t n = 0;
  // For 12345 ms, sec is 12: the digits come out backwards as 2, 1, five spaces pad them to seven
  // places, and the result is "     12.345:".
  std::int64_t sec = ms / 1000;
  do {
    digits[n++] = static_cast<char>('0' + sec % 10);
    sec /= 10;
  } while (sec > 0 && n < sizeof digits);
  std::size_t len = 0;
  for (std::size_t pad = n; pad < 7; ++pad) out[len++] = ' ';
  while (n > 0) out[len++] = digits[--n];
  const int frac = static_cast<int>(ms % 1000);
  out[len++] = '.';
  out[len++] = static_cast<char>('0' + frac / 100);
  out[len++] = static_cast<char>('0' + frac / 10 % 10);
  out[len++] = static_cast<char>('0' + frac % 10);
  out[len++] = ':';
  return len;
}

std::shared_mutex g_traceMutex;            // start/stop against TracePrint
std::unique_ptr<TLogThread> g_trace;       // guarded by g_traceMutex
std::string g_tracePath;                   // guarded by g_traceMutex
std::atomic<TLogThread*> g_traceForCrash{nullptr};

}  // namespace

std::int64_t MonotonicMs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- TOwnedSpinLock ---------------------------------------------------------------

void TOwnedSpinLock::lock() noexcept {
  const pid_t me = ThisThreadId();
  for (unsigned spins = 0;; ++spins) {
    // Reset on each pass, because a failed exchange overwrites it with the current owner. The lock
    // is not recursive: a thread that takes it twice spins forever.
    pid_t expected = 0;
    if (m_owner.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) return;
    if (spins >= 64) sched_yield();
  }
}

bool TOwnedSpinLock::TryLockFor(int milliseconds) noexcept {
  // Asks the kernel directly, since first use of the thread_local in ThisThreadId may need setup
  // that is not fit for a signal handler.
  const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
  for (int i = 0; i <= milliseconds; ++i) {
    pid_t expected = 0;
    if (m_owner.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
    if (expected == me) return false;  // this very thread crashed while holding it
    SleepMs(1);
  }
  return false;
}

// ---- TLogThread -----------------------------------------------------------------

TLogThread::TLogThread(std::uint32_t ringSize)
    : m_ring(new std::uint8_t[ringSize ? ringSize : kDefaultRing]),
      m_size(ringSize ? ringSize : kDefaultRing),
      m_line(new char[kPrefixMax + kMaxRecord + 2]) {}

TLogThread::~TLogThread() {
  // The writer has to be joined before the descriptor it writes to is closed.
  Stop();
  if (m_fd >= 0) close(m_fd);
}

bool TLogThread::Open(const std::string& path, bool append) {
  // O_APPEND puts every write at the current end of the file; O_NOFOLLOW makes the open fail when
  // the last path component is a symbolic link.
  int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  if (!append) flags |= O_TRUNC;
  m_fd = open(path.c_str(), flags, 0600);
  if (m_fd < 0) return false;
  lseek(m_fd, 0, SEEK_END);
  return true;
}

void TLogThread::Start() {
  if (m_thread.joinable()) return;
  m_startMs = MonotonicMs();
  m_thread = std::thread([this] {
    const TAltSignalStack altStack;  // a crash on this thread is still reported
    Run();
  });
}

void TLogThread::Stop() {
  if (!m_thread.joinable()) return;
  // Set before the release, so the writer woken by that token sees the flag, drains the ring once
  // more and leaves.
  m_stop.store(true);
  m_wake.release();
  m_thread.join();
}

void TLogThread::CopyIn(const void* data, std::uint32_t n) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Splits the copy where the ring ends. With m_size 8192, m_write 8190 and n 5, two bytes go to
  // the end, three to the start, and m_write becomes 3. Free space is not checked here; Push does
  // that first.
  std::uint32_t first = std::min(n, m_size - m_write);
  std::memcpy(m_ring.get() + m_write, p, first);
  std::memcpy(m_ring.get(), p + first, n - first);
  m_write += n;
  if (m_write >= m_size) m_write -= m_size;
}

void TLogThread::CopyOut(void* data, std::uint32_t n) noexcept {
  auto* p = static_cast<std::uint8_t*>(data);
  std::uint32_t first = std::min(n, m_size - m_read);
  std::memcpy(p, m_ring.get() + m_read, first);
  std::memcpy(p + first, m_ring.get(), n - first);
  m_read += n;
  if (m_read >= m_size) m_read -= m_size;
}

int TLogThread::Push(std::string_view text) {
  if (text.size() > kMaxRecord) return 0;
  const auto len = static_cast<std::uint16_t>(text.size());
  {
    std::lock_guard lock(m_lock);
    // m_held never exceeds m_size, so the subtraction cannot wrap. An empty ring of 8192 bytes
    // takes a text of up to 8190.
    if (m_size - m_held < static_cast<std::uint32_t>(len) + 2) return 0;
    CopyIn(&len, 2);
    CopyIn(text.data(), len);
    m_held += static_cast<std::uint32_t>(len) + 2;
  }
  m_wake.release();
  return 1;
}

std::size_t TLogThread::PopLocked(char* out, std::size_t cap) noexcept {
  // The largest size_t means an empty ring, because 0 is the valid length of an empty record.
  if (m_held < 2) return static_cast<std::size_t>(-1);
  std::uint16_t len = 0;
  CopyOut(&len, 2);
  std::uint32_t n = std::min<std::uint32_t>(len, static_cast<std::uint32_t>(cap));
  CopyOut(out, n);
  // A record larger than cap cannot exist (cap >= kMaxRecord); stay in step anyway.
  m_read = static_cast<std::uint32_t>((m_read + (len - n)) % m_size);
  m_held -= static_cast<std::uint32_t>(len) + 2;
  return n;
}

bool TLogThread::Pop(std::string& text) {
  std::lock_guard lock(m_lock);
  text.resize(kMaxRecord);
  std::size_t n = PopLocked(text.data(), text.size());
  if (n == static_cast<std::size_t>(-1)) {
    text.clear();
    return false;
  }
  text.resize(n);
  return true;
}

std::uint32_t TLogThread::BytesHeld() {
  std::lock_guard lock(m_lock);
  return m_held;
}

std::size_t TLogThread::FormatPrefix(char* out) const noexcept { return FormatTime(out, MonotonicMs() - m_startMs); }

void TLogThread::Run() {
  m_writerTid.store(ThisThreadId());
  // Idle priority, best effort: nice 19 for this thread only.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(ThisThreadId()), 19);
  char* const line = m_line.get();
  for (;;) {
    m_wake.acquire();
    // Read before draining: a stop that arrives during the drain has its own token, which brings
    // the loop round again.
    const bool stop = m_stop.load();
    // Every wake-up empties the ring, so a stop never loses queued lines.
    for (;;) {
      // The stamp is the time at which the writer gets to the record, not when it was queued, so
      // lines from a backlog show later times.
      std::size_t prefix = FormatPrefix(line);
      std::size_t n;
      {
        std::lock_guard lock(m_lock);
        n = PopLocked(line + prefix, kMaxRecord);
        if (n == static_cast<std::size_t>(-1)) break;
        // Set while the lock is still held, so CrashFlush, once it owns the lock, finds a record
        // either in the ring or announced by this flag.
        m_inFlight.store(true);
      }
      std::memcpy(line + prefix + n, "\r\n", 2);
      // One write per line, so lines never interleave.
      (void)WriteAll(m_fd, line, prefix + n + 2);
      m_inFlight.store(false);
    }
    if (stop) break;
  }
}

void TLogThread::CrashFlush(const char* text, std::size_t length) noexcept {
  if (m_fd < 0) return;
  if (!m_lock.TryLockFor(1000)) return;
  m_stop.store(true);
  // When the writer itself crashed, nobody would clear m_inFlight, so waiting for it would be
  // pointless.
  if (m_writerTid.load() != static_cast<pid_t>(syscall(SYS_gettid))) {
    for (int i = 0; i < 1000 && m_inFlight.load(); ++i) SleepMs(1);
  }
  // Separate from m_line, which the writer may still be using if the wait above ran out.
  char prefix[kPrefixMax];
  // Records go straight from the ring to the file, so no buffer is needed.
  while (m_held >= 2) {
    std::uint16_t len = 0;
    CopyOut(&len, 2);
    (void)WriteAll(m_fd, prefix, FormatPrefix(prefix));
    // The record may wrap, so it goes out in two parts: up to the end of the ring, then the rest
    // from its start, which may be zero bytes.
    std::uint32_t first = std::min<std::uint32_t>(len, m_size - m_read);
    (void)WriteAll(m_fd, reinterpret_cast<const char*>(m_ring.get()) + m_read, first);
    (void)WriteAll(m_fd, reinterpret_cast<const char*>(m_ring.get()), len - first);
    m_read = static_cast<std::uint32_t>((m_read + len) % m_size);
    m_held -= static_cast<std::uint32_t>(len) + 2;
    (void)WriteAll(m_fd, "\r\n", 2);
  }
  if (text && length > 0) {
    (void)WriteAll(m_fd, prefix, FormatPrefix(prefix));
    (void)WriteAll(m_fd, text, length);
    (void)WriteAll(m_fd, "\r\n", 2);
  }
  // The lock stays taken: the process is going down.
}

// ---- process-wide trace log --------------------------------------------------------

bool StartTraceLog(const char* fileName, std::uint32_t ringSize, bool append) {
  std::unique_lock lock(g_traceMutex);
  // A log that already runs is kept as it is, and the arguments of this call are ignored.
  if (g_trace) return true;
  std::string folder = CacheFolder();
  if (folder.empty() || !fileName || !*fileName) return false;
  std::string path = folder + "/" + fileName;
  auto log = std::make_unique<TLogThread>(ringSize);
  if (!log->Open(path, append)) return false;
  log->Start();
  g_trace = std::move(log);
  g_tracePath = path;
  // Published last, when the file is open and the writer started.
  g_traceForCrash.store(g_trace.get());
  return true;
}

void TracePrint(const char* format, ...) {
  // Held until Push returns, which keeps StopTraceLog from taking the log away in the middle of
  // it.
  std::shared_lock lock(g_traceMutex);
  if (!g_trace) return;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::size_t n = vFormatA(buf, sizeof buf, format, ap);
  va_end(ap);
  // The result is ignored: when the ring is full the line is dropped rather than making the caller
  // wait.
  g_trace->Push(std::string_view(buf, n));
}

void StopTraceLog() {
  // Declared outside the locked block so that the log is also destroyed, and its file closed,
  // after the mutex is released.
  std::unique_ptr<TLogThread> log;
  {
    std::unique_lock lock(g_traceMutex);
    // Withdrawn before the log is moved out, so a crash from here on finds no log to flush.
    g_traceForCrash.store(nullptr);
    log = std::move(g_trace);
    g_tracePath.clear();
  }
  // Stop (and its join) runs outside the lock: TracePrint callers never wait for the disk.
  if (log) log->Stop();
}

std::string TraceLogPath() {
  std::shared_lock lock(g_traceMutex);
  return g_tracePath;
}

void TraceLogCrashFlush(const char* line, std::size_t length) noexcept {
  if (TLogThread* log = g_traceForCrash.load()) log->CrashFlush(line, length);
}
