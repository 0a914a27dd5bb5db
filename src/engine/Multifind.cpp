/*
 * Finds the first place in a buffer where one of a set of literals lies, each literal being a row
 * of byte sets. The constructor cuts, sorts and indexes the literals in one of two ways: nibble
 * tables over at most eight buckets, scanned in vector blocks, or a hash of the leading bytes.
 * Both indexes can let a wrong position through but do not drop a right one, so Verify judges each
 * candidate. The Find overloads meet in FindBytes, which works in byte offsets and picks the scan
 * for the index that was built.
 */
#include "engine/Multifind.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <endian.h>

#include "commonLib/cpufeatures.h"
#include "commonLib/vec128.h"

namespace {

// Cannot be mistaken for a hit, since a found position is below the byte count.
constexpr std::size_t kNone = SIZE_MAX;

bool IsAsciiLetter(std::uint8_t b) noexcept { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

}  // namespace

// Only letters get a partner, because flipping 0x20 elsewhere would pair unrelated bytes: "K" (4B)
// rightly gives 6B, but "@" (40) would give a backquote (60).
TByteClassString ByteClasses(std::string_view bytes, bool asciiCaseless) {
  TByteClassString out(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    out[i].Add(b);
    if (asciiCaseless && IsAsciiLetter(b)) out[i].Add(static_cast<std::uint8_t>(b ^ 0x20));
  }
  return out;
}

TMultiFind::TMultiFind(std::vector<TByteClassString> literals, unsigned unitBytes, TForm form)
    : m_unit(unitBytes == 2 ? 2 : 1), m_form(form) {
  for (TByteClassString& l : literals) {
    // The kept prefix lies wherever the whole literal does, so nothing is missed, but a hit on a
    // cut literal proves only its first kMaxPositions bytes.
    if (l.size() > kMaxPositions) l.resize(kMaxPositions);
    if (l.empty()) m_always = true;
  }
  // An empty literal matches everywhere. FindBytes tests m_always before anything else, so no
  // index is needed.
  if (m_always) return;
  std::sort(literals.begin(), literals.end());
  literals.erase(std::unique(literals.begin(), literals.end()), literals.end());
  if (literals.empty()) return;

  m_minLength = SIZE_MAX;
  for (const TByteClassString& l : literals) {
    m_literals.push_back({static_cast<std::uint32_t>(m_sets.size()), static_cast<std::uint32_t>(l.size())});
    m_sets.insert(m_sets.end(), l.begin(), l.end());
    m_minLength = std::min(m_minLength, l.size());
  }

  bool lookup = vec::kFastLookup;
#if SIFTER_HAVE_AVX2
  lookup = lookup || HasAvx2();
#endif
  // Teddy16 takes the nibble tables whatever the number of literals; Best takes them only with a
  // fast table lookup and at most kTeddyMax literals. Everything else falls through to the hash.
  m_teddy = form == TForm::Teddy16 || (form == TForm::Best && lookup && m_literals.size() <= kTeddyMax);
  if (m_teddy) {
    // The shortest literal bounds the print, so that every print position lies inside every
    // literal.
    m_prints = static_cast<int>(std::min<std::size_t>(3, m_minLength));
    ChoosePrintPositions();
    // Literals with the same fingerprint go together (sorted by it, those
    // are neighbours); while there are more groups than buckets, the
    // neighbours sharing the longest run of leading print positions merge:
    // their union admits the fewest extra fingerprints.
    struct TGroup {
      std::vector<std::uint32_t> members;
    };
    auto printSet = [&](std::uint32_t l, int k) -> const TByteSet& { return m_sets[m_literals[l].offset + m_pos[k]]; };
    auto samePrint = [&](std::uint32_t a, std::uint32_t b, int upto) {
      for (int k = 0; k < upto; ++k)
        if (!(printSet(a, k) == printSet(b, k))) return false;
      return true;
    };
    std::vector<std::uint32_t> order(m_literals.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      for (int k = 0; k < m_prints; ++k)
        if (!(printSet(a, k) == printSet(b, k))) return printSet(a, k) < printSet(b, k);
      return false;
    });
    std::vector<TGroup> groups;
    for (const std::uint32_t i : order) {
      if (!groups.empty() && samePrint(groups.back().members.front(), i, m_prints)) groups.back().members.push_back(i);
      else groups.push_back({{i}});
    }
    // A bucket is one bit of a byte, which is why eight is the limit; ten groups need two merges.
    // On equal sharing the pair with fewer members wins. Only the first member stands for a group
    // in the comparison, which can cost extra candidates but no matches, as the tables below take
    // in every member.
    while (groups.size() > 8) {
      std::size_t best = 0;
      int bestShared = -1;
      std::size_t bestSize = SIZE_MAX;
      for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        int shared = 0;
        while (shared < m_prints && samePrint(groups[g].members.front(), groups[g + 1].members.front(), shared + 1))
          ++shared;
        const std::size_t size = groups[g].members.size() + groups[g + 1].members.size();
        if (shared > bestShared || (shared == bestShared && size < bestSize)) {
          best = g;
          bestShared = shared;
          bestSize = size;
        }
      }
      groups[best].members.insert(groups[best].members.end(), groups[best + 1].members.begin(),
                                  groups[best + 1].members.end());
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    // A byte sets its bucket's bit once under its low nibble and once under its high one. The
    // halves are not tied together: a bucket admitting 41 and 52 also lets 42 and 51 through, and
    // Verify has to reject those.
    for (std::size_t j = 0; j < groups.size(); ++j) {
      for (const std::uint32_t l : groups[j].members) {
        m_bucket[j].push_back(l);
        for (int k = 0; k < m_prints; ++k) {
          const TByteSet& set = printSet(l, k);
          for (int b = 0; b < 256; ++b) {
            if (!set.Has(static_cast<std::uint8_t>(b))) continue;
            m_lo[k][b & 15] |= static_cast<std::uint8_t>(1u << j);
            m_hi[k][b >> 4] |= static_cast<std::uint8_t>(1u << j);
          }
        }
      }
    }
    return;
  }

