// Records the engine's diagnostics while a test runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/Enginelog.h"

// Collects the engine's log messages while an instance exists, so that a test can count those
// holding a given text. The sink is a plain function, so lines and mutex are static and shared by
// all instances; construction empties what an earlier capture left.
class TLogCapture {
 public:
  TLogCapture() {
    std::lock_guard lock(Lock());
    Store().clear();
    SetEngineLogSink(&Sink);
  }
  ~TLogCapture() { SetEngineLogSink(nullptr); }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(Lock());
    return Store();
  }
  // Lines that contain text.
  int Count(const std::string& text) const {
    int n = 0;
    // A line adds one however often it contains text.
    for (const auto& l : Lines()) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Store() {
    static std::vector<std::string> v;
    return v;
  }
  static void Sink(const char* text) {
    std::lock_guard lock(Lock());
    Store().emplace_back(text);
  }
};
