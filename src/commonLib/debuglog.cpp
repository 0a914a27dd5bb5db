/*
 * Formats printf-style text into narrow or UTF-16 buffers, and uses that for debug messages and
 * assertion texts. FormatInto parses the format and appends each piece to a TFormatSink, which
 * converts it to the width of the result; CopyA or CopyW then cuts it to the caller's buffer.
 * DebugPrint sends its text as one datagram to a Unix socket in the runtime folder, once
 * ConnectDebugMessenger has found a listener there. TDebugMessengerListener is the receiving end
 * and owns the socket file. Assertions go to a handler that can be replaced, or to stderr.
 */
#include "debuglog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "appfolders.h"
#include "prgcommon.h"

namespace {

// ---- formatter --------------------------------------------------------------

class TFormatSink {
 public:
  // The width is fixed for the sink's life: a wide sink fills m_w and a narrow one m_a, and the
  // matching copy method must be used.
  explicit TFormatSink(bool wide) : m_wide(wide) {}
  bool Wide() const noexcept { return m_wide; }
  void Narrow(std::string_view s) {
    if (m_wide) m_w += AnsiToWide(s);
    else m_a += s;
  }
  void WideText(std::u16string_view s) {
    if (m_wide) m_w += s;
    else m_a += WideToAnsi(s);
  }
  std::size_t CopyA(char* buf, std::size_t size) const {
    // size counts the terminator, so with size 0 nothing can be written, not even that.
    if (size == 0) return 0;
    std::size_t n = std::min(m_a.size(), size - 1);
    if (n < m_a.size() && n > 0 && !IsAnsiCharStart(m_a.data() + n, m_a.data())) --n;
    std::memcpy(buf, m_a.data(), n);
    buf[n] = 0;
    return n;
  }
  std::size_t CopyW(char16_t* buf, std::size_t size) const {
    if (size == 0) return 0;
    std::size_t n = std::min(m_w.size(), size - 1);
    // Avoids leaving half a surrogate pair at the cut. With size 4 three units fit; if the third
    // is a high surrogate whose partner is cut off, two are kept.
    if (n < m_w.size() && n > 0 && m_w[n - 1] >= 0xD800 && m_w[n - 1] <= 0xDBFF) --n;
    std::memcpy(buf, m_w.data(), n * sizeof(char16_t));
    buf[n] = 0;
    return n;
  }

 private:
  bool m_wide;
  std::string m_a;
  std::u16string m_w;
};

constexpr int kMaxField = 4096;  // width and precision are capped here

void Pad(TFormatSink& out, std::size_t len, int width) {
  // len and width count units of the argument, before any conversion by the sink. The test comes
  // before the subtraction, which would wrap round for a text longer than width.
  if (width > 0 && static_cast<std::size_t>(width) > len) out.Narrow(std::string(static_cast<std::size_t>(width) - len, ' '));
}

std::string PrintOne(const char* conversion, ...) {
  va_list ap, ap2;
  va_start(ap, conversion);
  // The first vsnprintf uses up ap while measuring, so the second needs a copy of its own.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, conversion, ap);
  va_end(ap);
  std::string s;
  if (n > 0) {
    // One more byte for the terminator vsnprintf writes; it is trimmed off again afterwards.
    s.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), conversion, ap2);
    s.resize(static_cast<std::size_t>(n));
  }
  va_end(ap2);
  return s;
}