  // Many literals: a hash of their first (up to four) bytes. Every choice of
  // bytes the classes admit there is indexed; a class string that admits
  // too many is indexed by fewer leading bytes.
  m_hashLen = static_cast<int>(std::min<std::size_t>(4, m_minLength));
  auto combos = [&](std::uint32_t l, int upto) {
    std::size_t n = 1;
    for (int k = 0; k < upto; ++k) n *= static_cast<std::size_t>(m_sets[m_literals[l].offset + k].Count());
    return n;
  };
  // One length serves all literals, so it must be settled before the first is indexed. Sets of 2,
  // 20 and 10 bytes give 400 combinations, so a length of 3 drops to 2, which gives 40. Length 1
  // can give no more than 256.
  for (std::uint32_t l = 0; l < m_literals.size(); ++l)
    while (m_hashLen > 1 && combos(l, m_hashLen) > 256) --m_hashLen;
  m_hashBits.assign(kHashSize / 64, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed;
  for (std::uint32_t l = 0; l < m_literals.size(); ++l) {
    // Byte k goes to bits 8k and up, the layout FindHashed rebuilds from the text. A caseless "ab"
    // grows from 0 to 61 and 41, then to 6261, 4261, 6241 and 4241 in hex.
    std::vector<std::uint32_t> prefixes{0};
    for (int k = 0; k < m_hashLen; ++k) {
      std::vector<std::uint32_t> next;
      const TByteSet& set = m_sets[m_literals[l].offset + k];
      for (const std::uint32_t head : prefixes)
        for (int b = 0; b < 256; ++b)
          if (set.Has(static_cast<std::uint8_t>(b))) next.push_back(head | static_cast<std::uint32_t>(b) << (8 * k));
      prefixes = std::move(next);
    }
    for (const std::uint32_t prefix : prefixes) {
      const std::uint32_t h = Hash(prefix);
      m_hashBits[h >> 6] |= std::uint64_t{1} << (h & 63);
      keyed.emplace_back(h, l);
    }
  }
  // Different prefixes of one literal can share a hash, hence the removal of duplicates. The order
  // by hash is what equal_range in FindHashed relies on, and the two arrays filled from it must
  // stay parallel.
  std::sort(keyed.begin(), keyed.end());
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  for (const auto& [h, l] : keyed) {
    m_hashKeys.push_back(h);
    m_hashLiterals.push_back(l);
  }
}

void TMultiFind::ChoosePrintPositions() {
  // These positions stand when there is nothing to choose: two-byte units, or a window of three or
  // fewer.
  for (int k = 0; k < 3; ++k) m_pos[k] = static_cast<std::uint8_t>(k);
  const std::size_t window = std::min<std::size_t>(m_minLength, kPrintWindow);
  if (m_unit != 1 || window <= 3) return;
  // In UTF-8 text the lead byte of a character tells little (every kana
  // starts with E3) and its last byte the most: a print of the last bytes
  // of the first characters lets far fewer positions through than one of
  // the first character alone. Score each position over all literals; the
  // three best, the earlier on a tie, make the print.
  auto kind = [](const TByteSet& s, std::uint8_t lo, std::uint8_t hi) {
    for (int b = 0; b < 256; ++b)
      if (s.Has(static_cast<std::uint8_t>(b)) && (b < lo || b > hi)) return false;
    return true;
  };
  int score[kPrintWindow] = {};
  for (const TLiteral& l : m_literals) {
    const TByteSet* sets = m_sets.data() + l.offset;
    for (std::size_t p = 0; p < window; ++p) {
      if (kind(sets[p], 0xC0, 0xFF)) continue;  // a lead
      const bool trail = kind(sets[p], 0x80, 0xBF);
      // A set that is not purely trail bytes, such as an ASCII letter, counts as a last byte too.
      // For E3 82 B1 E3 83 B3 the scores are 0 1 2 0 1 2, so with that literal alone and a window
      // of six the picks are 2, 5 and, by the tie rule, 1.
      const bool last = !trail || p + 1 >= l.length || !kind(sets[p + 1], 0x80, 0xBF);
      score[p] += last ? 2 : 1;
    }
  }
  std::size_t pick[kPrintWindow];
  for (std::size_t p = 0; p < window; ++p) pick[p] = p;
  std::stable_sort(pick, pick + window, [&](std::size_t a, std::size_t b) { return score[a] > score[b]; });
  // Back to ascending order: the vector scans take the last print position as the farthest one
  // they read.
  std::sort(pick, pick + 3);
  for (int k = 0; k < 3; ++k) m_pos[k] = static_cast<std::uint8_t>(pick[k]);
}

// The length test is needed although the scans check m_minLength, because this literal may be
// longer than the shortest and run past the end of the buffer.
bool TMultiFind::Verify(const std::uint8_t* p, std::size_t left, std::uint32_t literal) const noexcept {
  const TLiteral& l = m_literals[literal];
  if (l.length > left) return false;
  const TByteSet* sets = m_sets.data() + l.offset;
  for (std::uint32_t i = 0; i < l.length; ++i)
    if (!sets[i].Has(p[i])) return false;
  return true;
}

bool TMultiFind::VerifyBuckets(const std::uint8_t* text, std::size_t count, std::size_t p,
                               unsigned mask) const noexcept {
  // An odd offset would start in the middle of a two-byte unit, where equal bytes are no match.
  if (m_unit == 2 && (p & 1)) return false;
  // Each round clears the lowest set bit, so a mask of 5 tries buckets 0 and 2. Any literal will
  // do, since only the position is reported.
  for (; mask; mask &= mask - 1) {
    for (const std::uint32_t l : m_bucket[__builtin_ctz(mask)])
      if (Verify(text + p, count - p, l)) return true;
  }
  return false;
}

// Tests one position at a time with the same tables as the vector scans. It finishes what is too
// short for a full block, so a short buffer is handled here entirely.
std::size_t TMultiFind::FindTeddyTail(const std::uint8_t* text, std::size_t count, std::size_t p) const noexcept {
  for (; p + m_minLength <= count; ++p) {
    unsigned mask = 0xFF;
    for (int k = 0; k < m_prints; ++k) {
      const std::uint8_t b = text[p + m_pos[k]];
      mask &= static_cast<unsigned>(m_lo[k][b & 15] & m_hi[k][b >> 4]);
    }
    if (mask && VerifyBuckets(text, count, p, mask)) return p;
  }
  return kNone;
}

#if SIFTER_HAVE_AVX2
// Compiled for AVX2 whatever the rest of the program targets, so it may be called only after
// HasAvx2 has said yes.
__attribute__((target("avx2"))) std::size_t TMultiFind::FindTeddyAvx2(const std::uint8_t* text, std::size_t count,
                                                                      std::size_t from) const noexcept {
  __m256i lo[3], hi[3];
  for (int k = 0; k < m_prints; ++k) {
    // The byte shuffle looks up within each 128-bit half separately, so both halves need a copy of
    // the table. The aligned load requires the rows of m_lo and m_hi to lie on 16-byte boundaries.
    lo[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m_lo[k])));
    hi[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m_hi[k])));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256();
  const std::size_t reach = m_pos[m_prints - 1];
  std::size_t i = from;
  // The farthest load starts reach bytes into the block and must still end inside the buffer. With
  // 100 bytes and a reach of 5, blocks start at 0 and 32, and the tail takes over at 64.
  for (; i + 32 + reach <= count; i += 32) {
    __m256i res = _mm256_set1_epi8(-1);
    for (int k = 0; k < m_prints; ++k) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + m_pos[k]));
      const __m256i l = _mm256_shuffle_epi8(lo[k], _mm256_and_si256(x, nibble));
      // The shift works on 16-bit lanes and drags in bits of the neighbouring byte; the mask
      // removes them.
      const __m256i h = _mm256_shuffle_epi8(hi[k], _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
      res = _mm256_and_si256(res, _mm256_and_si256(l, h));
    }
    // The comparison marks the lanes with no bucket left, so the inverse marks the candidates.
    // Taking them from the lowest bit up makes the first verified one the leftmost.
    auto lanes = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(res, zero)));
    if (!lanes) continue;
    alignas(32) std::uint8_t masks[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(masks), res);
    for (; lanes; lanes &= lanes - 1) {
      const auto lane = static_cast<std::size_t>(__builtin_ctz(lanes));
      if (VerifyBuckets(text, count, i + lane, masks[lane])) return i + lane;
    }
  }
  return FindTeddyTail(text, count, i);
}
#endif

