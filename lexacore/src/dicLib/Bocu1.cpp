/*
 * Converts text between UTF-16 and a byte form that stores a code point above the space as its
 * distance from a running base, prev. The encoders share encodeAll, which joins surrogate pairs,
 * lets encodeOne produce one to four bytes and hands them to a sink. The decoder learns length and
 * range from the lead byte, then adds the trail digits to get the distance back. Both directions
 * move prev through nextPrev and reset it on the same control characters, so a change to either
 * rule must be made for both.
 */
#include "Bocu1.h"

namespace lexa {
namespace {

constexpr int kAsciiPrev = 0x40;
constexpr int kMiddle = 0x90;
constexpr int kTrailCount = 243;
constexpr int kTrailControls = 20;
constexpr int kTrailOffset = 13;  // 0x21 - kTrailControls
constexpr int kLead2 = 43;
constexpr int kLead3 = 3;
constexpr int kReachPos1 = 63;
constexpr int kReachNeg1 = -64;
// Two-byte forms reach from -10513 to 10512 and three-byte forms from -187660 to 187659; distances
// beyond take four bytes. A longer form starts where the shorter one stops, so the encoder has one
// form for a given distance.
constexpr int kReachPos2 = kReachPos1 + kLead2 * kTrailCount;
constexpr int kReachNeg2 = kReachNeg1 - kLead2 * kTrailCount;
constexpr int kReachPos3 = kReachPos2 + kLead3 * kTrailCount * kTrailCount;
constexpr int kReachNeg3 = kReachNeg2 - kLead3 * kTrailCount * kTrailCount;
constexpr int kStartPos2 = kMiddle + kReachPos1 + 1;  // 0xD0
constexpr int kStartPos3 = kStartPos2 + kLead2;       // 0xFB
constexpr int kStartPos4 = kStartPos3 + kLead3;       // 0xFE
constexpr int kStartNeg2 = kMiddle + kReachNeg1;      // 0x50
constexpr int kStartNeg3 = kStartNeg2 - kLead2;       // 0x25
constexpr int kStartNeg4 = kStartNeg3 - kLead3;       // 0x22
constexpr int kReset = 0xFF;

constexpr std::uint8_t kTrailToByte[kTrailControls] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10,
                                                       0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                       0x18, 0x19, 0x1c, 0x1d, 0x1e, 0x1f};

// Trail values 0 to 19 come from the table; from 20 up the byte is t + 13, so 20 gives 0x21 and
// 242 gives 0xFF. A larger value gives a larger byte, which the sort order of the encoded text
// needs.
constexpr std::uint8_t trailByte(int t) {
  return t >= kTrailControls ? static_cast<std::uint8_t>(t + kTrailOffset) : kTrailToByte[t];
}

// Trail value of a byte, -1 when the byte can not be a trail byte.
constexpr int byteToTrail(int b) {
  if (b >= 0x21) return b - kTrailOffset;
  for (int i = 0; i < kTrailControls; ++i)
    if (kTrailToByte[i] == b) return i;
  return -1;
}

// Inverse of trailByte, built at compile time so that the decoder needs one lookup per trail byte
// instead of a scan.
struct TrailTable {
  signed short v[256];
  constexpr TrailTable() : v() {
    for (int b = 0; b < 256; ++b) v[b] = static_cast<signed short>(byteToTrail(b));
  }
};
constexpr TrailTable kTrail;

// Picks the base for the next distance. By default it is the middle of the 128-character block, so
// a neighbour in the block is -64 to 63 away and takes one byte. The ideograph base is 0x7711:
// 0x4E00 lies -10513 from it and 0x9FA5 lies 10388, so both still fit two bytes.
inline int nextPrev(int c) {
  if (c >= 0x3040 && c <= 0x309F) return 0x3070;
  if (c >= 0x4E00 && c <= 0x9FA5) return 0x4E00 - kReachNeg2;
  if (c >= 0xAC00 && c <= 0xD7A3) return (0xD7A3 + 0xAC00) / 2;
  return (c & ~0x7F) + kAsciiPrev;
}

// Writes one code point; returns the bytes written (1..4) into buf.
inline int encodeOne(int c, int& prev, std::uint8_t* buf) {
  if (c <= 0x20) {
    // A space leaves prev alone, so words in one script stay short across spaces; a control
    // character resets it.
    if (c != 0x20) prev = kAsciiPrev;
    buf[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  // Example: U+00E9 at the start of a text is 0xE9 - 0x40 = 169 away; less 64 that leaves 105,
  // written as 0xD0 0x76.
  int diff = c - prev;
  prev = nextPrev(c);
  if (diff >= kReachNeg1 && diff <= kReachPos1) {
    buf[0] = static_cast<std::uint8_t>(kMiddle + diff);
    return 1;
  }
  int lead, count;
  if (diff >= kReachNeg1) {
    if (diff <= kReachPos2) {
      diff -= kReachPos1 + 1; lead = kStartPos2; count = 1;
    } else if (diff <= kReachPos3) {
      diff -= kReachPos2 + 1; lead = kStartPos3; count = 2;
    } else {
      diff -= kReachPos3 + 1; lead = kStartPos4; count = 3;
    }
  } else {
    if (diff >= kReachNeg2) {
      diff -= kReachNeg1; lead = kStartNeg2; count = 1;
    } else if (diff >= kReachNeg3) {
      diff -= kReachNeg2; lead = kStartNeg3; count = 2;
    } else {
      diff -= kReachNeg3; lead = kStartNeg4; count = 3;
    }
  }
  // Trail bytes are the base-243 digits of diff, least significant last.
  for (int i = count; i > 0; --i) {
    int m = diff % kTrailCount;
    diff /= kTrailCount;
    // C++ division rounds toward zero, but a digit must be 0 to 242, so a negative remainder
    // borrows from the next digit. Distance -65 leaves -1, which becomes digit 242 and a lead one
    // lower: 0x4F 0xFF.
    if (m < 0) { --diff; m += kTrailCount; }
    buf[i] = trailByte(m);
  }
  buf[0] = static_cast<std::uint8_t>(lead + diff);
  return count + 1;
}

// The sink gets the bytes of one code point at a time, and returning false ends the run.
template <class Sink>
inline void encodeAll(std::u16string_view text, Sink&& sink) {
  int prev = kAsciiPrev;
  std::uint8_t buf[4];
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    int c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    const int k = encodeOne(c, prev, buf);
    if (!sink(buf, k)) return;
  }
}

inline void appendCodePoint(int c, std::u16string& out) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

void Bocu1Encode(std::u16string_view text, std::string& out) {
  out.reserve(out.size() + text.size() * 2);
  encodeAll(text, [&](const std::uint8_t* b, int k) {
    out.append(reinterpret_cast<const char*>(b), static_cast<std::size_t>(k));
    return true;
  });
}

std::string Bocu1Encode(std::u16string_view text) {
  std::string s;
  Bocu1Encode(text, s);
  return s;
}

std::size_t Bocu1EncodeTo(std::u16string_view text, std::uint8_t* out, std::size_t cap) {
  std::size_t len = 0;
  bool ok = true;
  encodeAll(text, [&](const std::uint8_t* b, int k) {
    // Tested before copying, so nothing is written past cap; after a failure out holds the code
    // points that did fit.
    if (len + static_cast<std::size_t>(k) > cap) { ok = false; return false; }
    for (int j = 0; j < k; ++j) out[len++] = b[j];
    return true;
  });
  return ok ? len : SIZE_MAX;
}

bool Bocu1Decode(std::string_view bytes, std::u16string& out) {
  bool clean = true;
  int prev = kAsciiPrev;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  out.reserve(out.size() + n);
  std::size_t i = 0;
  while (i < n) {
    const int b = p[i++];
    if (b <= 0x20) {
      if (b != 0x20) prev = kAsciiPrev;
      out.push_back(static_cast<char16_t>(b));
      continue;
    }
    if (b == kReset) { prev = kAsciiPrev; continue; }
    int diff, count;
    if (b >= kStartNeg2 && b < kStartPos2) {
      diff = b - kMiddle;
      count = 0;
    } else if (b >= kStartNeg2) {
      if (b < kStartPos3) {
        diff = (b - kStartPos2) * kTrailCount + kReachPos1 + 1; count = 1;
      } else if (b < kStartPos4) {
        diff = (b - kStartPos3) * kTrailCount * kTrailCount + kReachPos2 + 1; count = 2;
      } else {
        diff = kReachPos3 + 1; count = 3;
      }
    } else {
      if (b >= kStartNeg3) {
        diff = (b - kStartNeg2) * kTrailCount + kReachNeg1; count = 1;
      } else if (b > 0x21) {
        diff = (b - kStartNeg3) * kTrailCount * kTrailCount + kReachNeg2; count = 2;
      } else {
        // Lead 0x21 stands for a high digit of -1, hence the 243 cubed taken off before the three
        // trail digits are added.
        diff = -kTrailCount * kTrailCount * kTrailCount + kReachNeg3; count = 3;
      }
    }
    bool bad = false;
    if (count > 0) {
      // A sequence cut off by the end of input gives one U+FFFD, and the bytes left over are
      // dropped with it.
      if (i + static_cast<std::size_t>(count) > n) {
        bad = true;
        i = n;
      } else {
        int t = 0;
        for (int k = 0; k < count; ++k) {
          const int v = kTrail.v[p[i + k]];
          if (v < 0) { bad = true; break; }
          t = t * kTrailCount + v;
        }
        if (!bad) {
          // The lead of a 3- or 4-byte form carries the high digits; the
          // base already accounts for them, only the trail value is added.
          diff += t;
          i += static_cast<std::size_t>(count);
        } else {
          ++i;  // resynchronise after the lead byte
        }
      }
    }
    if (bad) {
      clean = false;
      out.push_back(0xFFFD);
      continue;
    }
    const int c = prev + diff;
    // Well-formed bytes can still lead outside Unicode. prev then keeps its value, as it does
    // after a bad sequence.
    if (c < 0 || c > 0x10FFFF) {
      clean = false;
      out.push_back(0xFFFD);
      continue;
    }
    prev = nextPrev(c);
    appendCodePoint(c, out);
  }
  return clean;
}

std::u16string Bocu1Decode(std::string_view bytes) {
  std::u16string s;
  Bocu1Decode(bytes, s);
  return s;
}

}  // namespace lexa
