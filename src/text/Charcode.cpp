#include "text/Charcode.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "commonLib/cpufeatures.h"
#include "commonLib/vec128.h"
#include "text/Nkfdll.h"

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

// ---------------------------------------------------------------------------

std::int64_t TCharCodeStreamFD::Read(void* buffer, std::int64_t count) {
  if (count < 0) return -1;
  auto* p = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t k = ::read(m_fd, p + done, static_cast<std::size_t>(count - done));
    if (k < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (k == 0) break;
    done += k;
  }
  return done;
}

std::int64_t TCharCodeStreamFD::Write(const void* buffer, std::int64_t count) {
  if (count < 0) return -1;
  const auto* p = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t k = ::write(m_fd, p + done, static_cast<std::size_t>(count - done));
    if (k < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += k;
  }
  return done;
}

std::int64_t TCharCodeStreamFD::Seek(std::int64_t offset, int origin) {
  const off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), origin);
  return pos < 0 ? 0 : static_cast<std::int64_t>(pos);
}

std::int64_t TCharCodeStreamFD::Tell() {
  const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

// ---------------------------------------------------------------------------

namespace {
bool HasBinaryByte(const std::uint8_t* b, std::size_t from, std::size_t to) noexcept;

// Steps j over the sixteen bytes there when they are all 7-bit and sixteen
// are left before n: no walk of a code scores or checks plain ASCII.
inline bool SkipAscii16(const std::uint8_t* b, std::size_t& j, std::size_t n) noexcept {
  if (j + 16 > n || vec::AnyHigh(vec::Load(b + j))) return false;
  j += 16;
  return true;
}

// The bytes after the escape at b[j] that make a JIS designation (2 or 3),
// or 0 when it starts none.
std::size_t DesignationAfter(const std::uint8_t* b, std::size_t j, std::size_t n) noexcept {
  auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? b[i] : 0; };
  const std::uint8_t b1 = at(j + 1), b2 = at(j + 2), b3 = at(j + 3);
  if (b1 == '$' && (b2 == '@' || b2 == 'B')) return 2;
  if (b1 == '$' && b2 == '(' && (b3 == 'D' || b3 == 'O' || b3 == 'P' || b3 == 'Q')) return 3;
  if (b1 == '&' && b2 == '@') return 2;
  if (b1 == '(' && (b2 == 'B' || b2 == 'J' || b2 == 'I')) return 2;
  return 0;
}
}  // namespace

TCharCodeId DetectCharCodeExact(const std::uint8_t* b, std::size_t n, bool moreFollows) noexcept {
  if (!b || n == 0) return ccBinary;

  // UTF-16 without a mark: only printable ASCII and controls 6 to 31.
  if (n % 2 == 0 && b[0] == 0) {
    for (std::size_t k = 0; k < n; k += 2)
      if (b[k] != 0 || b[k + 1] < 6 || b[k + 1] > 126) return ccBinary;
    return ccUTF16BE;
  }
  if (n % 2 == 0 && b[1] == 0) {
    for (std::size_t k = 0; k < n; k += 2)
      if (b[k] < 6 || b[k] > 126 || b[k + 1] != 0) return ccBinary;
    return ccUTF16LE;
  }

  // Seven-bit text, counting the JIS designations in it.
  auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? b[i] : 0; };
  std::size_t j = 0;
  int escapes = 0;
  for (; j < n && b[j] >= 3 && b[j] <= 126; ++j) {
    if (b[j] != 27) continue;
    if (const std::size_t more = DesignationAfter(b, j, n)) {
      ++escapes;
      j += more;
    }
  }
  if (j >= n) return escapes ? ccJIS : ccASCII;
  const std::size_t s = j;

  // Scoring passes. The run flag goes on from one pass into the next.
  bool run = false;
  long u = 0, sj = 0, e = 0;

  // UTF-8; the last four bytes are left alone (a sequence may be cut there).
  for (j = s; n > 4 && j < n - 4;) {
    if (u == -1) {  // from here on only a binary byte can change the answer
      if (HasBinaryByte(b, j, n - 4)) return ccBinary;
      break;
    }
    const std::uint8_t c = b[j++];
    if (c <= 2 || c == 127 || c == 255) return ccBinary;
    if (c < 128) continue;
    auto trail = [&](std::size_t i) { return b[i] >= 0x80 && b[i] <= 0xBF; };
    if (c < 0xC2 || c > 0xF4) {
      u = -1;
    } else if (c <= 0xDF) {
      if (trail(j)) {
        if (!run) u += 2;
        else u += 1, run = false;
        j += 1;
      } else {
        u = -1;
      }
    } else if (c <= 0xEF) {
      if (trail(j) && trail(j + 1)) {
        if (run) u += 4;
        else u += 3, run = true;
        j += 2;
      } else {
        u = -1;
      }
    } else {
      if (trail(j) && trail(j + 1) && trail(j + 2)) {
        if (run) u += 6;
        else u += 4, run = true;
        j += 3;
      } else {
        u = -1;
      }
    }
  }

  // Shift_JIS.
  for (j = s; j < n && sj >= 0;) {
    if (SkipAscii16(b, j, n)) continue;  // plain ASCII changes no score and no run
    const std::uint8_t c = b[j++];
    if (c < 0x80) continue;
    if (c == 0x80 || c == 0xA0 || c >= 0xFD) {
      sj = -1;
    } else if (c >= 0xA1 && c <= 0xDF) {
      if (!run) sj += 1;
      else run = false;
    } else {
      if (j >= n && moreFollows) break;  // the trail byte lies past the sample
      const std::uint8_t t = at(j);
      if (t >= 0x40 && t <= 0xFC && t != 0x7F) {
        if (run) sj += 2;
        else sj += 1, run = true;
        ++j;
      } else {
        sj = -1;
      }
    }
  }

  // EUC-JP.
  for (j = s; j < n && e >= 0;) {
    if (SkipAscii16(b, j, n)) continue;  // plain ASCII changes no score and no run
    const std::uint8_t c = b[j++];
    if (c < 0x80) continue;
    if (j >= n && moreFollows && (c == 0x8E || c == 0x8F || c >= 0xA1)) break;  // cut by the sample
    const std::uint8_t t = at(j);
    if (c == 0x8E) {
      if (t >= 0xA1 && t <= 0xDF) {
        if (!run) e += 2;
        else e += 1, run = false;
        ++j;
      } else {
        e = -1;
      }
    } else if (c == 0x8F) {
      if (t >= 0xA1 && (j + 1 >= n || b[j + 1] >= 0xA1)) {
        if (run) e += 3;
        else e += 1, run = true;
        j += 2;
      } else {
        e = -1;
      }
    } else if (c >= 0xA1 && t >= 0xA1) {
      if (run) e += 2;
      else e += 1, run = true;
      ++j;
    } else {
      e = -1;
    }
  }

  if (e > sj && e > u) return ccEUCJP;
  if (u > sj) return ccUTF8;
  if (sj >= 0) return ccShiftJIS;
  return ccBinary;
}

