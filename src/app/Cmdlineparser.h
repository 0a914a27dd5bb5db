// The program's command line: "/" options with a letter and an attached
// value, and a plain word as the pattern. Also the command-line splitting
// and quoting that started programs share.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "commonLib/flexarray.h"
#include "commonLib/uxstr.h"

struct TInitialParameter {
  __uxstrW pattern;    // the last argument that does not begin with "/"
  __uxstrW directory;  // /D
  __uxstrW tValue;     // /T
  __uxstrW mask;       // /M
  int rSwitch = 0;     // /R: -1 with "-" after the letter, else +1
  std::uint8_t eFlag = 0;  // /E
  std::uint8_t sFlag = 0;  // /S
  int cSwitch = 0;     // /C
  int wSwitch = 0;     // /W
  int hFlag = 0;       // /H
  int fSwitch = 0;     // /F
  int xNumber = 0;     // /X
  __uxstrW path;       // /P
};

// Fills param from the arguments; args[0] (the program) is skipped. Option
// letters are taken without case; unknown letters are ignored.
void ParseInitialParameter(const std::vector<__uxstrW>& args, TInitialParameter& param);
// The same for a whole command line, program first.
void ParseInitialParameter(std::u16string_view commandLine, TInitialParameter& param);

// Splits a command line into arguments: blanks separate, double quotes
// group, and a backslash before a quote escapes it (2n backslashes and a
// quote give n backslashes and a grouping quote, 2n+1 give n and a literal
// quote; other backslashes are literal).
void SplitCommandLine(std::u16string_view commandLine, std::vector<__uxstrW>& args);
// The argument in double quotes, escaped so that SplitCommandLine gives it
// back as exactly one argument, whatever it holds.
__uxstrW QuoteCommandArgument(std::u16string_view arg);
