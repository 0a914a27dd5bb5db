#include "prgcommon.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <memory>

#include "commonLib/cpufeatures.h"
#include "commonLib/vec128.h"

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Converters keep state, so each thread has its own.
UConverter* AnsiConverter() {
  // A failed open leaves a null pointer for the life of the thread: later calls there do not try
  // again, and the conversions return empty text.
  thread_local ConverterPtr conv = [] {
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open("windows-31j", &err));
    return U_SUCCESS(err) ? std::move(c) : ConverterPtr();
  }();
  return conv.get();
}

// Substitution callbacks that remember whether they fired.
struct LossFlag {
  bool lost = false;
};

void ToUnicodeLossy(const void* context, UConverterToUnicodeArgs* args, const char* codeUnits, int32_t length,
                    UConverterCallbackReason reason, UErrorCode* err) {
  // Reasons up to UCNV_IRREGULAR report input that could not be mapped. ICU also calls back on
  // reset and close, when the flag of an earlier conversion is already gone; testing the reason
  // first keeps that old pointer from being followed.
  if (reason <= UCNV_IRREGULAR) static_cast<LossFlag*>(const_cast<void*>(context))->lost = true;
  // ICU would read a context passed here as an option string; null makes it substitute for
  // unassigned, illegal and irregular input alike.
  UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, reason, err);
}

void FromUnicodeLossy(const void* context, UConverterFromUnicodeArgs* args, const UChar* codeUnits, int32_t length,
                      UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason <= UCNV_IRREGULAR) static_cast<LossFlag*>(const_cast<void*>(context))->lost = true;
  UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, codePoint, reason, err);
}

void SetResult(TConvResult* r, TConvResult v) {
  if (r) *r = v;
}

}  // namespace

__uxstrA WideToAnsi(std::u16string_view text, TConvResult* result) {
  UConverter* conv = AnsiConverter();
  if (!conv) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  ucnv_reset(conv);
  LossFlag flag;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv, FromUnicodeLossy, &flag, nullptr, nullptr, &err);
  __uxstrA out;
  out.resize(text.size() * 2 + 4);  // at most two bytes per unit
  err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), text.data(),
                              static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  out.resize(static_cast<std::size_t>(n));
  SetResult(result, flag.lost ? TConvResult::Lossy : TConvResult::Complete);
  return out;
}

__uxstrW AnsiToWide(std::string_view bytes, TConvResult* result) {
  UConverter* conv = AnsiConverter();
  if (!conv) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  ucnv_reset(conv);
  LossFlag flag;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv, ToUnicodeLossy, &flag, nullptr, nullptr, &err);
  __uxstrW out;
  out.resize(bytes.size() + 2);
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  if (U_FAILURE(err)) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  out.resize(static_cast<std::size_t>(n));
  SetResult(result, flag.lost ? TConvResult::Lossy : TConvResult::Complete);
  return out;
}

__uxstrW AnsiToWide(std::string_view bytes, const std::function<bool()>& stopped) {
  // A line of hundreds of megabytes takes a while: convert a megabyte at a
  // time (the converter keeps a character cut between two pieces) and look
  // for a stop in between.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (!stopped || bytes.size() <= kPiece) return AnsiToWide(bytes);
  UConverter* conv = AnsiConverter();
  if (!conv) return {};
  ucnv_reset(conv);
  LossFlag flag;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv, ToUnicodeLossy, &flag, nullptr, nullptr, &err);
  __uxstrW out;
  const char* src = bytes.data();
  const char* const end = src + bytes.size();
  while (src < end) {
    const char* pieceEnd = static_cast<std::size_t>(end - src) > kPiece ? src + kPiece : end;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(pieceEnd - src) + 4);  // at most a unit per byte, and a flushed rest
    UChar* target = out.data() + at;
    err = U_ZERO_ERROR;
    // Flush is set for the last piece alone. A lead byte 0x83 that ends a piece waits in the
    // converter for the 0x41 that opens the next; flushing there would turn it into a substitute.
    ucnv_toUnicode(conv, &target, out.data() + out.size(), &src, pieceEnd, nullptr, pieceEnd == end, &err);
    out.resize(static_cast<std::size_t>(target - out.data()));
    if (U_FAILURE(err)) return {};
    // A character held back in the converter is not part of the shortened text; the next
    // conversion's ucnv_reset drops it.
    if (pieceEnd != end && stopped()) break;
  }
  return out;
}

