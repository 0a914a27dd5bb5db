// Conversion of Shift_JIS, JIS, EUC-JP and UTF-8 bytes to UTF-16 little-endian
// with the output of nkf -S/-J/-E/-W8 -w16L0, byte for byte: the same table
// choices, the same half-width kana folding, the same MIME header decoding and
// the same handling of broken input. Everything a conversion needs lives on the
// stack of the call, so any number of threads may convert at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Input code of a conversion (nkf's -S, -J, -E and -W8).
enum class TNkfInput : std::uint8_t { ShiftJIS, JIS, EUCJP, UTF8 };

struct TNkfResult {
  // Units the whole conversion produces. When this is above the capacity the
  // output was cut there; convert again into a buffer of this size.
  std::size_t units = 0;
  // Places where the output deliberately differs from nkf because nkf reads
  // outside its own tables, writes half a unit or never ends there.
  unsigned repairs = 0;
};

// Converts src[0, n). When stopAtNul is set the input ends at its first 0
// byte, as it did for the library form that took 0-terminated strings;
// otherwise 0 bytes are converted like any other control character.
// At most capacity units are written to dst (dst may be null when capacity
// is 0). No allocation except in pathological MIME input.
TNkfResult NkfConvert(TNkfInput in, const void* src, std::size_t n, char16_t* dst, std::size_t capacity,
                      bool stopAtNul = true) noexcept;

// Converts into out (resized to the result). Convenience for callers that
// are not on a hot path.
std::size_t NkfConvert(TNkfInput in, const void* src, std::size_t n, std::u16string& out, bool stopAtNul = true);

// Converts a whole buffer the way the line reader converts it one line at a
// time: the conversion starts afresh at every line, and the line ends (CR,
// LF, CR LF and 0, as the reader splits them) are copied unchanged. When
// lineStarts is given it receives the output offset of every line start
// (including the first). Returns the units produced; at most capacity are
// written.
std::size_t NkfConvertLines(TNkfInput in, const void* src, std::size_t n, char16_t* dst, std::size_t capacity,
                            std::vector<std::size_t>* lineStarts = nullptr) noexcept;

// The JIS X 0208 cell (row << 8 | column, each 0x21-0x7E) that the EUC-JP
// and JIS conversions alone turn into c, or 0. Non-zero only for ideographs
// and hiragana that come from exactly one cell of the table and from no
// JIS X 0212 cell: outside MIME words such a character appears in the output
// only where the input holds the cell's two bytes, with or without their high
// bits, next to each other. A cheap test for lines that cannot match.
std::uint16_t NkfSoleCell(char16_t c) noexcept;

// The conversion session of the library interface: options are set by an
// nkf option string and stay until the next SetOption. Only the options this
// system uses are known: -S, -J, -E, -W8 (input) and -w16L0 (output); a
// session needs one input option before it converts.
class TNkf {
 public:
  TNkf() = default;

  // Replaces the options. False (and no input code) for an option that is
  // not supported.
  bool SetOption(const char* options);
  // Converts length bytes (up to the first 0) into output, which holds at
  // least length + 1 units. Returns the units written; 0 without an input
  // option.
  int ConvertW(const char* input, int length, char16_t* output, int capacity);

 private:
  bool m_hasInput = false;
  TNkfInput m_input = TNkfInput::ShiftJIS;
};
