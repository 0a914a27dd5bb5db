/*
 * Formats a diagnostic and sends it as one non-blocking datagram to a Unix socket. DebugMsg first
 * asks MessengerAddress for the socket's address and returns before formatting when there is none.
 * A failed send goes unreported, and errno is put back to its value from before the socket calls.
 */
#include "Dbgmsg.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace netreq {
namespace {

// The messenger's folder must be ours alone: diagnostics carry URLs.
bool MessengerAddress(sockaddr_un& addr, socklen_t& len) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return false;
  std::string folder = std::string(runtime) + "/sifter";
  struct stat st{};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return false;
  std::string path = folder + "/debug-messenger";
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The length counts the path's terminating zero: a 37-character path gives 2 + 37 + 1 = 40 where
  // sun_path starts at offset 2.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace

void DebugMsg(const char* format, ...) {
  sockaddr_un addr;
  socklen_t addrLen = 0;
  if (!MessengerAddress(addr, addrLen)) return;
  char text[1025];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, which can exceed the buffer, so the bytes to send
  // are counted in the buffer itself.
  std::size_t length = std::strlen(text);
  int saved = errno;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    (void)sendto(fd, text, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&addr), addrLen);
    close(fd);
  }
  errno = saved;
}

}  // namespace netreq