__uxstrA WideToUtf8(std::u16string_view text, TConvResult* result) {
  __uxstrA out;
  // Three bytes per unit is the worst case: U+3042 takes one unit and three bytes, a surrogate
  // pair two units and four bytes.
  out.resize(text.size() * 3 + 1);
  int32_t n = 0;
  int32_t subs = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, text.data(), static_cast<int32_t>(text.size()),
                     0xFFFD, &subs, &err);
  if (U_FAILURE(err)) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  out.resize(static_cast<std::size_t>(n));
  SetResult(result, subs ? TConvResult::Lossy : TConvResult::Complete);
  return out;
}

__uxstrW Utf8ToWide(std::string_view bytes, TConvResult* result) {
  __uxstrW out;
  out.resize(bytes.size() + 1);
  int32_t n = 0;
  int32_t subs = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, &subs, &err);
  if (U_FAILURE(err)) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  out.resize(static_cast<std::size_t>(n));
  SetResult(result, subs ? TConvResult::Lossy : TConvResult::Complete);
  return out;
}

namespace {

// One case table (128 KiB) per direction, each built at its first use: a
// case-folding search needs the lower one, rarely the upper.
using CaseTable = std::array<char16_t, 65536>;

template <UChar32 (*Map)(UChar32)>
CaseTable BuildCaseTable() {
  CaseTable t{};
  // The counter is wider than a unit, as a 16-bit one would wrap after 0xFFFF and the loop would
  // not end.
  for (uint32_t c = 0; c < 65536; ++c) {
    // A mapping that leaves the BMP cannot be held in one unit: keep the
    // unit; so are surrogates.
    const UChar32 m = (c >= 0xD800 && c <= 0xDFFF) ? static_cast<UChar32>(c) : Map(static_cast<UChar32>(c));
    t[c] = static_cast<char16_t>(m <= 0xFFFF ? m : static_cast<UChar32>(c));
  }
  return t;
}

UChar32 ToLower(UChar32 c) { return u_tolower(c); }
UChar32 ToUpper(UChar32 c) { return u_toupper(c); }

const CaseTable& LowerTable() {
  static const CaseTable table = BuildCaseTable<ToLower>();
  return table;
}

const CaseTable& UpperTable() {
  static const CaseTable table = BuildCaseTable<ToUpper>();
  return table;
}

}  // namespace

std::u16string_view LastPathComponent(std::u16string_view path) noexcept {
  const std::size_t cut = path.rfind(u'/');
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

// Uppercase forms decide the order, not just equality: "a" (as 0x41) sorts before "_" (0x5F),
// which lowercase forms would reverse. If one text begins the other, the shorter comes first: "ab"
// against "ABC" gives -1.
int CompareUpperW(std::u16string_view a, std::u16string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = CharUpperW(a[i]), y = CharUpperW(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

const char16_t* LowerTableW() noexcept { return LowerTable().data(); }
char16_t CharLowerW(char16_t c) noexcept { return LowerTable()[c]; }
char16_t CharUpperW(char16_t c) noexcept { return UpperTable()[c]; }

namespace {

// Decodes the character at p (not NUL) and advances p; put takes its units.
// False after a character cut off by end, which decodes as U+FFFD and ends
// the line.
template <class Put>
bool DecodeUtf8Char(const std::uint8_t*& p, const std::uint8_t* end, Put put) {
  const std::uint8_t c = *p;
  if (c < 0x80) {
    put(c);
    ++p;
    return true;
  }
  const int n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (end - p < n) {
    put(u'\uFFFD');
    return false;
  }
  char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int i = 1; i < n; ++i) cp = cp << 6 | (p[i] & 0x3F);
  p += n;
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    put(static_cast<char16_t>(0xD800 + (cp >> 10)));
    put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    put(cp > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(cp));
  }
  return true;
}

#if SIFTER_HAVE_AVX2 || defined(SIFTER_VEC_NEON)
// Shuffles that pack the 16-bit lanes set in a mask of eight to the front.
struct TPackTable {
  alignas(16) std::uint8_t shuffle[256][16];
};

constexpr TPackTable MakePackTable() {
  TPackTable t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int j = 0; j < 8; ++j)
      if (m >> j & 1) {
        t.shuffle[m][2 * k] = static_cast<std::uint8_t>(2 * j);
        t.shuffle[m][2 * k + 1] = static_cast<std::uint8_t>(2 * j + 1);
        ++k;
      }
    for (; k < 8; ++k) t.shuffle[m][2 * k] = t.shuffle[m][2 * k + 1] = 0x80;
  }
  return t;
}

constexpr TPackTable kPackTable = MakePackTable();

// What the block decoders below do with one block of kLanes bytes, from its
// lane masks (bit i for byte i): lead (C0 and up), three (E0 and up), trail
// (80-BF), bad (a lead of four, or NUL), past (the trail bytes among the two
// bytes after the block) and carried (the trail bytes at its start of a
// character decoded with the block before).
struct TUtf8Block {
  std::uint32_t take;     // the lanes whose characters are packed
  bool last;              // the run ends in this block
  int advance;            // when last: how far p goes from the block's start
  std::uint32_t carried;  // otherwise: the trail bytes the next block starts with
};

