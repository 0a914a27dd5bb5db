#include "engine/Bufsearch.h"

#include <algorithm>

#include "commonLib/cpufeatures.h"
#include "commonLib/vec128.h"

namespace {

constexpr std::uint32_t kMaxBefore = 10;

// The CR, NUL and LF units among the 16 at p.
inline vec::TByteLanes TermLanes(const char* p) noexcept {
  const vec::V x = vec::Load(p);
  const vec::V term = vec::Or(vec::Eq8(x, vec::Splat8(13)), vec::Eq8(x, vec::Zero()));
  return vec::Lanes8(vec::Or(term, vec::Eq8(x, vec::Splat8(10))));
}

inline vec::TByteLanes TermLanes(const char16_t* p) noexcept {
  const vec::V cr = vec::Splat16(13), nl = vec::Splat16(10), z = vec::Zero();
  auto half = [&](const char16_t* q) {
    const vec::V x = vec::Load(q);
    return vec::Or(vec::Or(vec::Eq16(x, cr), vec::Eq16(x, z)), vec::Eq16(x, nl));
  };
  // Each compare gives 0 or all ones per unit; narrowing keeps one byte per unit.
  return vec::Lanes8(vec::Narrow16(half(p), half(p + 8)));
}

}  // namespace

template <class U>
std::size_t TLineEnds<U>::LineStart(const U* buf, std::size_t p) noexcept {
  // 16 units at a time backwards: the last terminator before p.
  for (; p >= 16; p -= 16) {
    if (const vec::TByteLanes m = TermLanes(buf + p - 16)) return p - 16 + static_cast<std::size_t>(m.Last() + 1);
  }
  while (p > 0 && !IsTerm(buf[p - 1])) --p;
  return p;
}

template <class U>
std::size_t TLineEnds<U>::LineEnd(const U* buf, std::size_t p, std::size_t count) noexcept {
  for (; p + 16 <= count; p += 16) {
    if (const vec::TByteLanes m = TermLanes(buf + p)) return p + static_cast<std::size_t>(m.First());
  }
  while (p < count && !IsTerm(buf[p])) ++p;
  return p;
}

template <class U>
std::size_t TLineEnds<U>::PrevLineStart(const U* buf, std::size_t pos) noexcept {
  std::size_t t = pos - 1;
  if (buf[t] == U(10) && t > 0 && (buf[t - 1] == U(13) || buf[t - 1] == U(0))) --t;
  return LineStart(buf, t);
}

namespace {

// 0xFF in every byte whose unit starts a line: one right after a CR, LF or
// NUL, but not the LF of a CR LF or NUL LF. 16 units at p; p - 1 must be
// readable.
inline vec::V LineStartBytes(const char* p) noexcept {
  const vec::V x = vec::Load(p), y = vec::Load(p - 1);
  const vec::V crOrNul = vec::Or(vec::Eq8(y, vec::Splat8(13)), vec::Eq8(y, vec::Zero()));
  const vec::V term = vec::Or(crOrNul, vec::Eq8(y, vec::Splat8(10)));
  return vec::AndNot(vec::And(crOrNul, vec::Eq8(x, vec::Splat8(10))), term);
}

inline vec::V LineStartBytes(const char16_t* p) noexcept {
  const vec::V cr = vec::Splat16(13), lf = vec::Splat16(10), z = vec::Zero();
  auto half = [&](const char16_t* q) {
    const vec::V x = vec::Load(q), y = vec::Load(q - 1);
    const vec::V crOrNul = vec::Or(vec::Eq16(y, cr), vec::Eq16(y, z));
    const vec::V term = vec::Or(crOrNul, vec::Eq16(y, lf));
    return vec::AndNot(vec::And(crOrNul, vec::Eq16(x, lf)), term);
  };
  return vec::Narrow16(half(p), half(p + 8));
}

// The lane of the k-th highest set bit (k >= 1, at least k bits set).
inline int NthHighest(std::uint32_t bits, std::uint32_t k) noexcept {
  for (; k > 1; --k) bits &= ~(std::uint32_t{1} << (31 - __builtin_clz(bits)));
  return 31 - __builtin_clz(bits);
}

#if SIFTER_HAVE_AVX2
// LinesBack's block loop, 32 bytes at a time while hi > 32 (every AVX2
// processor has POPCNT): true with at set once the start wanted is found,
// else false with hi and need left where the blocks stopped.
__attribute__((target("avx2,popcnt"))) bool LinesBackAvx2(const char* buf, std::size_t& hi, std::uint32_t& need,
                                                         std::size_t& at) noexcept {
  const __m256i cr = _mm256_set1_epi8(13), lf = _mm256_set1_epi8(10), z = _mm256_setzero_si256();
  for (; hi > 32; hi -= 32) {
    const char* p = buf + hi - 32;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i crOrNul = _mm256_or_si256(_mm256_cmpeq_epi8(y, cr), _mm256_cmpeq_epi8(y, z));
    const __m256i term = _mm256_or_si256(crOrNul, _mm256_cmpeq_epi8(y, lf));
    const __m256i pair = _mm256_and_si256(crOrNul, _mm256_cmpeq_epi8(x, lf));
    const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(pair, term)));
    const auto found = static_cast<std::uint32_t>(_mm_popcnt_u32(bits));
    if (found >= need) {
      at = hi - 32 + static_cast<std::size_t>(NthHighest(bits, need));
      need = 0;
      return true;
    }
    need -= found;
  }
  return false;
}
#endif

}  // namespace