namespace {

// The plain rule as facts about byte pairs (previous, current), one bit per
// kind of fault, looked up by nibble: a pair is wrong when the entries for
// the previous byte's high and low nibble and the current byte's high nibble
// share a bit. Two trails in a row are right only as the end of a three-byte
// character, which the byte two back tells; the two note bits mark bytes
// 0-2 and 127 in the previous place without making the pair wrong.
namespace plainpair {
constexpr std::uint8_t kTooShort = 0x01;   // a lead, then no trail
constexpr std::uint8_t kTooLong = 0x02;    // 7-bit, then a trail
constexpr std::uint8_t kOverlong3 = 0x04;  // E0, then 80-9F
constexpr std::uint8_t kOverlong2 = 0x08;  // C0 or C1, then anything
constexpr std::uint8_t kFourByte = 0x10;   // F0-FF, then anything
constexpr std::uint8_t kLowByte = 0x20;    // note: 0-2
constexpr std::uint8_t kDelByte = 0x40;    // note: 127
constexpr std::uint8_t kTwoTrails = 0x80;  // a trail, then a trail
constexpr std::uint8_t kFaults = 0x9F;
constexpr std::uint8_t kNotes = kLowByte | kDelByte;
constexpr std::uint8_t kAnyLow = kTooShort | kTooLong | kTwoTrails | kFourByte;
constexpr std::uint8_t kAnyCur = kOverlong2 | kFourByte | kNotes;
// Indexed by the previous byte's high nibble.
constexpr std::uint8_t kPrevHigh[16] = {
    kTooLong | kLowByte, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong | kDelByte,
    kTwoTrails, kTwoTrails, kTwoTrails, kTwoTrails, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3,
    kTooShort | kFourByte};
// Indexed by the previous byte's low nibble.
constexpr std::uint8_t kPrevLow[16] = {
    kAnyLow | kOverlong3 | kOverlong2 | kLowByte, kAnyLow | kOverlong2 | kLowByte, kAnyLow | kLowByte,
    kAnyLow, kAnyLow, kAnyLow, kAnyLow, kAnyLow, kAnyLow, kAnyLow, kAnyLow, kAnyLow, kAnyLow, kAnyLow, kAnyLow,
    kAnyLow | kDelByte};
// Indexed by the current byte's high nibble.
constexpr std::uint8_t kCurHigh[16] = {
    kAnyCur | kTooShort, kAnyCur | kTooShort, kAnyCur | kTooShort, kAnyCur | kTooShort,
    kAnyCur | kTooShort, kAnyCur | kTooShort, kAnyCur | kTooShort, kAnyCur | kTooShort,
    kAnyCur | kTooLong | kTwoTrails | kOverlong3, kAnyCur | kTooLong | kTwoTrails | kOverlong3,
    kAnyCur | kTooLong | kTwoTrails, kAnyCur | kTooLong | kTwoTrails,
    kAnyCur | kTooShort, kAnyCur | kTooShort, kAnyCur | kTooShort, kAnyCur | kTooShort};
}  // namespace plainpair

#if SIFTER_HAVE_AVX2
// The 32-byte forms of the scans below: detection looks at every byte of the
// sample before the search does, so it must run near memory speed.
__attribute__((target("avx2"))) std::size_t SkipPlain7BitAvx2(const std::uint8_t* b, std::size_t j,
                                                              std::size_t n) noexcept {
  const __m256i two = _mm256_set1_epi8(2), del = _mm256_set1_epi8(127), esc = _mm256_set1_epi8(27);
  for (; j + 32 <= n; j += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
    const __m256i low = _mm256_cmpeq_epi8(_mm256_subs_epu8(x, two), _mm256_setzero_si256());
    const __m256i high = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_setzero_si256(), x), _mm256_cmpeq_epi8(x, del));
    const auto m = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(low, high), _mm256_cmpeq_epi8(x, esc))));
    if (m) return j + static_cast<std::size_t>(__builtin_ctz(m));
  }
  return j;
}

__attribute__((target("avx2"))) std::size_t FirstBinaryByteAvx2(const std::uint8_t* b, std::size_t j,
                                                                std::size_t to) noexcept {
  const __m256i two = _mm256_set1_epi8(2), del = _mm256_set1_epi8(127), ff = _mm256_set1_epi8(-1);
  for (; j + 32 <= to; j += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
    const __m256i bad = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(x, two), _mm256_setzero_si256()),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(x, del), _mm256_cmpeq_epi8(x, ff)));
    if (_mm256_movemask_epi8(bad)) return j;
  }
  return j;
}

// Advances j over 32-byte blocks in which every byte is a trail byte exactly
// where the lead bytes before it want one, and no byte is an impossible lead
// (above F4). With kBinary it also stops at bytes 0-2 and 127. Needs j >= 3.
// Stops at the first block that breaks the rule (the caller walks it byte by
// byte) or where fewer than 32 bytes are left before end.
// The fault lanes of the 32 bytes at b + j (nonzero bytes): a trail byte
// where the leads before it want none or the other way round, a byte that
// can never stand in UTF-8 (C0, C1, F5-FF), and with kBinary 0-2 and 127.
template <bool kBinary>
__attribute__((target("avx2"))) inline __m256i Utf8Faults(const std::uint8_t* b, std::size_t j) noexcept {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
  const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j - 1));
  const __m256i p2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j - 2));
  const __m256i p3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j - 3));
  // 80-BF are the bytes below C0 as signed numbers.
  const __m256i isTrail = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0xC0)), x);
  // Nonzero where a lead one, two or three back wants a trail here.
  const __m256i wants = _mm256_or_si256(
      _mm256_or_si256(_mm256_subs_epu8(p1, _mm256_set1_epi8(static_cast<char>(0xBF))),
                      _mm256_subs_epu8(p2, _mm256_set1_epi8(static_cast<char>(0xDF)))),
      _mm256_subs_epu8(p3, _mm256_set1_epi8(static_cast<char>(0xEF))));
  const __m256i mismatch = _mm256_cmpeq_epi8(isTrail, _mm256_cmpeq_epi8(wants, _mm256_setzero_si256()));
  // The bytes that are wrong alone, by their two nibbles: bit 1 for C0-C1,
  // 2 for F5-FF, 4 for 0-2 and 8 for 127.
  constexpr char kC = 1, kF = 2, kLow = kBinary ? 4 : 0, kDel = kBinary ? 8 : 0;
  const __m256i byHigh = _mm256_setr_epi8(kLow, 0, 0, 0, 0, 0, 0, kDel, 0, 0, 0, 0, kC, 0, 0, kF,  //
                                          kLow, 0, 0, 0, 0, 0, 0, kDel, 0, 0, 0, 0, kC, 0, 0, kF);
  const __m256i byLow = _mm256_setr_epi8(kC | kLow, kC | kLow, kLow, 0, 0, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF,
                                         kF | kDel,  //
                                         kC | kLow, kC | kLow, kLow, 0, 0, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF,
                                         kF | kDel);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i alone =
      _mm256_and_si256(_mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)),
                       _mm256_shuffle_epi8(byLow, _mm256_and_si256(x, nibble)));
  return _mm256_or_si256(mismatch, alone);
}

