// Helpers shared by the netreq tests: a recorder for SAX events, environment
// overrides and a listener for the debug messenger.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "netreq.h"

std::string ToUtf8(const char16_t* text, int length);

// Records every SAX event as one line: "start r", "end r", "chars x",
// "attr 0 p:a=v", "startdoc", "enddoc".
struct SaxRecorder {
  std::vector<std::string> events;
  // Elements whose attributes are asked for (all when empty and wantAll).
  std::vector<std::string> wantAttributesOf;
  bool wantAll = false;
  XmlSaxCallbacks table{};

  SaxRecorder();
  SaxRecorder(const SaxRecorder&) = delete;  // the table points at this object
  SaxRecorder& operator=(const SaxRecorder&) = delete;
  // Characters joined per element run, for comparisons that must not depend
  // on how the parser splits text.
  std::vector<std::string> Merged() const;
  int Count(const std::string& prefix) const;
};

// Sets (or with null unsets) an environment variable for one scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

// A temporary runtime folder with a bound "sifter/debug-messenger" socket;
// XDG_RUNTIME_DIR points at it while the object lives.
class MessengerListener {
 public:
  MessengerListener();
  ~MessengerListener();
  MessengerListener(const MessengerListener&) = delete;
  MessengerListener& operator=(const MessengerListener&) = delete;
  // Every message that has arrived so far (non-blocking).
  std::vector<std::string> Drain();

 private:
  std::string root_;
  int fd_ = -1;
  std::unique_ptr<EnvOverride> env_;
};
