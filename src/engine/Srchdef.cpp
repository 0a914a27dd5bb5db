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

TRequestCheck CheckSearchRequest(__uxstrW& pattern, const __uxstrW& directories, SearchFlags flags) {
  if (pattern.empty()) return TRequestCheck::NoPattern;
  if (pattern.size() == 1 && !(flags & (sfExplicit | sfRegExp | sfSpecial))) return TRequestCheck::NoPattern;
  if (directories.empty()) return TRequestCheck::BadDirectory;
  if (directories.find(u';') == __uxstrW::npos) {
    struct stat st {};
    // Bytes of the name that are not UTF-8 travel as the units PathToNative
    // gives back.
    if (StatLongPath(PathToNative(directories), st) != 0) return TRequestCheck::BadDirectory;
  }
  if (pattern.size() > kMaxPatternLength) pattern.resize(kMaxPatternLength);
  return TRequestCheck::Ok;
}
