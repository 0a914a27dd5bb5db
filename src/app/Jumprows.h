// The rows of the jump-history dialog: one per recorded jump, filtered by
// a search text, with the date shown as year/month/day hour:minute:second.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "commonLib/uxstr.h"
#include "history/histfile.h"

struct TJumpRow {
  __uxstrW caption;  // path, ";" line + 1, ";" column + 1 (parts that exist)
  __uxstrW pattern;
  __uxstrW date;
  // The history-file line the row was built from (what deleting removes),
  // and its values (the caption is not split again: a path may hold ";").
  __uxstrW entry;
  __uxstrW path;
  std::int32_t line = -1;
  std::int32_t column = -1;
};

// The sort box: 0 "Date", 1 "Frequency", 2 "Filename"; the ReadWords mode
// each reads the file in. An index out of range counts as 0.
int JumpSortMode(int sortIndex) noexcept;
inline constexpr int kJumpSortCount = 3;

// "20240102030405" -> "2024/01/02 03:04:05". Shorter than 8: as it is; a
// time part shorter than 6 follows the date after a space as it is;
// characters past the 14th follow after a space.
__uxstrW JumpDateText(std::u16string_view stamp);

TJumpRow MakeJumpRow(std::u16string_view entry);

// Rows of the word list: newest first for "Date" (the list's end first),
// in list order otherwise; with a filter only entries whose path contains
// it, ignoring case.
std::vector<TJumpRow> BuildJumpRows(const TWordHistory& words, int sortIndex, std::u16string_view filter);

// "&Copy": the captions joined by "\n", ending in "\n" when there are two
// or more.
__uxstrW JumpCopyText(const std::vector<__uxstrW>& captions);