std::size_t Length16(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The va_list travels by pointer so that every helper consumes from one list.
void FormatInto(TFormatSink& out, const char* p, va_list* ap) {
  while (*p) {
    if (*p != '%') {
      const char* q = p;
      while (*q && *q != '%') ++q;
      out.Narrow(std::string_view(p, static_cast<std::size_t>(q - p)));
      p = q;
      continue;
    }
    // Kept so that an unfinished or unknown conversion can be shown as written.
    const char* specStart = p++;
    if (*p == '%') {
      out.Narrow("%");
      ++p;
      continue;
    }
    std::string flags;
    while (*p && std::strchr("-+ #0", *p)) flags += *p++;
    // Digits are capped after each step, so a long number cannot overflow: 99999 runs through 9,
    // 99, 999, 4096 and 4096.
    int width = 0;
    if (*p == '*') {
      width = va_arg(*ap, int);
      // As in printf, a negative * width means left-aligned: -5 becomes the flag "-" and width 5.
      // INT32_MIN has no positive counterpart in an int, so it takes the cap instead.
      if (width < 0) {
        flags += '-';
        width = width == INT32_MIN ? kMaxField : -width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') width = std::min(width * 10 + (*p++ - '0'), kMaxField);
    }
    // -1 stands for no precision, which differs from 0: "%.s" prints no characters, "%s" the whole
    // text.
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(*ap, int);
        if (precision < 0) precision = -1;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = std::min(precision * 10 + (*p++ - '0'), kMaxField);
      }
    }
    // Values taken from * arguments have not been capped yet. A precision of -1 passes through
    // unchanged.
    width = std::min(width, kMaxField);
    precision = std::min(precision, kMaxField);
    enum Len { None, HH, H, L, LL, BigL, Z, J, T, W } len = None;
    // Longer prefixes are tested before their own beginnings: "hh" before "h", "ll" before "l",
    // "I64" and "I32" before "I". Otherwise the rest of the prefix would be taken for the
    // conversion letter.
    if (p[0] == 'h' && p[1] == 'h') len = HH, p += 2;
    else if (*p == 'h') len = H, ++p;
    else if (p[0] == 'l' && p[1] == 'l') len = LL, p += 2;
    else if (*p == 'l') len = L, ++p;
    else if (*p == 'L') len = BigL, ++p;
    else if (*p == 'q') len = LL, ++p;
    else if (*p == 'z') len = Z, ++p;
    else if (*p == 'j') len = J, ++p;
    else if (*p == 't') len = T, ++p;
    else if (*p == 'w') len = W, ++p;
    else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') len = LL, p += 3;
    else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') len = None, p += 3;
    else if (*p == 'I') len = Z, ++p;
    const char conv = *p;
    // The format ended inside a conversion: the fragment is printed, and no argument is read for
    // it.
    if (!conv) {
      out.Narrow(specStart);
      return;
    }
    ++p;
    // Rebuilds the conversion for the C library without the caller's length prefix. Integers are
    // widened to 64 bits first, so "%05hd" becomes "%05lld".
    std::string conversion = "%" + flags;
    if (width > 0) conversion += std::to_string(width);
    if (precision >= 0) conversion += "." + std::to_string(precision);
    switch (conv) {
      case 'd':
      case 'i': {
        long long v;
        // va_arg must name the type the caller passed, or this and the following arguments are
        // misread. char and short arrive as int and are cut back by the cast.
        switch (len) {
          case HH: v = static_cast<signed char>(va_arg(*ap, int)); break;
          case H: v = static_cast<short>(va_arg(*ap, int)); break;
          case L: v = va_arg(*ap, long); break;
          case LL: v = va_arg(*ap, long long); break;
          case Z: v = va_arg(*ap, ssize_t); break;
          case J: v = va_arg(*ap, intmax_t); break;
          case T: v = va_arg(*ap, ptrdiff_t); break;
          default: v = va_arg(*ap, int); break;
        }
        out.Narrow(PrintOne((conversion + "lld").c_str(), v));
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        // The same scheme without a sign: 300 printed with "%hhu" gives 44.
        switch (len) {
          case HH: v = static_cast<unsigned char>(va_arg(*ap, unsigned)); break;
          case H: v = static_cast<unsigned short>(va_arg(*ap, unsigned)); break;
          case L: v = va_arg(*ap, unsigned long); break;
          case LL: v = va_arg(*ap, unsigned long long); break;
          case Z: v = va_arg(*ap, size_t); break;
          case J: v = va_arg(*ap, uintmax_t); break;
          case T: v = static_cast<unsigned long long>(va_arg(*ap, ptrdiff_t)); break;
          default: v = va_arg(*ap, unsigned); break;
        }
        out.Narrow(PrintOne((conversion + "ll" + conv).c_str(), v));
        break;
      }
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (len == BigL) out.Narrow(PrintOne((conversion + "L" + conv).c_str(), va_arg(*ap, long double)));
        else out.Narrow(PrintOne((conversion + conv).c_str(), va_arg(*ap, double)));
        break;
      case 'p':
        out.Narrow(PrintOne((conversion + "p").c_str(), va_arg(*ap, void*)));
        break;
      // The pointer is still taken from the list, so that later conversions read their own
      // arguments.
      case 'n':
        (void)va_arg(*ap, void*);  // never writes through a caller's pointer
        break;
      case 'c':
      case 'C': {
        // Without a prefix, "c" has the width of the sink and "C" the other one: in FormatA "%c"
        // is narrow and "%C" wide, in FormatW the reverse. The prefixes l and w force wide, the
        // others narrow. The "s" and "S" case follows the same rule.
        bool wide = len == W || len == L || (len == None && (conv == 'C') != out.Wide());
        int c = va_arg(*ap, int);
        const bool left = flags.find('-') != std::string::npos;
        if (!left) Pad(out, 1, width);
        if (wide) {
          char16_t w = static_cast<char16_t>(c);
          out.WideText(std::u16string_view(&w, 1));
        } else {
          char a = static_cast<char>(c);
          out.Narrow(std::string_view(&a, 1));
        }
        if (left) Pad(out, 1, width);
        break;
      }
      case 's':
      case 'S': {
        bool wide = len == W || len == L || (len == None && (conv == 'S') != out.Wide());
        const bool left = flags.find('-') != std::string::npos;
        if (wide) {
          // Wide strings are char16_t here, so "%ls" must not be given a wchar_t string, which has
          // 32-bit units on Linux.
          const char16_t* s = va_arg(*ap, const char16_t*);
          std::u16string_view v = s ? std::u16string_view(s, Length16(s)) : std::u16string_view(u"(null)");
          if (precision >= 0 && v.size() > static_cast<std::size_t>(precision)) v = v.substr(0, static_cast<std::size_t>(precision));
          if (!left) Pad(out, v.size(), width);
          out.WideText(v);
          if (left) Pad(out, v.size(), width);
        } else {
          const char* s = va_arg(*ap, const char*);
          // The length is measured up to the terminator before the precision applies, so the text
          // must be terminated even with a precision. "%5.3s" with "abcdef" gives two spaces and
          // "abc".
          std::string_view v = s ? std::string_view(s) : std::string_view("(null)");
          if (precision >= 0 && v.size() > static_cast<std::size_t>(precision)) v = v.substr(0, static_cast<std::size_t>(precision));
          if (!left) Pad(out, v.size(), width);
          out.Narrow(v);
          if (left) Pad(out, v.size(), width);
        }
        break;
      }
      default:  // unknown conversion: shown as written
        out.Narrow(std::string_view(specStart, static_cast<std::size_t>(p - specStart)));
        break;
    }
  }
}

