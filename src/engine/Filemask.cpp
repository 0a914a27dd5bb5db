/*
 * Turns a mask string into an ordered list and tests names against it. MatchMaskList leans on the
 * order BuildMaskList gives: exclusions stand in front, so they win over inclusions, and the last
 * entry tells whether there are inclusions.
 */
#include "engine/Filemask.h"

#include <cstdint>
#include <vector>

#include "commonLib/prgcommon.h"

void BuildMaskList(TStringList& list, std::u16string_view masks) {
  TStringList parts;
  SplitText(parts, masks, u";");
  list.Clear();
  // Pass 0 takes the exclusions, pass 1 the rest: "*.c;^x*;*.h" becomes "^x*", "*.c", "*.h".
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& p : parts) {
      if (p->empty()) continue;
      const bool exclusion = (*p)[0] == u'^';
      if (exclusion == (pass == 0)) list.Emplace(*p);
    }
  }
}

bool MatchMaskList(std::u16string_view name, const TStringList& list) {
  if (list.IsEmpty()) return true;
  for (const auto& m : list) {
    const bool exclusion = (*m)[0] == u'^';
    const std::u16string_view mask = exclusion ? std::u16string_view(*m).substr(1) : std::u16string_view(*m);
    if (MatchWildcard(name, mask)) return !exclusion;
  }
  return (*list[list.Count() - 1])[0] == u'^';
}

namespace {

// The recursive definition, memoised on (name position, mask position) so a
// mask with many stars stays linear in the product of the lengths.
class Matcher {
 public:
  Matcher(std::u16string_view name, std::u16string_view mask)
      : m_name(name), m_mask(mask), m_memo((name.size() + 1) * (mask.size() + 1), 0) {}

  bool Match(std::size_t i, std::size_t j) {
    // 0 means not computed yet, 1 a match, -1 none.
    std::int8_t& memo = m_memo[i * (m_mask.size() + 1) + j];
    if (memo) return memo > 0;
    const bool r = Compute(i, j);
    memo = r ? 1 : -1;
    return r;
  }

 private:
  bool Compute(std::size_t i, std::size_t j) {
    const bool nameEnd = i == m_name.size();
    if (j == m_mask.size()) return nameEnd;
    const char16_t m = m_mask[j];
    // The star ends here, or takes one character and stays.
    if (m == u'*') return Match(i, j + 1) || (!nameEnd && Match(i + 1, j));
    if (m == u'?') return !nameEnd && Match(i + 1, j + 1);
    // At the name's end the dot matches nothing, so "*.*" accepts "makefile".
    if (m == u'.') return nameEnd ? Match(i, j + 1) : (m_name[i] == u'.' && Match(i + 1, j + 1));
    return !nameEnd && CharUpperW(m_name[i]) == CharUpperW(m) && Match(i + 1, j + 1);
  }

  std::u16string_view m_name;
  std::u16string_view m_mask;
  std::vector<std::int8_t> m_memo;
};

}  // namespace

bool MatchWildcard(std::u16string_view name, std::u16string_view mask) { return Matcher(name, mask).Match(0, 0); }