// Advances j over 32-byte blocks in which every byte is a trail byte exactly
// where the lead bytes before it want one, and no byte is an impossible lead
// (C0, C1, above F4). With kBinary it also stops at bytes 0-2 and 127. Needs
// j >= 3. Stops at a block that breaks the rule or the one before it (the
// caller walks on byte by byte) or where fewer than 32 bytes are left
// before end.
template <bool kBinary = false>
__attribute__((target("avx2"))) std::size_t Utf8BlocksAvx2(const std::uint8_t* b, std::size_t j,
                                                           std::size_t end) noexcept {
  for (; j + 64 <= end; j += 64) {
    const __m256i f = _mm256_or_si256(Utf8Faults<kBinary>(b, j), Utf8Faults<kBinary>(b, j + 32));
    if (!_mm256_testz_si256(f, f)) return j;
  }
  for (; j + 32 <= end; j += 32) {
    const __m256i f = Utf8Faults<kBinary>(b, j);
    if (!_mm256_testz_si256(f, f)) return j;
  }
  return j;
}


__attribute__((target("avx2"))) inline __m256i Table32(const std::uint8_t (&t)[16]) noexcept {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

struct TPlainTables {
  __m256i prevHigh, prevLow, curHigh, nibble, third, top;
};

// The fault bits of the 32 pairs that end at b[at..at+32), with the note
// bits of their previous bytes ORed into seen when kNote.
template <bool kNote>
__attribute__((target("avx2"))) inline __m256i PlainPairs(const std::uint8_t* b, std::size_t at,
                                                          const TPlainTables& t, __m256i& seen) noexcept {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at));
  const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at - 1));
  const __m256i p2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at - 2));
  const __m256i hi1 = _mm256_and_si256(_mm256_srli_epi16(p1, 4), t.nibble);
  const __m256i hi0 = _mm256_and_si256(_mm256_srli_epi16(x, 4), t.nibble);
  __m256i f = _mm256_and_si256(_mm256_shuffle_epi8(t.prevHigh, hi1),
                               _mm256_shuffle_epi8(t.prevLow, _mm256_and_si256(p1, t.nibble)));
  f = _mm256_and_si256(f, _mm256_shuffle_epi8(t.curHigh, hi0));
  if constexpr (kNote) seen = _mm256_or_si256(seen, f);
  // The third byte of a three-byte character: a lead E0-FF two back.
  return _mm256_xor_si256(f, _mm256_and_si256(_mm256_subs_epu8(p2, t.third), t.top));
}

// Advances j over 32-byte blocks of plain UTF-8 (see IsPlainUtf8), by the
// pair tables above; with kNote, sets binary when a byte it looked at as a
// previous byte is 0-2 or 127, also in the block it stops at. Needs
// j >= 2. Stops at the first block that breaks the rule (the caller walks it
// byte by byte) or where fewer than 32 bytes are left before end.
template <bool kNote>
__attribute__((target("avx2"))) std::size_t PlainBlocksAvx2(const std::uint8_t* b, std::size_t j, std::size_t end,
                                                            bool& binary) noexcept {
  const TPlainTables t{Table32(plainpair::kPrevHigh), Table32(plainpair::kPrevLow), Table32(plainpair::kCurHigh),
                       _mm256_set1_epi8(0x0F), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)),
                       _mm256_set1_epi8(static_cast<char>(0x80))};
  const __m256i faults = _mm256_set1_epi8(static_cast<char>(plainpair::kFaults));
  __m256i seen = _mm256_setzero_si256();
  for (; j + 64 <= end; j += 64) {
    const __m256i f = _mm256_or_si256(PlainPairs<kNote>(b, j, t, seen), PlainPairs<kNote>(b, j + 32, t, seen));
    if (!_mm256_testz_si256(f, faults)) break;
  }
  for (; j + 32 <= end; j += 32) {
    if (!_mm256_testz_si256(PlainPairs<kNote>(b, j, t, seen), faults)) break;
  }
  if constexpr (kNote)
    if (!_mm256_testz_si256(seen, _mm256_set1_epi8(static_cast<char>(plainpair::kNotes)))) binary = true;
  return j;
}
#endif

// PlainBlocksAvx2 in 16-byte blocks, for processors whose vectors look up a
// table in one instruction.
template <bool kNote>
std::size_t PlainBlocks16(const std::uint8_t* b, std::size_t j, std::size_t end, bool& binary) noexcept {
  const vec::V prevHigh = vec::Load(plainpair::kPrevHigh), prevLow = vec::Load(plainpair::kPrevLow);
  const vec::V curHigh = vec::Load(plainpair::kCurHigh), nibble = vec::Splat8(0x0F);
  const vec::V faults = vec::Splat8(plainpair::kFaults), e0 = vec::Splat8(0xE0), top = vec::Splat8(0x80);
  const vec::V one = vec::Splat8(1);
  vec::V seen = vec::Zero();
  for (; j + 16 <= end; j += 16) {
    const vec::V x = vec::Load(b + j), p1 = vec::Load(b + j - 1), p2 = vec::Load(b + j - 2);
    vec::V f = vec::And(vec::Lookup16(prevHigh, vec::High4(p1)), vec::Lookup16(prevLow, vec::And(p1, nibble)));
    f = vec::And(f, vec::Lookup16(curHigh, vec::High4(x)));
    if constexpr (kNote) seen = vec::Or(seen, f);
    const vec::V wrong = vec::And(vec::Xor(f, vec::And(vec::AtLeast8(p2, e0), top)), faults);
    if (vec::Lanes8(vec::AtLeast8(wrong, one))) break;
  }
  if constexpr (kNote)
    if (vec::Lanes8(vec::AtLeast8(vec::And(seen, vec::Splat8(plainpair::kNotes)), one))) binary = true;
  return j;
}

// Where the byte-by-byte walk of the plain check goes on from j (>= 2, the
// start of a character) in bytes[0..n) after the widest block scan there
// is: the start of the character that holds the last byte the blocks
// passed (a lead there still wants its trails checked). The blocks stop
// three bytes before n.
template <bool kNote>
std::size_t PlainBlocks(const std::uint8_t* b, std::size_t j, std::size_t n, bool& binary) noexcept {
  if (n < 3) return j;
  std::size_t k = j;
#if SIFTER_HAVE_AVX2
  if (HasAvx2()) {
    if (j + 32 <= n - 3) k = PlainBlocksAvx2<kNote>(b, j, n - 3, binary);
  } else
#endif
  if (vec::kFastLookup && j + 16 <= n - 3) {
    k = PlainBlocks16<kNote>(b, j, n - 3, binary);
  }
  if (k == j) return j;
  --k;
  while (k > 0 && (b[k] & 0xC0) == 0x80) --k;
  return k;
}

// Position of the first byte at or after j that ends a run of 7-bit text
// without escapes (outside 3..126, or ESC), or n.
std::size_t SkipPlain7Bit(const std::uint8_t* b, std::size_t j, std::size_t n) noexcept {
#if SIFTER_HAVE_AVX2
  if (HasAvx2()) j = SkipPlain7BitAvx2(b, j, n);
#endif
  const vec::V two = vec::Splat8(2), del = vec::Splat8(127), esc = vec::Splat8(27);
  for (; j + 16 <= n; j += 16) {
    const vec::V x = vec::Load(b + j);
    const vec::V high = vec::Or(vec::High8(x), vec::Eq8(x, del));
    const auto m = vec::Lanes8(vec::Or(vec::Or(vec::AtMost8(x, two), high), vec::Eq8(x, esc)));
    if (m) return j + static_cast<std::size_t>(m.First());
  }
  while (j < n && b[j] >= 3 && b[j] <= 126 && b[j] != 27) ++j;
  return j;
}

