#include "engine/Srchdef.h"

#include <sys/stat.h>

#include "commonLib/longpath.h"
#include "commonLib/prgcommon.h"

TCharCodeId CodeFromFlags(SearchFlags flags) noexcept {
  switch (flags & sfCodeMask) {
    case sfCodeAnsi: return ccDefault;
    case sfCodeUTF8: return ccUTF8;
    case sfCodeUTF16LE: return ccUTF16LE;
    case sfCodeEUCJP: return ccEUCJP;
    case sfCodeJIS: return ccJIS;
    case sfCodeUTF16BE: return ccUTF16BE;
    default: return 0;
  }
}

TRequestCheck CheckSearchRequest(const __uxstrW& pattern, const __uxstrW& directories, SearchFlags flags) {
  if (pattern.empty()) return TRequestCheck::NoPattern;
  if (pattern.size() == 1 && !(flags & (sfExplicit | sfRegExp | sfSpecial))) return TRequestCheck::NoPattern;
  // Searched whole or not at all: a cut pattern gives false hits.
  if (pattern.size() > kMaxPatternLength) return TRequestCheck::PatternTooLong;
  if (directories.empty()) return TRequestCheck::BadDirectory;
  if (directories.find(u';') == __uxstrW::npos) {
    struct stat st {};
    // Bytes of the name that are not UTF-8 travel as the units PathToNative
    // gives back.
    if (StatLongPath(PathToNative(directories), st) != 0) return TRequestCheck::BadDirectory;
  }
  return TRequestCheck::Ok;
}
