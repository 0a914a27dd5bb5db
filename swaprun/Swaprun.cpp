/*
 * Runs an installer, waits for it to end, then starts a program in a session of its own with the
 * installer's result in its environment. Run joins its arguments into one line, splits that into
 * an installer command and a restart path, and breaks only the command into an argument list. As
 * its last step it may delete its own executable, whose path it resolves before anything is
 * started.
 */
#include "Swaprun.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

extern char** environ;

namespace swaprun {
namespace {

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SameFile(const std::string& a, const std::string& b) {
  // Device and inode are compared, so a symlink or another spelling of the path still matches; a
  // path that cannot be examined matches nothing.
  struct stat sa{}, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string OwnExecutable() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix once the running file has been unlinked; the empty result makes Run
  // skip its own removal.
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) return {};
  return path;
}

// Starts a program directly (never through a shell). A detached program gets
// its own session so that it outlives the relauncher.
bool Spawn(const std::vector<std::string>& args, bool detached, pid_t& pid) {
  if (args.empty() || args[0].empty()) return false;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // These pointers borrow from args, which must stay unchanged until posix_spawn returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  if (detached) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  int rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

}  // namespace

int InstallerResult(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // Death by signal 9 gives 137, as shells report it.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 255;
}

std::string JoinArguments(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(' ');
    line.append(argv[i]);
  }
  return line;
}

// A hyphen after a space, outside quotes, ends a field, so an unquoted installer option such as -q
// ends it too. From /tmp/setup /S -"/opt/app/run" come /tmp/setup /S and "/opt/app/run" with its
// quotes kept; text after a second such hyphen is dropped.
CommandFields SplitCommandLine(std::string_view line) {
  CommandFields fields;
  std::string* current = nullptr;
  bool quoted = false;
  char previous = '\0';
  for (char c : line) {
    if (!current) {
      if (c != ' ') {
        if (fields.installer.empty())
          current = &fields.installer;
        else if (fields.restart.empty())
          current = &fields.restart;
      }
      if (current) {
        quoted = c == '"';
        current->push_back(c);
      }
    } else if (c == '"') {
      quoted = !quoted;
      current->push_back(c);
    } else if (c == '-' && previous == ' ' && !quoted) {
      current->pop_back();  // the space before the hyphen
      current = nullptr;
    } else {
      current->push_back(c);
    }
    previous = c;
  }
  return fields;
}

std::vector<std::string> SplitArguments(std::string_view command) {
  std::vector<std::string> args;
  std::string arg;
  bool inArg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    // Only a backslash before a quote is an escape; other backslashes stay in the argument.
    if (c == '\\' && i + 1 < command.size() && command[i + 1] == '"') {
      arg.push_back('"');
      inArg = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      // Set here as well, so that "" yields an empty argument instead of none.
      inArg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) args.push_back(std::move(arg));
      arg.clear();
      inArg = false;
    } else {
      arg.push_back(c);
      inArg = true;
    }
  }
  if (inArg) args.push_back(std::move(arg));
  return args;
}

std::string RestartPath(std::string_view field) {
  std::string path;
  for (char c : field)
    if (c != '"') path.push_back(c);
  return path;
}

bool InProgramFolder(const std::string& self, const std::string& restartPath) {
  std::string folder = FolderOf(self);
  if (!restartPath.empty() && SameFile(folder, FolderOf(restartPath))) return true;
  // A sifter entry beside the executable also marks the program folder, which still works when no
  // restart path was given.
  struct stat st{};
  return stat((folder + "/sifter").c_str(), &st) == 0;
}

int Run(int argc, const char* const* argv) {
  const std::string self = OwnExecutable();
  const CommandFields fields = SplitCommandLine(JoinArguments(argc, argv));
  const std::string restart = RestartPath(fields.restart);
  int exitCode = 1;
  if (!fields.installer.empty() && !restart.empty()) {
    pid_t installer = 0;
    if (Spawn(SplitArguments(fields.installer), false, installer)) {
      int status = 0;
      pid_t waited;
      while ((waited = waitpid(installer, &status, 0)) < 0 && errno == EINTR) {
      }
      // The restarted program learns how the installer ended.
      const int result = waited < 0 ? 255 : InstallerResult(status);
      // Must precede the spawn, which hands the child the environment as it stands then.
      setenv(kUpgradeStatusVariable, std::to_string(result).c_str(), 1);
      // The restart is attempted whatever the installer's result.
      pid_t restarted = 0;
      Spawn({restart}, true, restarted);
      // Success means the installer was started; its own failure reaches only the restarted
      // program.
      exitCode = 0;
    }
  }
  // Reached on failed runs too, so a copy outside the program folder is removed either way.
  if (!self.empty() && !InProgramFolder(self, restart)) unlink(self.c_str());
  return exitCode;
}

}  // namespace swaprun