std::size_t TMultiFind::FindTeddy(const std::uint8_t* text, std::size_t count, std::size_t from) const noexcept {
#if SIFTER_HAVE_AVX2
  // Teddy16 stays on the 16-byte loop even where AVX2 is present.
  if (m_form == TForm::Best && HasAvx2()) return FindTeddyAvx2(text, count, from);
#endif
  std::size_t i = from;
  if (vec::kFastLookup || m_form == TForm::Teddy16) {
    vec::V lo[3], hi[3];
    for (int k = 0; k < m_prints; ++k) {
      lo[k] = vec::Load(m_lo[k]);
      hi[k] = vec::Load(m_hi[k]);
    }
    const vec::V nibble = vec::Splat8(0x0F), ones = vec::Splat8(0xFF);
    const std::size_t reach = m_pos[m_prints - 1];
    for (; i + 16 + reach <= count; i += 16) {
      vec::V res = ones;
      for (int k = 0; k < m_prints; ++k) {
        const vec::V x = vec::Load(text + i + m_pos[k]);
        res = vec::And(res, vec::And(vec::Lookup16(lo[k], vec::And(x, nibble)), vec::Lookup16(hi[k], vec::High4(x))));
      }
      vec::TByteLanes lanes = vec::Lanes8(vec::Xor(vec::Eq8(res, vec::Zero()), ones));
      if (!lanes) continue;
      alignas(16) std::uint8_t masks[16];
      vec::Store(masks, res);
      for (; lanes; lanes.DropFirst()) {
        const auto lane = static_cast<std::size_t>(lanes.First());
        if (VerifyBuckets(text, count, i + lane, masks[lane])) return i + lane;
      }
    }
  }
  return FindTeddyTail(text, count, i);
}

