// Headless front end of the search engine.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "commonLib/debuglog.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: sifter-cli [options] PATTERN DIR[;DIR...]\n"
               "  --version   print the version and exit\n"
               "  --debug-messenger\n"
               "              print the diagnostics of running sifter programs until interrupted\n"
               "  --help      print this text and exit\n");
}

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// Binds the debug messenger and prints every text that arrives, one a line.
int RunDebugMessenger() {
  TDebugMessengerListener listener;
  if (!listener.Open()) {
    std::fprintf(stderr, "sifter-cli: cannot listen on %s (another debug messenger may be running)\n",
                 DebugMessengerPath().c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;  // no SA_RESTART: the wait returns on the signal
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::fprintf(stderr, "listening on %s\n", DebugMessengerPath().c_str());
  std::string text;
  while (!g_interrupted) {
    if (!listener.Receive(text, -1)) continue;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("sifter-cli %s\n", SIFTER_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--debug-messenger") == 0) return RunDebugMessenger();
    if (std::strcmp(argv[i], "--help") == 0) {
      Usage(stdout);
      return 0;
    }
  }
  Usage(stderr);
  return 2;
}
