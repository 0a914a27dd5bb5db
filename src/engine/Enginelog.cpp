/*
 * Formats each line on the caller's stack and hands it to one process-wide sink; the atomic
 * pointer lets the sink be swapped while others log.
 */
#include "engine/Enginelog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<TEngineLogSink> g_sink{nullptr};
}

void SetEngineLogSink(TEngineLogSink sink) noexcept { g_sink.store(sink, std::memory_order_release); }

void EngineLog(const char* format, ...) noexcept {
  const TEngineLogSink sink = g_sink.load(std::memory_order_acquire);
  if (!sink) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  sink(text);
}
