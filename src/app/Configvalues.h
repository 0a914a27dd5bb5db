// The checks and conversions behind the settings dialog's fields, and the
// rules of the search-set and mask-list dialogs, kept apart from the widgets.
#pragma once

#include <optional>
#include <string_view>

#include "commonLib/uxstr.h"

class TSearchSetData;

// A whole decimal number (blanks around it allowed, an optional "-") from
// min to max; nothing for anything else (empty, letters, out of range).
std::optional<int> ParseBoundedInt(std::u16string_view text, int min, int max);

// Settings kept in one unit and shown in a coarser one (AutoShortcutTime in
// 100 ms, ShortcutDelayTime in 10 ms, NumCharsDetection in 100 characters):
// the shown number is the stored one divided, rounded down.
inline int ToShownUnits(int stored, int unit) { return unit > 0 ? stored / unit : stored; }

// Ranges the dialog offers.
inline constexpr int kMaxLineSpace = 50;
inline constexpr int kMinFontSize = 1;
inline constexpr int kMaxFontSize = 200;
inline constexpr int kMaxDetectionUnits = 32767;   // x 100 characters
inline constexpr int kMaxAutoShortcutUnits = 600;  // x 100 ms: one minute
inline constexpr int kMaxShortcutDelayUnits = 1000;  // x 10 ms: ten seconds
inline constexpr int kMaxShortcutPrefix = 5;

// Why a command template cannot be kept: nothing when it is sound, else the
// text shown beside the field. An "&" construct that opens its bracket but
// is malformed (unbalanced, a bad expression, a bad format) is refused: it
// would reach the command line as text.
std::optional<__uxstrW> TemplateProblem(std::u16string_view templ);

// Label characters and prefix keys: printable ASCII without blanks (each
// label key is one byte), no character twice; the prefix at most five.
std::optional<__uxstrW> ShortcutKeysProblem(std::u16string_view keys, std::size_t maxLength);

// A ";"-separated mask field that holds no mask at all (only ";" and
// blanks, such as ";"): nothing when the text is empty or names a mask.
std::optional<__uxstrW> MaskListProblem(std::u16string_view text);
// One row of the mask-list dialog: a single mask, so no ";" in it.
std::optional<__uxstrW> MaskRowProblem(std::u16string_view row);

// The name of a set edited at index (-1: a new set): empty, or equal
// (ignoring case) to another set's name, is refused.
std::optional<__uxstrW> SearchSetNameProblem(const TSearchSetData& sets, std::u16string_view name, int index);
