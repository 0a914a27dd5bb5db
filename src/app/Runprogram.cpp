#include "app/Runprogram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Cmdlineparser.h"
#include "commonLib/debuglog.h"
#include "commonLib/prgcommon.h"

extern char** environ;

namespace {

// What the helper processes report back through the pipe.
struct TReport {
  char kind;  // 'P': the started process id; 'E': an errno
  int value;
};

bool IsRunnable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgramOnPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsRunnable(name) ? name : std::string();
  const char* env = std::getenv("PATH");
  const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry is the current folder.
    const std::string candidate = (end > start ? path.substr(start, end - start) : std::string(".")) + "/" + name;
    if (IsRunnable(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

namespace {

// Only async-signal-safe calls from here on: the process may have threads.
void Report(int fd, char kind, int value) {
  const TReport r{kind, value};
  ssize_t n;
  do n = ::write(fd, &r, sizeof r);
  while (n < 0 && errno == EINTR);
}

[[noreturn]] void StartProgram(const char* program, char* const* argv, const char* folder, int devNull,
                               int reportFd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  if (folder && ::chdir(folder) != 0) {
    Report(reportFd, 'E', errno);
    _exit(127);
  }
  if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
#ifdef CLOSE_RANGE_CLOEXEC
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // nothing of ours leaks into the program
#endif
  ::execve(program, argv, environ);
  Report(reportFd, 'E', errno);
  _exit(127);
}

}  // namespace

pid_t RunProgram(std::u16string_view commandLine, std::u16string_view folder) {
  std::vector<__uxstrW> args;
  SplitCommandLine(commandLine, args);
  if (args.empty() || args[0].empty()) return -1;
  std::vector<std::string> native;
  native.reserve(args.size());
  for (const __uxstrW& a : args) native.push_back(PathToNative(a));
  const std::string program = FindProgramOnPath(native[0]);
  if (program.empty()) {
    DebugPrint("RunProgram: %s not found", native[0].c_str());
    return -1;
  }
  std::vector<char*> argv;
  for (std::string& a : native) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = PathToNative(folder);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t helper = ::fork();
  if (helper == 0) {
    // The helper starts the program in a new session and leaves at once, so
    // the program is nobody's child here and needs no waiting for.
    ::close(pipeFds[0]);
    ::setsid();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    const pid_t pid = ::_Fork();  // the async-signal-safe fork
#else
    const pid_t pid = ::fork();
#endif
    if (pid == 0) StartProgram(program.c_str(), argv.data(), dir.empty() ? nullptr : dir.c_str(), devNull, pipeFds[1]);
    if (pid < 0) Report(pipeFds[1], 'E', errno);
    else Report(pipeFds[1], 'P', pid);
    _exit(0);
  }
  ::close(pipeFds[1]);
  if (devNull >= 0) ::close(devNull);
  if (helper < 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  while (::waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Reports until the program has exec'd (the pipe closes on exec) or failed.
  pid_t started = -1;
  int error = 0;
  for (;;) {
    TReport r{};
    const ssize_t n = ::read(pipeFds[0], &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.kind == 'P') started = r.value;
    else error = r.value;
  }
  ::close(pipeFds[0]);
  if (error != 0) {
    DebugPrint("RunProgram: %s could not be started (errno %d)", program.c_str(), error);
    return -1;
  }
  return started;
}