template <int kLanes>
inline TUtf8Block PlanUtf8Block(std::uint32_t lead, std::uint32_t three, std::uint32_t trail, std::uint32_t bad,
                                std::uint32_t past, std::uint32_t carried) noexcept {
  constexpr std::uint64_t kAll = (std::uint64_t{1} << kLanes) - 1;
  const std::uint64_t wanted = std::uint64_t{lead} << 1 | std::uint64_t{three} << 2 | carried;
  const auto err = static_cast<std::uint32_t>((wanted ^ trail) & kAll) | bad;
  const auto over = static_cast<std::uint32_t>(wanted >> kLanes);
  const auto starts = static_cast<std::uint32_t>(~std::uint64_t{trail} & kAll);
  if (err == 0 && (over & ~past) == 0) return {starts, false, kLanes, over};
  // Up to the last start before the first fault: the characters before it
  // are whole and checked. A block starting with trail bytes carried in
  // starts its own characters after them.
  const int fault = err != 0 ? __builtin_ctz(err) : kLanes;
  const auto before = static_cast<std::uint32_t>(starts & ((std::uint64_t{1} << fault) - 1));
  const int stop = before == 0 ? 0 : 31 - __builtin_clz(before);
  const auto take = static_cast<std::uint32_t>(starts & ((std::uint64_t{1} << stop) - 1));
  return {take, true, before != 0 ? stop : __builtin_popcount(carried), 0};
}
#endif

#if defined(SIFTER_VEC_NEON)
// The sixteen-byte form of DecodeUtf8BlocksAvx2 (below) for NEON: the same
// rule, the same trail bytes carried from block to block.
inline uint16x8_t LaneUnitsNeon(uint8x8_t x0, uint8x8_t x1, uint8x8_t x2) noexcept {
  const uint16x8_t b0 = vmovl_u8(x0), b1 = vmovl_u8(x1), b2 = vmovl_u8(x2);
  const uint16x8_t six = vdupq_n_u16(0x3F);
  const uint16x8_t two = vorrq_u16(vshlq_n_u16(vandq_u16(b0, vdupq_n_u16(0x1F)), 6), vandq_u16(b1, six));
  // The shift by twelve keeps the low four bits of the lead.
  const uint16x8_t three = vorrq_u16(vshlq_n_u16(b0, 12), vorrq_u16(vshlq_n_u16(vandq_u16(b1, six), 6), vandq_u16(b2, six)));
  const uint16x8_t u = vbslq_u16(vcgtq_u16(b0, vdupq_n_u16(0x7F)), two, b0);
  return vbslq_u16(vcgtq_u16(b0, vdupq_n_u16(0xDF)), three, u);
}

inline char16_t* PackUnitsNeon(uint16x8_t units, unsigned starts, char16_t* out) noexcept {
  const uint8x16_t packed = vqtbl1q_u8(vreinterpretq_u8_u16(units), vld1q_u8(kPackTable.shuffle[starts]));
  vst1q_u8(reinterpret_cast<std::uint8_t*>(out), packed);
  return out + __builtin_popcount(starts);
}

void DecodeUtf8BlocksNeon(const std::uint8_t*& at, const std::uint8_t* end, char16_t*& into) noexcept {
  const uint8x16_t c0 = vdupq_n_u8(0xC0), e0 = vdupq_n_u8(0xE0), f0 = vdupq_n_u8(0xF0);
  const std::uint8_t* p = at;
  char16_t* out = into;
  std::uint32_t carried = 0;
  while (end - p >= 18) {
    const uint8x16_t x0 = vld1q_u8(p);
    const std::uint32_t high = vec::Bits8(vec::High8(x0));
    const std::uint32_t nul = vec::Bits8(vceqzq_u8(x0));
    if ((high | nul) == 0) {  // 16 ASCII characters
      vst1q_u16(reinterpret_cast<std::uint16_t*>(out), vmovl_u8(vget_low_u8(x0)));
      vst1q_u16(reinterpret_cast<std::uint16_t*>(out + 8), vmovl_u8(vget_high_u8(x0)));
      p += 16;
      out += 16;
      continue;
    }
    const uint8x16_t x1 = vld1q_u8(p + 1), x2 = vld1q_u8(p + 2);
    const std::uint32_t lead = vec::Bits8(vcgeq_u8(x0, c0));
    // Trail bytes of the two bytes past the block, lanes 14 and 15 of x2.
    const std::uint32_t past = (vec::Bits8(vec::High8(x2)) & ~vec::Bits8(vcgeq_u8(x2, c0))) >> 14;
    const TUtf8Block block = PlanUtf8Block<16>(lead, vec::Bits8(vcgeq_u8(x0, e0)), high & ~lead,
                                               vec::Bits8(vcgeq_u8(x0, f0)) | nul, past, carried);
    out = PackUnitsNeon(LaneUnitsNeon(vget_low_u8(x0), vget_low_u8(x1), vget_low_u8(x2)), block.take & 0xFF, out);
    out = PackUnitsNeon(LaneUnitsNeon(vget_high_u8(x0), vget_high_u8(x1), vget_high_u8(x2)), block.take >> 8, out);
    if (block.last) {
      p += block.advance;
      carried = 0;
      break;
    }
    p += 16;
    carried = block.carried;
  }
  at = p + __builtin_popcount(carried);
  into = out;
}
#endif

