// What the result view shows and copies, without a window: the hit-line
// prefix, header titles and details, the copy texts, the Open Line word
// rules, the selection rules over header rows and the highlighted stretches.
// The window only measures and paints.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "commonLib/prgcommon.h"
#include "commonLib/uxstr.h"
#include "engine/Srchdef.h"

class TSearchCommon;
class TSearchProcI;

// Texts longer than this are cut before they are drawn.
inline constexpr std::size_t kMaxDrawnChars = 1024;

// Global view bit 1: hit rows without the line-number prefix.
inline constexpr int kGlobalViewNoLineNumbers = 0x2;

// "  %4d,%3d : " with line + 1 and column + 1.
__uxstrW HitPrefix(int line, int column);
// The prefix's part up to and including its first ":" (drawn first; the
// text column starts after its width).
std::u16string_view PrefixHead(std::u16string_view prefix);

// n with "," every three digits.
__uxstrW GroupDigits(std::int64_t n);

// The path relative to the search's directory text (";"-separated folders;
// the first that holds the path wins); the path itself when none does.
__uxstrW RelativePath(std::u16string_view path, std::u16string_view searchDir);
// Last path component.
std::u16string_view FileNameOf(std::u16string_view path);
// Header row title: the file name, then " - " and the folder part of the
// relative path when it has one.
__uxstrW HeaderTitle(std::u16string_view path, std::u16string_view searchDir);
// "N [Line]".
__uxstrW HitLinesText(std::size_t hits);
// "%8s %8s[bytes] %2d/%2d/%2d %02d:%02d:%02d": code name, size, local
// last-write time.
__uxstrW HeaderDetails(TCharCodeId code, const TFileFacts& facts);
// The main window's file information: "%d/%d/%d %02d:%02d:%02d %s[bytes]".
__uxstrW FileInfoText(const TFileFacts& facts);

// One row of the view: a file's header (hit < 0) or one of its hits.
struct TRowRef {
  int file = -1;
  int hit = -1;
};

// Copy Result's text of one row (without CR LF): header rows give the path,
// hit rows the prefix (unless hidden) and the line.
__uxstrW RowCopyText(const TSearchProcI& proc, TRowRef row, bool withPrefix);
// Copy Result: every row followed by CR LF.
__uxstrW CopyResultText(const TSearchProcI& proc, std::size_t rows, const std::function<TRowRef(std::size_t)>& rowAt,
                        bool withPrefix);
// Copy All Items: the request, the counts and times, then every row.
__uxstrW CopyAllItemsText(TSearchProcI& proc, std::size_t rows, const std::function<TRowRef(std::size_t)>& rowAt,
                          bool withPrefix);

// The highlighted stretches of a line: every match the highlighter finds,
// repeated over the rest of the line after each, in line order, without
// overlaps; empty when nothing matches. A regular expression gives its first
// match only (anchors would match again on the rest of the line).
struct TSpan {
  std::int32_t start = 0;
  std::int32_t length = 0;
  bool operator==(const TSpan&) const = default;
};
std::vector<TSpan> MatchSpans(TSearchCommon& highlighter, std::u16string_view line);

// ---- Open Line ---------------------------------------------------------------------------

// Word characters are IsWordChar's (prgcommon): 0-9, A-Z, a-z, "_".

struct TOpenLineText {
  __uxstrW text;  // the line without the characters before its first word character and trailing blanks
  int caret = 0;  // the match column less the characters dropped at the front
};
// Nothing (empty text) for a line without any word character.
TOpenLineText TrimForOpenLine(std::u16string_view line, int column);
// The word OK searches: the selection when there is one, else the run of
// word characters from the caret; one character or less counts as empty.
__uxstrW OpenLineWord(std::u16string_view text, int caret, int selStart, int selLength);
// Ctrl+Left and Ctrl+Right: the new caret.
int WordLeft(std::u16string_view text, int caret);
int WordRight(std::u16string_view text, int caret);
// Ctrl+Backspace without a selection: where the deleted run starts (the run
// before the caret of the class of the character before it).
int WordDeleteStart(std::u16string_view text, int caret);

// ---- selection rules ---------------------------------------------------------------------

// Where a move from row `from` to row `to` lands when header rows are not
// kept selected: onto a header from above the row after it, from below the
// row before it; row 0 gives row 1. -1 stays -1. isHeader tells the rows.
int SkipHeaderRow(int from, int to, int count, const std::function<bool(int)>& isHeader);
// Next file from row (or row 0 when -1): the first hit after the next
// header, or the header itself when no hit follows it; -1 when there is none.
int NextFileRow(int row, int count, const std::function<bool(int)>& isHeader);
// Previous file: the first hit (or header) of the file before the row's
// file; -1 when there is none.
int PrevFileRow(int row, int count, const std::function<bool(int)>& isHeader);
// Up in the pattern field: -1 (nothing) at row 0; the last row without a
// selection; else the row before.
int UpFromInputRow(int selected, int count);