// Whether every byte of b[from..to) is 3-126, as 7-bit text without NULs is.
bool AllSevenBit(const std::uint8_t* b, std::size_t from, std::size_t to) noexcept {
  const vec::V two = vec::Splat8(2), high = vec::Splat8(127);
  std::size_t j = from;
  for (; j + 16 <= to; j += 16) {
    const vec::V x = vec::Load(b + j);
    if (vec::Lanes8(vec::Or(vec::AtMost8(x, two), vec::AtLeast8(x, high)))) return false;
  }
  for (; j < to; ++j)
    if (b[j] <= 2 || b[j] >= 127) return false;
  return true;
}

// Whether b[from..to) holds a byte the UTF-8 pass calls binary (0-2, 127, 255).
bool HasBinaryByte(const std::uint8_t* b, std::size_t from, std::size_t to) noexcept {
  const vec::V two = vec::Splat8(2), del = vec::Splat8(127), ff = vec::Splat8(255);
  std::size_t j = from;
#if SIFTER_HAVE_AVX2
  if (HasAvx2()) j = FirstBinaryByteAvx2(b, j, to);
#endif
  for (; j + 16 <= to; j += 16) {
    const vec::V x = vec::Load(b + j);
    const vec::V bad = vec::Or(vec::AtMost8(x, two), vec::Or(vec::Eq8(x, del), vec::Eq8(x, ff)));
    if (vec::Lanes8(bad)) return true;
  }
  for (; j < to; ++j)
    if (b[j] <= 2 || b[j] == 127 || b[j] == 255) return true;
  return false;
}

#if SIFTER_HAVE_AVX2
// Bytes of x in [lo, hi] (unsigned), as a mask.
__attribute__((target("avx2"))) inline __m256i InRange(__m256i x, std::uint8_t lo, std::uint8_t hi) noexcept {
  const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(lo)));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(static_cast<char>(hi - lo))), d);
}

struct TSjisMasks {
  std::uint64_t lead;      // 0x81-0x9F, 0xE0-0xFC: a character start here takes a trail byte
  std::uint64_t badStart;  // 0x80, 0xA0, 0xFD-0xFF: no character starts here
  std::uint64_t badTrail;  // 0x00-0x3F, 0x7F, 0xFD-0xFF: no trail byte
};

__attribute__((target("avx2"))) TSjisMasks SjisMasks64(const std::uint8_t* p) noexcept {
  TSjisMasks m{};
  for (int half = 0; half < 2; ++half) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
    const __m256i high = InRange(x, 0xFD, 0xFF);
    const __m256i lead = _mm256_or_si256(InRange(x, 0x81, 0x9F), InRange(x, 0xE0, 0xFC));
    const __m256i badStart = _mm256_or_si256(
        high, _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0x80))),
                              _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xA0)))));
    const __m256i badTrail =
        _mm256_or_si256(high, _mm256_or_si256(InRange(x, 0x00, 0x3F), _mm256_cmpeq_epi8(x, _mm256_set1_epi8(0x7F))));
    const int shift = 32 * half;
    m.lead |= std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(lead))) << shift;
    m.badStart |= std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(badStart))) << shift;
    m.badTrail |= std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(badTrail))) << shift;
  }
  return m;
}

// The Shift_JIS pass over whole 64-byte blocks from j, without walking byte
// by byte: in a run of lead-range bytes that begins at a character start the
// leads stand at even offsets, and every byte of the run is a good trail for
// the lead before it; the byte after a run of odd length is a trail, any
// other byte outside the runs starts a character. trail says whether b[j] is
// the trail of a lead before it, on the way in and out. Returns false when
// the code is ruled out; j stops where fewer than 64 bytes are left.
bool ShiftJisBlocks(const std::uint8_t* b, std::size_t& j, std::size_t n, bool& trail) noexcept {
  constexpr std::uint64_t even = 0x5555555555555555ull;
  for (; j + 64 <= n; j += 64) {
    const TSjisMasks m = SjisMasks64(b + j);
    const std::uint64_t in = trail ? 1 : 0;
    const std::uint64_t runs = m.lead & ~in;  // every run now begins at a character start
    const std::uint64_t starts = runs & ~(runs << 1);
    // Adding a run's start bit carries through the run to the byte after it.
    const std::uint64_t endsEven = (runs + (starts & even)) & ~runs;
    const std::uint64_t endsOdd = (runs + (starts & ~even)) & ~runs;
    const std::uint64_t trails = (endsEven & ~even) | (endsOdd & even);  // after an odd run
    if ((trails | (in & ~m.lead)) & m.badTrail) return false;
    if (~m.lead & ~trails & ~in & m.badStart) return false;
    // A run up to the block's end with odd length ends on a lead.
    const int tail = runs >> 63 ? std::countl_one(runs) : 0;
    trail = tail & 1;
  }
  return true;
}

// The EUC-JP pass's blocks: in a 64-byte block without a byte 0x80-0xA0 (no
// single-shift, no impossible lead), the bytes 0xA1-0xFF come in runs whose
// characters start at the run's start, so a run of odd length leaves a lead
// without its trail unless the block's end cuts it. Returns 1 when the code
// is ruled out, 0 at the first block that holds other bytes (the caller
// walks it) or where fewer than 64 bytes are left; trail as in
// ShiftJisBlocks.
__attribute__((target("avx2"))) int EucJpBlocks(const std::uint8_t* b, std::size_t& j, std::size_t n,
                                                bool& trail) noexcept {
  constexpr std::uint64_t even = 0x5555555555555555ull;
  for (; j + 64 <= n; j += 64) {
    std::uint64_t odd = 0, hi = 0;
    for (int half = 0; half < 2; ++half) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j + 32 * static_cast<std::size_t>(half)));
      const int shift = 32 * half;
      odd |= std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(InRange(x, 0x80, 0xA0)))) << shift;
      hi |= std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(InRange(x, 0xA1, 0xFF)))) << shift;
    }
    if (odd) return 0;
    const std::uint64_t in = trail ? 1 : 0;
    if (in & ~hi) return 1;  // the lead before the block wanted a trail here
    const std::uint64_t runs = hi & ~in;
    const std::uint64_t starts = runs & ~(runs << 1);
    const std::uint64_t endsEven = (runs + (starts & even)) & ~runs;
    const std::uint64_t endsOdd = (runs + (starts & ~even)) & ~runs;
    if ((endsEven & ~even) | (endsOdd & even)) return 1;  // a 7-bit byte after a lead
    const int tail = runs >> 63 ? std::countl_one(runs) : 0;
    trail = tail & 1;
  }
  return 0;
}
#endif