#if SIFTER_HAVE_AVX2
// The unit of each of sixteen lanes as though a character of one, two or
// three bytes started there, as DecodeUtf8Char makes it: b0 holds the
// lanes' bytes widened, b1 and b2 the bytes one and two further on.
__attribute__((target("avx2"))) inline __m256i LaneUnits(__m128i x0, __m128i x1, __m128i x2) noexcept {
  const __m256i b0 = _mm256_cvtepu8_epi16(x0), b1 = _mm256_cvtepu8_epi16(x1), b2 = _mm256_cvtepu8_epi16(x2);
  const __m256i six = _mm256_set1_epi16(0x3F);
  const __m256i two =
      _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x1F)), 6), _mm256_and_si256(b1, six));
  const __m256i three =
      _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x0F)), 12),
                      _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b1, six), 6), _mm256_and_si256(b2, six)));
  const __m256i u = _mm256_blendv_epi8(b0, two, _mm256_cmpgt_epi16(b0, _mm256_set1_epi16(0x7F)));
  return _mm256_blendv_epi8(u, three, _mm256_cmpgt_epi16(b0, _mm256_set1_epi16(0xDF)));
}

// The bytes of x at k or above (unsigned), as lane bits.
__attribute__((target("avx2"))) inline std::uint32_t AtLeast(__m256i x, __m256i k) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(x, k), x)));
}

__attribute__((target("avx2"))) inline std::uint32_t AtLeast(__m128i x, __m128i k) noexcept {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, k), x)));
}

// Writes the units of the lanes set in starts (sixteen lanes, sixteen bits)
// packed at out, each half of eight into eight units' room.
__attribute__((target("avx2,popcnt"))) inline char16_t* PackUnits(__m256i units, std::uint32_t starts, char16_t* out) noexcept {
  const unsigned lo = starts & 0xFF, hi = starts >> 8 & 0xFF;
  const __m256i shuffle =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(kPackTable.shuffle[hi]),
                          reinterpret_cast<const __m128i*>(kPackTable.shuffle[lo]));
  const __m256i packed = _mm256_shuffle_epi8(units, shuffle);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  out += __builtin_popcount(lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(packed, 1));
  return out + __builtin_popcount(hi);
}

