// What the pattern box does with the completion database, without a window:
// the inline completion of the typed text and the candidates of the drop-down
// list. The window only applies the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TComplDB;

struct TInlineCompletion {
  std::u16string text;  // the box's new text
  int selStart = 0;     // the proposed tail, selected so that typing replaces it
  int selEnd = 0;
};

// Inline completion of text whose selection is [selStart, selStart + selLength):
// none when the caret is at 0, or when nothing is selected and the caret is not
// at the end. The candidate is the database's first for the text before the
// caret, else the first non-empty history item that begins with it (case as
// caseSensitive says; otherwise compared upper-cased). None as well when the
// candidate equals the text.
std::optional<TInlineCompletion> CompleteInline(std::u16string_view text, int selStart, int selLength, bool caseSensitive,
                                                TComplDB* db, const std::vector<std::u16string>& history);

// The candidates for the drop-down list (at most max): none for fewer than two
// characters; the database's, else the history items that begin with the
// text; when that gives fewer than two, the history items that contain it.
// The list is shown only for two or more.
std::vector<std::u16string> CollectCandidates(std::u16string_view text, bool caseSensitive, TComplDB* db,
                                              const std::vector<std::u16string>& history, int max);

// Where a candidate of the list matches the typed text, for drawing: at its
// start (shown as a bold prefix) or inside it; none when it does not hold it.
struct TCandidateMatch {
  enum class Kind { None, Prefix, Inside } kind = Kind::None;
  int start = 0;
  int length = 0;
};
TCandidateMatch MatchCandidate(std::u16string_view candidate, std::u16string_view text, bool caseSensitive);
