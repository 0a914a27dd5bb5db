#include "engine/Findstr.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "commonLib/cpufeatures.h"
#include "commonLib/prgcommon.h"
#include "commonLib/vec128.h"

namespace {

using findstr_detail::Anchor;
using findstr_detail::Anchors;

// ---------------------------------------------------------------------------
// Rarity of units, used to pick the two anchors of the vector scan. Lower is
// rarer. Rough frequencies of Japanese and English text and source code.

int ByteRank(std::uint8_t b) {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = 10;
    for (int i = 0x80; i < 0xC0; ++i) t[i] = 40;  // UTF-8 continuation, Shift_JIS trail
    for (int i = 0xE4; i <= 0xE9; ++i) t[i] = 60;  // UTF-8 lead of kanji
    t[0xE3] = 120;                                   // UTF-8 lead of kana and punctuation
    t[0x81] = t[0x82] = t[0x83] = 110;               // kana in both encodings
    for (int i = 0x88; i <= 0x9F; ++i) t[i] = 70;    // Shift_JIS kanji leads
    for (int c = 'a'; c <= 'z'; ++c) t[c] = 70;
    for (const char* p = "bjkqvxz"; *p; ++p) t[static_cast<std::uint8_t>(*p)] = 55;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = 30;
    for (int c = '0'; c <= '9'; ++c) t[c] = 40;
    for (const char* p = "etaoinsrhl"; *p; ++p) t[static_cast<std::uint8_t>(*p)] = 100;
    for (const char* p = "(){};,.=\"_-/*:<>"; *p; ++p) t[static_cast<std::uint8_t>(*p)] = 50;
    t[' '] = 140;
    t['\t'] = 80;
    t['\n'] = 80;
    t['\r'] = 60;
    t[0] = 20;
    return t;
  }();
  return table[b];
}

// Shares its scale with ByteRank, because the byte finder puts results of both functions in one
// rank list and compares them directly. A change to one table shifts the balance against the
// other.
int UnitRank(char16_t u) {
  if (u < 0x80) return ByteRank(static_cast<std::uint8_t>(u));
  if (u >= 0x3040 && u <= 0x30FF) return 110;  // kana
  if (u >= 0x3000 && u <= 0x303F) return 100;  // punctuation
  if (u >= 0xFF00 && u <= 0xFFEF) return 40;   // full-width forms
  if (u >= 0x4E00 && u <= 0x9FFF) return 30;   // kanji
  return 20;
}

// The UTF-16 units whose lowered form is each unit of a lowered string, for
// the string's own units only (a table for all of them would cost 320 KiB):
// at most two are kept, and count tells whether there were more (then the
// unit cannot be an anchor).
class TFoldMembers {
 public:
  // Walks all 65536 units once and sorts them under their lowered form, so the lower table must
  // have an entry for every UTF-16 unit. The wanted flags also drop duplicates, leaving each unit
  // in m_units once.
  TFoldMembers(const char16_t* lowered, std::size_t length, const char16_t* lower) {
    std::vector<bool> wanted(65536);
    for (std::size_t i = 0; i < length; ++i) {
      if (!wanted[lowered[i]]) m_units.push_back(lowered[i]);
      wanted[lowered[i]] = true;
    }
    std::sort(m_units.begin(), m_units.end());
    m_members.resize(m_units.size());
    for (std::uint32_t u = 0; u < 65536; ++u) {
      const char16_t l = lower[u];
      if (!wanted[l]) continue;
      TMembers& m = m_members[Index(l)];
      // u ascends, so the smaller unit lands in slot 0. If just 'A' and 'a' lower to 'a', First
      // gives 'A' and Last gives 'a'.
      if (m.count < 2) m.units[m.count] = static_cast<char16_t>(u);
      // The count stops at 255 because a byte would wrap to 0 on the next increment and a crowded
      // unit would then look like one with no members.
      if (m.count < 255) ++m.count;
    }
  }
  // Units lowered to l (one of the string's): how many, the first and the last.
  int Count(char16_t l) const { return m_members[Index(l)].count; }
  char16_t First(char16_t l) const { return m_members[Index(l)].units[0]; }
  char16_t Last(char16_t l) const {
    const TMembers& m = m_members[Index(l)];
    // With a single member both First and Last return it, which makes the two values of the anchor
    // equal.
    return m.units[m.count > 1 ? 1 : 0];
  }

 private:
  struct TMembers {
    std::uint8_t count = 0;
    std::array<char16_t, 2> units{};
  };
  // l must be one of the string's own lowered units. For any other value the search yields a
  // neighbour's index, or one past the end of m_members.
  std::size_t Index(char16_t l) const {
    return static_cast<std::size_t>(std::lower_bound(m_units.begin(), m_units.end(), l) - m_units.begin());
  }
  std::vector<char16_t> m_units;  // sorted
  // Parallel to m_units: entry k describes the unit m_units[k], which is why the units are sorted
  // before this is sized and filled.
  std::vector<TMembers> m_members;
};