// ---- debug messenger ----------------------------------------------------------

constexpr const char* kMessengerName = "debug-messenger";

std::mutex g_messengerMutex;
// Also set after a failed search, so that later ConnectDebugMessenger calls return at once.
bool g_messengerChecked = false;     // guarded by g_messengerMutex
std::atomic<int> g_sendFd{-1};       // datagram socket, >= 0 when a messenger was found
sockaddr_un g_messengerAddr{};       // written before g_sendFd is published

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  // The path must fit into sun_path with its terminator; a longer one is refused, since a cut path
  // would name another file.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::atomic<TAssertionHandler> g_assertionHandler{nullptr};

}  // namespace

std::size_t vFormatA(char* buf, std::size_t size, const char* format, va_list args) {
  TFormatSink out(false);
  va_list ap;
  // FormatInto needs a pointer to a va_list. The copy supplies one and leaves the caller's args
  // where they were.
  va_copy(ap, args);
  if (format) FormatInto(out, format, &ap);
  va_end(ap);
  // Returns the number of bytes stored, without the terminator. Unlike vsnprintf it does not tell
  // how long the uncut text would have been.
  return out.CopyA(buf, size);
}

std::size_t FormatA(char* buf, std::size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::size_t n = vFormatA(buf, size, format, ap);
  va_end(ap);
  return n;
}

// The format is narrow text even though the result is UTF-16; size and the returned count are in
// char16_t units.
std::size_t vFormatW(char16_t* buf, std::size_t size, const char* format, va_list args) {
  TFormatSink out(true);
  va_list ap;
  va_copy(ap, args);
  if (format) FormatInto(out, format, &ap);
  va_end(ap);
  return out.CopyW(buf, size);
}

