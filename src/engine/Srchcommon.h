// The match highlighter: where the search's pattern matches in one UTF-16
// line, for the result view to draw those stretches highlighted. Built once
// per search on the GUI thread from the pattern as the user gave it, with the
// same pattern semantics as the workers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/Findstr.h"
#include "engine/Srchdef.h"

class TBregonig;
class TFoldPattern;
struct TSubPattern;

class TSearchCommon {
 public:
  TSearchCommon(std::u16string_view pattern, SearchFlags flags);
  virtual ~TSearchCommon();
  TSearchCommon(const TSearchCommon&) = delete;
  TSearchCommon& operator=(const TSearchCommon&) = delete;

  // Whether line matches; fills Positions() and Lengths() (UTF-16 units from
  // the line start) with one pair per matched term, in evaluation order. They
  // stay valid until the next Match.
  bool Match(std::u16string_view line);

  const std::vector<std::int32_t>& Positions() const noexcept { return m_positions; }
  const std::vector<std::int32_t>& Lengths() const noexcept { return m_lengths; }
  // The flags as the highlighter applies them (sfRegExp cleared when it
  // fell back to plain text; sfHead and sfWord cleared when the pattern has
  // no word character).
  SearchFlags Flags() const noexcept { return m_flags; }
  bool UsesRegExp() const noexcept { return m_regexp != nullptr; }

 private:
  void BuildPlain(std::u16string_view pattern);

  SearchFlags m_flags;
  std::vector<std::int32_t> m_positions;
  std::vector<std::int32_t> m_lengths;
  std::unique_ptr<TFindStrSet> m_first;  // plain text: the pattern's finders
  std::unique_ptr<TSubPattern> m_terms;  // pattern language: the first term, then the others
  std::optional<TWordOffsets> m_words;
  std::unique_ptr<TBregonig> m_regexp;
  // Folded searches: the pattern by key, or each term's.
  std::unique_ptr<TFoldPattern> m_fold;
  std::vector<std::pair<const TSubPattern*, std::unique_ptr<TFoldPattern>>> m_foldTerms;
};
