// One pass over a buffer for many literals at once: the candidate scan for
// searches whose every match holds one of a set of strings (the spellings of
// a folded pattern, the alternatives of a romaji expansion).
//
// A literal is a string of byte classes: each position admits a set of
// bytes, so the two cases of a letter, or the spellings of a character that
// differ in one byte, make one literal instead of many. A scan reports where
// a literal may start; callers test the line there, so a class that admits
// more than the exact spellings costs time, never a hit.
//
// Up to kTeddyMax literals are found with a nibble fingerprint of their
// first bytes (up to three), eight buckets of literals compared per 16 or 32
// buffer bytes with table lookups; each fingerprint hit is verified against
// the literals of its buckets. More literals than that fill the buckets so
// that nearly every position would need verifying: they take a bitmap of
// hashes of their first four bytes and a sorted index instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// A set of byte values.
struct TByteSet {
  std::uint64_t bits[4] = {};

  void Add(std::uint8_t b) noexcept { bits[b >> 6] |= std::uint64_t{1} << (b & 63); }
  bool Has(std::uint8_t b) const noexcept { return (bits[b >> 6] >> (b & 63)) & 1; }
  void Merge(const TByteSet& o) noexcept {
    for (int i = 0; i < 4; ++i) bits[i] |= o.bits[i];
  }
  int Count() const noexcept {
    int n = 0;
    for (const std::uint64_t w : bits) n += __builtin_popcountll(w);
    return n;
  }
  bool operator==(const TByteSet&) const = default;
  auto operator<=>(const TByteSet&) const = default;
};

using TByteClassString = std::vector<TByteSet>;

// The literal of exactly these bytes; with asciiCaseless an ASCII letter
// also admits its other case.
TByteClassString ByteClasses(std::string_view bytes, bool asciiCaseless = false);

class TMultiFind {
 public:
  static constexpr std::size_t kTeddyMax = 24;
  // Positions of a literal that are compared; a longer literal is cut, which
  // only lets more candidates through.
  static constexpr std::size_t kMaxPositions = 24;

  // How the scan runs: the best form for the literals and the processor,
  // or (for tests, which hold every form to the same answers) one forced.
  enum class TForm { Best, Teddy16, Hashed };

  // unitBytes 2: the buffers are UTF-16 units scanned as bytes, and a
  // candidate must start on a unit.
  explicit TMultiFind(std::vector<TByteClassString> literals, unsigned unitBytes = 1, TForm form = TForm::Best);
  TMultiFind(const TMultiFind&) = delete;
  TMultiFind& operator=(const TMultiFind&) = delete;

  // No literal: nothing is ever found.
  bool IsEmpty() const noexcept { return m_literals.empty() && !m_always; }
  std::size_t Size() const noexcept { return m_literals.size(); }
  bool UsesTeddy() const noexcept { return m_teddy; }

  // The first position p in [from, count) where a literal lies wholly in
  // text[p..count), or null.
  const char* Find(const char* text, std::size_t count, std::size_t from = 0) const noexcept;
  // The same over units (unitBytes 2): the unit where a literal starts.
  const char16_t* Find(const char16_t* text, std::size_t count, std::size_t from = 0) const noexcept;

 private:
  struct TLiteral {
    std::uint32_t offset;  // first position in m_sets
    std::uint32_t length;
  };

  bool Verify(const std::uint8_t* p, std::size_t left, std::uint32_t literal) const noexcept;
  // Verifies the literals of the buckets in mask at p: a match of one of them.
  bool VerifyBuckets(const std::uint8_t* text, std::size_t count, std::size_t p, unsigned mask) const noexcept;
  std::size_t FindTeddy(const std::uint8_t* text, std::size_t count, std::size_t from) const noexcept;
  std::size_t FindTeddyTail(const std::uint8_t* text, std::size_t count, std::size_t from) const noexcept;
  std::size_t FindHashed(const std::uint8_t* text, std::size_t count, std::size_t from) const noexcept;
  std::size_t FindBytes(const std::uint8_t* text, std::size_t count, std::size_t from) const noexcept;
#if defined(__x86_64__) || defined(__i386__)
  std::size_t FindTeddyAvx2(const std::uint8_t* text, std::size_t count, std::size_t from) const noexcept;
#endif

  unsigned m_unit;
  TForm m_form;
  bool m_always = false;  // an empty literal: every position
  bool m_teddy = false;
  std::size_t m_minLength = 0;
  std::vector<TByteSet> m_sets;
  std::vector<TLiteral> m_literals;

  // Fingerprint: for each of m_prints positions m_pos (ascending, all below
  // m_minLength), the buckets whose literals admit a byte with that low and
  // that high nibble.
  static constexpr std::size_t kPrintWindow = 8;  // positions a print may take
  void ChoosePrintPositions();
  int m_prints = 0;
  std::uint8_t m_pos[3] = {0, 1, 2};
  alignas(16) std::uint8_t m_lo[3][16] = {};
  alignas(16) std::uint8_t m_hi[3][16] = {};
  std::vector<std::uint32_t> m_bucket[8];

  // Many literals: a bitmap of hashes of the first m_hashLen bytes they
  // admit, and the literals under each hash, sorted by hash.
  static constexpr std::uint32_t kHashSize = 1u << 16;
  static std::uint32_t Hash(std::uint32_t prefix) noexcept { return (prefix * 0x9E3779B1u) >> 16; }
  int m_hashLen = 0;
  std::vector<std::uint64_t> m_hashBits;
  std::vector<std::uint32_t> m_hashKeys;
  std::vector<std::uint32_t> m_hashLiterals;
};

// A scan as the candidate finder of a whole-buffer search (SearchBuffer's
// find); empty without a scan, so that every line is tested.
template <class U>
std::function<const U*(const U*, std::size_t, std::size_t)> CandidateFinder(const TMultiFind* scan) {
  if (!scan) return {};
  return [scan](const U* text, std::size_t count, std::size_t from) { return scan->Find(text, count, from); };
}
