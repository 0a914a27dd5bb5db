// Byte and unit strings that put the block steps of the text kernels on
// every edge: all lengths around the block sizes, every byte value as a
// lead at every place, sequences cut off by the end, NULs, surrogates, and
// lines that mix ASCII and kana the way Japanese text does. The kernels are
// held against plain loops over these.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace text_samples {

// Valid UTF-8 pieces of one to four bytes, kana and ASCII weighted heavily.
inline const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> pieces = {
      "a", "Z", " ", "\t", "0", "_", "\xE3\x83\x95", "\xE3\x82\xA1", "\xE3\x81\x82", "\xE6\x97\xA5",
      "\xEF\xBD\xB6", "\xC3\xA9", "\xD0\x96", "\xF0\x9F\x98\x80", "\xE2\x80\x94", "\xEF\xBF\xBD"};
  return pieces;
}

// Bytes that change the step: NUL, ASCII, DEL, trail bytes, every kind of
// lead (including C0, F5-FF and the Shift_JIS lead ranges).
inline const std::vector<char>& OddBytes() {
  static const std::vector<char> bytes = {'\0',   'a',    '\x1B', '\x7F', '\x80', '\x81', '\x9F', '\xA0',
                                          '\xBF', '\xC0', '\xC3', '\xDF', '\xE0', '\xE3', '\xED', '\xEF',
                                          '\xF0', '\xF4', '\xF5', '\xFC', '\xFD', '\xFF'};
  return bytes;
}

// The UTF-8 byte strings: crafted ones first, then random ones.
inline std::vector<std::string> Utf8Samples() {
  std::vector<std::string> out;
  // Every byte value at every place of runs of ASCII, of kana and of both
  // mixed, 40 bytes long (two blocks and a tail); and every length 0..64 of
  // the same runs, so a sequence is cut off by the end at every place.
  const std::string kana = [] {
    std::string s;
    while (s.size() < 64) s += "\xE3\x83\x95";
    return s;
  }();
  const std::string mixed = [] {
    std::string s;
    for (int i = 0; s.size() < 64; ++i) s += i % 3 == 2 ? "ab" : "\xE3\x82\xA4";
    return s;
  }();
  for (const std::string& run : {std::string(64, 'x'), kana, mixed}) {
    for (std::size_t n = 0; n <= 64; ++n) out.push_back(run.substr(0, n));
    for (int v = 0; v < 256; ++v)
      for (std::size_t at = 0; at < 40; ++at) {
        std::string b = run.substr(0, 40);
        b[at] = static_cast<char>(v);
        out.push_back(b);
      }
  }
  std::mt19937 rng(20250103);
  // Random valid text with a few odd bytes dropped in, cut at random lengths.
  for (int round = 0; round < 4000; ++round) {
    std::string b;
    const std::size_t len = rng() % 70;
    while (b.size() < len) b += Pieces()[rng() % Pieces().size()];
    const int odd = static_cast<int>(rng() % 4);
    for (int k = 0; k < odd && !b.empty(); ++k) b[rng() % b.size()] = OddBytes()[rng() % OddBytes().size()];
    b.resize(std::min(b.size(), static_cast<std::size_t>(rng() % 72)));
    out.push_back(b);
  }
  // Random bytes drawn from the odd ones only.
  for (int round = 0; round < 2000; ++round) {
    std::string b(rng() % 70, '\0');
    for (char& c : b) c = OddBytes()[rng() % OddBytes().size()];
    out.push_back(b);
  }
  return out;
}

// UTF-16 strings: every unit kind (ASCII, controls, DEL, two-byte, three-byte,
// both halves of surrogate pairs alone and paired) at every place of runs of
// ASCII, of kana and of both, every length 0..64, and random mixes.
inline std::vector<std::u16string> Utf16Samples() {
  static const char16_t kUnits[] = {u'a',    u' ',    u'\t',   0x00,   0x01,   0x1F,   0x7F,   0x80,   0x7FF,
                                    0x800,   0x30D5,  0x65E5,  0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000,
                                    0xFFFD,  0xFFFF,  u'~',    0xE9};
  std::vector<std::u16string> out;
  const std::u16string kana(64, u'\u30D5');
  std::u16string mixed;
  for (int i = 0; mixed.size() < 64; ++i) mixed += i % 3 == 2 ? u"ab" : u"\u30A4";
  for (const std::u16string& run : {std::u16string(64, u'x'), kana, mixed}) {
    for (std::size_t n = 0; n <= 64; ++n) out.push_back(run.substr(0, n));
    for (const char16_t u : kUnits)
      for (std::size_t at = 0; at < 40; ++at) {
        std::u16string s = run.substr(0, 40);
        s[at] = u;
        out.push_back(s);
        if (at + 1 < 40) {  // a pair, and a pair's halves the wrong way round
          s[at] = 0xD83D;
          s[at + 1] = 0xDE00;
          out.push_back(s);
          s[at] = 0xDE00;
          s[at + 1] = 0xD83D;
          out.push_back(s);
        }
      }
  }
  std::mt19937 rng(20250104);
  for (int round = 0; round < 4000; ++round) {
    std::u16string s(rng() % 70, u'\0');
    const int kind = static_cast<int>(rng() % 3);
    for (char16_t& u : s) {
      const unsigned r = rng() % 16;
      if (kind == 0) u = kUnits[rng() % (sizeof kUnits / sizeof kUnits[0])];
      else u = r < 6 ? static_cast<char16_t>(0x20 + rng() % 0x5F) : r < 15 ? static_cast<char16_t>(0x3041 + rng() % 0x5F)
                                                                            : kUnits[rng() % (sizeof kUnits / sizeof kUnits[0])];
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace text_samples