// Picks the two positions that the vector scan compares: the rarest, and
// the rarest of the others with neighbours weighed down. Units of one
// character, or of neighbouring ones, come together (a kanji's continuation
// bytes, "ck", a two-kanji word), so such a pair is hardly rarer than one of
// them; between equals the one farther from the first is taken.
// candidate(i, a, rank) fills position i's anchor and rank, or refuses it;
// group(i) numbers i's character.
template <class U, class Candidate, class Group>
Anchors<U> PickAnchors(std::size_t length, Candidate candidate, Group group) {
  constexpr int kNear = 40;
  struct TOption {
    Anchor<U> anchor;
    int rank;
  };
  std::vector<TOption> options;
  for (std::size_t i = 0; i < length; ++i) {
    TOption o{};
    if (!candidate(i, o.anchor, o.rank)) continue;
    o.anchor.offset = static_cast<std::uint32_t>(i);
    options.push_back(o);
  }
  Anchors<U> out;
  if (options.empty()) return out;
  std::size_t first = 0;
  for (std::size_t k = 1; k < options.size(); ++k)
    if (options[k].rank < options[first].rank) first = k;
  out.first = options[first].anchor;
  out.count = 1;
  out.third = out.first;
  // The rarest option left, weighed down near the anchors taken; between
  // equals the one farthest from them. Null when none is left.
  auto next = [&](std::initializer_list<std::size_t> taken) -> const TOption* {
    const TOption* best = nullptr;
    int bestRank = 0;
    std::size_t bestDistance = 0;
    for (const TOption& o : options) {
      const std::size_t offset = o.anchor.offset, g = group(offset);
      bool near = false, isTaken = false;
      std::size_t distance = SIZE_MAX;
      for (const std::size_t t : taken) {
        const std::size_t tg = group(t);
        isTaken = isTaken || offset == t;
        near = near || (g > tg ? g - tg : tg - g) <= 1;
        distance = std::min(distance, offset > t ? offset - t : t - offset);
      }
      if (isTaken) continue;
      const int rank = o.rank + (near ? kNear : 0);
      if (!best || rank < bestRank || (rank == bestRank && distance > bestDistance)) {
        best = &o;
        bestRank = rank;
        bestDistance = distance;
      }
    }
    return best;
  };
  const TOption* second = next({out.first.offset});
  if (!second) return out;
  out.second = second->anchor;
  out.count = 2;
  if (const TOption* third = next({out.first.offset, out.second.offset})) out.third = third->anchor;
  return out;
}

// ---------------------------------------------------------------------------
// Vector scans. Each reports candidate start positions q (anchors matched at
// q + offset) to verify(q), which returns true to stop. Positions q run over
// [from, last]; the anchors never read past last + maxOffset.

#if SIFTER_HAVE_AVX2
// The candidates of the first two anchors among the 32 positions whose
// anchor bytes start at x and y.
template <bool kTwo>
__attribute__((target("avx2"))) inline __m256i PairAvx2(const std::uint8_t* x, const std::uint8_t* y, __m256i a1,
                                                        __m256i b1, __m256i a2, __m256i b2) noexcept {
  const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  __m256i m1 = _mm256_cmpeq_epi8(u, a1), m2 = _mm256_cmpeq_epi8(v, a2);
  if constexpr (kTwo) {
    m1 = _mm256_or_si256(m1, _mm256_cmpeq_epi8(u, b1));
    m2 = _mm256_or_si256(m2, _mm256_cmpeq_epi8(v, b2));
  }
  return _mm256_and_si256(m1, m2);
}