// Decodes at p, a character start, while the blocks of 32 bytes ahead are
// plain: characters of one to three bytes in which every byte 80-BF is a
// trail byte exactly where a lead wants one, with no NUL and no lead of
// four. There the lead-decides step and a strict decoder agree, so each
// lane's unit is computed at once and the lanes that start a character are
// packed. A character running past a block is decoded with it (its trail
// bytes are checked there) and the next block starts at p + 32 all the
// same, knowing which of its first bytes are trails: p then advances
// without waiting for the bytes. Leaves p before the first character it
// cannot vouch for, which the caller's step decodes. out has room for as
// many units as p has bytes left; the stores of eight units stay within it
// as p keeps 34 bytes ahead (18 for the blocks of 16 at the end).
__attribute__((target("avx2,popcnt"))) void DecodeUtf8BlocksAvx2(const std::uint8_t*& at, const std::uint8_t* end,
                                                        char16_t*& into) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c0 = _mm256_set1_epi8(static_cast<char>(0xC0)), e0 = _mm256_set1_epi8(static_cast<char>(0xE0));
  const __m256i f0 = _mm256_set1_epi8(static_cast<char>(0xF0));
  const std::uint8_t* p = at;
  char16_t* out = into;
  std::uint32_t carried = 0;  // trail bytes at p of a character decoded with the block before
  while (end - p >= 34) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const std::uint32_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(x0));
    const std::uint32_t nul = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x0, zero)));
    if ((high | nul) == 0) {  // 32 ASCII characters (no trail bytes carried in either)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(x0)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(x0, 1)));
      p += 32;
      out += 32;
      continue;
    }
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const std::uint32_t lead = AtLeast(x0, c0);
    // Trail bytes of the two bytes past the block, lanes 30 and 31 of x2.
    const std::uint32_t high2 = static_cast<std::uint32_t>(_mm256_movemask_epi8(x2));
    const std::uint32_t past = (high2 & ~AtLeast(x2, c0)) >> 30;
    const TUtf8Block block =
        PlanUtf8Block<32>(lead, AtLeast(x0, e0), high & ~lead, AtLeast(x0, f0) | nul, past, carried);
    out = PackUnits(LaneUnits(_mm256_castsi256_si128(x0), _mm256_castsi256_si128(x1), _mm256_castsi256_si128(x2)),
                    block.take & 0xFFFF, out);
    out = PackUnits(
        LaneUnits(_mm256_extracti128_si256(x0, 1), _mm256_extracti128_si256(x1, 1), _mm256_extracti128_si256(x2, 1)),
        block.take >> 16, out);
    if (block.last) {
      at = p + block.advance;
      into = out;
      return;
    }
    p += 32;
    carried = block.carried;
  }
  // The same in blocks of 16 while 18 bytes are left, so that less of the
  // line's end is left to the caller's step.
  const __m128i c0h = _mm256_castsi256_si128(c0), e0h = _mm256_castsi256_si128(e0), f0h = _mm256_castsi256_si128(f0);
  while (end - p >= 18) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const std::uint32_t high = static_cast<std::uint32_t>(_mm_movemask_epi8(x0));
    const std::uint32_t nul = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x0, _mm_setzero_si128())));
    if ((high | nul) == 0) {  // 16 ASCII characters
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(x0));
      p += 16;
      out += 16;
      continue;
    }
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const std::uint32_t lead = AtLeast(x0, c0h);
    const std::uint32_t past = (static_cast<std::uint32_t>(_mm_movemask_epi8(x2)) & ~AtLeast(x2, c0h)) >> 14;
    const TUtf8Block block =
        PlanUtf8Block<16>(lead, AtLeast(x0, e0h), high & ~lead, AtLeast(x0, f0h) | nul, past, carried);
    out = PackUnits(LaneUnits(x0, x1, x2), block.take, out);
    if (block.last) {
      at = p + block.advance;
      into = out;
      return;
    }
    p += 16;
    carried = block.carried;
  }
  // The caller goes on at a character start.
  at = p + __builtin_popcount(carried);
  into = out;
}
#endif

}  // namespace

__uxstrW DecodeUtf8Line(std::string_view bytes) { return DecodeUtf8Line(bytes, nullptr); }

