/*
 * Locates an executable on PATH and runs it as a child process over a byte string, returning its
 * standard output as UTF-16 units. Input travels through a temporary file and output through a
 * pipe, so the parent only has to read. Both entry points cache their PATH search for the life of
 * the process.
 */
#include "NkfOracle.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

std::optional<std::string> FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty PATH entry means the current directory: "/a::/b" tries /a, then ., then /b.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

bool HaveNkf() {
  static const bool have = FindOnPath("nkf").has_value();
  return have;
}

std::optional<std::u16string> RunNkf(const char* option, const std::string& input) {
  static const std::optional<std::string> exe = FindOnPath("nkf");
  if (!exe) return std::nullopt;

  // The input goes through a temporary file so that writing it cannot stall
  // against nkf's output.
  char inPath[] = "/tmp/sifter-nkf-XXXXXX";
  // mkstemp replaces the X's in place, so inPath must be a writable array.
  const int inFd = mkstemp(inPath);
  if (inFd < 0) return std::nullopt;
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t k = write(inFd, input.data() + done, input.size() - done);
    if (k <= 0) break;
    done += static_cast<std::size_t>(k);
  }
  close(inFd);
  int pipeFds[2];
  if (done != input.size() || pipe(pipeFds) != 0) {
    unlink(inPath);
    return std::nullopt;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath, O_RDONLY, 0);
  // These actions run in the child in the order added, so the pipe end must become stdout before
  // it is closed.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  std::vector<char*> argv = {const_cast<char*>(exe->c_str()), const_cast<char*>(option),
                             const_cast<char*>("-w16L0"), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop would never see end of file.
  close(pipeFds[1]);

  std::string out;
  if (rc == 0) {
    char buf[65536];
    ssize_t k;
    while ((k = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(k));
  }
  close(pipeFds[0]);
  int status = 0;
  // Wait only after draining the pipe; a child blocked on a full pipe would never exit.
  if (rc == 0) waitpid(pid, &status, 0);
  unlink(inPath);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

  // Bytes pair up low first: 42 30 becomes 0x3042. An odd last byte is dropped.
  std::u16string units(out.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                     (static_cast<unsigned char>(out[2 * i + 1]) << 8));
  return units;
}
