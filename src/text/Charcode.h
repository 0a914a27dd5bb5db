// Character-code ids, their display names and the byte-order-mark check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "commonLib/uxstr.h"

// A Windows code-page number or one of two pseudo-values.
using TCharCodeId = std::int32_t;

inline constexpr TCharCodeId ccBinary = 0;     // not text; read byte-wise like ccDefault
inline constexpr TCharCodeId ccDefault = 1;    // the ANSI code page (Shift_JIS here)
inline constexpr TCharCodeId ccShiftJIS = 932;
inline constexpr TCharCodeId ccUTF16LE = 1200;
inline constexpr TCharCodeId ccUTF16BE = 1201;
inline constexpr TCharCodeId ccASCII = 20127;  // 7-bit text without escapes
inline constexpr TCharCodeId ccJIS = 50222;    // ISO-2022-JP
inline constexpr TCharCodeId ccEUCJP = 51932;
inline constexpr TCharCodeId ccUTF8 = 65001;

// Display name of a code ("SJIS", "UTF8", ...); "Unknown" for any other id.
__uxstrW CharCodeName(TCharCodeId id);

struct TBomInfo {
  TCharCodeId code;
  std::size_t skip;  // bytes of the mark
};

// Byte-order mark at the start of head (the first up to four bytes of a file).
// Fewer than two bytes never hold a mark. FF FE 00 00 is UTF-16LE.
std::optional<TBomInfo> CheckBOM(const std::uint8_t* head, std::size_t count) noexcept;