std::size_t DecodeUtf8Units(std::string_view bytes, char16_t* out) noexcept {
  // Every hit line passes here. Blocks of 32 bytes go first where the
  // processor has AVX2 (16 with NEON); then the two common shapes, with what
  // DecodeUtf8Char gives for them: eight ASCII bytes (no NUL) at once, and
  // a three-byte character (kana, kanji) without the general loop.
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  char16_t* const start = out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
#if SIFTER_HAVE_AVX2
  const bool avx2 = HasAvx2();
#endif
  while (p < end && *p != 0) {
#if SIFTER_HAVE_AVX2
    if (avx2 && end - p >= 18) {
      const auto* from = p;
      DecodeUtf8BlocksAvx2(p, end, out);
      if (p != from) continue;
    }
#elif defined(SIFTER_VEC_NEON)
    if (end - p >= 18) {
      const auto* from = p;
      DecodeUtf8BlocksNeon(p, end, out);
      if (p != from) continue;
    }
#endif
    const std::uint8_t c = *p;
    if (c < 0x80) {
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (((w | ((w - kOnes) & ~w)) & kHighs) != 0) break;  // a high byte or a NUL
        for (int i = 0; i < 8; ++i) out[i] = p[i];
        p += 8;
        out += 8;
      }
      if (p < end && *p != 0 && *p < 0x80) *out++ = *p++;
      continue;
    }
    if ((c & 0xF0) == 0xE0 && end - p >= 3) {
      *out++ = static_cast<char16_t>((c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
      p += 3;
      continue;
    }
    if (!DecodeUtf8Char(p, end, [&](char16_t u) { *out++ = u; })) break;
  }
  return static_cast<std::size_t>(out - start);
}

namespace {

#if SIFTER_HAVE_AVX2 || defined(SIFTER_VEC_NEON)
// Shuffles that keep one byte of each 32-bit lane of four, or three where
// the lane's bit is set, packed to the front; and the bytes kept.
struct TSqueezeTable {
  alignas(16) std::uint8_t shuffle[16][16];
  std::uint8_t length[16];
};

constexpr TSqueezeTable MakeSqueezeTable() {
  TSqueezeTable t{};
  for (int m = 0; m < 16; ++m) {
    int k = 0;
    for (int j = 0; j < 4; ++j)
      for (int b = 0; b < (m >> j & 1 ? 3 : 1); ++b) t.shuffle[m][k++] = static_cast<std::uint8_t>(4 * j + b);
    t.length[m] = static_cast<std::uint8_t>(k);
    for (; k < 16; ++k) t.shuffle[m][k] = 0x80;
  }
  return t;
}

constexpr TSqueezeTable kSqueezeTable = MakeSqueezeTable();
#endif

#if defined(SIFTER_VEC_NEON)
// Four units, each printable ASCII or of three bytes, written at p (with
// room for 16 bytes); p past them.
inline char* PutMixedUnitsNeon(uint16x4_t u, char* p) noexcept {
  const uint32x4_t w = vmovl_u16(u);
  const uint32x4_t six = vdupq_n_u32(0x3F), trail = vdupq_n_u32(0x80);
  const uint32x4_t lead = vorrq_u32(vshrq_n_u32(w, 12), vdupq_n_u32(0xE0));
  const uint32x4_t mid = vorrq_u32(vandq_u32(vshrq_n_u32(w, 6), six), trail);
  const uint32x4_t last = vorrq_u32(vandq_u32(w, six), trail);
  const uint32x4_t three = vcgtq_u32(w, vdupq_n_u32(0x7F));
  const uint32x4_t bytes = vbslq_u32(three, vorrq_u32(lead, vorrq_u32(vshlq_n_u32(mid, 8), vshlq_n_u32(last, 16))), w);
  static const std::uint32_t kLaneBit[4] = {1, 2, 4, 8};
  const unsigned kinds = vaddvq_u32(vandq_u32(three, vld1q_u32(kLaneBit)));
  vst1q_u8(reinterpret_cast<std::uint8_t*>(p), vqtbl1q_u8(vreinterpretq_u8_u32(bytes), vld1q_u8(kSqueezeTable.shuffle[kinds])));
  return p + kSqueezeTable.length[kinds];
}

// PrintableRunsAvx2 (below) in eight-unit steps for NEON, without the
// masked loads: the last units are left to the caller.
std::size_t PrintableRunsNeon(const char16_t* text, std::size_t i, std::size_t n, char*& out) noexcept {
  char* p = out;
  while (n - i >= 8) {
    const uint16x8_t u = vld1q_u16(reinterpret_cast<const std::uint16_t*>(text + i));
    const uint16x8_t ascii = vorrq_u16(vandq_u16(vcgeq_u16(u, vdupq_n_u16(0x20)), vcltq_u16(u, vdupq_n_u16(0x7F))),
                                       vceqq_u16(u, vdupq_n_u16(9)));
    // A surrogate is D800-DFFF: less than 0800 once D800 is taken off.
    const uint16x8_t three =
        vandq_u16(vcgeq_u16(u, vdupq_n_u16(0x800)), vcgeq_u16(vsubq_u16(u, vdupq_n_u16(0xD800)), vdupq_n_u16(0x800)));
    const std::uint32_t bits = vec::Bits8(vcombine_u8(vmovn_u16(ascii), vmovn_u16(three)));
    const std::uint32_t asciiBits = bits & 0xFF, threeBits = bits >> 8;
    if ((asciiBits | threeBits) == 0xFF) {
      p = PutMixedUnitsNeon(vget_low_u16(u), p);
      p = PutMixedUnitsNeon(vget_high_u16(u), p);
      i += 8;
      continue;
    }
    if (asciiBits & 1) {
      const int run = __builtin_ctz(~asciiBits);
      vst1_u8(reinterpret_cast<std::uint8_t*>(p), vmovn_u16(u));
      p += run;
      i += static_cast<std::size_t>(run);
      continue;
    }
    if (!(threeBits & 1)) break;
    const int run = __builtin_ctz(~threeBits);
    char* q = PutMixedUnitsNeon(vget_low_u16(u), p);
    if (run > 4) PutMixedUnitsNeon(vget_high_u16(u), q);
    p += 3 * run;
    i += static_cast<std::size_t>(run);
  }
  out = p;
  return i;
}
#endif

#if SIFTER_HAVE_AVX2
// The eight units of u (each 0800-FFFF, no surrogate) as three bytes each,
// the 24 bytes written at p with room for 28.
__attribute__((target("avx2"))) inline void PutThreeByteUnits(__m128i u, char* p) noexcept {
  const __m256i w = _mm256_cvtepu16_epi32(u);
  const __m256i six = _mm256_set1_epi32(0x3F), trail = _mm256_set1_epi32(0x80);
  const __m256i lead = _mm256_or_si256(_mm256_srli_epi32(w, 12), _mm256_set1_epi32(0xE0));
  const __m256i mid = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(w, 6), six), trail);
  const __m256i last = _mm256_or_si256(_mm256_and_si256(w, six), trail);
  const __m256i bytes =
      _mm256_or_si256(lead, _mm256_or_si256(_mm256_slli_epi32(mid, 8), _mm256_slli_epi32(last, 16)));
  // Three bytes of each 32-bit lane, four lanes to twelve bytes per half.
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(bytes, squeeze);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(packed, 1));
}


