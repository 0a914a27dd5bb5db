// The trace log: a small file in the cache folder written by a background
// thread from a ring of records, so that tracing never waits for the disk.
// Each line is the time since the log started, "%7d.%03d:" (seconds and
// milliseconds), the text and CRLF.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

// A lock that a crash handler can also take (or see taken) without blocking
// forever: it records the owning thread.
class TOwnedSpinLock {
 public:
  void lock() noexcept;
  void unlock() noexcept { m_owner.store(0, std::memory_order_release); }
  // Bounded attempt for signal handlers; false when the lock stays taken.
  bool TryLockFor(int milliseconds) noexcept;
  pid_t Owner() const noexcept { return m_owner.load(std::memory_order_relaxed); }

 private:
  std::atomic<pid_t> m_owner{0};
};

// The ring and its writer. A record is a 16-bit length and that many bytes.
class TLogThread {
 public:
  explicit TLogThread(std::uint32_t ringSize);  // 0 means 8192 bytes
  TLogThread(const TLogThread&) = delete;
  TLogThread& operator=(const TLogThread&) = delete;
  ~TLogThread();

  // Opens the file for reading and writing (kept when append is set, else
  // emptied) at its end. False when it cannot be opened.
  bool Open(const std::string& path, bool append);
  // Starts the writer thread at idle priority.
  void Start();
  // Writes what the ring still holds, ends the writer and closes the file.
  void Stop();

  // Copies text into the ring and wakes the writer: 1, or 0 when the free
  // space is less than the text + 2 bytes (the text is then dropped).
  int Push(std::string_view text);
  // Takes the oldest record out of the ring (tests and the writer).
  bool Pop(std::string& text);
  std::uint32_t BytesHeld();
  std::uint32_t RingSize() const noexcept { return m_size; }

  // For the crash handler only (async-signal-safe): takes the lock, waits
  // briefly for a line being written, writes every queued record and then
  // line, and leaves the lock taken so nothing else is written.
  void CrashFlush(const char* line, std::size_t length) noexcept;

 private:
  void Run();
  std::size_t PopLocked(char* out, std::size_t cap) noexcept;  // caller holds m_lock
  void CopyIn(const void* data, std::uint32_t n) noexcept;
  void CopyOut(void* data, std::uint32_t n) noexcept;
  std::size_t FormatPrefix(char* out) const noexcept;

  std::unique_ptr<std::uint8_t[]> m_ring;  // m_write, m_read, m_held guarded by m_lock
  std::uint32_t m_size;
  std::uint32_t m_write = 0;
  std::uint32_t m_read = 0;
  std::uint32_t m_held = 0;
  std::atomic<bool> m_stop{false};
  std::counting_semaphore<> m_wake{0};
  int m_fd = -1;
  TOwnedSpinLock m_lock;
  std::int64_t m_startMs = 0;               // set before the writer starts
  std::unique_ptr<char[]> m_line;           // writer's line buffer
  std::atomic<bool> m_inFlight{false};      // the writer holds a popped record
  std::atomic<pid_t> m_writerTid{0};
  std::thread m_thread;
};

// Starts the process's trace log on the file name in the cache folder; true
// at once when one already runs. False when the file cannot be opened.
bool StartTraceLog(const char* fileName, std::uint32_t ringSize, bool append);
// Formats at most 1024 bytes (see FormatA) and queues them. Any thread.
void TracePrint(const char* format, ...);
// Writes out what is queued and stops the trace log.
void StopTraceLog();
// Path of the running trace log, "" when none runs.
std::string TraceLogPath();
// Crash handler's flush of the running trace log (async-signal-safe).
void TraceLogCrashFlush(const char* line, std::size_t length) noexcept;
// Milliseconds of the monotonic clock (async-signal-safe).
std::int64_t MonotonicMs() noexcept;