// The Shift_JIS pass from the character start j while j < stop, of the n
// bytes held (stop <= n); true when it rules the code out. Only the run
// flag's scoring is left out: it never decides that. j ends on a character
// start (or at n, past a lead that the sample's end cuts).
bool ShiftJisAdvance(const std::uint8_t* b, std::size_t& j, std::size_t stop, std::size_t n,
                     bool moreFollows) noexcept {
#if SIFTER_HAVE_AVX2
  if (HasAvx2()) {
    bool trail = false;
    if (!ShiftJisBlocks(b, j, stop, trail)) return true;
    if (trail) {  // the last block ended on a lead
      if (j >= n) return !moreFollows;
      const std::uint8_t t = b[j++];
      if (!(t >= 0x40 && t <= 0xFC && t != 0x7F)) return true;
    }
  }
#endif
  for (; j < stop;) {
    if (SkipAscii16(b, j, n)) continue;  // plain ASCII changes nothing
    const std::uint8_t c = b[j++];
    if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;
    if (c == 0x80 || c == 0xA0 || c >= 0xFD) return true;
    if (j >= n && moreFollows) return false;
    const std::uint8_t t = j < n ? b[j] : 0;
    if (!(t >= 0x40 && t <= 0xFC && t != 0x7F)) return true;
    ++j;
  }
  return false;
}

// Whether the Shift_JIS pass over b[s..n) ends with the code ruled out.
bool ShiftJisRuledOut(const std::uint8_t* b, std::size_t s, std::size_t n, bool moreFollows) noexcept {
  return ShiftJisAdvance(b, s, n, n, moreFollows);
}

// The EUC-JP walk from the character start j while j < stop: 1 ruled out,
// 0 not ruled out (a character cut by the sample's end), -1 go on from j.
int EucJpWalk(const std::uint8_t* b, std::size_t& j, std::size_t stop, std::size_t n, bool moreFollows) noexcept {
  while (j < stop) {
    if (SkipAscii16(b, j, n)) continue;  // plain ASCII changes nothing
    const std::uint8_t c = b[j++];
    if (c < 0x80) continue;
    if (j >= n && moreFollows && (c == 0x8E || c == 0x8F || c >= 0xA1)) return 0;
    const std::uint8_t t = j < n ? b[j] : 0;
    if (c == 0x8E) {
      if (!(t >= 0xA1 && t <= 0xDF)) return 1;
      ++j;
    } else if (c == 0x8F) {
      if (!(t >= 0xA1 && (j + 1 >= n || b[j + 1] >= 0xA1))) return 1;
      j += 2;
    } else if (c >= 0xA1 && t >= 0xA1) {
      ++j;
    } else {
      return 1;
    }
  }
  return -1;
}

// The EUC-JP pass from the character start j while j < stop, of the n
// bytes held (stop <= n); true when it rules the code out. j as in
// ShiftJisAdvance.
bool EucJpAdvance(const std::uint8_t* b, std::size_t& j, std::size_t stop, std::size_t n,
                  bool moreFollows) noexcept {
#if SIFTER_HAVE_AVX2
  // EUC-JP text goes by in blocks; a block with a single-shift or an odd
  // byte is walked, and the blocks go on after it.
  if (HasAvx2()) {
    bool trail = false;
    while (j + 64 <= stop) {
      if (EucJpBlocks(b, j, stop, trail)) return true;
      if (j + 64 > stop) break;
      if (trail) {  // the lead before this block takes its first byte
        if (b[j] < 0xA1) return true;
        ++j;
        trail = false;
      }
      const int walked = EucJpWalk(b, j, std::min(stop, j + 64), n, moreFollows);
      if (walked >= 0) return walked == 1;
    }
    if (trail) {  // the last block ended on a lead
      if (j >= n) return !moreFollows;
      if (b[j] < 0xA1) return true;
      ++j;
    }
  }
#endif
  const int walked = EucJpWalk(b, j, stop, n, moreFollows);
  return walked == 1;
}

bool EucJpRuledOut(const std::uint8_t* b, std::size_t s, std::size_t n, bool moreFollows) noexcept {
  return EucJpAdvance(b, s, n, n, moreFollows);
}

// Whether the UTF-8 pass keeps its score (never sets it to -1): every lead
// byte it visits before the last four bytes is followed by its trail bytes.
// 16 bytes at a time, a trail byte must stand exactly where the lead bytes
// before it want one; the rest is walked as the pass walks it.
// With kBinary, false also when a byte the pass calls binary stands before
// the last four: the whole UTF-8 answer in one pass.
// The walk goes from the character start j while j < end, and j ends on a
// character start; bytes up to three past end may be looked at.
template <bool kBinary = false>
bool Utf8Advance(const std::uint8_t* b, std::size_t& j, std::size_t end) noexcept {
  const std::size_t s = j;
  auto trail = [&](std::size_t i) { return (b[i] & 0xC0) == 0x80; };
  // One character at a time from j; false on a broken one.
  auto step = [&](std::size_t& j) {
    const std::uint8_t c = b[j++];
    if (c < 0x80) return !kBinary || (c > 2 && c != 127);
    if (c < 0xC2 || c > 0xF4) return false;
    const int more = c <= 0xDF ? 1 : c <= 0xEF ? 2 : 3;
    for (int k = 0; k < more; ++k)
      if (!trail(j + static_cast<std::size_t>(k))) return false;
    j += static_cast<std::size_t>(more);
    return true;
  };
  while (j < end && j < s + 3) {
    if (!step(j)) return false;
  }
  const vec::V c0 = vec::Splat8(0xC0), c2 = vec::Splat8(0xC2), e0 = vec::Splat8(0xE0);
  const vec::V f0 = vec::Splat8(0xF0), f5 = vec::Splat8(0xF5), cont = vec::Splat8(0x80);
  bool vectored = false;
#if SIFTER_HAVE_AVX2
  if (HasAvx2() && j + 32 <= end) {
    vectored = true;
    j = Utf8BlocksAvx2<kBinary>(b, j, end);
  }
#endif
  const vec::V two = vec::Splat8(2), del = vec::Splat8(127);
  for (; j + 16 <= end; j += 16) {
    vectored = true;
    const vec::V x = vec::Load(b + j), p1 = vec::Load(b + j - 1);
    const vec::V p2 = vec::Load(b + j - 2), p3 = vec::Load(b + j - 3);
    const vec::V isTrail = vec::Eq8(vec::And(x, c0), cont);
    const vec::V wanted = vec::Or(vec::AtLeast8(p1, c0), vec::Or(vec::AtLeast8(p2, e0), vec::AtLeast8(p3, f0)));
    vec::V bad = vec::Or(vec::AndNot(vec::AtLeast8(x, c2), vec::AtLeast8(x, c0)), vec::AtLeast8(x, f5));
    if constexpr (kBinary) bad = vec::Or(bad, vec::Or(vec::AtMost8(x, two), vec::Eq8(x, del)));
    if (vec::Lanes8(vec::Or(vec::Xor(isTrail, wanted), bad))) return false;
  }
  // Back to the start of the character that holds the last byte the
  // vectors passed: a lead there still wants its trails checked.
  if (vectored && j > s) {
    --j;
    while (j > s && trail(j)) --j;
  }
  while (j < end) {
    if (!step(j)) return false;
  }
  return true;
}