// The third anchor (bytes from z) over candidates m of the positions from
// i, then each one left to verify; true once verify took one.
template <bool kTwo, class Verify>
__attribute__((target("avx2"))) inline bool SettleAvx2(const std::uint8_t* z, std::size_t i, __m256i m, __m256i a3,
                                                       __m256i b3, Verify& verify) {
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(z));
  __m256i m3 = _mm256_cmpeq_epi8(w, a3);
  if constexpr (kTwo) m3 = _mm256_or_si256(m3, _mm256_cmpeq_epi8(w, b3));
  for (auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(m, m3))); mask; mask &= mask - 1)
    if (verify(i + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
  return false;
}

// kTwo: an anchor matches either of two bytes (a caseless letter); an exact
// anchor needs one compare. The position stays in a register: only a
// candidate writes it back.
template <bool kTwo, class Verify>
__attribute__((target("avx2"))) bool ScanBytesAvx2Of(const std::uint8_t* t, std::size_t& q, std::size_t last,
                                                     const Anchors<std::uint8_t>& an, Verify& verify) {
  const __m256i a1 = _mm256_set1_epi8(static_cast<char>(an.first.a));
  const __m256i b1 = _mm256_set1_epi8(static_cast<char>(an.first.b));
  const __m256i a2 = _mm256_set1_epi8(static_cast<char>(an.second.a));
  const __m256i b2 = _mm256_set1_epi8(static_cast<char>(an.second.b));
  const __m256i a3 = _mm256_set1_epi8(static_cast<char>(an.third.a));
  const __m256i b3 = _mm256_set1_epi8(static_cast<char>(an.third.b));
  const std::uint8_t* p1 = t + an.first.offset;
  const std::uint8_t* p2 = t + an.second.offset;
  const std::uint8_t* p3 = t + an.third.offset;
  std::size_t i = q;
  // Two blocks a round, one test for both: most rounds find nothing.
  for (; i + 64 <= last + 1; i += 64) {
    const __m256i m0 = PairAvx2<kTwo>(p1 + i, p2 + i, a1, b1, a2, b2);
    const __m256i m1 = PairAvx2<kTwo>(p1 + i + 32, p2 + i + 32, a1, b1, a2, b2);
    if (_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) continue;
    if (SettleAvx2<kTwo>(p3 + i, i, m0, a3, b3, verify) || SettleAvx2<kTwo>(p3 + i + 32, i + 32, m1, a3, b3, verify)) {
      q = i;
      return true;
    }
  }
  for (; i + 32 <= last + 1; i += 32) {
    const __m256i m = PairAvx2<kTwo>(p1 + i, p2 + i, a1, b1, a2, b2);
    if (_mm256_testz_si256(m, m)) continue;
    if (SettleAvx2<kTwo>(p3 + i, i, m, a3, b3, verify)) {
      q = i;
      return true;
    }
  }
  q = i;
  return false;
}

template <class Verify>
bool ScanBytesAvx2(const std::uint8_t* t, std::size_t& q, std::size_t last, const Anchors<std::uint8_t>& an,
                   Verify& verify) {
  if (an.first.a == an.first.b && an.second.a == an.second.b && an.third.a == an.third.b)
    return ScanBytesAvx2Of<false>(t, q, last, an, verify);
  return ScanBytesAvx2Of<true>(t, q, last, an, verify);
}

template <class Verify>
__attribute__((target("avx2"))) bool ScanUnitsAvx2(const char16_t* t, std::size_t& q, std::size_t last,
                                                   const Anchors<char16_t>& an, Verify& verify) {
  const __m256i a1 = _mm256_set1_epi16(static_cast<short>(an.first.a));
  const __m256i b1 = _mm256_set1_epi16(static_cast<short>(an.first.b));
  const __m256i a2 = _mm256_set1_epi16(static_cast<short>(an.second.a));
  const __m256i b2 = _mm256_set1_epi16(static_cast<short>(an.second.b));
  const __m256i a3 = _mm256_set1_epi16(static_cast<short>(an.third.a));
  const __m256i b3 = _mm256_set1_epi16(static_cast<short>(an.third.b));
  const char16_t* p1 = t + an.first.offset;
  const char16_t* p2 = t + an.second.offset;
  const char16_t* p3 = t + an.third.offset;
  for (; q + 16 <= last + 1; q += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + q));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + q));
    const __m256i m1 = _mm256_or_si256(_mm256_cmpeq_epi16(x, a1), _mm256_cmpeq_epi16(x, b1));
    const __m256i m2 = _mm256_or_si256(_mm256_cmpeq_epi16(y, a2), _mm256_cmpeq_epi16(y, b2));
    // Two mask bits per unit: keep the even ones.
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(m1, m2))) & 0x55555555u;
    if (!mask) continue;
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p3 + q));
    mask &= static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi16(z, a3), _mm256_cmpeq_epi16(z, b3))));
    while (mask) {
      if (verify(q + static_cast<std::size_t>(__builtin_ctz(mask)) / 2)) return true;
      mask &= mask - 1;
    }
  }
  return false;
}
#endif

// The 16-byte form, for bytes (U = std::uint8_t) and for UTF-16 units.
template <class U, class Verify>
bool ScanVec(const U* t, std::size_t& q, std::size_t last, const Anchors<U>& an, Verify& verify) {
  constexpr std::size_t kStep = 16 / sizeof(U);
  auto splat = [](U u) { return sizeof(U) == 1 ? vec::Splat8(std::uint8_t(u)) : vec::Splat16(std::uint16_t(u)); };
  auto eq = [](vec::V x, vec::V y) { return sizeof(U) == 1 ? vec::Eq8(x, y) : vec::Eq16(x, y); };
  const vec::V a1 = splat(an.first.a), b1 = splat(an.first.b);
  const vec::V a2 = splat(an.second.a), b2 = splat(an.second.b);
  const vec::V a3 = splat(an.third.a), b3 = splat(an.third.b);
  const U* p1 = t + an.first.offset;
  const U* p2 = t + an.second.offset;
  const U* p3 = t + an.third.offset;
  for (; q + kStep <= last + 1; q += kStep) {
    const vec::V x = vec::Load(p1 + q), y = vec::Load(p2 + q);
    vec::V m = vec::And(vec::Or(eq(x, a1), eq(x, b1)), vec::Or(eq(y, a2), eq(y, b2)));
    if (!vec::AnyHigh(m)) continue;  // a compare's lanes are all ones or zeros
    const vec::V z = vec::Load(p3 + q);
    m = vec::And(m, vec::Or(eq(z, a3), eq(z, b3)));
    if constexpr (sizeof(U) == 1) {
      for (auto lanes = vec::Lanes8(m); lanes; lanes.DropFirst())
        if (verify(q + static_cast<std::size_t>(lanes.First()))) return true;
    } else {
      for (auto lanes = vec::Lanes16(m); lanes; lanes.DropFirst())
        if (verify(q + static_cast<std::size_t>(lanes.First()))) return true;
    }
  }
  return false;
}

template <class U>
bool AnchorHit(const Anchor<U>& a, U u) {
  return u == a.a || u == a.b;
}

