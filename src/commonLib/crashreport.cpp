/*
 * Reports a fatal signal and then lets it end the process. InstallCrashHandler composes the
 * report's fixed parts and its path in static buffers, because the handler cannot allocate memory
 * or take locks. OnFatalSignal adds the signal number, writes to stderr and the report file, hands
 * a last line to the trace log and raises the signal again with its default action.
 * TAltSignalStack gives other threads a stack for the handler to run on.
 */
#include "crashreport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "appfolders.h"
#include "tracelog.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Prepared at install time; the handler only reads them.
char g_reportHead[64];
std::size_t g_reportHeadLen = 0;
char g_reportTail[8192];
std::size_t g_reportTailLen = 0;
char g_reportPath[4096];

// Atomic, so that the handler can read it without a lock whichever thread set it.
std::atomic<std::uint32_t> g_lastMessage{0};
std::atomic<bool> g_handling{false};
std::mutex g_installMutex;
bool g_installed = false;  // guarded by g_installMutex
// Entry i belongs to kSignals[i]; the rollback and UninstallCrashHandler rely on the same order.
struct sigaction g_previous[kSignalCount];

// A 64 KiB alternate stack, so that a stack overflow can still be reported.
alignas(16) char g_altStack[65536];

// Cuts text that does not fit and keeps buf terminated. len is the caller's running length, so
// calls can follow one another.
void Append(char* buf, std::size_t cap, std::size_t& len, const char* text) noexcept {
  while (*text && len + 1 < cap) buf[len++] = *text++;
  buf[len] = 0;
}

// Digits come out lowest first and are then reversed: 171 in base 16 yields B, A and becomes "AB".
// The loop runs at least once, so 0 gives "0". No terminator is written, and out must have room.
std::size_t FormatUnsigned(char* out, std::uint64_t v, unsigned base) noexcept {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[v % base];
    v /= base;
  } while (v > 0);
  std::size_t len = 0;
  while (n > 0) out[len++] = digits[--n];
  return len;
}

const char* SignalName(int sig) noexcept {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void WriteAll(int fd, const char* p, std::size_t n) noexcept {
  // write may take part of the data, so the rest is sent again. An error other than EINTR ends the
  // attempt, as the handler has nowhere to report it.
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void OnFatalSignal(int sig, siginfo_t*, void*) {
  const int savedErrno = errno;
  // The first caller gets false and goes on. The flag is not reset, so two reports cannot mix.
  if (g_handling.exchange(true)) {
    // Another thread is already reporting; wait for the process to end.
    for (;;) pause();
  }
  // "<head><signal> (<NAME>)\n<tail>"
  char line[128];
  std::size_t len = 0;
  std::memcpy(line, g_reportHead, g_reportHeadLen);
  len = g_reportHeadLen;
  len += FormatUnsigned(line + len, static_cast<unsigned>(sig), 10);
  Append(line, sizeof line, len, " (");
  Append(line, sizeof line, len, SignalName(sig));
  Append(line, sizeof line, len, ")\n");

  WriteAll(STDERR_FILENO, line, len);
  WriteAll(STDERR_FILENO, g_reportTail, g_reportTailLen);
  if (g_reportPath[0]) {
    // O_TRUNC drops an earlier report, and O_NOFOLLOW makes the open fail if the last part of the
    // path is a symbolic link.
    int fd = open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      WriteAll(fd, line, len);
      WriteAll(fd, g_reportTail, g_reportTailLen);
      close(fd);
    }
  }

  char trace[64];
  std::size_t tlen = 0;
  trace[0] = 0;
  Append(trace, sizeof trace, tlen, "Crash signal=");
  tlen += FormatUnsigned(trace + tlen, static_cast<unsigned>(sig), 10);
  Append(trace, sizeof trace, tlen, " msg=0x");
  tlen += FormatUnsigned(trace + tlen, g_lastMessage.load(), 16);
  TraceLogCrashFlush(trace, tlen);

  // Default action: the process ends with this signal (and a core dump).
  struct sigaction dfl{};
  // Without this the raise below would lead back into this handler.
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  errno = savedErrno;
  // The signal is blocked while its handler runs, so it stays pending and takes effect when the
  // handler returns.
  raise(sig);
}

}  // namespace