template <bool kBinary = false>
bool Utf8Holds(const std::uint8_t* b, std::size_t s, std::size_t n) noexcept {
  return n <= 4 || Utf8Advance<kBinary>(b, s, n - 4);
}

}  // namespace

bool DetectsOnlyUtf8OrBinary(const std::uint8_t* b, std::size_t n) noexcept {
  if (!b || n == 0 || CheckBOM(b, n)) return false;
  if (n % 2 == 0 && (b[0] == 0 || b[1] == 0)) return false;
  const std::size_t s = SkipPlain7Bit(b, 0, n);
  if (s >= n || b[s] == 27) return false;
  // Only a short look: a code ruled out in a prefix is ruled out, and text
  // that keeps either code alive longer is left to the detection proper
  // rather than walked twice.
  const std::size_t look = std::min(n, s + 4096);
  const bool more = look < n;
  return EucJpRuledOut(b, s, look, more) && ShiftJisRuledOut(b, s, look, more);
}

bool IsPlain7Bit(const std::uint8_t* b, std::size_t n) noexcept {
  return b && n > 0 && SkipPlain7Bit(b, 0, n) >= n;
}

TCharCodeId DetectUtf8OrBinary(const std::uint8_t* b, std::size_t n) noexcept {
  if (!b || n <= 4) return DetectCharCode(b, n, false);
  // Shift_JIS and EUC-JP are out, so the UTF-8 pass decides alone: a binary
  // byte or a broken character makes the file binary.
  return Utf8Holds<true>(b, SkipPlain7Bit(b, 0, n), n) ? ccUTF8 : ccBinary;
}

namespace {

// IsPlainUtf8's walk; with kNote it also notes a byte 0-2 or 127.
template <bool kNote>
TPlainUtf8 WalkPlainUtf8(const std::uint8_t* b, std::size_t n) noexcept {
  bool binary = false;
  std::size_t j = 0;
  // One character at a time from j; false on one that is not plain.
  auto step = [&]() {
    const std::uint8_t c = b[j++];
    if (c < 0x80) {
      if (kNote && (c <= 2 || c == 127)) binary = true;
      return true;
    }
    if (c < 0xC2 || c >= 0xF0) return false;
    const int more = c <= 0xDF ? 1 : 2;
    if (j + static_cast<std::size_t>(more) > n) return false;
    if (c == 0xE0 && b[j] < 0xA0) return false;
    for (int k = 0; k < more; ++k)
      if ((b[j + static_cast<std::size_t>(k)] & 0xC0) != 0x80) return false;
    j += static_cast<std::size_t>(more);
    return true;
  };
  while (j < n && j < 2)
    if (!step()) return TPlainUtf8::No;
  j = PlainBlocks<kNote>(b, j, n, binary);
  while (j < n)
    if (!step()) return TPlainUtf8::No;
  return binary ? TPlainUtf8::WithBinaryBytes : TPlainUtf8::Yes;
}

}  // namespace

bool IsPlainUtf8(const std::uint8_t* b, std::size_t n) noexcept {
  return WalkPlainUtf8<false>(b, n) != TPlainUtf8::No;
}

TPlainUtf8 ClassifyPlainUtf8(const std::uint8_t* b, std::size_t n) noexcept { return WalkPlainUtf8<true>(b, n); }

TCharCodeId DetectCharCode(const std::uint8_t* b, std::size_t n, bool moreFollows) noexcept {
  if (!b || n == 0) return ccBinary;
  if ((n % 2 == 0 && (b[0] == 0 || b[1] == 0))) return DetectCharCodeExact(b, n, moreFollows);
  const std::size_t s = SkipPlain7Bit(b, 0, n);
  if (s >= n) return ccASCII;
  if (b[s] == 27) {
    // JIS goes from escape to escape over 7-bit text; any other byte leaves
    // the decision to the exact walk.
    // The walk visits every escape (no designation holds one), so the
    // answer is JIS when one of them designates and every byte is 3-126.
    if (!AllSevenBit(b, s, n)) return DetectCharCodeExact(b, n, moreFollows);
    for (std::size_t j = s; j < n;) {
      if (DesignationAfter(b, j, n)) return ccJIS;
      const void* next = std::memchr(b + j + 1, 27, n - j - 1);
      j = next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - b) : n;
    }
    return ccASCII;
  }
  // The decision needs exact scores only when two codes survive their
  // passes; a code that is ruled out, or the only survivor, decides by
  // itself.
  // Whatever the scores, the UTF-8 pass answers "binary" for any byte 0-2,
  // 127 or 255 before the last four, and it runs first.
  if (n > 4 && HasBinaryByte(b, s, n - 4)) return ccBinary;
  const bool utf8 = Utf8Holds(b, s, n);
  const bool sjisOut = ShiftJisRuledOut(b, s, n, moreFollows);
  const bool eucOut = EucJpRuledOut(b, s, n, moreFollows);
  const int survivors = int(utf8) + int(!sjisOut) + int(!eucOut);
  if (survivors >= 2) return DetectCharCodeExact(b, n, moreFollows);
  if (utf8) return ccUTF8;
  if (!eucOut) return ccEUCJP;
  if (!sjisOut) return ccShiftJIS;
  return ccBinary;
}

// ---------------------------------------------------------------------------