// The whole scan: vector blocks, then the remaining positions one by one.
template <class U, class Verify>
bool AnchoredScan(const U* t, std::size_t from, std::size_t last, const Anchors<U>& an, Verify verify) {
  // Each stage resumes from q where the previous one stopped, so no start is skipped or tested
  // twice. For bytes with from 0 and last 99, AVX2 covers 0 to 95, the 16-byte loop finds no room
  // for a block, and the final loop tests 96 to 99.
  std::size_t q = from;
#if SIFTER_HAVE_AVX2
  if (HasAvx2()) {
    if constexpr (sizeof(U) == 1) {
      if (ScanBytesAvx2(t, q, last, an, verify)) return true;
    } else {
      if (ScanUnitsAvx2(t, q, last, an, verify)) return true;
    }
  }
#endif
  if (ScanVec(t, q, last, an, verify)) return true;
  // Applies the same two-anchor test as the vector code, so verify sees the same kind of candidate
  // whichever stage produced it. Both anchors must be filled in, even when the string offered only
  // one.
  for (; q <= last; ++q) {
    if (AnchorHit(an.first, t[q + an.first.offset]) && AnchorHit(an.second, t[q + an.second.offset]) && verify(q))
      return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// FindStr

FindStr::FindStr(std::u16string_view s, bool fold)
    : m_length(static_cast<std::uint32_t>(std::min(s.size(), kMaxLength))), m_fold(fold) {
  m_str = std::make_unique<char16_t[]>(m_length + 6);
  // The case tables are built at their first use: never for an exact finder.
  const char16_t* lower = fold ? LowerTableW() : nullptr;
  for (std::uint32_t i = 0; i < m_length; ++i) m_str[i] = lower ? lower[s[i]] : s[i];
  if (m_length == 0) return;

  std::optional<TFoldMembers> classes;
  if (fold) classes.emplace(m_str.get(), m_length, lower);
  m_anchors = PickAnchors<char16_t>(m_length, [&](std::size_t i, Anchor<char16_t>& a, int& rank) {
    const char16_t c = m_str[i];
    if (!classes) {
      a.a = a.b = c;
    } else {
      const int n = classes->Count(c);
      if (n == 0 || n > 2) return false;  // c is not a lowered form, or has too many
      a.a = classes->First(c);
      a.b = classes->Last(c);
    }
    rank = UnitRank(c);
    return true;
  }, [](std::size_t i) { return i; });
  if (m_anchors.count == 1) m_anchors.second = m_anchors.first;
  if (m_anchors.count > 0) return;
  // Only the fallback scan needs the shift table (128 KiB: built only then).
  m_shift = std::make_unique<std::uint16_t[]>(65536);
  std::fill_n(m_shift.get(), 65536, static_cast<std::uint16_t>(m_length + 1));
  for (std::uint32_t i = 0; i < m_length; ++i) m_shift[m_str[i]] = static_cast<std::uint16_t>(m_length - i);
}

// Expects m_length readable units at p. Only the text needs lowering when folding, as m_str was
// lowered in the constructor.
bool FindStr::Verify(const char16_t* p) const noexcept {
  if (!m_fold) return std::memcmp(p, m_str.get(), m_length * sizeof(char16_t)) == 0;
  const char16_t* lower = LowerTableW();
  for (std::uint32_t i = 0; i < m_length; ++i)
    if (lower[p[i]] != m_str[i]) return false;
  return true;
}

// Folds through uppercase while Verify folds through lowercase, so the two can differ for units
// whose case mappings are not symmetric. Accept uses this one for line-anchored matches and Find
// uses Verify.
bool FindStr::EqualsAt(const char16_t* text) const noexcept {
  if (!m_fold) return std::memcmp(text, m_str.get(), m_length * sizeof(char16_t)) == 0;
  for (std::uint32_t i = 0; i < m_length; ++i)
    if (CharUpperW(text[i]) != CharUpperW(m_str[i])) return false;
  return true;
}

// Find must already have ensured a non-empty string and from <= count - m_length; otherwise last
// would wrap or the first comparison would run past the text.
const char16_t* FindStr::SundayFind(const char16_t* text, std::size_t count, std::size_t from) const noexcept {
  const char16_t* lower = LowerTableW();
  const std::size_t last = count - m_length;
  for (std::size_t q = from;;) {
    if (Verify(text + q)) return text + q;
    // Has to precede the read below: at q == last the unit after the window is text[count],
    // outside the buffer.
    if (q >= last) return nullptr;
    const char16_t next = m_fold ? lower[text[q + m_length]] : text[q + m_length];
    // Aligns the unit just after the window with its last occurrence in the string. Searching
    // "abca" in "xabdabca", 'a' follows the first window and moves q to 1, then 'b' moves it by 3
    // to 4, where the string matches.
    q += m_shift[next];
    if (q > last) return nullptr;
  }
}

const char16_t* FindStr::Find(const char16_t* text, std::size_t count, std::size_t from) const noexcept {
  // The length is compared before the subtraction, which would wrap for a text shorter than the
  // string. from equal to count - m_length is valid and leaves one start to test.
  if (m_length == 0 || count < m_length || from > count - m_length) return nullptr;
  if (m_anchors.count == 0) return SundayFind(text, count, from);
  const char16_t* found = nullptr;
  AnchoredScan<char16_t>(text, from, count - m_length, m_anchors, [&](std::size_t q) {
    if (!Verify(text + q)) return false;
    found = text + q;
    return true;
  });
  return found;
}

// ---------------------------------------------------------------------------
// _ansiFindStr

_ansiFindStr::_ansiFindStr(std::string_view bytes, bool fold, TByteFlavour flavour)
    : m_length(static_cast<std::uint32_t>(std::min(bytes.size(), kMaxLength))), m_fold(fold), m_flavour(flavour) {
  m_str = std::make_unique<char[]>(m_length + 6);
  m_mask = std::make_unique<std::uint8_t[]>(m_length + 6);
  std::fill_n(m_shift, 256, static_cast<std::uint16_t>(m_length + 1));
  std::memcpy(m_str.get(), bytes.data(), m_length);
  if (!fold) {
    for (std::uint32_t i = 0; i < m_length; ++i)
      m_shift[static_cast<std::uint8_t>(m_str[i])] = static_cast<std::uint16_t>(m_length - i);
  } else {
    const char* end = m_str.get() + m_length;
    for (const char* p = m_str.get(); p < end;) {
      const char* next = Next(p, end);
      if (next == p) next = p + 1;  // an embedded 0 byte is a character of its own
      if (next - p == 1) {
        const std::uint8_t l = AsciiLower(static_cast<std::uint8_t>(*p));
        const auto i = static_cast<std::size_t>(p - m_str.get());
        m_str[i] = static_cast<char>(l);
        m_mask[i] = 1;
        m_shift[l] = static_cast<std::uint16_t>(m_length - i);
      } else {
        for (const char* b = p; b < next; ++b) {
          const auto i = static_cast<std::size_t>(b - m_str.get());
          m_mask[i] = 0;
          m_shift[static_cast<std::uint8_t>(*b)] = static_cast<std::uint16_t>(m_length - i);
        }
      }
      p = next;
    }
  }
  m_mask[m_length] = 1;
  if (m_length == 0) return;

  // A byte of a multi-byte character is as rare as its character; its lead
  // byte is shared with many neighbours, so its other bytes are preferred.
  std::vector<int> ranks(m_length);
  std::vector<std::size_t> chars(m_length);  // the character of each byte
  std::size_t character = 0;
  const char* end = m_str.get() + m_length;
  for (const char* p = m_str.get(); p < end; ++character) {
    const char* next = Next(p, end);
    if (next == p) next = p + 1;
    const auto i = static_cast<std::size_t>(p - m_str.get());
    std::fill(chars.begin() + static_cast<std::ptrdiff_t>(i), chars.begin() + (next - m_str.get()), character);
    if (next - p == 1) {
      ranks[i] = ByteRank(static_cast<std::uint8_t>(*p));
    } else {
      const std::string_view ch(p, static_cast<std::size_t>(next - p));
      const __uxstrW wide = flavour == TByteFlavour::Ansi ? AnsiToWide(ch) : Utf8ToWide(ch);
      const int rank = wide.size() == 1 ? UnitRank(wide[0]) : 60;
      // Kana, CJK punctuation and full-width forms share a handful of
      // middle bytes in UTF-8 (all katakana two): their last byte tells more.
      const auto lead = static_cast<std::uint8_t>(*p);
      const bool sharedMiddle = flavour == TByteFlavour::Utf8 && (lead == 0xE3 || lead == 0xEF);
      ranks[i] = rank + 50;
      for (std::size_t k = i + 1; k < i + ch.size(); ++k)
        ranks[k] = sharedMiddle && k + 1 < i + ch.size() ? rank + 20 : rank;
    }
    p = next;
  }
  m_anchors = PickAnchors<std::uint8_t>(m_length, [&](std::size_t i, Anchor<std::uint8_t>& a, int& rank) {
    const auto c = static_cast<std::uint8_t>(m_str[i]);
    a.a = a.b = c;
    if (fold && m_mask[i] && c >= 'a' && c <= 'z') a.b = static_cast<std::uint8_t>(c - 32);
    rank = ranks[i];
    return true;
  }, [&](std::size_t i) { return chars[i]; });
  if (m_anchors.count == 1) m_anchors.second = m_anchors.first;
}

// May return p itself, which callers treat as a one-byte character; without that step their loops
// would not advance.
const char* _ansiFindStr::Next(const char* p, const char* end) const noexcept {
  return m_flavour == TByteFlavour::Ansi ? CharNextA(p, end) : CharNextUtf8(p, end);
}

bool _ansiFindStr::Verify(const char* p) const noexcept {
  if (!m_fold) return std::memcmp(p, m_str.get(), m_length) == 0;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    const auto c = static_cast<std::uint8_t>(p[i]);
    if ((m_mask[i] ? AsciiLower(c) : c) != static_cast<std::uint8_t>(m_str[i])) return false;
  }
  return true;
}

// Compares by the same mask rule as Find. The character-start test is not part of it, as that
// belongs to Find's accept step.
bool _ansiFindStr::EqualsAt(const char* text) const noexcept { return Verify(text); }

const char* _ansiFindStr::SundayFind(const char* text, std::size_t count, std::size_t from) const noexcept {
  const std::size_t last = count - m_length;
  for (std::size_t q = from;;) {
    if (Verify(text + q)) return text + q;
    if (q >= last) return nullptr;
    const auto c = static_cast<std::uint8_t>(text[q + m_length]);
    q += m_shift[m_fold ? AsciiLower(c) : c];
    if (q > last) return nullptr;
  }
}

const char* _ansiFindStr::Find(const char* text, std::size_t count, std::size_t from) const noexcept {
  if (m_length == 0 || count < m_length || from > count - m_length) return nullptr;
  const auto* t = reinterpret_cast<const std::uint8_t*>(text);
  const bool ansi = m_flavour == TByteFlavour::Ansi;
  // A known character start at or before every candidate tested so far, so
  // the backward lead-byte count never walks further than once over the text.
  std::size_t sync = 0;
  // Runs the byte comparison first so that the backward walk is paid only for real byte matches.
  // UTF-8 skips the walk because its lead and continuation bytes have separate ranges, so a string
  // of whole characters cannot match from the middle of one.
  auto accept = [&](std::size_t q) {
    if (!Verify(text + q)) return false;
    if (!ansi) return true;
    // Counts the lead-range bytes directly before q. In 0x83 0x41, a hit on 0x41 has n = 1, so it
    // is a trail byte and is refused; in 0x83 0x83 0x41 n is 2, the two pair up and 0x41 starts a
    // character.
    std::size_t n = 0;
    while (q - n > sync && IsDBCSLeadByte(t[q - n - 1])) ++n;
    // Every byte in [q - n, q) is in the lead range; from a known start
    // (sync, or a non-lead byte that ends a character) they pair up.
    const bool start = (n & 1) == 0;
    // If q is a trail byte, its lead at q - 1 is the known start. Candidates must arrive in
    // ascending order, or sync could lie beyond a later q and cut the count short.
    sync = start ? q : q - 1;
    return start;
  };
  const char* found = nullptr;
  auto verify = [&](std::size_t q) {
    if (!accept(q)) return false;
    found = text + q;
    return true;
  };
  // A folding search for one byte goes to the anchored scan instead, since a letter has two values
  // to look for and memchr takes one.
  if (m_length == 1 && !m_fold) {
    // glibc's memchr is the fastest single-byte scan there is.
    for (const char* p = text + from; p < text + count;) {
      const void* hit = std::memchr(p, static_cast<unsigned char>(m_str[0]), static_cast<std::size_t>(text + count - p));
      if (!hit) return nullptr;
      const auto q = static_cast<std::size_t>(static_cast<const char*>(hit) - text);
      if (verify(q)) return found;
      // A refused hit may be a trail byte, so the search resumes one byte later instead of giving
      // up.
      p = text + q + 1;
    }
    return nullptr;
  }
  if (m_anchors.count == 0) {
    for (std::size_t q = from; q + m_length <= count;) {
      const char* p = SundayFind(text, count, q);
      if (!p) return nullptr;
      if (verify(static_cast<std::size_t>(p - text))) return found;
      q = static_cast<std::size_t>(p - text) + 1;
    }
    return nullptr;
  }
  // The return value is not needed: verify sets found only for an accepted candidate, so it stays
  // null when the scan runs out.
  AnchoredScan<std::uint8_t>(t, from, count - m_length, m_anchors, verify);
  return found;
}

const char* FindJisCell(const char* text, std::size_t count, std::size_t from, std::uint16_t cell) noexcept {
  if (count < 2 || from > count - 2) return nullptr;
  const auto row = static_cast<std::uint8_t>(cell >> 8), column = static_cast<std::uint8_t>(cell & 0xFF);
  Anchors<std::uint8_t> an;
  an.count = 2;
  an.first = {0, row, static_cast<std::uint8_t>(row | 0x80)};
  an.second = {1, column, static_cast<std::uint8_t>(column | 0x80)};
  an.third = an.first;
  const char* found = nullptr;
  auto verify = [&](std::size_t q) {
    found = text + q;
    return true;
  };
  AnchoredScan<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), from, count - 2, an, verify);
  return found;
}