std::size_t FormatW(char16_t* buf, std::size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::size_t n = vFormatW(buf, size, format, ap);
  va_end(ap);
  return n;
}

std::string DebugMessengerPath() {
  std::string folder = RuntimeFolder();
  return folder.empty() ? std::string() : folder + "/" + kMessengerName;
}

bool ConnectDebugMessenger() {
  std::lock_guard lock(g_messengerMutex);
  if (g_messengerChecked) return g_sendFd.load() >= 0;
  // Set before the attempt, so a failure is remembered too. DisconnectDebugMessenger clears it and
  // allows a new search.
  g_messengerChecked = true;
  sockaddr_un addr{};
  if (!MakeAddress(DebugMessengerPath(), addr)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A test connect tells whether a listener is bound right now.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  // Unconnect again: each text is sent by address, so a listener restarted
  // at the same place keeps receiving.
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  (void)connect(fd, &unspec, sizeof unspec);
  g_messengerAddr = addr;
  // This store switches DebugPrint on, so the address has to be complete by now.
  g_sendFd.store(fd);
  return true;
}

void DisconnectDebugMessenger() {
  std::lock_guard lock(g_messengerMutex);
  int fd = g_sendFd.exchange(-1);
  if (fd >= 0) close(fd);
  g_messengerChecked = false;
}

void DebugPrint(const char* format, ...) {
  const int fd = g_sendFd.load();
  // Without a messenger a call costs one atomic load, and nothing is formatted.
  if (fd < 0) return;
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  // At most 2047 bytes are kept, and n leaves out the terminator, so the datagram holds bare text.
  // The send does not wait: if the listener's queue is full, the text is dropped.
  std::size_t n = vFormatA(buf, sizeof buf, format, ap);
  va_end(ap);
  (void)sendto(fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&g_messengerAddr),
               sizeof g_messengerAddr);
}

TDebugMessengerListener::~TDebugMessengerListener() { Close(); }

bool TDebugMessengerListener::Open() {
  // Gives up a socket this object already holds, so that Open can be called again.
  Close();
  std::string path = DebugMessengerPath();
  sockaddr_un addr{};
  if (!MakeAddress(path, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EADDRINUSE) {
      close(fd);
      return false;
    }
    // Someone listens there, or a dead listener left its socket file.
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connecting succeeds if a socket is still bound to the path; a leftover file refuses it.
    bool alive = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) close(probe);
    struct stat st{};
    // The tests run in order and stop at the first failure. A live listener keeps its place,
    // something other than a socket is not deleted, and bind is tried again after the old file is
    // gone.
    if (alive || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return false;
    }
  }
  // Set after success only, so that Close never deletes the socket file of another listener.
  m_fd = fd;
  m_path = path;
  return true;
}

bool TDebugMessengerListener::Receive(std::string& text, int timeoutMs) {
  text.clear();
  if (m_fd < 0) return false;
  pollfd pfd{m_fd, POLLIN, 0};
  // Covers both a timeout and an error. A negative timeoutMs waits without limit, as poll defines
  // it.
  if (poll(&pfd, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  // One call takes one datagram, and anything beyond 4096 bytes of it is lost. An empty datagram
  // gives true with empty text.
  ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) return false;
  text.assign(buf, static_cast<std::size_t>(n));
  return true;
}

void TDebugMessengerListener::Close() {
  // A second call does nothing, so the destructor may follow an explicit Close.
  if (m_fd < 0) return;
  close(m_fd);
  m_fd = -1;
  unlink(m_path.c_str());
  m_path.clear();
}

void ShowAssertion(const char* format, ...) {
  char16_t buf[1024];
  va_list ap;
  va_start(ap, format);
  vFormatW(buf, 1024, format, ap);
  va_end(ap);
  // Loaded once, so the pointer tested is the one called, even if another thread changes the
  // handler meanwhile. The text lives in buf, so a handler must copy it to keep it after
  // returning.
  if (TAssertionHandler h = g_assertionHandler.load()) {
    h(buf);
    return;
  }
  __uxstrA text = WideToUtf8(buf);
  std::fprintf(stderr, "Assertion Failure: %s\n", text.c_str());
}

// Returns the handler that was set before, so a caller can put it back; null restores the output
// to stderr.
TAssertionHandler SetAssertionHandler(TAssertionHandler handler) { return g_assertionHandler.exchange(handler); }
