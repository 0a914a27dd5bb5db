// Program-wide helpers: the ANSI code page (Windows-31J, fixed here in one
// place), UTF-8 conversion and single-unit case mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "uxstr.h"

// How a conversion went: every unit mapped, some could not be mapped (and were
// replaced), or it failed outright (empty result).
enum class TConvResult { Complete, Lossy, Failed };

// Lead bytes of the ANSI code page: 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsDBCSLeadByte(std::uint8_t b) noexcept {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Next character of ANSI text: two bytes for a lead byte followed by a non-zero
// byte, else one. Never steps past a NUL or past end.
inline const char* CharNextA(const char* p, const char* end) noexcept {
  if (p >= end || *p == 0) return p;
  if (IsDBCSLeadByte(static_cast<std::uint8_t>(*p)) && p + 1 < end && p[1] != 0) return p + 2;
  return p + 1;
}

// Next character of UTF-8 text: one byte for 0x00-0x7F, else the length the
// lead byte announces (2, 3 or 4), cut short at a 0 byte or at end.
inline const char* CharNextUtf8(const char* p, const char* end) noexcept {
  if (p >= end || *p == 0) return p;
  const auto b = static_cast<std::uint8_t>(*p);
  int n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  const char* q = p + 1;
  while (--n > 0 && q < end && *q != 0) ++q;
  return q;
}

// Whether pos starts an ANSI character: the number of lead-range bytes right
// before it, walking back no further than start, is even.
inline bool IsAnsiCharStart(const char* pos, const char* start) noexcept {
  std::size_t n = 0;
  for (const char* p = pos; p > start && IsDBCSLeadByte(static_cast<std::uint8_t>(p[-1])); --p) ++n;
  return (n & 1) == 0;
}

__uxstrA WideToAnsi(std::u16string_view text, TConvResult* result = nullptr);
__uxstrW AnsiToWide(std::string_view bytes, TConvResult* result = nullptr);
// The same, asking stopped() between megabytes; once it answers true the
// text is cut short there.
__uxstrW AnsiToWide(std::string_view bytes, const std::function<bool()>& stopped);
__uxstrA WideToUtf8(std::u16string_view text, TConvResult* result = nullptr);
__uxstrW Utf8ToWide(std::string_view bytes, TConvResult* result = nullptr);

// A line of UTF-8 as the line reader decodes it: the lead byte alone decides
// the length of a sequence (continuation bytes are not checked), code points
// above U+FFFF become surrogate pairs, a 0 byte ends the line, and a sequence
// cut off by the end of the line gives U+FFFD.
__uxstrW DecodeUtf8Line(std::string_view bytes);
// The same, asking stopped() between megabytes; once it answers true the
// text is cut short there.
__uxstrW DecodeUtf8Line(std::string_view bytes, const std::function<bool()>& stopped);
// DecodeUtf8Line into out, which has room for bytes.size() units (a line
// never decodes to more units than it has bytes); the units written.
std::size_t DecodeUtf8Units(std::string_view bytes, char16_t* out) noexcept;

// The code point at s[i], i moved past it: a surrogate pair gives one code
// point, an unpaired surrogate U+FFFD.
inline char32_t NextCodePoint(std::u16string_view s, std::size_t& i) noexcept {
  char32_t cp = s[i++];
  if (cp < 0xD800 || cp > 0xDFFF) return cp;
  if (cp > 0xDBFF || i >= s.size() || s[i] < 0xDC00 || s[i] > 0xDFFF) return 0xFFFD;
  return 0x10000 + ((cp - 0xD800) << 10) + (s[i++] - 0xDC00);
}

// Appends the code point cp in UTF-8.
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// Appends text as UTF-8 (an unpaired surrogate as U+FFFD), control
// characters but the tab escaped as \xNN: a hit in a binary file never
// reaches the terminal raw.
void AppendPrintable(std::string& out, std::u16string_view text);

// File names are bytes on this system. They travel as UTF-16; bytes that are
// not UTF-8 become the units U+DC80..U+DCFF and come back unchanged, so every
// name found can be opened again.
__uxstrW PathFromNative(std::string_view path);
std::string PathToNative(std::u16string_view path);
// The same into out, whose memory is reused: for a name of every file.
void PathFromNative(std::string_view path, __uxstrW& out);
void PathToNative(std::u16string_view path, std::string& out);

// The low 32 bits of a time as a Windows FILETIME (100 ns since 1601): the
// time stamp the caches and the completion database compare.
std::uint32_t FileTimeStamp(const struct timespec& t) noexcept;

// The last component of a path: after its last "/". Paths have no other
// separator here: ":" and "\\" are ordinary characters of a name (and the
// second byte of many Shift_JIS names is 0x5C).
std::u16string_view LastPathComponent(std::u16string_view path) noexcept;

// -1, 0 or 1: a and b compared unit by unit through their uppercase forms.
int CompareUpperW(std::u16string_view a, std::u16string_view b) noexcept;

// Case mapping of one UTF-16 unit (surrogate units stay as they are).
char16_t CharLowerW(char16_t c) noexcept;
char16_t CharUpperW(char16_t c) noexcept;
// The 65536-entry lowering table behind CharLowerW, for hot loops.
const char16_t* LowerTableW() noexcept;

// ASCII-only case mapping, as the C library's tolower in the "C" locale.
constexpr std::uint8_t AsciiLower(std::uint8_t c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 32) : c;
}
constexpr bool IsWordChar(char16_t c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Convenience for literals in code and tests.
__uxstrW U16(std::string_view utf8);