// ---------------------------------------------------------------------------
// Word offsets, finder sets and match acceptance

std::optional<TWordOffsets> WordOffsets(std::u16string_view s) {
  // Only the first run of word characters is measured. For "::foo bar" start is 2 and run is 3;
  // "bar" plays no part in the word rules.
  std::size_t i = 0;
  while (i < s.size() && !IsWordChar(s[i])) ++i;
  if (i == s.size()) return std::nullopt;
  std::size_t j = i;
  while (j < s.size() && IsWordChar(s[j])) ++j;
  TWordOffsets w;
  w.start = static_cast<std::uint32_t>(i);
  w.run = static_cast<std::uint32_t>(j - i);
  // The same prefix has a different length in each encoding. A leading U+300C is 1 unit, 2 bytes
  // in Shift_JIS and 3 in UTF-8, so a byte line needs the offset of its own encoding.
  w.startAnsi = static_cast<std::uint32_t>(WideToAnsi(s.substr(0, i)).size());
  w.startUtf8 = static_cast<std::uint32_t>(WideToUtf8(s.substr(0, i)).size());
  return w;
}

TFindStrSet::TFindStrSet(std::u16string_view s) : m_text(s), m_words(WordOffsets(s)) {
  m_wide = std::make_unique<TFindStr>(s);
  m_ansi = std::make_unique<TFindStrA>(WideToAnsi(s), TByteFlavour::Ansi);
  m_utf8 = std::make_unique<TFindStrA>(WideToUtf8(s), TByteFlavour::Utf8);
}