std::size_t TMultiFind::FindHashed(const std::uint8_t* text, std::size_t count, std::size_t from) const noexcept {
  const auto len = static_cast<std::size_t>(m_hashLen);
  // Four bytes need a case of their own, as shifting a 32-bit value by 32 is undefined. A length
  // of 3 gives FFFFFF.
  const std::uint32_t keep = len == 4 ? 0xFFFFFFFFu : (std::uint32_t{1} << (8 * len)) - 1;
  for (std::size_t p = from; p + m_minLength <= count; ++p) {
    if (m_unit == 2 && (p & 1)) continue;
    std::uint32_t prefix = 0;
    // Near the end a four-byte read could leave the buffer, so only the hashed bytes are gathered.
    // Those are there, because the hash length does not exceed m_minLength.
    if (p + 4 <= count) {
      std::memcpy(&prefix, text + p, 4);
      prefix = le32toh(prefix) & keep;
    } else {
      for (std::size_t k = 0; k < len; ++k) prefix |= static_cast<std::uint32_t>(text[p + k]) << (8 * k);
    }
    const std::uint32_t h = Hash(prefix);
    // The bit table turns away most misses without a search of the sorted keys. A set bit may
    // still come from another prefix with the same hash, so Verify follows.
    if (!((m_hashBits[h >> 6] >> (h & 63)) & 1)) continue;
    const auto range = std::equal_range(m_hashKeys.begin(), m_hashKeys.end(), h);
    for (auto it = range.first; it != range.second; ++it)
      if (Verify(text + p, count - p, m_hashLiterals[static_cast<std::size_t>(it - m_hashKeys.begin())])) return p;
  }
  return kNone;
}

std::size_t TMultiFind::FindBytes(const std::uint8_t* text, std::size_t count, std::size_t from) const noexcept {
  // Even a literal that matches everywhere finds nothing at or past the end, so an empty buffer
  // gives no hit.
  if (m_always) return from < count ? from : kNone;
  if (m_literals.empty() || from >= count) return kNone;
  return m_teddy ? FindTeddy(text, count, from) : FindHashed(text, count, from);
}

const char* TMultiFind::Find(const char* text, std::size_t count, std::size_t from) const noexcept {
  const std::size_t p = FindBytes(reinterpret_cast<const std::uint8_t*>(text), count, from);
  return p == kNone ? nullptr : text + p;
}

// Count and from are in units and are doubled for the byte scan. With literals built for two-byte
// units the scans report even offsets only, so halving the result is exact. The units are compared
// as they lie in memory, so the literals must have the same byte order.
const char16_t* TMultiFind::Find(const char16_t* text, std::size_t count, std::size_t from) const noexcept {
  const std::size_t p = FindBytes(reinterpret_cast<const std::uint8_t*>(text), count * 2, from * 2);
  return p == kNone ? nullptr : text + p / 2;
}
