// Sixteen-byte vectors for the text scans: SSE2 on x86, NEON on 64-bit ARM,
// plain loops anywhere else (or with SIFTER_VEC_SCALAR defined). The scans
// are written once against these few operations; on x86 each one is the
// single SSE2 instruction the scans used before, so nothing is lost there.
//
// Compares give vectors whose lanes are all ones or all zeros. Lanes8 and
// Lanes16 turn such a vector into lane bits (TLanes); how many bits a lane
// takes differs by processor (NEON has no byte movemask), so callers ask
// TLanes for lane numbers instead of shifting bits themselves.
#pragma once

#include <cstdint>
#include <cstring>

#if !defined(SIFTER_VEC_SCALAR)
#if defined(__SSE2__)
#define SIFTER_VEC_SSE2 1
#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#elif defined(__aarch64__) && defined(__ARM_NEON)
#define SIFTER_VEC_NEON 1
#include <arm_neon.h>
#endif
#endif

namespace vec {

// The set bits of a 16-bit lane mask. x86-64 has no POPCNT before its
// later levels, and the compiler's fallback is a library call per mask.
inline int CountBits16(std::uint32_t x) noexcept {
#if defined(__POPCNT__) || defined(__aarch64__)
  return __builtin_popcount(x);
#else
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return static_cast<int>((x + (x >> 8)) & 0x1Fu);
#endif
}

// The set lanes of a compare: lane i is set when bit (i << kShift) of bits is
// (the other bits of the lane are zero). Walk them with First and DropFirst.
template <class W, int kShift>
struct TLanes {
  W bits;

  explicit operator bool() const noexcept { return bits != 0; }
  // The lowest and the highest set lane; bits must not be zero.
  int First() const noexcept {
    if constexpr (sizeof(W) == 8) return __builtin_ctzll(bits) >> kShift;
    else return __builtin_ctz(bits) >> kShift;
  }
  int Last() const noexcept {
    if constexpr (sizeof(W) == 8) return (63 - __builtin_clzll(bits)) >> kShift;
    else return (31 - __builtin_clz(bits)) >> kShift;
  }
  void DropFirst() noexcept { bits &= bits - 1; }
};

// The plain form: always built, so the tests can hold the vector forms to it.
namespace scalar {

struct V {
  std::uint8_t b[16];
};

inline V Load(const void* p) noexcept {
  V v;
  std::memcpy(v.b, p, 16);
  return v;
}
inline void Store(void* p, V v) noexcept { std::memcpy(p, v.b, 16); }
inline V Zero() noexcept { return V{}; }
inline V Splat8(std::uint8_t x) noexcept {
  V v;
  std::memset(v.b, x, 16);
  return v;
}
inline V Splat16(std::uint16_t x) noexcept {
  V v;
  for (int i = 0; i < 16; i += 2) std::memcpy(v.b + i, &x, 2);
  return v;
}

template <class F>
inline V Map(V a, V b, F f) noexcept {
  V r;
  for (int i = 0; i < 16; ++i) r.b[i] = static_cast<std::uint8_t>(f(a.b[i], b.b[i]));
  return r;
}
inline std::uint8_t Ones(bool t) noexcept { return t ? 0xFF : 0; }

inline V Or(V a, V b) noexcept { return Map(a, b, [](unsigned x, unsigned y) { return x | y; }); }
inline V And(V a, V b) noexcept { return Map(a, b, [](unsigned x, unsigned y) { return x & y; }); }
inline V Xor(V a, V b) noexcept { return Map(a, b, [](unsigned x, unsigned y) { return x ^ y; }); }
// ~a & b
inline V AndNot(V a, V b) noexcept { return Map(a, b, [](unsigned x, unsigned y) { return ~x & y; }); }
// Bytewise a - b, wrapping.
inline V Sub8(V a, V b) noexcept { return Map(a, b, [](unsigned x, unsigned y) { return x - y; }); }
inline V Eq8(V a, V b) noexcept { return Map(a, b, [](unsigned x, unsigned y) { return Ones(x == y); }); }
// Unsigned x >= k and x <= k, bytewise.
inline V AtLeast8(V x, V k) noexcept { return Map(x, k, [](unsigned a, unsigned b) { return Ones(a >= b); }); }
inline V AtMost8(V x, V k) noexcept { return Map(x, k, [](unsigned a, unsigned b) { return Ones(a <= b); }); }
// Bytes with the top bit set.
inline V High8(V x) noexcept { return Map(x, x, [](unsigned a, unsigned) { return Ones(a & 0x80); }); }

inline V Eq16(V a, V b) noexcept {
  V r;
  for (int i = 0; i < 16; i += 2) r.b[i] = r.b[i + 1] = Ones(a.b[i] == b.b[i] && a.b[i + 1] == b.b[i + 1]);
  return r;
}
// Two compares of 16-bit units, one byte per unit: a's eight, then b's.
inline V Narrow16(V a, V b) noexcept {
  V r;
  for (int i = 0; i < 8; ++i) {
    r.b[i] = a.b[2 * i];
    r.b[8 + i] = b.b[2 * i];
  }
  return r;
}

using TByteLanes = TLanes<std::uint32_t, 0>;
using TUnitLanes = TLanes<std::uint32_t, 1>;
inline TByteLanes Lanes8(V m) noexcept {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= std::uint32_t(m.b[i] >> 7) << i;
  return {bits};
}
inline TUnitLanes Lanes16(V m) noexcept {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; i += 2) bits |= std::uint32_t(m.b[i] >> 7) << i;
  return {bits};
}
// Sixteen signed 16-bit lanes (a's eight, then b's) to bytes, saturating:
// below 0 gives 0, above 255 gives 255. For UTF-16 text this keeps the
// ASCII units as they are and turns every other unit into a byte that is not
// ASCII (0x80 and up, or 0 for units from 0x8000).
inline V PackSat16(V a, V b) noexcept {
  V r;
  for (int i = 0; i < 16; ++i) {
    const V& from = i < 8 ? a : b;
    std::int16_t u;
    std::memcpy(&u, from.b + 2 * (i % 8), 2);
    r.b[i] = static_cast<std::uint8_t>(u < 0 ? 0 : u > 255 ? 255 : u);
  }
  return r;
}
// A byte compare as sixteen contiguous bits, lane i at bit i: for scans
// that look at runs of lanes rather than walk them one by one.
inline std::uint32_t Bits8(V m) noexcept {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= std::uint32_t(m.b[i] >> 7) << i;
  return bits;
}
// Whether any byte has its top bit set (is not 7-bit ASCII).
inline bool AnyHigh(V x) noexcept {
  unsigned r = 0;
  for (int i = 0; i < 16; ++i) r |= x.b[i];
  return r & 0x80;
}
// The sum of the sixteen bytes.
inline std::uint32_t SumBytes(V x) noexcept {
  std::uint32_t n = 0;
  for (int i = 0; i < 16; ++i) n += x.b[i];
  return n;
}
// Each byte shifted right by four: its high nibble.
inline V High4(V x) noexcept { return Map(x, x, [](unsigned a, unsigned) { return a >> 4; }); }
// Byte i of the result is table[idx[i]]; every idx byte must be below 16.
inline V Lookup16(V table, V idx) noexcept {
  V r;
  for (int i = 0; i < 16; ++i) r.b[i] = table.b[idx.b[i] & 15];
  return r;
}
// Whether Lookup16 is one instruction (a table scan may rely on it) or a loop.
inline constexpr bool kFastLookup = false;

}  // namespace scalar