namespace {

// The characters of the sixteen bytes at p, a character start, when the
// walk's result for them is plain to see; 0 otherwise, with p unmoved.
// UTF-8: every byte 80-BF is a trail byte exactly where the lead bytes
// before it (C0 and up) want one. Then every other byte starts a character
// (a trail byte is never 0, so nothing is cut short), and a lead whose
// trail bytes run past the block is left for the next step.
inline int Utf8Block(const char*& p) noexcept {
  const vec::V x = vec::Load(p);
  const std::uint32_t two = vec::Bits8(vec::AtLeast8(x, vec::Splat8(0xC0)));
  const std::uint32_t three = vec::Bits8(vec::AtLeast8(x, vec::Splat8(0xE0)));
  const std::uint32_t four = vec::Bits8(vec::AtLeast8(x, vec::Splat8(0xF0)));
  const std::uint32_t trail = vec::Bits8(vec::High8(x)) & ~two;
  const std::uint32_t wanted = two << 1 | three << 2 | four << 3;
  if ((wanted & 0xFFFF) != trail) return 0;
  const std::uint32_t starts = ~trail & 0xFFFF;
  if (wanted >> 16 == 0) {
    p += 16;
    return vec::CountBits16(starts);
  }
  const int last = 31 - __builtin_clz(starts);  // the lead that runs past; at 13 or later
  p += last;
  return vec::CountBits16(starts) - 1;
}

// ANSI: sixteen bytes without a lead byte are sixteen characters.
inline int AnsiBlock(const char*& p) noexcept {
  const vec::V x = vec::Load(p);
  const vec::V lead = vec::Or(vec::And(vec::AtLeast8(x, vec::Splat8(0x81)), vec::AtMost8(x, vec::Splat8(0x9F))),
                              vec::And(vec::AtLeast8(x, vec::Splat8(0xE0)), vec::AtMost8(x, vec::Splat8(0xFC))));
  if (vec::Bits8(lead) != 0) return 0;
  p += 16;
  return 16;
}

// The characters from p to end, the last bytes of a text of 16 or more, by
// the rules above on the last sixteen bytes with those before p left out; a
// lead byte whose trail bytes the end cuts off is one character, as the
// walk takes it. -1 when the rule does not cover them.
template <TByteFlavour kFlavour>
int TailBlock(const char* p, const char* end) noexcept {
  const vec::V x = vec::Load(end - 16);
  const std::uint32_t keep = 0xFFFFu << (p - (end - 16)) & 0xFFFF;
  if constexpr (kFlavour == TByteFlavour::Ansi) {
    const vec::V lead = vec::Or(vec::And(vec::AtLeast8(x, vec::Splat8(0x81)), vec::AtMost8(x, vec::Splat8(0x9F))),
                                vec::And(vec::AtLeast8(x, vec::Splat8(0xE0)), vec::AtMost8(x, vec::Splat8(0xFC))));
    return vec::Bits8(lead) & keep ? -1 : vec::CountBits16(keep);
  } else {
    const std::uint32_t two = vec::Bits8(vec::AtLeast8(x, vec::Splat8(0xC0))) & keep;
    const std::uint32_t three = vec::Bits8(vec::AtLeast8(x, vec::Splat8(0xE0))) & keep;
    const std::uint32_t four = vec::Bits8(vec::AtLeast8(x, vec::Splat8(0xF0))) & keep;
    const std::uint32_t trail = vec::Bits8(vec::High8(x)) & ~two & keep;
    if (((two << 1 | three << 2 | four << 3) & 0xFFFF) != trail) return -1;
    return vec::CountBits16(~trail & keep);
  }
}

template <TByteFlavour kFlavour>
std::int32_t CountCharsOf(const char* bytes, std::size_t count) noexcept {
  std::int32_t n = 0;
  const char* end = bytes + count;
  const char* p = bytes;
  while (end - p >= 16) {
    const int k = kFlavour == TByteFlavour::Ansi ? AnsiBlock(p) : Utf8Block(p);
    if (k != 0) {
      n += k;
      continue;
    }
    // A block the rule does not cover: walked, then the next one tried.
    for (const char* stop = p + 16; p < stop; ++n) {
      const char* next = kFlavour == TByteFlavour::Ansi ? CharNextA(p, end) : CharNextUtf8(p, end);
      p = next == p ? p + 1 : next;
    }
  }
  if (count >= 16 && p < end) {
    const int k = TailBlock<kFlavour>(p, end);
    if (k >= 0) return n + k;
  }
  for (; p < end; ++n) {
    const char* next = kFlavour == TByteFlavour::Ansi ? CharNextA(p, end) : CharNextUtf8(p, end);
    p = next == p ? p + 1 : next;
  }
  return n;
}

}  // namespace

