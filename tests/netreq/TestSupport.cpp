/*
 * Turns parser callbacks, environment changes and local datagrams into plain values that tests can
 * compare, and undoes what it changed. The SaxRecorder constructor fills a callback table whose
 * functions find their recorder through the user pointer and append one UTF-8 line per event,
 * which Merged and Count read afterwards. MessengerListener binds a datagram socket in a fresh
 * temporary folder and uses EnvOverride to publish that folder, so code that looks up the runtime
 * folder must run while the listener lives.
 */
#include "TestSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

std::string ToUtf8(const char16_t* text, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
      // Joins a surrogate pair into one code point: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600, which then takes the four-byte branch below.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

SaxRecorder& Rec(void* user) { return *static_cast<SaxRecorder*>(user); }

}  // namespace

SaxRecorder::SaxRecorder() {
  // The callbacks capture nothing, so this pointer is their only way back to the recorder; it must
  // stay at one address while a request uses the table.
  table.user = this;
  table.startDocument = [](void* u) { Rec(u).events.push_back("startdoc"); };
  table.endDocument = [](void* u) { Rec(u).events.push_back("enddoc"); };
  table.startElement = [](void* u, const char16_t* name, int n) -> int {
    SaxRecorder& r = Rec(u);
    std::string local = ToUtf8(name, n);
    r.events.push_back("start " + local);
    // The return value asks the parser for this element's attributes: 1 for yes, 0 for no.
    if (r.wantAll) return 1;
    for (const std::string& w : r.wantAttributesOf)
      if (w == local) return 1;
    return 0;
  };
  table.endElement = [](void* u, const char16_t* name, int n) {
    Rec(u).events.push_back("end " + ToUtf8(name, n));
  };
  table.characters = [](void* u, const char16_t* text, int n) {
    Rec(u).events.push_back("chars " + ToUtf8(text, n));
  };
  table.attribute = [](void* u, int index, const char16_t* name, int nameLength,
                       const char16_t* value, int valueLength) {
    Rec(u).events.push_back("attr " + std::to_string(index) + " " + ToUtf8(name, nameLength) + "=" +
                            ToUtf8(value, valueLength));
  };
}

std::vector<std::string> SaxRecorder::Merged() const {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    // "chars a" followed by "chars b" becomes "chars ab"; any other event in between starts a new
    // run.
    if (e.rfind("chars ", 0) == 0 && !out.empty() && out.back().rfind("chars ", 0) == 0)
      out.back() += e.substr(6);
    else
      out.push_back(e);
  }
  return out;
}

int SaxRecorder::Count(const std::string& prefix) const {
  int n = 0;
  for (const std::string& e : events)
    if (e.rfind(prefix, 0) == 0) ++n;
  return n;
}

EnvOverride::EnvOverride(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // Kept apart from the text so that a variable set to "" is restored as empty, not removed.
  had_ = old != nullptr;
  if (old) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

EnvOverride::~EnvOverride() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

MessengerListener::MessengerListener() {
  char pattern[] = "/tmp/netreq-rt-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  std::string folder = root_ + "/sifter";
  mkdir(folder.c_str(), 0700);
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = folder + "/debug-messenger";
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    throw std::runtime_error("bind messenger");
  // Set last, so a failed bind throws with the environment still untouched.
  env_ = std::make_unique<EnvOverride>("XDG_RUNTIME_DIR", root_.c_str());
}

MessengerListener::~MessengerListener() {
  // Restores the variable first, so it no longer names the folder when that is removed.
  env_.reset();
  close(fd_);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::vector<std::string> MessengerListener::Drain() {
  std::vector<std::string> out;
  char buffer[2048];
  for (;;) {
    // Each call takes one whole datagram, so message boundaries survive; an empty queue returns -1
    // and ends the loop.
    ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0) break;
    out.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  return out;
}
