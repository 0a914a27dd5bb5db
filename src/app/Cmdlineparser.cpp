/*
 * Splits a command line into arguments, sorts these into a TInitialParameter, and quotes single
 * arguments for the way back. The overload for a whole line only splits and then calls the one for
 * a list, so both follow the same option rules. Fields that no argument names keep the values they
 * came with. SplitCommandLine and QuoteCommandArgument rest on the same backslash rule, so a
 * change to one needs its counterpart in the other.
 */
#include "app/Cmdlineparser.h"

#include <limits>

#include "commonLib/prgcommon.h"

namespace {

int Switch(std::u16string_view value) { return !value.empty() && value[0] == u'-' ? -1 : 1; }

// A decimal number as the C library's _wtoi reads it: blanks, a sign and
// the leading digits; 0 without digits. Kept within the 32-bit range.
int DecimalValue(std::u16string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  std::int64_t v = 0;
  // Capping at 2^31 after each digit keeps the product far from 64-bit overflow and leaves the
  // lowest int reachable: "-9999999999" gives -2147483648, while "9999999999" is lowered to
  // 2147483647 below.
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
    v = std::min<std::int64_t>(v * 10 + (s[i] - u'0'), std::int64_t{1} << 31);
  if (negative) v = -v;
  if (v > std::numeric_limits<int>::max()) v = std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace

void ParseInitialParameter(const std::vector<__uxstrW>& args, TInitialParameter& param) {
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::u16string_view a = args[k];
    if (a.empty() || a[0] != u'/') {
      // A later plain word replaces an earlier one, and an empty argument ("") clears the pattern.
      param.pattern = __uxstrW(a);
      continue;
    }
    // A lone "/" has no letter, and substr(2) would throw on it; on "/P" it yields an empty value.
    if (a.size() < 2) continue;
    const std::u16string_view value = a.substr(2);
    switch (CharUpperW(a[1])) {
      case u'P': param.path = __uxstrW(value); break;
      case u'D': param.directory = __uxstrW(value); break;
      case u'T': param.tValue = __uxstrW(value); break;
      case u'M': param.mask = __uxstrW(value); break;
      case u'C': param.cSwitch = Switch(value); break;
      case u'R': param.rSwitch = Switch(value); break;
      case u'W': param.wSwitch = Switch(value); break;
      case u'F': param.fSwitch = Switch(value); break;
      case u'E': param.eFlag = 1; break;
      case u'S': param.sFlag = 1; break;
      case u'H': param.hFlag = 1; break;
      case u'X': param.xNumber = DecimalValue(value); break;
      default: break;
    }
  }
}

void ParseInitialParameter(std::u16string_view commandLine, TInitialParameter& param) {
  std::vector<__uxstrW> args;
  SplitCommandLine(commandLine, args);
  ParseInitialParameter(args, param);
}

void SplitCommandLine(std::u16string_view s, std::vector<__uxstrW>& args) {
  args.clear();
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (;;) {
    while (i < n && (s[i] == u' ' || s[i] == u'\t')) ++i;
    // Trailing blanks end here without adding an argument, whereas "" passes through the loop
    // below and is added as an empty one.
    if (i >= n) return;
    __uxstrW arg;
    bool quoted = false;
    while (i < n) {
      const char16_t c = s[i];
      if (!quoted && (c == u' ' || c == u'\t')) break;
      if (c == u'\\') {
        // The whole run is counted first because its meaning depends on what follows. Three
        // backslashes and a quote give one backslash and a literal quote; two give one backslash
        // and leave the quote to toggle grouping.
        std::size_t run = 0;
        while (i < n && s[i] == u'\\') ++run, ++i;
        if (i < n && s[i] == u'"') {
          arg.append(run / 2, u'\\');
          if (run % 2) {
            arg += u'"';
            ++i;
          }
          // An even run leaves the quote to group below.
        } else {
          arg.append(run, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
}

__uxstrW QuoteCommandArgument(std::u16string_view arg) {
  __uxstrW out(u"\"");
  std::size_t run = 0;  // backslashes just copied
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++run;
      out += c;
      continue;
    }
    if (c == u'"') {
      out.append(run + 1, u'\\');  // doubles the run and escapes the quote
    }
    run = 0;
    out += c;
  }
  out.append(run, u'\\');  // backslashes before the closing quote stay literal
  out += u'"';
  return out;
}