template <class U>
std::size_t TLineEnds<U>::LinesBack(const U* buf, std::size_t pos, std::uint32_t& need) noexcept {
  if (need == 0 || pos == 0) return pos;
  // Whole blocks below hi, newest first: a block's starts are counted at
  // once, and only the block that holds the last one wanted is walked.
  std::size_t hi = pos;
#if SIFTER_HAVE_AVX2
  if constexpr (sizeof(U) == 1) {
    std::size_t at = 0;
    if (HasAvx2() && LinesBackAvx2(buf, hi, need, at)) return at;
  }
#endif
  for (; hi > 16; hi -= 16) {
    const std::uint32_t bits = vec::Bits8(LineStartBytes(buf + hi - 16));
    const auto found = static_cast<std::uint32_t>(vec::CountBits16(bits));
    if (found >= need) {
      const std::size_t at = hi - 16 + static_cast<std::size_t>(NthHighest(bits, need));
      need = 0;
      return at;
    }
    need -= found;
  }
  for (std::size_t q = hi - 1; q > 0; --q) {
    const U prev = buf[q - 1];
    if (IsTerm(prev) && !(buf[q] == U(10) && prev != U(10)) && --need == 0) return q;
  }
  --need;  // the buffer's first unit starts a line
  return 0;
}

template <class U>
std::size_t TLineEnds<U>::SkipTerm(const U* buf, std::size_t e, std::size_t count) noexcept {
  if (e >= count) return count;
  if (buf[e] != U(10) && e + 1 < count && buf[e + 1] == U(10)) return e + 2;
  return e + 1;
}

namespace {

// 0xFF in every byte whose unit ends a line: CR, NUL, or an LF that does not
// follow a CR or NUL. 16 units at p; p - 1 must be readable.
inline vec::V LineEndBytes(const char* p) noexcept {
  const vec::V x = vec::Load(p), y = vec::Load(p - 1);
  const vec::V z = vec::Zero(), cr = vec::Splat8(13);
  const vec::V term = vec::Or(vec::Eq8(x, cr), vec::Eq8(x, z));
  const vec::V prev = vec::Or(vec::Eq8(y, cr), vec::Eq8(y, z));
  return vec::Or(term, vec::AndNot(prev, vec::Eq8(x, vec::Splat8(10))));
}

inline vec::V LineEndBytes(const char16_t* p) noexcept {
  const vec::V z = vec::Zero(), cr = vec::Splat16(13), lf = vec::Splat16(10);
  auto half = [&](const char16_t* q) {
    const vec::V x = vec::Load(q), y = vec::Load(q - 1);
    const vec::V term = vec::Or(vec::Eq16(x, cr), vec::Eq16(x, z));
    const vec::V prev = vec::Or(vec::Eq16(y, cr), vec::Eq16(y, z));
    return vec::Or(term, vec::AndNot(prev, vec::Eq16(x, lf)));
  };
  return vec::Narrow16(half(p), half(p + 8));
}

#if SIFTER_HAVE_AVX2
__attribute__((target("avx2"))) inline std::uint64_t SumBytes(__m256i acc) noexcept {
  const __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
  return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                    _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}

// The byte form of Count's loop, 64 bytes at a time, over [p, to) with
// p - 1 readable; returns the line ends and leaves p where it stopped. Each
// byte is loaded once: whether the byte before is a CR or NUL comes from the
// block's own compare shifted by one, the previous block's last byte
// carried in.
__attribute__((target("avx2"))) std::uint64_t CountBytesAvx2(const char* buf, std::size_t& p,
                                                             std::size_t to) noexcept {
  const __m256i z = _mm256_setzero_si256(), cr = _mm256_set1_epi8(13), lf = _mm256_set1_epi8(10);
  std::uint64_t n = 0;
  __m256i acc = z;
  int rounds = 0;
  // Only its last byte counts: the one before p.
  const bool before = buf[p - 1] == 13 || buf[p - 1] == 0;
  __m256i carry = _mm256_insert_epi8(z, before ? -1 : 0, 31);
  for (; p + 64 <= to; p += 64) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + p));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + p + 32));
    const __m256i t0 = _mm256_or_si256(_mm256_cmpeq_epi8(x0, cr), _mm256_cmpeq_epi8(x0, z));
    const __m256i t1 = _mm256_or_si256(_mm256_cmpeq_epi8(x1, cr), _mm256_cmpeq_epi8(x1, z));
    // t shifted up by one byte across the lanes: byte i is byte i - 1's.
    const __m256i s0 = _mm256_alignr_epi8(t0, _mm256_permute2x128_si256(carry, t0, 0x21), 15);
    const __m256i s1 = _mm256_alignr_epi8(t1, _mm256_permute2x128_si256(t0, t1, 0x21), 15);
    carry = t1;
    const __m256i e0 = _mm256_or_si256(t0, _mm256_andnot_si256(s0, _mm256_cmpeq_epi8(x0, lf)));
    const __m256i e1 = _mm256_or_si256(t1, _mm256_andnot_si256(s1, _mm256_cmpeq_epi8(x1, lf)));
    acc = _mm256_sub_epi8(_mm256_sub_epi8(acc, e0), e1);
    if (++rounds == 127) {  // lanes are summed before they overflow (two a round)
      n += SumBytes(acc);
      acc = z;
      rounds = 0;
    }
  }
  return n + SumBytes(acc);
}
#endif

}  // namespace

