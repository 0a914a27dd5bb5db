#include "engine/Bufsearch.h"

#include <immintrin.h>

#include <algorithm>

#include "commonLib/cpufeatures.h"

namespace {

constexpr std::uint32_t kMaxBefore = 10;

// Masks of CR-or-NUL and of LF for 16 units at p, one bit per unit.
inline void TermMasks(const char* p, std::uint32_t& crNul, std::uint32_t& lf) noexcept {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i z = _mm_setzero_si128();
  crNul = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(13)), _mm_cmpeq_epi8(x, z))));
  lf = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(10))));
}

inline void TermMasks(const char16_t* p, std::uint32_t& crNul, std::uint32_t& lf) noexcept {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m128i z = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi16(13);
  const __m128i nl = _mm_set1_epi16(10);
  // Each compare gives 0 or -1 per unit; packing keeps one byte per unit.
  const __m128i t = _mm_packs_epi16(_mm_or_si128(_mm_cmpeq_epi16(a, cr), _mm_cmpeq_epi16(a, z)),
                                    _mm_or_si128(_mm_cmpeq_epi16(b, cr), _mm_cmpeq_epi16(b, z)));
  const __m128i l = _mm_packs_epi16(_mm_cmpeq_epi16(a, nl), _mm_cmpeq_epi16(b, nl));
  crNul = static_cast<std::uint32_t>(_mm_movemask_epi8(t));
  lf = static_cast<std::uint32_t>(_mm_movemask_epi8(l));
}

}  // namespace

template <class U>
std::size_t TLineEnds<U>::LineStart(const U* buf, std::size_t p) noexcept {
  // 16 units at a time backwards: the last terminator before p.
  for (; p >= 16; p -= 16) {
    std::uint32_t crNul, lf;
    TermMasks(buf + p - 16, crNul, lf);
    if (const std::uint32_t m = crNul | lf) return p - 16 + static_cast<std::size_t>(32 - __builtin_clz(m));
  }
  while (p > 0 && !IsTerm(buf[p - 1])) --p;
  return p;
}

template <class U>
std::size_t TLineEnds<U>::LineEnd(const U* buf, std::size_t p, std::size_t count) noexcept {
  for (; p + 16 <= count; p += 16) {
    std::uint32_t crNul, lf;
    TermMasks(buf + p, crNul, lf);
    if (const std::uint32_t m = crNul | lf) return p + static_cast<std::size_t>(__builtin_ctz(m));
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

template <class U>
std::size_t TLineEnds<U>::SkipTerm(const U* buf, std::size_t e, std::size_t count) noexcept {
  if (e >= count) return count;
  if (buf[e] != U(10) && e + 1 < count && buf[e + 1] == U(10)) return e + 2;
  return e + 1;
}

namespace {

// 0xFF in every byte whose unit ends a line: CR, NUL, or an LF that does not
// follow a CR or NUL. 16 units at p; p - 1 must be readable.
inline __m128i LineEndBytes(const char* p) noexcept {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
  const __m128i z = _mm_setzero_si128(), cr = _mm_set1_epi8(13);
  const __m128i term = _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, z));
  const __m128i prev = _mm_or_si128(_mm_cmpeq_epi8(y, cr), _mm_cmpeq_epi8(y, z));
  return _mm_or_si128(term, _mm_andnot_si128(prev, _mm_cmpeq_epi8(x, _mm_set1_epi8(10))));
}

inline __m128i LineEndBytes(const char16_t* p) noexcept {
  const __m128i z = _mm_setzero_si128(), cr = _mm_set1_epi16(13), lf = _mm_set1_epi16(10);
  auto half = [&](const char16_t* q) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
    const __m128i term = _mm_or_si128(_mm_cmpeq_epi16(x, cr), _mm_cmpeq_epi16(x, z));
    const __m128i prev = _mm_or_si128(_mm_cmpeq_epi16(y, cr), _mm_cmpeq_epi16(y, z));
    return _mm_or_si128(term, _mm_andnot_si128(prev, _mm_cmpeq_epi16(x, lf)));
  };
  return _mm_packs_epi16(half(p), half(p + 8));
}

__attribute__((target("avx2"))) inline std::uint64_t SumBytes(__m256i acc) noexcept {
  const __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
  return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                    _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}

// The byte form of Count's loop, 32 bytes at a time, over [p, to) with
// p - 1 readable; returns the line ends and leaves p where it stopped.
__attribute__((target("avx2"))) std::uint64_t CountBytesAvx2(const char* buf, std::size_t& p,
                                                             std::size_t to) noexcept {
  const __m256i z = _mm256_setzero_si256(), cr = _mm256_set1_epi8(13), lf = _mm256_set1_epi8(10);
  std::uint64_t n = 0;
  __m256i acc = z;
  int blocks = 0;
  for (; p + 32 <= to; p += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + p));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + p - 1));
    const __m256i term = _mm256_or_si256(_mm256_cmpeq_epi8(x, cr), _mm256_cmpeq_epi8(x, z));
    const __m256i prev = _mm256_or_si256(_mm256_cmpeq_epi8(y, cr), _mm256_cmpeq_epi8(y, z));
    const __m256i ends = _mm256_or_si256(term, _mm256_andnot_si256(prev, _mm256_cmpeq_epi8(x, lf)));
    acc = _mm256_sub_epi8(acc, ends);
    if (++blocks == 255) {  // lanes are summed before they overflow
      n += SumBytes(acc);
      acc = z;
      blocks = 0;
    }
  }
  return n + SumBytes(acc);
}

}  // namespace

template <class U>
std::uint64_t TLineEnds<U>::Count(const U* buf, std::size_t from, std::size_t to) noexcept {
  if (from >= to) return 0;
  // The first unit has no partner before it: from is a line start.
  std::uint64_t n = IsTerm(buf[from]) ? 1 : 0;
  std::size_t p = from + 1;
  if constexpr (sizeof(U) == 1) {
    if (HasAvx2()) n += CountBytesAvx2(buf, p, to);
  }
  // Each event adds 1 to its byte lane; lanes are summed before they overflow.
  __m128i acc = _mm_setzero_si128();
  int blocks = 0;
  for (; p + 16 <= to; p += 16) {
    acc = _mm_sub_epi8(acc, LineEndBytes(buf + p));
    if (++blocks == 255) {
      const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
      n += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
      acc = _mm_setzero_si128();
      blocks = 0;
    }
  }
  const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
  n += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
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
    std::size_t pos = s;
    std::uint32_t need = hit.beforeCount;
    for (; need > 0 && pos > 0; --need) pos = L::PrevLineStart(buf, pos);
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
