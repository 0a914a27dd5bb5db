// The relauncher: runs the downloaded installer, waits for it, starts the
// upgraded program again and removes its own copy.
//
// Command line (the arguments joined with single spaces): the installer
// command, a space and a hyphen, then the path of the program to restart.
// Either side may be written in double quotes, so that a path holding spaces
// or " -" survives; unquoted text splits at the first " -".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace swaprun {

// The environment variable that carries the installer's result to the
// restarted program: its exit code, 128 + the signal that ended it, or 255
// when it could not be waited for. Absent when no installer ran.
inline constexpr const char* kUpgradeStatusVariable = "SIFTER_UPGRADE_STATUS";

// The result above from a wait status.
int InstallerResult(int waitStatus);

struct CommandFields {
  std::string installer;  // quotes kept: the installer command is split later
  std::string restart;    // quotes kept
};

// The arguments after the program's own name, joined with single spaces.
std::string JoinArguments(int argc, const char* const* argv);

// Splits the command line into the installer field and the restart field.
CommandFields SplitCommandLine(std::string_view line);

// Splits a command into program and arguments: whitespace separates, double
// quotes group, a backslash before a double quote makes it literal.
std::vector<std::string> SplitArguments(std::string_view command);

// The restart field as a path: its double quotes removed.
std::string RestartPath(std::string_view field);

// True when the folder of `self` is the program folder: the folder of the
// program to restart, or a folder holding "sifter" beside it. That copy must
// stay; only a copy elsewhere (the temporary one) is removed.
bool InProgramFolder(const std::string& self, const std::string& restartPath);

// The whole run; returns the exit code: 0 when the installer was started.
int Run(int argc, const char* const* argv);

}  // namespace swaprun
