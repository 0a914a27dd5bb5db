// Starting the editor, the tool and other programs from an expanded command
// line. The line is split into arguments (SplitCommandLine) and the program
// is started directly, never through a shell, so no text in an argument (a
// file name with quotes, ";", "$()" or a leading "-") can become a command.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Starts the program named by the first argument (looked up on PATH when it
// holds no "/") with the others, in folder when one is given, detached: in a
// session of its own, stdin from /dev/null, not a child of this process (no
// one has to wait for it). The process id, or -1 when nothing was started
// (an empty line, a program that cannot be found or run, a folder that
// cannot be entered).
pid_t RunProgram(std::u16string_view commandLine, std::u16string_view folder = {});

// The program file RunProgram would start for name: a name with "/" when it
// is a runnable file, else the first runnable file of that name on PATH;
// empty when there is none.
std::string FindProgramOnPath(const std::string& name);
