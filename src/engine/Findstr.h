// Plain string finders: one search string prepared for UTF-16 lines, for
// ANSI (Shift_JIS) byte lines and for UTF-8 byte lines, each case-sensitive
// and case-folding; and the acceptance rules of a match (anchors, word start,
// whole word, column).
//
// A finder searches a whole buffer quickly: two of the search string's rarest
// units are compared for a block of candidate positions at once (SSE2 or
// AVX2), and only candidates that pass both are verified. The Sunday shift
// table is the fallback when no anchor can be compared that way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commonLib/uxstr.h"
#include "engine/Srchdef.h"
#include "text/Charcode.h"

namespace findstr_detail {

// One compared position of the search string: a unit matches when it equals
// either value (the two case forms when folding; the same value otherwise).
template <class U>
struct Anchor {
  std::uint32_t offset = 0;
  U a = 0;
  U b = 0;
};

template <class U>
struct Anchors {
  int count = 0;  // 0: no vector scan; use the shift table
  Anchor<U> first;
  Anchor<U> second;
  // Checked only in blocks where the first two agree: frequent units (the
  // letters of an English word) pass two compares far too often. The first
  // again when the string offers no other.
  Anchor<U> third;
};

}  // namespace findstr_detail

// UTF-16 finder.
class FindStr {
 public:
  static constexpr std::size_t kMaxLength = 65534;

  FindStr(std::u16string_view s, bool fold);
  FindStr(const FindStr&) = delete;
  FindStr& operator=(const FindStr&) = delete;

  // First match in text[from..count), or null.
  const char16_t* Find(const char16_t* text, std::size_t count, std::size_t from = 0) const noexcept;
  // Whether text[0..length) equals the search string, comparing uppercase
  // forms when folding (the anchored comparison).
  bool EqualsAt(const char16_t* text) const noexcept;

  std::size_t Length() const noexcept { return m_length; }
  bool Fold() const noexcept { return m_fold; }
  const char16_t* String() const noexcept { return m_str.get(); }

 private:
  bool Verify(const char16_t* p) const noexcept;
  const char16_t* SundayFind(const char16_t* text, std::size_t count, std::size_t from) const noexcept;

  std::uint32_t m_length = 0;
  bool m_fold = false;
  std::unique_ptr<char16_t[]> m_str;  // length + 6 units, 0-terminated; lowered when folding
  // Two-byte shift entries: distances up to 65535, exact for every length.
  std::unique_ptr<std::uint16_t[]> m_shift;
  findstr_detail::Anchors<char16_t> m_anchors;
};

enum class TByteFlavour { Ansi, Utf8 };

// Byte finder for ANSI or UTF-8 text. A match only counts when it starts at a
// character start of the text, for every length.
class _ansiFindStr {
 public:
  // Two-byte shift entries: every pattern a search takes (three UTF-8 bytes
  // a unit at most) is searched whole.
  static constexpr std::size_t kMaxLength = 65534;

  _ansiFindStr(std::string_view bytes, bool fold, TByteFlavour flavour);
  _ansiFindStr(const _ansiFindStr&) = delete;
  _ansiFindStr& operator=(const _ansiFindStr&) = delete;

  // First match in text[from..count), or null. text is the start of the line
  // or buffer: the character-start test looks no further back than it.
  const char* Find(const char* text, std::size_t count, std::size_t from = 0) const noexcept;
  // Anchored comparison of text[0..length): single-byte characters compared
  // case-insensitively when folding, bytes of longer characters exactly.
  bool EqualsAt(const char* text) const noexcept;

  std::size_t Length() const noexcept { return m_length; }
  bool Fold() const noexcept { return m_fold; }
  TByteFlavour Flavour() const noexcept { return m_flavour; }
  const char* String() const noexcept { return m_str.get(); }
  const char* Next(const char* p, const char* end) const noexcept;

 private:
  bool Verify(const char* p) const noexcept;
  const char* SundayFind(const char* text, std::size_t count, std::size_t from) const noexcept;

  std::uint32_t m_length = 0;
  bool m_fold = false;
  TByteFlavour m_flavour;
  std::unique_ptr<char[]> m_str;            // length + 6 bytes, 0-terminated
  std::unique_ptr<std::uint8_t[]> m_mask;   // 1: compare lowered; 0: compare exactly
  std::uint16_t m_shift[256];
  findstr_detail::Anchors<std::uint8_t> m_anchors;
};

