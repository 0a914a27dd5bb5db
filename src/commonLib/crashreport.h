// A crash handler for fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT). It writes a short report naming the settings file and the trace
// log to stderr and to "sifter_crash.txt" in the cache folder, writes out the
// trace log with a last line "Crash signal=N msg=0xM" so that its file is
// complete, and then lets the signal take its default course (core dump).
//
// Everything the handler writes is prepared at install time; the handler
// itself only uses async-signal-safe calls. Install it early: handlers that
// are installed later (for example to survive SIGBUS on a shrinking mapped
// file) must pass signals they do not handle on to the previous handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Installs (or re-installs with new paths) the handler. False when a signal
// handler could not be set.
bool InstallCrashHandler(const std::string& settingsFile, const std::string& traceLogFile);
// Restores the previous handlers.
void UninstallCrashHandler();
// The last message or event number the GUI handled, written into the trace log
// on a crash.
void SetCrashLastMessage(std::uint32_t message) noexcept;
// Path of the report file, "" when the cache folder is unusable.
std::string CrashReportPath();

// Gives the calling thread an alternate signal stack of its own while this
// object lives, so that a stack overflow on that thread can still be
// reported: the one InstallCrashHandler sets serves only the thread that
// installs it. Every thread the program starts makes one first thing. Does
// nothing on a thread that has one already.
class TAltSignalStack {
 public:
  TAltSignalStack() noexcept;
  ~TAltSignalStack();
  TAltSignalStack(const TAltSignalStack&) = delete;
  TAltSignalStack& operator=(const TAltSignalStack&) = delete;

 private:
  void* m_map = nullptr;  // guard page, then the stack
  std::size_t m_mapSize = 0;
};
