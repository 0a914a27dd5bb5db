// Diagnostics: the debug messenger, assertion reports and the printf-style
// formatter they share.
//
// The debug messenger is a listener on the Unix datagram socket
// "debug-messenger" in the per-user runtime folder (sifter-cli
// --debug-messenger is one). DebugPrint sends each line there as one datagram
// when a listener was bound at ConnectDebugMessenger, and does nothing else.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "uxstr.h"

// printf-style formatting with the Windows conventions the callers use:
// %hs is a narrow (ANSI) string, %ws, %ls and %S are char16_t strings, %s is
// the kind of the output (narrow for FormatA, char16_t for FormatW); %n is
// ignored. Output is cut to size - 1 units (never in the middle of a
// double-byte character) and NUL-terminated; the result is its length.
std::size_t vFormatA(char* buf, std::size_t size, const char* format, va_list args);
std::size_t FormatA(char* buf, std::size_t size, const char* format, ...);
std::size_t vFormatW(char16_t* buf, std::size_t size, const char* format, va_list args);
std::size_t FormatW(char16_t* buf, std::size_t size, const char* format, ...);

// Formats into 2048 bytes and sends the text to the debug messenger, when one
// was found. Any thread; never blocks (a full socket drops the text).
void DebugPrint(const char* format, ...);
// Looks for a bound debug messenger once; later calls keep the first answer.
// Returns whether one was found.
bool ConnectDebugMessenger();
// Forgets the messenger so that the next ConnectDebugMessenger looks again (tests).
void DisconnectDebugMessenger();
// Path of the messenger's socket, "" when the runtime folder is unusable.
std::string DebugMessengerPath();

// The receiving end: binds the socket and returns the texts that arrive.
class TDebugMessengerListener {
 public:
  TDebugMessengerListener() = default;
  TDebugMessengerListener(const TDebugMessengerListener&) = delete;
  TDebugMessengerListener& operator=(const TDebugMessengerListener&) = delete;
  ~TDebugMessengerListener();

  // False when the socket cannot be bound, for example because another
  // listener runs (a socket file left by a dead one is replaced).
  bool Open();
  // Waits up to timeoutMs (-1: forever) for one text. False on timeout, on
  // an interrupting signal or when not open.
  bool Receive(std::string& text, int timeoutMs);
  void Close();
  int Fd() const noexcept { return m_fd; }

 private:
  int m_fd = -1;
  std::string m_path;
};

// Shows "Assertion Failure" with the text formatted into 1024 wide
// characters. The GUI sets a handler; until then the text goes to stderr.
// Callers use "%hs:%hs:%d" with source, routine and line.
void ShowAssertion(const char* format, ...);
using TAssertionHandler = void (*)(const char16_t* text);
// Returns the previous handler; null restores the stderr default.
TAssertionHandler SetAssertionHandler(TAssertionHandler handler);