// First position q in text[from..count - 1) where text[q] and text[q + 1]
// are the row and column of a JIS X 0208 cell (row << 8 | column), each with
// or without its high bit: where EUC-JP or JIS text may hold that cell.
const char* FindJisCell(const char* text, std::size_t count, std::size_t from, std::uint16_t cell) noexcept;

// Case-sensitive, and case-folding built at its first use: the folding
// tables it needs cost memory that a case-sensitive search never uses.
// Throws std::bad_alloc.
struct TFindStr {
  FindStr exact;
  explicit TFindStr(std::u16string_view s) : exact(s, false), m_text(s) {}
  const FindStr& Folded() const {
    std::call_once(m_once, [this] { m_folded = std::make_unique<FindStr>(m_text, true); });
    return *m_folded;
  }

 private:
  std::u16string m_text;
  mutable std::once_flag m_once;
  mutable std::unique_ptr<FindStr> m_folded;
};

struct TFindStrA {
  _ansiFindStr exact;
  TFindStrA(std::string_view b, TByteFlavour f) : exact(b, false, f), m_bytes(b), m_flavour(f) {}
  const _ansiFindStr& Folded() const {
    std::call_once(m_once, [this] { m_folded = std::make_unique<_ansiFindStr>(m_bytes, true, m_flavour); });
    return *m_folded;
  }

 private:
  std::string m_bytes;
  TByteFlavour m_flavour;
  mutable std::once_flag m_once;
  mutable std::unique_ptr<_ansiFindStr> m_folded;
};

// Word offsets of a search string: units before its first word character and
// the length of that run of word characters. For byte lines the prefix is
// measured in bytes of the line's encoding; the run is ASCII, so the same.
struct TWordOffsets {
  std::uint32_t start = 0;
  std::uint32_t run = 0;
  std::uint32_t startAnsi = 0;
  std::uint32_t startUtf8 = 0;
};

std::optional<TWordOffsets> WordOffsets(std::u16string_view s);

enum class TLineKind { Wide, Bytes };

// One search string prepared for every kind of line.
class TFindStrSet {
 public:
  TFindStrSet() = default;  // holds no finder
  explicit TFindStrSet(std::u16string_view s);

  bool IsEmpty() const noexcept { return !m_wide; }
  const std::u16string& Text() const noexcept { return m_text; }
  const std::optional<TWordOffsets>& Words() const noexcept { return m_words; }

  // Throw std::bad_alloc when the folding finder cannot be built.
  const FindStr* PickWide(bool fold) const {
    return m_wide ? (fold ? &m_wide->Folded() : &m_wide->exact) : nullptr;
  }
  const _ansiFindStr* PickBytes(TCharCodeId code, bool fold) const {
    const TFindStrA* p = code == ccUTF8 ? m_utf8.get() : m_ansi.get();
    return p ? (fold ? &p->Folded() : &p->exact) : nullptr;
  }

 private:
  std::u16string m_text;
  std::optional<TWordOffsets> m_words;
  std::unique_ptr<TFindStr> m_wide;
  std::unique_ptr<TFindStrA> m_ansi;
  std::unique_ptr<TFindStrA> m_utf8;
};

struct TLineMatch {
  std::size_t position = 0;  // units or bytes from the line start
  std::int32_t column = 0;   // characters from the line start
};

// Acceptance of a plain search string in one line (without its line end).
// flags: sfIgnoreCase, sfHead, sfWord, sfLineStart, sfLineEnd. words: null when
// head and word rules do not apply (pattern language, no word character).
std::optional<TLineMatch> MatchLine(const char16_t* line, std::size_t count, const TFindStrSet& set, SearchFlags flags,
                                    const TWordOffsets* words);
std::optional<TLineMatch> MatchLine(const char* line, std::size_t count, TCharCodeId code, const TFindStrSet& set,
                                    SearchFlags flags, const TWordOffsets* words);

// Name search: the pattern in the last component of path, with the simpler
// head and word rule (only the units around the whole match count).
std::optional<TLineMatch> MatchName(std::u16string_view path, const TFindStrSet& set, SearchFlags flags);

// Characters in bytes[0..count) counted with the flavour's next-character step.
std::int32_t CountChars(const char* bytes, std::size_t count, TByteFlavour flavour) noexcept;