// The eight units of u, each printable ASCII or of three bytes, written at
// p (with room for 28 bytes past the ones kept); p past them.
__attribute__((target("avx2"))) inline char* PutMixedUnits(__m128i u, char* p) noexcept {
  const __m256i w = _mm256_cvtepu16_epi32(u);
  const __m256i six = _mm256_set1_epi32(0x3F), trail = _mm256_set1_epi32(0x80);
  const __m256i lead = _mm256_or_si256(_mm256_srli_epi32(w, 12), _mm256_set1_epi32(0xE0));
  const __m256i mid = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(w, 6), six), trail);
  const __m256i last = _mm256_or_si256(_mm256_and_si256(w, six), trail);
  const __m256i three = _mm256_cmpgt_epi32(w, _mm256_set1_epi32(0x7F));
  const __m256i bytes = _mm256_blendv_epi8(
      w, _mm256_or_si256(lead, _mm256_or_si256(_mm256_slli_epi32(mid, 8), _mm256_slli_epi32(last, 16))), three);
  const auto kinds = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
  const unsigned lo = kinds & 15, hi = kinds >> 4;
  const __m256i shuffle = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(kSqueezeTable.shuffle[hi]),
                                              reinterpret_cast<const __m128i*>(kSqueezeTable.shuffle[lo]));
  const __m256i packed = _mm256_shuffle_epi8(bytes, shuffle);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
  p += kSqueezeTable.length[lo];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_extracti128_si256(packed, 1));
  return p + kSqueezeTable.length[hi];
}

// Lane bits (two per unit) of the units of x at k or above, unsigned.
__attribute__((target("avx2"))) inline std::uint32_t AtLeast16(__m256i x, __m256i k) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(x, k), x)));
}

// Room AppendPrintable makes past the four bytes a unit: the stores of a
// step run up to 52 bytes ahead of the bytes they keep.
constexpr std::size_t kPrintableSlack = 32;

// Runs of printable ASCII (tab included) and of units of three bytes (0800
// and up, no surrogate), up to sixteen units a step, from text[i]; the
// index it stopped at, p moved past the bytes written. The last units of
// the text are loaded masked, whole pairs of them, the lanes past the end
// as 0, which ends a run. The stores run ahead of p, within the four bytes
// a unit and the slack AppendPrintable has made room for.
__attribute__((target("avx2"))) std::size_t PrintableRunsAvx2(const char16_t* text, std::size_t i, std::size_t n,
                                                             char*& out) noexcept {
  char* p = out;
  const __m256i space = _mm256_set1_epi16(0x20), del = _mm256_set1_epi16(0x7F), tab = _mm256_set1_epi16(9);
  const __m256i k800 = _mm256_set1_epi16(0x800), d800 = _mm256_set1_epi16(static_cast<short>(0xD800));
  const __m256i pairNo = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  while (n - i >= 2) {
    __m256i u;
    if (n - i >= 16) {
      u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    } else {
      const __m256i pairs = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>((n - i) / 2)), pairNo);
      u = _mm256_maskload_epi32(reinterpret_cast<const int*>(text + i), pairs);
    }
    // 20-7E: at least 20 and below 7F.
    const std::uint32_t ascii =
        (AtLeast16(u, space) & ~AtLeast16(u, del)) | static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(u, tab)));
    // A three-byte unit is 0800 and up but no surrogate (D800-DFFF: less
    // than 0800 once D800 is taken off).
    const std::uint32_t three = AtLeast16(u, k800) & AtLeast16(_mm256_sub_epi16(u, d800), k800);
    if ((ascii | three) == 0xFFFFFFFFu && ascii != 0xFFFFFFFFu) {
      // Sixteen units of both kinds: each group of four squeezed by its own
      // shuffle, so a line that changes between ASCII and kana all the time
      // needs no step per run.
      p = PutMixedUnits(_mm256_castsi256_si128(u), p);
      p = PutMixedUnits(_mm256_extracti128_si256(u, 1), p);
      i += 16;
      continue;
    }
    if (ascii & 1) {
      const int run = ascii == 0xFFFFFFFFu ? 16 : __builtin_ctz(~ascii) / 2;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                       _mm_packus_epi16(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1)));
      p += run;
      i += static_cast<std::size_t>(run);
      continue;
    }
    if (!(three & 1)) break;
    const int run = three == 0xFFFFFFFFu ? 16 : __builtin_ctz(~three) / 2;
    PutThreeByteUnits(_mm256_castsi256_si128(u), p);
    if (run > 8) PutThreeByteUnits(_mm256_extracti128_si256(u, 1), p + 24);
    p += 3 * run;
    i += static_cast<std::size_t>(run);
  }
  out = p;
  return i;
}
#endif

}  // namespace