template <class U>
std::uint64_t TLineEnds<U>::Count(const U* buf, std::size_t from, std::size_t to) noexcept {
  if (from >= to) return 0;
  // The first unit has no partner before it: from is a line start.
  std::uint64_t n = IsTerm(buf[from]) ? 1 : 0;
  std::size_t p = from + 1;
#if SIFTER_HAVE_AVX2
  if constexpr (sizeof(U) == 1) {
    if (HasAvx2()) n += CountBytesAvx2(buf, p, to);
  }
#endif
  // Each event adds 1 to its byte lane; lanes are summed before they overflow.
  vec::V acc = vec::Zero();
  int blocks = 0;
  for (; p + 16 <= to; p += 16) {
    acc = vec::Sub8(acc, LineEndBytes(buf + p));
    if (++blocks == 255) {
      n += vec::SumBytes(acc);
      acc = vec::Zero();
      blocks = 0;
    }
  }
  n += vec::SumBytes(acc);
  for (; p < to; ++p) {
    const U u = buf[p];
    if (u == U(13) || u == U(0) || (u == U(10) && buf[p - 1] != U(13) && buf[p - 1] != U(0))) ++n;
  }
  return n;
}

template <class U>
bool SearchBuffer(const U* buf, std::size_t count, const TBufContext& ctx, const TBufSearchFns<U>& fns,
                  const std::function<TSinkAnswer(const TBufHit&)>& sink) {
  using L = TLineEnds<U>;
  std::size_t countedPos = 0;
  std::uint64_t countedLines = ctx.firstLine;

  // Tests the line [s, e); true when the sink wants to go on.
  auto testLine = [&](std::size_t s, std::size_t e) {
    // A last line made of the end-of-file mark alone is no line.
    if (ctx.atEof && e == count && e - s == 1 && buf[s] == U(26)) return true;
    const std::optional<std::int32_t> column = fns.test(buf + s, e - s);
    if (!column) return true;
    countedLines += L::Count(buf, countedPos, s);
    countedPos = s;
    TBufHit hit;
    hit.lineStart = s;
    hit.lineEnd = e;
    hit.lineIndex = countedLines;
    hit.column = *column;
    hit.beforeCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(countedLines, kMaxBefore));
    std::uint32_t need = hit.beforeCount;
    const std::size_t pos = L::LinesBack(buf, s, need);
    hit.beforeOffset = need == 0 ? ctx.baseOffset + pos * sizeof(U) : ctx.prevStarts[ctx.prevCount - need];
    hit.afterOffset = ctx.baseOffset + L::SkipTerm(buf, e, count) * sizeof(U);
    return sink(hit) == TSinkAnswer::Continue;
  };

  std::size_t from = 0;
  if (!fns.find) {
    while (from < count) {
      const std::size_t e = L::LineEnd(buf, from, count);
      if (!testLine(from, e)) return false;
      from = L::SkipTerm(buf, e, count);
    }
    return true;
  }
  while (from < count) {
    const U* candidate = fns.find(buf, count, from);
    if (!candidate) break;
    const std::size_t s = L::LineStart(buf, static_cast<std::size_t>(candidate - buf));
    const std::size_t e = L::LineEnd(buf, s, count);
    if (!testLine(s, e)) return false;
    from = L::SkipTerm(buf, e, count);
  }
  return true;
}

template bool SearchBuffer<char>(const char*, std::size_t, const TBufContext&, const TBufSearchFns<char>&,
                                 const std::function<TSinkAnswer(const TBufHit&)>&);
template bool SearchBuffer<char16_t>(const char16_t*, std::size_t, const TBufContext&, const TBufSearchFns<char16_t>&,
                                     const std::function<TSinkAnswer(const TBufHit&)>&);
template struct TLineEnds<char>;
template struct TLineEnds<char16_t>;
