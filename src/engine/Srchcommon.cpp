/*
 * Builds a matcher from the pattern once, then runs it on one line at a time. The constructor
 * settles on a term list, a regular expression or plain text, and plain text also takes over when
 * a regular expression or romaji expansion cannot be made. Match asks for the regular expression,
 * the folded pattern, the plain finders and the terms in that order, and the first one present
 * decides alone.
 */
#include "engine/Srchcommon.h"

#include "engine/Bregonigctrl.h"
#include "engine/Enginelog.h"
#include "engine/Foldfind.h"
#include "engine/Migemodll.h"
#include "engine/Srchpatparser.h"

TSearchCommon::TSearchCommon(std::u16string_view pattern, SearchFlags flags) : m_flags(flags) {
  m_positions.reserve(256);
  m_lengths.reserve(256);
  if (m_flags & sfSpecial) {
    // No term: nothing is built and nothing matches.
    m_terms = ParsePattern(pattern);
    // Each entry points into the chain m_terms owns, which stays unchanged from here on, so Match
    // can look terms up by address.
    if (m_terms && (m_flags & sfFoldMask))
      for (const TSubPattern* t = m_terms.get(); t; t = t->next.get())
        m_foldTerms.emplace_back(t, std::make_unique<TFoldPattern>(t->text, m_flags));
    return;
  }
  if (m_flags & sfRomaji) {
    // Always case-insensitive; without a usable expansion the typed word
    // is highlighted as plain text, as the workers search it.
    m_regexp = CreateRomajiRegExp(pattern, m_flags);
    if (m_regexp) return;
  } else if (m_flags & sfRegExp) {
    m_regexp = CreateRegExp(FoldRegExp(pattern, m_flags), m_flags & sfIgnoreCase);
    if (m_regexp) return;
    EngineLog("RegExp error");
    m_flags &= ~sfRegExp;
  }
  BuildPlain(pattern);
}

// Defined here because deleting the unique_ptr members needs complete types, and the header only
// declares them.
TSearchCommon::~TSearchCommon() = default;

void TSearchCommon::BuildPlain(std::u16string_view pattern) {
  m_first = std::make_unique<TFindStrSet>(pattern);
  if ((m_flags & sfFoldMask) && !pattern.empty()) m_fold = std::make_unique<TFoldPattern>(pattern, m_flags);
  if (m_flags & (sfHead | sfWord)) {
    m_words = WordOffsets(pattern);
    // The folded pattern decides when there is one, otherwise the plain offsets; without a word in
    // the pattern both rules are dropped.
    if (m_fold ? !m_fold->HasWords() : !m_words) m_flags &= ~(sfHead | sfWord);
  }
}

bool TSearchCommon::Match(std::u16string_view line) {
  m_positions.clear();
  m_lengths.clear();
  if (m_regexp) {
    if (!m_regexp->Match(line)) return false;
    std::int32_t length = 0;
    std::int32_t start = 0;
    m_regexp->GetLastMatch(length, start);
    m_positions.push_back(start);
    m_lengths.push_back(length);
    return true;
  }
  // This is the case mode only; folding by key depends on m_fold.
  const bool fold = m_flags & sfIgnoreCase;
  if (m_fold) {
    // By key: the stretch the match covers in the line.
    const auto hit = m_fold->MatchLine(line.data(), line.size(), m_flags & (sfIgnoreCase | sfHead | sfWord));
    if (!hit) return false;
    m_positions.push_back(static_cast<std::int32_t>(hit->position));
    m_lengths.push_back(static_cast<std::int32_t>(hit->length));
    return true;
  }
  if (m_first) {
    const SearchFlags rules = m_flags & (sfIgnoreCase | sfHead | sfWord);
    const auto hit = MatchLine(line.data(), line.size(), *m_first, rules, m_words ? &*m_words : nullptr);
    if (!hit) return false;
    m_positions.push_back(static_cast<std::int32_t>(hit->position));
    m_lengths.push_back(static_cast<std::int32_t>(m_first->PickWide(fold)->Length()));
    return true;
  }
  if (!m_terms) return false;
  // Pattern language: every term in the same case mode, no word rules.
  auto test = [&](const TSubPattern& term) {
    for (const auto& [t, f] : m_foldTerms) {
      if (t != &term) continue;
      const auto hit = f->Find(line.data(), line.size());
      // A miss by key is final for the term: its plain finder is not tried.
      if (!hit) return false;
      m_positions.push_back(static_cast<std::int32_t>(hit->position));
      m_lengths.push_back(static_cast<std::int32_t>(hit->length));
      return true;
    }
    const FindStr* f = term.finders.PickWide(fold);
    const char16_t* hit = f ? f->Find(line.data(), line.size()) : nullptr;
    if (!hit) return false;
    m_positions.push_back(static_cast<std::int32_t>(hit - line.data()));
    m_lengths.push_back(static_cast<std::int32_t>(f->Length()));
    return true;
  };
  // EvaluateTerms gets this first result and tests further terms through the same lambda. Pairs
  // are stored as terms match, before the whole expression is decided, so they count only when
  // Match returns true.
  const bool first = test(*m_terms);
  return EvaluateTerms(first, m_terms->op, m_terms->next.get(), test);
}
