// Diagnostics for the debug messenger: a datagram socket "debug-messenger" in
// the per-user runtime folder ($XDG_RUNTIME_DIR/sifter). Each message is one
// datagram holding the text without a terminating zero; without a listener the
// text is dropped.
#pragma once

namespace netreq {

// Formats at most 1,024 characters and sends them.
void DebugMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace netreq