namespace {

using TPass = TSampleDetector::TPass;

// The exact walk's passes with their scores, from the character start j
// while j < stop, of the n bytes held; as in DetectCharCodeExact, whose
// binary answers are left to the caller.
void Utf8Score(const std::uint8_t* b, std::size_t& j, std::size_t stop, std::size_t n, TPass& p) noexcept {
  auto trail = [&](std::size_t i) { return b[i] >= 0x80 && b[i] <= 0xBF; };
  while (j < stop) {
    if (SkipAscii16(b, j, n)) continue;
    const std::uint8_t c = b[j++];
    if (c < 128) continue;
    if (c < 0xC2 || c > 0xF4) {
      p.alive = false;
      return;
    }
    const std::size_t more = c <= 0xDF ? 1 : c <= 0xEF ? 2 : 3;
    for (std::size_t k = 0; k < more; ++k) {
      if (!trail(j + k)) {
        p.alive = false;
        return;
      }
    }
    if (more == 1) p.Event(2, 1, false);
    else if (more == 2) p.Event(3, 4, true);
    else p.Event(4, 6, true);
    j += more;
  }
}

void ShiftJisScore(const std::uint8_t* b, std::size_t& j, std::size_t stop, std::size_t n, bool moreFollows,
                   TPass& p) noexcept {
  while (j < stop) {
    if (SkipAscii16(b, j, n)) continue;
    const std::uint8_t c = b[j++];
    if (c < 0x80) continue;
    if (c == 0x80 || c == 0xA0 || c >= 0xFD) {
      p.alive = false;
      return;
    }
    if (c >= 0xA1 && c <= 0xDF) {
      p.Event(1, 0, false);
      continue;
    }
    if (j >= n && moreFollows) return;  // the trail byte lies past the sample
    const std::uint8_t t = j < n ? b[j] : 0;
    if (!(t >= 0x40 && t <= 0xFC && t != 0x7F)) {
      p.alive = false;
      return;
    }
    p.Event(1, 2, true);
    ++j;
  }
}

void EucJpScore(const std::uint8_t* b, std::size_t& j, std::size_t stop, std::size_t n, bool moreFollows,
                TPass& p) noexcept {
  while (j < stop) {
    if (SkipAscii16(b, j, n)) continue;
    const std::uint8_t c = b[j++];
    if (c < 0x80) continue;
    if (j >= n && moreFollows && (c == 0x8E || c == 0x8F || c >= 0xA1)) return;  // cut by the sample
    const std::uint8_t t = j < n ? b[j] : 0;
    if (c == 0x8E && t >= 0xA1 && t <= 0xDF) {
      p.Event(2, 1, false);
      ++j;
    } else if (c == 0x8F && t >= 0xA1 && (j + 1 >= n || b[j + 1] >= 0xA1)) {
      p.Event(1, 3, true);
      j += 2;
    } else if (c != 0x8E && c != 0x8F && c >= 0xA1 && t >= 0xA1) {
      p.Event(1, 2, true);
      ++j;
    } else {
      p.alive = false;
      return;
    }
  }
}

// The first byte of b[j..to) that the UTF-8 pass calls binary, or to.
std::size_t FirstBinaryByte(const std::uint8_t* b, std::size_t j, std::size_t to) noexcept {
#if SIFTER_HAVE_AVX2
  if (HasAvx2()) j = FirstBinaryByteAvx2(b, j, to);
#endif
  const vec::V two = vec::Splat8(2), del = vec::Splat8(127), ff = vec::Splat8(255);
  for (; j + 16 <= to; j += 16) {
    const vec::V x = vec::Load(b + j);
    if (vec::Lanes8(vec::Or(vec::AtMost8(x, two), vec::Or(vec::Eq8(x, del), vec::Eq8(x, ff))))) break;
  }
  for (; j < to; ++j)
    if (b[j] <= 2 || b[j] == 127 || b[j] == 255) return j;
  return to;
}

// The first byte of b[j..to) outside 3-126, or to.
std::size_t FirstNonSevenBit(const std::uint8_t* b, std::size_t j, std::size_t to) noexcept {
  const vec::V two = vec::Splat8(2), high = vec::Splat8(127);
  for (; j + 16 <= to; j += 16) {
    const vec::V x = vec::Load(b + j);
    if (vec::Lanes8(vec::Or(vec::AtMost8(x, two), vec::AtLeast8(x, high)))) break;
  }
  for (; j < to; ++j)
    if (b[j] <= 2 || b[j] >= 127) return j;
  return to;
}

constexpr std::size_t kScoreStep = 4096;  // bytes scored between looks at how many codes survive

}  // namespace

void TSampleDetector::Feed(const std::uint8_t* bytes, std::size_t n) noexcept {
  if (!bytes || n == 0) return;
  const std::uint64_t base = m_fed;
  if (m_carry > 0) {
    // The kept bytes and the piece's first ones, judged together: after
    // them every position lies in the piece.
    const std::size_t take = std::min(n, kStitch);
    std::memcpy(m_stitch + m_carry, bytes, take);
    const std::size_t len = m_carry + take;
    m_fed += take;
    Window(m_stitch, len, base - m_carry, false, true);
    if (take == n) return;
    m_carry = 0;
    m_fed = base;
  }
  m_fed += n;
  Window(bytes, n, base, false, true);
}

void TSampleDetector::Window(const std::uint8_t* w, std::size_t len, std::uint64_t base, bool final,
                             bool more) noexcept {
  const std::size_t stop = final ? len : len > kMargin ? len - kMargin : 0;
  // UTF-16 without a mark, on the bytes not seen before.
  if (m_wideLive) {
    for (std::size_t k = static_cast<std::size_t>(std::max(m_wideDone, base) - base); k < len; ++k) {
      const std::uint64_t at = base + k;
      const std::uint8_t c = w[k];
      if (at == 0) m_b0 = c;
      if (at == 1) m_b1 = c;
      const bool printable = c >= 6 && c <= 126;
      if (at % 2 == 0) {
        m_beOk = m_beOk && c == 0;
        m_leOk = m_leOk && printable;
      } else {
        m_beOk = m_beOk && printable;
        m_leOk = m_leOk && c == 0;
      }
      if (at >= 1 && (m_b0 == 0 ? !m_beOk : m_b1 != 0 || !m_leOk)) {
        m_wideLive = false;
        break;
      }
    }
    m_wideDone = base + len;
  }
  // Seven-bit text up to s; an escape's designation is judged once the
  // bytes after it are held.
  if (!m_sFound) {
    std::size_t j = static_cast<std::size_t>(m_plainTo - base);
    for (;;) {
      // Past a designation only the end of the 7-bit text counts.
      j = m_designated ? FirstNonSevenBit(w, j, len) : SkipPlain7Bit(w, j, len);
      if (j >= len || w[j] != 27) break;
      if (j >= stop) break;
      if (!m_designated && DesignationAfter(w, j, len)) m_designated = true;
      ++j;
    }
    m_plainTo = base + j;
    if (j < len && w[j] != 27) {
      m_sFound = true;
      for (TPass& p : m_pass) p.j = m_plainTo;
      m_binDone = m_plainTo;
    }
  }
  std::uint64_t keep = base + len;  // the first byte the next piece must complete
  if (!m_sFound) {
    keep = m_plainTo;
  } else {
    if (m_firstBin == UINT64_MAX && m_binDone < base + len) {
      const std::size_t from = static_cast<std::size_t>(m_binDone - base);
      const std::size_t at = FirstBinaryByte(w, from, len);
      if (at < len) m_firstBin = base + at;
      m_binDone = base + len;
    }
    Passes(w, len, base, stop, final, more);
    for (const TPass& p : m_pass)
      if (p.alive) keep = std::min(keep, p.j);
  }
  if (final) return;
  const std::size_t from = static_cast<std::size_t>(std::min(keep, base + len) - base);
  m_carry = len - from;
  std::memmove(m_stitch, w + from, m_carry);
}

void TSampleDetector::Passes(const std::uint8_t* w, std::size_t len, std::uint64_t base, std::size_t stop,
                             bool final, bool more) noexcept {
  // The UTF-8 pass leaves the last four bytes of the sample alone.
  std::size_t utf8Stop = stop;
  if (final) {
    const std::uint64_t end = m_fed > 4 ? m_fed - 4 : 0;
    utf8Stop = end > base ? static_cast<std::size_t>(end - base) : 0;
  }
  auto local = [&](const TPass& p) { return static_cast<std::size_t>(p.j - base); };
  if (m_scoring) {
    std::size_t mark = len;
    for (const TPass& p : m_pass)
      if (p.alive) mark = std::min(mark, local(p));
    while (m_scoring && mark < stop) {
      mark = std::min(stop, mark + kScoreStep);
      for (int i = 0; i < 3; ++i) {
        TPass& p = m_pass[i];
        if (!p.alive) continue;
        std::size_t j = local(p);
        if (i == 0) Utf8Score(w, j, std::min(mark, utf8Stop), len, p);
        else if (i == 1) ShiftJisScore(w, j, mark, len, more, p);
        else EucJpScore(w, j, mark, len, more, p);
        p.j = base + j;
      }
      if (Alive() < 2) m_scoring = false;
    }
  }
  if (!m_scoring) {
    // One code left at most: only whether it survives counts.
    for (int i = 0; i < 3; ++i) {
      TPass& p = m_pass[i];
      if (!p.alive) continue;
      std::size_t j = local(p);
      if (i == 0) p.alive = j >= utf8Stop || Utf8Advance(w, j, utf8Stop);
      else if (i == 1) p.alive = !ShiftJisAdvance(w, j, stop, len, more);
      else p.alive = !EucJpAdvance(w, j, stop, len, more);
      p.j = base + j;
    }
  }
}