bool InstallCrashHandler(const std::string& settingsFile, const std::string& traceLogFile) {
  std::lock_guard lock(g_installMutex);
  g_reportHeadLen = 0;
  Append(g_reportHead, sizeof g_reportHead, g_reportHeadLen, "sifter " SIFTER_VERSION " crashed with signal ");
  g_reportTailLen = 0;
  g_reportTail[0] = 0;
  Append(g_reportTail, sizeof g_reportTail, g_reportTailLen, "settings file: ");
  Append(g_reportTail, sizeof g_reportTail, g_reportTailLen, settingsFile.c_str());
  Append(g_reportTail, sizeof g_reportTail, g_reportTailLen, "\ntrace log: ");
  Append(g_reportTail, sizeof g_reportTail, g_reportTailLen, traceLogFile.c_str());
  Append(g_reportTail, sizeof g_reportTail, g_reportTailLen, "\n");
  std::string report = CrashReportPath();
  g_reportPath[0] = 0;
  // A path that does not fit leaves g_reportPath empty, and the handler then writes to stderr
  // alone.
  if (report.size() < sizeof g_reportPath) std::memcpy(g_reportPath, report.c_str(), report.size() + 1);

  // A repeated call ends here with the texts renewed. Going on would store this handler itself in
  // g_previous, and the real previous ones would be lost.
  if (g_installed) return true;
  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof g_altStack;
  (void)sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    // A failure at index 2 puts back entries 1 and 0, so either all the signals are handled here
    // or none.
    if (sigaction(kSignals[i], &sa, &g_previous[i]) != 0) {
      while (i-- > 0) sigaction(kSignals[i], &g_previous[i], nullptr);
      return false;
    }
  }
  g_installed = true;
  return true;
}

void UninstallCrashHandler() {
  std::lock_guard lock(g_installMutex);
  if (!g_installed) return;
  for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}

void SetCrashLastMessage(std::uint32_t message) noexcept { g_lastMessage.store(message); }

// CacheFolder creates the folder if needed, so this belongs to install time and not in the
// handler.
std::string CrashReportPath() {
  std::string folder = CacheFolder();
  return folder.empty() ? std::string() : folder + "/sifter_crash.txt";
}

TAltSignalStack::TAltSignalStack() noexcept {
  stack_t old{};
  // Each early return leaves m_map null, which tells the destructor that there is nothing of its
  // own to remove.
  if (sigaltstack(nullptr, &old) != 0 || !(old.ss_flags & SS_DISABLE)) return;
  std::size_t size = 65536;
#ifdef _SC_SIGSTKSZ
  const long wanted = sysconf(_SC_SIGSTKSZ);  // what the processor's signal frame needs
  if (wanted > 0 && static_cast<std::size_t>(wanted) * 4 > size) size = static_cast<std::size_t>(wanted) * 4;
#endif
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
  // Rounds up to whole pages: with 4096-byte pages 80000 becomes 81920.
  size = (size + guard - 1) / guard * guard;
  void* map = mmap(nullptr, guard + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return;
  // A handler that overruns its stack faults on the guard page instead of
  // writing over whatever lies below.
  (void)mprotect(map, guard, PROT_NONE);
  stack_t ss{};
  // The stack grows down towards the guard page, so the usable part starts just above it.
  ss.ss_sp = static_cast<char*>(map) + guard;
  ss.ss_size = size;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(map, guard + size);
    return;
  }
  m_map = map;
  m_mapSize = guard + size;
}

TAltSignalStack::~TAltSignalStack() {
  if (!m_map) return;
  // The stack is switched off before its memory is unmapped, or a later signal would run on
  // unmapped memory. sigaltstack acts on the calling thread, so the object must be destroyed on
  // the thread that made it.
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  (void)sigaltstack(&ss, nullptr);
  munmap(m_map, m_mapSize);
}