void AppendPrintable(std::string& out, std::u16string_view text) {
  // Every hit line passes here, so the bytes are written in place into room
  // made once (at most 4 bytes a unit); runs of ASCII and of kana and kanji
  // go sixteen units at a time where the processor has AVX2 (eight with
  // NEON).
  static const char kHex[] = "0123456789ABCDEF";
  const std::size_t at = out.size();
#if SIFTER_HAVE_AVX2
  out.resize(at + 4 * text.size() + kPrintableSlack);
#else
  out.resize(at + 4 * text.size());
#endif
  char* p = out.data() + at;
  const std::size_t n = text.size();
#if SIFTER_HAVE_AVX2
  const bool avx2 = HasAvx2();
#endif
  for (std::size_t i = 0; i < n;) {
#if SIFTER_HAVE_AVX2
    if (avx2 && n - i >= 2) {
      const std::size_t from = i;
      i = PrintableRunsAvx2(text.data(), i, n, p);
      if (i != from) continue;
    }
#elif defined(SIFTER_VEC_NEON)
    if (n - i >= 8) {
      const std::size_t from = i;
      i = PrintableRunsNeon(text.data(), i, n, p);
      if (i != from) continue;
    }
#endif
    char32_t c = text[i++];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        *p++ = '\\';
        *p++ = 'x';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
      } else {
        *p++ = static_cast<char>(c);
      }
      continue;
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | c >> 6);
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
        *p++ = static_cast<char>(0xF0 | c >> 18);
        *p++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        *p++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
      c = 0xFFFD;
    }
    *p++ = static_cast<char>(0xE0 | c >> 12);
    *p++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

__uxstrW DecodeUtf8Line(std::string_view bytes, const std::function<bool()>& stopped) {
  // Reserved, not filled: the pages past the units written stay untouched.
  __uxstrW out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  // A line of hundreds of megabytes takes a while: look for a stop between
  // megabytes.
  constexpr std::ptrdiff_t kPoll = std::ptrdiff_t{1} << 20;
  const auto* poll = stopped && end - p > kPoll ? p + kPoll : end;
  while (p < end && *p != 0) {
    if (p >= poll) {
      if (stopped()) break;
      poll = end - p > kPoll ? p + kPoll : end;
    }
    if (!DecodeUtf8Char(p, end, [&](char16_t u) { out.push_back(u); })) break;
  }
  return out;
}

__uxstrW PathFromNative(std::string_view path) {
  __uxstrW out;
  PathFromNative(path, out);
  return out;
}

void PathFromNative(std::string_view path, __uxstrW& out) {
  out.clear();
  out.reserve(path.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(path.data());
  const auto* end = p + path.size();
  while (p < end) {
    const std::uint8_t c = *p;
    int n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = n > 0 && end - p >= n;
    for (int i = 1; ok && i < n; ++i) {
      ok = (p[i] & 0xC0) == 0x80;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    // Overlong forms and encoded surrogates are not UTF-8 either.
    if (ok && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.push_back(static_cast<char16_t>(0xDC00 + c));
      ++p;
      continue;
    }
    p += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

std::string PathToNative(std::u16string_view path) {
  std::string out;
  PathToNative(path, out);
  return out;
}

void PathToNative(std::u16string_view path, std::string& out) {
  out.clear();
  out.reserve(path.size() * 3);
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] >= 0xDC80 && path[i] <= 0xDCFF) {  // an escaped byte
      out.push_back(static_cast<char>(path[i++] - 0xDC00));
      continue;
    }
    AppendUtf8(out, NextCodePoint(path, i));
  }
}

std::uint32_t FileTimeStamp(const struct timespec& t) noexcept {
  constexpr std::int64_t kEpochDelta = 11644473600;  // seconds from 1601 to 1970
  // Stamps can be compared for equality but not for order, since 32 bits of 100 ns ticks wrap
  // about every 429 seconds. A zero timespec gives 0x019DB1DED53E8000 ticks and so the stamp
  // 0xD53E8000.
  const std::int64_t ticks = (static_cast<std::int64_t>(t.tv_sec) + kEpochDelta) * 10000000 + t.tv_nsec / 100;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks));
}

__uxstrW U16(std::string_view utf8) { return Utf8ToWide(utf8); }
