/*
 * Cuts text into a list of owned strings and joins such a list again.
 */
#include "flexarray.h"

void SplitText(TStringList& list, std::u16string_view text, std::u16string_view separators) {
  list.Clear();
  std::size_t start = 0;
  // For "a,,b," the pieces are "a", "" and "b"; start then equals the size and the loop ends.
  while (start < text.size()) {
    std::size_t sep = text.find_first_of(separators, start);
    if (sep == std::u16string_view::npos) {
      list.Emplace(text.substr(start));
      break;
    }
    list.Emplace(text.substr(start, sep - start));
    start = sep + 1;
  }
}

__uxstrW JoinText(const TStringList& list, std::u16string_view separator) {
  __uxstrW out;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (i) out.append(separator);
    out.append(*list[i]);
  }
  return out;
}
