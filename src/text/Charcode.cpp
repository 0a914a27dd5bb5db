#include "text/Charcode.h"

__uxstrW CharCodeName(TCharCodeId id) {
  switch (id) {
    case ccBinary: return u"Binary";
    case ccDefault:
    case ccShiftJIS:
    case ccASCII: return u"SJIS";
    case ccUTF16LE: return u"UTF16LE";
    case ccUTF16BE: return u"UTF16BE";
    case ccJIS: return u"JIS";
    case ccEUCJP: return u"EUC-JP";
    case ccUTF8: return u"UTF8";
    default: return u"Unknown";
  }
}

std::optional<TBomInfo> CheckBOM(const std::uint8_t* head, std::size_t count) noexcept {
  if (count < 2) return std::nullopt;
  if (count >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return TBomInfo{ccUTF8, 3};
  if (head[0] == 0xFF && head[1] == 0xFE) return TBomInfo{ccUTF16LE, 2};
  if (head[0] == 0xFE && head[1] == 0xFF) return TBomInfo{ccUTF16BE, 2};
  return std::nullopt;
}
