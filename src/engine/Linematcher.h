// What matches one line for a worker: the first term with the word rules,
// the further terms of the pattern language, the folded pattern or the
// regular expression, on lines as stored (bytes or UTF-16).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commonLib/uxstr.h"
#include "engine/Findstr.h"
#include "engine/Srchdef.h"
#include "text/Charcode.h"

class TBregonig;
class TFoldPattern;
struct TSubPattern;

// The compiled pattern of a worker, not owned.
struct TMatchParts {
  const TFindStrSet* finders = nullptr;  // the first term's
  const TSubPattern* terms = nullptr;    // pattern language: the first term and the rest
  const TFoldPattern* fold = nullptr;    // folded: the first term by key
  const std::vector<std::pair<const TSubPattern*, std::unique_ptr<TFoldPattern>>>* foldTerms = nullptr;
  TBregonig* regexp = nullptr;
  SearchFlags flags = 0;
  const TWordOffsets* words = nullptr;
};

class TLineMatcher {
 public:
  // code: the code of the file's byte lines. stopped() ends the decoding of
  // a long line for a regular expression.
  TLineMatcher(const TMatchParts& parts, TCharCodeId code, std::function<bool()> stopped)
      : m_p(parts), m_code(code), m_stopped(std::move(stopped)) {}

  // The column of the match, or nothing when the line does not match.
  std::optional<std::int32_t> TestWide(const char16_t* line, std::size_t n);
  std::optional<std::int32_t> TestBytes(const char* line, std::size_t n);
  // The byte line [line, line + n) in UTF-16 when it was the last one tested
  // and the test decoded it (folds and regular expressions), else null: its
  // hit text needs no second decoding.
  const std::u16string* Decoded(const char* line, std::size_t n) const noexcept {
    return line == m_decodedLine && n == m_decodedSize ? &m_lineWide : nullptr;
  }

 private:
  template <class Match>
  std::optional<std::int32_t> TestTerms(Match&& match);
  std::optional<std::int32_t> TestFold(const char16_t* line, std::size_t n);

  TMatchParts m_p;
  TCharCodeId m_code;
  std::function<bool()> m_stopped;
  std::u16string m_lineWide;  // a byte line in UTF-16, for regular expressions and folds
  const char* m_decodedLine = nullptr;  // the line m_lineWide holds
  std::size_t m_decodedSize = 0;
};