bool TSampleDetector::Settled() const noexcept {
  if (m_fed < 2 || m_wideLive || !m_sFound) return false;
  return (m_firstBin != UINT64_MAX && m_fed >= m_firstBin + 5) || Alive() == 0;
}

TCharCodeId TSampleDetector::Finish(bool moreFollows) noexcept {
  const std::uint64_t n = m_fed;
  if (n == 0) return ccBinary;
  Window(m_stitch, m_carry, n - m_carry, true, moreFollows);
  if (n % 2 == 0 && (m_b0 == 0 || m_b1 == 0)) {
    if (m_b0 == 0) return m_beOk ? ccUTF16BE : ccBinary;
    return m_leOk ? ccUTF16LE : ccBinary;
  }
  if (!m_sFound) return m_designated ? ccJIS : ccASCII;
  if (n > 4 && m_firstBin < n - 4) return ccBinary;
  const TPass &u = m_pass[0], &sj = m_pass[1], &e = m_pass[2];
  if (Alive() >= 2) {  // scored all along
    const long us = u.ScoreFrom(false), ss = sj.ScoreFrom(u.RunFrom(false));
    const long es = e.ScoreFrom(sj.RunFrom(u.RunFrom(false)));
    if (es > ss && es > us) return ccEUCJP;
    if (us > ss) return ccUTF8;
    if (ss >= 0) return ccShiftJIS;
    return ccBinary;
  }
  if (u.alive) return ccUTF8;
  if (e.alive) return ccEUCJP;
  if (sj.alive) return ccShiftJIS;
  return ccBinary;
}

// ---------------------------------------------------------------------------

TCharCode::TCharCode(std::int32_t sampleSize)
    : m_sampleSize(DetectionSampleSize(sampleSize)) {}  // the sample buffer comes with the first read

TCharCodeId TCharCode::Detect(const char16_t* fileName, TCharCodeStreamBase& stream) {
  (void)fileName;
  const std::int64_t pos = stream.Tell();
  const auto sample = static_cast<std::size_t>(m_sampleSize);
  std::int64_t available = 0;
  const std::uint8_t* inPlace = stream.Peek(available);
  const std::size_t held = inPlace && available > 0 ? static_cast<std::size_t>(available) : 0;
  TCharCodeId code = ccBinary;
  if (held > sample) {
    code = DetectCharCode(inPlace, sample, true);  // the whole sample and the byte after it in place
  } else {
    // Past the bytes held in place, a piece at a time, up to the sample and
    // one byte more (that the file goes on).
    if (!m_piece) m_piece = std::make_unique<std::uint8_t[]>(kDetectionPiece);
    if (held > 0) stream.Seek(pos + static_cast<std::int64_t>(held), SEEK_SET);
    std::size_t got = held;
    auto readPiece = [&] { return stream.Read(m_piece.get(), std::min(kDetectionPiece, sample + 1 - got)); };
    std::int64_t r = readPiece();
    if (r <= 0) {
      if (held > 0) code = DetectCharCode(inPlace, held, false);  // all of the file is in place
    } else {
      m_pieces.Reset();
      m_pieces.Feed(inPlace, held);
      for (;;) {
        const auto k = static_cast<std::size_t>(r);
        if (got < sample) m_pieces.Feed(m_piece.get(), std::min(k, sample - got));
        got += k;
        if (got > sample || m_pieces.Settled()) break;
        if ((r = readPiece()) <= 0) break;
      }
      code = m_pieces.Finish(got > sample);
    }
  }
  if (pos >= 0) stream.Seek(pos, SEEK_SET);
  m_code = code;
  return code;
}

int TCharCode::Convert(TCharCodeId source, TCharCodeId target, const void* bytes, int& length, char16_t* dest,
                       int capacity) {
  (void)target;
  TNkfInput in;
  switch (source) {
    case ccShiftJIS: in = TNkfInput::ShiftJIS; break;
    case ccJIS: in = TNkfInput::JIS; break;
    case ccEUCJP: in = TNkfInput::EUCJP; break;
    case ccUTF8: in = TNkfInput::UTF8; break;
    default: return -1;
  }
  if (length <= 0 || !bytes) return 0;
  if (capacity < 0) capacity = 0;
  const TNkfResult r = NkfConvert(in, bytes, static_cast<std::size_t>(length), dest,
                                  static_cast<std::size_t>(capacity), /*stopAtNul=*/true);
  if (r.units > static_cast<std::size_t>(capacity)) return -1;
  return static_cast<int>(r.units);
}

// ---------------------------------------------------------------------------

TCodeResolution ResolveCharCode(TCharCodeStreamBase& stream, TCharCodeId forced, TCharCodeBase* detector,
                                TResolveFor reader, const char16_t* fileName) {
  TCodeResolution r;
  std::uint8_t head[4];
  std::int64_t got = stream.Read(head, 4);
  if (got < 0) {
    r.ok = false;
    got = 0;
  }
  TCharCodeId mark = 0;
  if (const auto bom = CheckBOM(head, static_cast<std::size_t>(got))) {
    mark = bom->code;
    r.skip = bom->skip;
    if (stream.Seek(static_cast<std::int64_t>(bom->skip), SEEK_SET) != static_cast<std::int64_t>(bom->skip))
      r.ok = false;
  } else {
    stream.Seek(0, SEEK_SET);
    if (stream.Tell() != 0) r.ok = false;
    if (forced == ccUTF16LE || forced == ccUTF16BE || forced == ccASCII || forced == ccUTF8) mark = forced;
  }

  switch (mark) {
    case ccUTF8:
      r.code = ccUTF8;
      r.bom = kBomUTF8;
      return r;
    case ccASCII:
      r.code = ccASCII;
      r.bom = kBomASCII;
      return r;
    case ccUTF16LE:
      r.code = 0;
      r.wide = true;
      r.bom = kBomUTF16LE;
      return r;
    case ccUTF16BE:
      r.code = ccUTF16BE;
      r.wide = true;
      r.bom = kBomUTF16BE;
      return r;
    default: break;
  }

  r.code = forced ? forced : ccDefault;
  if (!detector) return r;
  TCharCodeId found = detector->GetCode();
  if (found == 0) found = detector->Detect(fileName, stream);
  if (found == ccUTF16LE) {
    r.code = 0;
    r.wide = true;
  } else if (found == ccUTF16BE) {
    r.code = ccUTF16BE;
    r.wide = true;
  } else if (reader == TResolveFor::GeneralReader) {
    r.code = found == ccBinary ? ccDefault : found;
    r.convert = r.code != ccDefault && r.code != ccASCII;
  } else {
    r.code = found;
  }
  return r;
}