#if defined(SIFTER_VEC_SSE2)
namespace native {

using V = __m128i;

inline V Load(const void* p) noexcept { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, V v) noexcept { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline V Zero() noexcept { return _mm_setzero_si128(); }
inline V Splat8(std::uint8_t x) noexcept { return _mm_set1_epi8(static_cast<char>(x)); }
inline V Splat16(std::uint16_t x) noexcept { return _mm_set1_epi16(static_cast<short>(x)); }
inline V Or(V a, V b) noexcept { return _mm_or_si128(a, b); }
inline V And(V a, V b) noexcept { return _mm_and_si128(a, b); }
inline V Xor(V a, V b) noexcept { return _mm_xor_si128(a, b); }
inline V AndNot(V a, V b) noexcept { return _mm_andnot_si128(a, b); }
inline V Sub8(V a, V b) noexcept { return _mm_sub_epi8(a, b); }
inline V Eq8(V a, V b) noexcept { return _mm_cmpeq_epi8(a, b); }
inline V AtLeast8(V x, V k) noexcept { return _mm_cmpeq_epi8(_mm_max_epu8(x, k), x); }
inline V AtMost8(V x, V k) noexcept { return _mm_cmpeq_epi8(_mm_subs_epu8(x, k), _mm_setzero_si128()); }
inline V High8(V x) noexcept { return _mm_cmplt_epi8(x, _mm_setzero_si128()); }
inline V Eq16(V a, V b) noexcept { return _mm_cmpeq_epi16(a, b); }
inline V Narrow16(V a, V b) noexcept { return _mm_packs_epi16(a, b); }

using TByteLanes = TLanes<std::uint32_t, 0>;
using TUnitLanes = TLanes<std::uint32_t, 1>;
inline TByteLanes Lanes8(V m) noexcept { return {static_cast<std::uint32_t>(_mm_movemask_epi8(m))}; }
// Two mask bits per unit: keep the even ones.
inline TUnitLanes Lanes16(V m) noexcept { return {static_cast<std::uint32_t>(_mm_movemask_epi8(m)) & 0x5555u}; }
inline std::uint32_t Bits8(V m) noexcept { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); }
inline V PackSat16(V a, V b) noexcept { return _mm_packus_epi16(a, b); }
inline bool AnyHigh(V x) noexcept { return _mm_movemask_epi8(x) != 0; }
inline std::uint32_t SumBytes(V x) noexcept {
  const __m128i sums = _mm_sad_epu8(x, _mm_setzero_si128());
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}
inline V High4(V x) noexcept { return _mm_and_si128(_mm_srli_epi16(x, 4), _mm_set1_epi8(0x0F)); }
#if defined(__SSSE3__)
inline V Lookup16(V table, V idx) noexcept { return _mm_shuffle_epi8(table, idx); }
inline constexpr bool kFastLookup = true;
#else
// SSE2 has no byte shuffle; the 32-byte forms (AVX2) have one.
inline V Lookup16(V table, V idx) noexcept {
  alignas(16) std::uint8_t t[16], i[16], r[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(t), table);
  _mm_store_si128(reinterpret_cast<__m128i*>(i), idx);
  for (int k = 0; k < 16; ++k) r[k] = t[i[k] & 15];
  return _mm_load_si128(reinterpret_cast<const __m128i*>(r));
}
inline constexpr bool kFastLookup = false;
#endif

}  // namespace native
#elif defined(SIFTER_VEC_NEON)
namespace native {

using V = uint8x16_t;

inline uint16x8_t U16(V a) noexcept { return vreinterpretq_u16_u8(a); }

inline V Load(const void* p) noexcept { return vld1q_u8(static_cast<const std::uint8_t*>(p)); }
inline void Store(void* p, V v) noexcept { vst1q_u8(static_cast<std::uint8_t*>(p), v); }
inline V Zero() noexcept { return vdupq_n_u8(0); }
inline V Splat8(std::uint8_t x) noexcept { return vdupq_n_u8(x); }
inline V Splat16(std::uint16_t x) noexcept { return vreinterpretq_u8_u16(vdupq_n_u16(x)); }
inline V Or(V a, V b) noexcept { return vorrq_u8(a, b); }
inline V And(V a, V b) noexcept { return vandq_u8(a, b); }
inline V Xor(V a, V b) noexcept { return veorq_u8(a, b); }
inline V AndNot(V a, V b) noexcept { return vbicq_u8(b, a); }
inline V Sub8(V a, V b) noexcept { return vsubq_u8(a, b); }
inline V Eq8(V a, V b) noexcept { return vceqq_u8(a, b); }
inline V AtLeast8(V x, V k) noexcept { return vcgeq_u8(x, k); }
inline V AtMost8(V x, V k) noexcept { return vcleq_u8(x, k); }
inline V High8(V x) noexcept { return vcltzq_s8(vreinterpretq_s8_u8(x)); }
inline V Eq16(V a, V b) noexcept { return vreinterpretq_u8_u16(vceqq_u16(U16(a), U16(b))); }
inline V Narrow16(V a, V b) noexcept { return vcombine_u8(vmovn_u16(U16(a)), vmovn_u16(U16(b))); }

// Narrowing by four bits leaves a nibble per byte lane; one bit of each is kept.
using TByteLanes = TLanes<std::uint64_t, 2>;
using TUnitLanes = TLanes<std::uint64_t, 3>;
inline TByteLanes Lanes8(V m) noexcept {
  const uint8x8_t n = vshrn_n_u16(U16(m), 4);
  return {vget_lane_u64(vreinterpret_u64_u8(n), 0) & 0x8888888888888888ull};
}
inline TUnitLanes Lanes16(V m) noexcept {
  const uint8x8_t n = vmovn_u16(U16(m));
  return {vget_lane_u64(vreinterpret_u64_u8(n), 0) & 0x8080808080808080ull};
}
inline V PackSat16(V a, V b) noexcept {
  return vcombine_u8(vqmovun_s16(vreinterpretq_s16_u8(a)), vqmovun_s16(vreinterpretq_s16_u8(b)));
}
inline std::uint32_t Bits8(V m) noexcept {
  // One weight per lane within each half, summed across the half.
  static const std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const V w = vandq_u8(m, vld1q_u8(kWeights));
  return static_cast<std::uint32_t>(vaddv_u8(vget_low_u8(w))) | static_cast<std::uint32_t>(vaddv_u8(vget_high_u8(w))) << 8;
}
inline bool AnyHigh(V x) noexcept { return vmaxvq_u8(x) >= 0x80; }
inline std::uint32_t SumBytes(V x) noexcept { return vaddlvq_u8(x); }
inline V High4(V x) noexcept { return vshrq_n_u8(x, 4); }
inline V Lookup16(V table, V idx) noexcept { return vqtbl1q_u8(table, idx); }
inline constexpr bool kFastLookup = true;

}  // namespace native
#else
namespace native = scalar;
#endif

using namespace native;

}  // namespace vec
