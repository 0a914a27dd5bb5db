// Diagnostics of the search engine: short ASCII lines for the debug log.
// The engine does not know where they go; the program installs a sink (the
// debug messenger) and tests install one that records. Without a sink the
// lines are dropped.
#pragma once

using TEngineLogSink = void (*)(const char* text);

// Installs sink (null: drop). May be called from any thread.
void SetEngineLogSink(TEngineLogSink sink) noexcept;

// printf-style; the text is cut to 2047 bytes, as the debug log's buffer.
void EngineLog(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
