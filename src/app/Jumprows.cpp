/*
 * Builds the display rows of the jump history from its word list. BuildJumpRows walks the list in
 * the order the sort choice asks for, has MakeJumpRow parse each entry into caption, date and
 * values, and keeps the rows whose path passes the filter. JumpCopyText joins captions into one
 * text for copying.
 */
#include "app/Jumprows.h"

#include <string>

#include "engine/Findstr.h"
#include "history/Jumphist.h"

namespace {

void AppendDecimal(__uxstrW& out, std::int64_t value) {
  const std::string digits = std::to_string(value);
  out.append(digits.begin(), digits.end());
}

}  // namespace

int JumpSortMode(int sortIndex) noexcept {
  switch (sortIndex) {
    case 1: return kWordsByFrequency;
    case 2: return kWordsAlphabetical;
    default: return kWordsByRecency;
  }
}

__uxstrW JumpDateText(std::u16string_view s) {
  if (s.size() < 8) return __uxstrW(s);
  __uxstrW out;
  out.append(s.substr(0, 4));
  out += u'/';
  out.append(s.substr(4, 2));
  out += u'/';
  out.append(s.substr(6, 2));
  const std::u16string_view rest = s.substr(8);
  if (rest.empty()) return out;
  out += u' ';
  // An incomplete time is not split up: "202401020304" gives "2024/01/02 0304".
  if (rest.size() < 6) {
    out.append(rest);
    return out;
  }
  out.append(rest.substr(0, 2));
  out += u':';
  out.append(rest.substr(2, 2));
  out += u':';
  out.append(rest.substr(4, 2));
  if (rest.size() > 6) {
    out += u' ';
    out.append(rest.substr(6));
  }
  return out;
}

TJumpRow MakeJumpRow(std::u16string_view entry) {
  const TJumpEntry e = TJumpHistory::ParseEntry(entry);
  TJumpRow row;
  row.entry = __uxstrW(entry);
  row.path = e.path;
  row.line = e.line;
  row.column = e.column;
  row.pattern = e.pattern;
  row.date = JumpDateText(e.time);
  row.caption = e.path;
  // A negative line or column means that the entry has none, so its part is left out. Widening
  // before the + 1 keeps 2147483647 from overflowing.
  if (e.line >= 0) {
    row.caption += u';';
    AppendDecimal(row.caption, static_cast<std::int64_t>(e.line) + 1);
  }
  if (e.column >= 0) {
    row.caption += u';';
    AppendDecimal(row.caption, static_cast<std::int64_t>(e.column) + 1);
  }
  return row;
}

std::vector<TJumpRow> BuildJumpRows(const TWordHistory& words, int sortIndex, std::u16string_view filter) {
  std::vector<TJumpRow> rows;
  std::unique_ptr<FindStr> finder;
  if (!filter.empty()) {
    // A filter longer than the finder accepts yields no rows, not an unfiltered list.
    if (filter.size() > FindStr::kMaxLength) return rows;
    finder = std::make_unique<FindStr>(filter, true);
  }
  const bool newestFirst = JumpSortMode(sortIndex) == kWordsByRecency;
  const std::size_t n = words.Count();
  rows.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // The newest entry is at the list's end: with n = 3, recency order reads 2, 1, 0.
    const HISTFREQ* w = words[newestFirst ? n - 1 - k : k];
    TJumpRow row = MakeJumpRow(w->word);
    // The path is searched, not the caption, so a filter "12" does not match a line number.
    if (finder && !finder->Find(row.path.data(), row.path.size())) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

__uxstrW JumpCopyText(const std::vector<__uxstrW>& captions) {
  __uxstrW out;
  for (std::size_t i = 0; i < captions.size(); ++i) {
    if (i > 0) out += u'\n';
    out += captions[i];
  }
  // A single caption is copied without a line feed.
  if (captions.size() > 1) out += u'\n';
  return out;
}