std::int32_t CountChars(const char* bytes, std::size_t count, TByteFlavour flavour) noexcept {
  // Every hit in a byte-coded file asks for its column: whole blocks are
  // counted at once where the step-by-step walk would give the plain answer.
  return flavour == TByteFlavour::Ansi ? CountCharsOf<TByteFlavour::Ansi>(bytes, count)
                                       : CountCharsOf<TByteFlavour::Utf8>(bytes, count);
}

namespace {

// The shared acceptance loop over units U (char16_t or char).
template <class U, class Finder, class ColumnOf>
std::optional<TLineMatch> Accept(const U* line, std::size_t count, const Finder& f, SearchFlags flags,
                                 const TWordOffsets* words, std::uint32_t wordStart, ColumnOf columnOf) {
  const std::size_t len = f.Length();
  // An anchored match has one possible position, so it takes one comparison and no search, and the
  // head and word rules are not consulted. With a 6-unit line and a 3-unit string, sfLineEnd alone
  // gives m = 3.
  if (flags & (sfLineStart | sfLineEnd)) {
    std::size_t m = 0;
    if ((flags & sfLineStart) && (flags & sfLineEnd)) {
      if (count != len) return std::nullopt;
    } else if (flags & sfLineEnd) {
      if (count < len) return std::nullopt;
      m = count - len;
    } else if (count < len) {
      return std::nullopt;
    }
    if (!f.EqualsAt(line + m)) return std::nullopt;
    return TLineMatch{m, columnOf(m)};
  }
  const bool rules = words && (flags & (sfHead | sfWord));
  for (std::size_t from = 0;;) {
    const U* hit = f.Find(line, count, from);
    if (!hit) return std::nullopt;
    const auto m = static_cast<std::size_t>(hit - line);
    if (!rules) return TLineMatch{m, columnOf(m)};
    // The rules look around the first word run, not around the whole match. For "->size" in
    // "p->size", m is 1 and wordStart is 2, so the unit checked is the '>' at index 2 and the
    // match stands.
    const std::size_t ws = m + wordStart;
    // The cast through the unsigned type matters for byte lines: where char is signed, 0x83 would
    // otherwise widen to 0xFF83 and be classified as a different unit.
    bool ok = !(ws > 0 && IsWordChar(static_cast<char16_t>(static_cast<std::make_unsigned_t<U>>(line[ws - 1]))));
    if (ok && (flags & sfWord)) {
      const std::size_t after = ws + words->run;
      ok = !(after < count && IsWordChar(static_cast<char16_t>(static_cast<std::make_unsigned_t<U>>(line[after]))));
    }
    if (ok) return TLineMatch{m, columnOf(m)};
    // Advances by one, not by the match length, so an overlapping occurrence that meets the rules
    // is still found. The whole line is passed again, because the byte finder needs its beginning
    // to locate character starts.
    from = m + 1;
  }
}

}  // namespace

