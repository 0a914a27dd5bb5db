/*
 * Engine-independent half of a regular expression object: it keeps and compiles the pattern, and
 * walks over successive matches with the engine's Match, MatchFrom and GetLastMatch.
 */
#include "commonLib/GenericRexp.h"

GenericRexp::~GenericRexp() = default;

bool GenericRexp::CompileAll() { return Compile(m_pattern); }

bool GenericRexp::SetPattern(std::u16string_view text) {
  m_pattern = __uxstrW(text);
  return CompileAll();
}

bool GenericRexp::MatchAll(std::u16string_view text, FlexArray<TRexpMatchInfo>* list) {
  m_matched = false;
  bool found = Match(text);
  // The list is not emptied here first. A match {0, 2} makes the next search start at 2, an empty
  // one at 3 makes it start at 4.
  if (found && list) {
    std::int32_t length = 0;
    std::int32_t start = 0;
    GetLastMatch(length, start);
    list->Push({start, length});
    for (;;) {
      // An empty match moves on by one unit so the loop always advances.
      const std::size_t from = static_cast<std::size_t>(start + length) + (length == 0 ? 1 : 0);
      if (from > text.size() || !MatchFrom(text, from)) break;
      GetLastMatch(length, start);
      list->Push({start, length});
    }
  }
  m_matched = found;
  return found;
}

bool GenericRexp::GetMatch(std::int32_t& length, std::int32_t& start) const {
  return m_matched && GetLastMatch(length, start);
}
