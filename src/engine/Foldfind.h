// Matching that forgives how Japanese text was typed and converted: with
// sfFoldKana, sfFoldWidth and sfFoldVariants every character is compared by
// its key, the one form that all its spellings share (katakana for kana, the
// full-width kana and plain ASCII for width, one member of each variant
// pair). A half-width kana followed by a half-width sound mark (ｶﾞ) is one
// character, the composed one (ガ), so a match may be longer or shorter in
// the text than the pattern: positions and lengths are always the text's.
//
// Searching stays a whole-buffer scan: a stretch of the pattern whose
// spellings are few becomes a handful of exact literals per line kind, found
// in one pass by a multi-literal scan; only the lines around their hits are decoded and
// matched by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Findstr.h"
#include "engine/Multifind.h"
#include "engine/Srchdef.h"
#include "text/Charcode.h"

// The key of one unit alone. flags: the fold bits and sfIgnoreCase.
char16_t FoldUnit(char16_t c, SearchFlags flags) noexcept;

// The key of the character at p and the units it takes: with sfFoldWidth a
// half-width kana and the half-width sound mark after it that composes with
// it are one character.
struct TFoldStep {
  char16_t key = 0;
  std::uint32_t units = 1;
};
TFoldStep FoldStep(const char16_t* p, const char16_t* end, SearchFlags flags) noexcept;

// Whether c comes out of exactly one byte sequence of the ANSI code page
// (CP932 has a few characters twice, e.g. the NEC and IBM forms of 髙).
bool SoleAnsiChar(char16_t c);

struct TFoldHit {
  std::size_t position = 0;  // units from the line start
  std::size_t length = 0;    // units of the text the match covers
};

// One search string compared by key.
class TFoldPattern {
 public:
  // flags: the fold bits and sfIgnoreCase.
  TFoldPattern(std::u16string_view pattern, SearchFlags flags);

  bool IsEmpty() const noexcept { return m_keys.empty(); }
  const std::u16string& Keys() const noexcept { return m_keys; }
  // Whether the keys hold a word character: the word rules apply.
  bool HasWords() const noexcept { return m_words.has_value(); }

  // The first match at or after from, no rules applied.
  std::optional<TFoldHit> Find(const char16_t* line, std::size_t count, std::size_t from = 0) const noexcept;
  // The first accepted match in a line: the anchors sfLineStart and
  // sfLineEnd, and the word rules sfHead and sfWord measured around the
  // pattern's first run of word characters (a full-width letter counts as
  // one when width is folded).
  std::optional<TFoldHit> MatchLine(const char16_t* line, std::size_t count, SearchFlags flags) const noexcept;
  // The name rule: the pattern in the last component of path, with only the
  // units around the whole match tested for sfHead and sfWord.
  std::optional<TFoldHit> MatchName(std::u16string_view path, SearchFlags flags) const noexcept;

  // Candidate scans over whole buffers: every match holds one of a few
  // spellings of a stretch of the pattern, found in one pass for UTF-16,
  // ANSI and UTF-8 text. Null when no stretch of the pattern has few enough
  // spellings (or, for ANSI, when one of them has more than one byte form):
  // every line is then tested.
  const TMultiFind* WideScan() const noexcept { return m_wideScan.get(); }
  const TMultiFind* ByteScan(TCharCodeId code) const noexcept {
    return code == ccUTF8 ? m_utf8Scan.get() : m_ansiScan.get();
  }
  // JIS X 0208 cells of which every match holds one in EUC-JP and JIS text,
  // or empty when no character of the pattern has only such spellings.
  const std::vector<std::uint16_t>& JisCells() const noexcept { return m_cells; }

 private:
  bool MatchAt(const char16_t* line, std::size_t count, std::size_t p, std::size_t& end, std::size_t& wordStart,
               std::size_t& wordEnd) const noexcept;
  // Whether a fold step from unit u can give the first key: most units of
  // a line cannot, and folding each one costs several table look-ups.
  bool MayStartAt(char16_t u) const noexcept { return (m_firstUnits[u >> 6] >> (u & 63)) & 1; }
  void BuildCandidates();

  SearchFlags m_flags;
  std::u16string m_keys;
  std::vector<std::uint64_t> m_firstUnits;  // a bit for each of the 65536 units (see MayStartAt)
  // The first run of word characters among the keys (start, run), or none.
  std::optional<std::pair<std::size_t, std::size_t>> m_words;
  std::unique_ptr<TMultiFind> m_wideScan;
  std::unique_ptr<TMultiFind> m_ansiScan;
  std::unique_ptr<TMultiFind> m_utf8Scan;
  std::vector<std::uint16_t> m_cells;
};

// The characters that key to the same as c under flags (c among them), and
// with sfFoldWidth the two-unit half-width spellings of a composed kana.
std::vector<std::u16string> FoldSpellings(char16_t key, SearchFlags flags);

// A regular expression whose literal characters also match their other
// spellings: a literal outside a class becomes a group of its spellings, a
// character in a class gets its one-unit spellings beside it (a range of
// hiragana, katakana or full-width ASCII its shifted counterpart). Escapes,
// group syntax, quantifiers and \Q..\E pass unchanged.
std::u16string FoldRegExp(std::u16string_view pattern, SearchFlags flags);