std::optional<TLineMatch> MatchLine(const char16_t* line, std::size_t count, const TFindStrSet& set,
                                    SearchFlags flags, const TWordOffsets* words) {
  const FindStr* f = set.PickWide(flags & sfIgnoreCase);
  if (!f) return std::nullopt;
  return Accept(line, count, *f, flags, words, words ? words->start : 0,
                [](std::size_t m) { return static_cast<std::int32_t>(m); });
}

std::optional<TLineMatch> MatchLine(const char* line, std::size_t count, TCharCodeId code, const TFindStrSet& set,
                                    SearchFlags flags, const TWordOffsets* words) {
  const _ansiFindStr* f = set.PickBytes(code, flags & sfIgnoreCase);
  if (!f) return std::nullopt;
  // Must follow the finder that was picked, since m is a byte offset in that encoding; the set
  // uses the UTF-8 finder for ccUTF8 and the ANSI one for other codes.
  const std::uint32_t ws = !words ? 0 : f->Flavour() == TByteFlavour::Utf8 ? words->startUtf8 : words->startAnsi;
  // The column takes a walk from the line start, so it is computed through the callback only once
  // a match has been accepted.
  return Accept(line, count, *f, flags, words, ws,
                [&](std::size_t m) { return CountChars(line, m, f->Flavour()); });
}

std::optional<TLineMatch> MatchName(std::u16string_view path, const TFindStrSet& set, SearchFlags flags) {
  const FindStr* f = set.PickWide(flags & sfIgnoreCase);
  if (!f) return std::nullopt;
  // Positions are relative to this last component, so the returned position has to be offset by
  // the caller to index into path.
  const std::u16string_view name = LastPathComponent(path);
  std::size_t m = 0;
  if (flags & (sfLineStart | sfLineEnd)) {
    // A regular expression reduced to plain text keeps its anchors: they
    // hold at the start and the end of the name.
    const auto anchored =
        MatchLine(name.data(), name.size(), set, flags & (sfIgnoreCase | sfLineStart | sfLineEnd), nullptr);
    if (!anchored) return std::nullopt;
    m = anchored->position;
  } else {
    // The first occurrence alone decides. Unlike Accept, a hit that fails the tests below ends the
    // search of this name.
    const char16_t* hit = f->Find(name.data(), name.size());
    if (!hit) return std::nullopt;
    m = static_cast<std::size_t>(hit - name.data());
  }
  if ((flags & (sfHead | sfWord)) && m > 0 && IsWordChar(name[m - 1])) return std::nullopt;
  // The bound is checked before name is indexed; a match that reaches the end of the name has
  // nothing after it and passes.
  if ((flags & sfWord) && m + f->Length() < name.size() && IsWordChar(name[m + f->Length()])) return std::nullopt;
  return TLineMatch{m, 0};
}
