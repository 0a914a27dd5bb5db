/*
 * Builds the texts of the result view and computes its caret, selection and highlight positions
 * from plain values, so nothing here touches a window. Row texts are made one at a time from the
 * search's items, and the copy functions join them through a rowAt callback that maps view rows to
 * files and hits. The caret functions share IsWordChar as their idea of a word. The row functions
 * see the list only through a count and an isHeader callback, and rely on each file's header
 * standing directly before its hits.
 */
#include "app/Viewtext.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "engine/Srchcommon.h"
#include "engine/Srchproc.h"
#include "text/Charcode.h"

namespace {

// Going through unsigned char keeps a byte above 127 from being sign-extended into a wrong UTF-16
// unit.
__uxstrW Ascii(const char* s) {
  __uxstrW out;
  for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
  return out;
}

void AppendAscii(__uxstrW& out, const char* s) { out += Ascii(s); }

// The text right-aligned in width characters, as "%Ns" does.
__uxstrW PadLeft(const __uxstrW& text, std::size_t width) {
  // Longer text is returned whole; without this test the subtraction below would wrap to a huge
  // count.
  if (text.size() >= width) return text;
  return __uxstrW(std::u16string(width - text.size(), u' ') + text);
}

// localtime_r fills the caller's struct, so threads do not share a result as they would with
// localtime.
std::tm LocalTime(std::int64_t seconds) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(seconds);
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

__uxstrW HitPrefix(int line, int column) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "  %4d,%3d : ", line + 1, column + 1);
  return Ascii(buf);
}

std::u16string_view PrefixHead(std::u16string_view prefix) {
  const std::size_t colon = prefix.find(u':');
  return colon == std::u16string_view::npos ? prefix : prefix.substr(0, colon + 1);
}

__uxstrW GroupDigits(std::int64_t n) {
  const bool negative = n < 0;
  // The negation is done unsigned because the smallest int64 has no positive counterpart and
  // negating it signed would overflow.
  std::string digits = std::to_string(negative ? -static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n));
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: for 1234567 before
    // index 1 (six left) and index 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return Ascii(((negative ? "-" : "") + out).c_str());
}

__uxstrW RelativePath(std::u16string_view path, std::u16string_view searchDir) {
  std::size_t start = 0;
  while (start <= searchDir.size()) {
    std::size_t end = searchDir.find(u';', start);
    if (end == std::u16string_view::npos) end = searchDir.size();
    std::u16string_view dir = searchDir.substr(start, end - start);
    while (!dir.empty() && (dir.front() == u' ' || dir.front() == u'\t')) dir.remove_prefix(1);
    while (!dir.empty() && (dir.back() == u' ' || dir.back() == u'\t')) dir.remove_suffix(1);
    while (dir.size() > 1 && dir.back() == u'/') dir.remove_suffix(1);
    // The comparison is exact, including case. The path must be longer than the folder, which also
    // makes the index dir.size() below valid.
    if (!dir.empty() && path.size() > dir.size() && path.substr(0, dir.size()) == dir) {
      // Trailing slashes were trimmed above except for a lone "/", so only the root folder gets
      // here and its slash is already the separator.
      if (dir.back() == u'/') return __uxstrW(path.substr(dir.size()));
      // The next character must be a separator, or "/src" would claim "/srcold/a.c".
      if (path[dir.size()] == u'/') return __uxstrW(path.substr(dir.size() + 1));
    }
    // At the last folder end is the text's size, so start moves past it and the loop ends.
    start = end + 1;
  }
  return __uxstrW(path);
}

std::u16string_view FileNameOf(std::u16string_view path) {
  const std::size_t slash = path.rfind(u'/');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// "/src/lib/a.cpp" searched from "/src" becomes "a.cpp - lib"; a file directly in the search
// folder shows its name alone.
__uxstrW HeaderTitle(std::u16string_view path, std::u16string_view searchDir) {
  const __uxstrW rel = RelativePath(path, searchDir);
  const std::size_t slash = rel.rfind(u'/');
  if (slash == std::u16string::npos) return rel;
  __uxstrW out(std::u16string_view(rel).substr(slash + 1));
  out += u" - ";
  // With the only slash at the front the folder is the root, so "/" is kept instead of an empty
  // part.
  out += std::u16string_view(rel).substr(0, slash == 0 ? 1 : slash);
  return out;
}

__uxstrW HitLinesText(std::size_t hits) {
  __uxstrW out = GroupDigits(static_cast<std::int64_t>(hits));
  out += u" [Line]";
  return out;
}

__uxstrW HeaderDetails(TCharCodeId code, const TFileFacts& facts) {
  const std::tm tm = LocalTime(facts.mtimeSec);
  __uxstrW out = PadLeft(CharCodeName(code), 8);
  out += u' ';
  out += PadLeft(GroupDigits(static_cast<std::int64_t>(facts.size)), 8);
  char buf[96];
  std::snprintf(buf, sizeof buf, "[bytes] %2d/%2d/%2d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  AppendAscii(out, buf);
  return out;
}

__uxstrW FileInfoText(const TFileFacts& facts) {
  const std::tm tm = LocalTime(facts.mtimeSec);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d/%d/%d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  __uxstrW out = Ascii(buf);
  out += GroupDigits(static_cast<std::int64_t>(facts.size));
  out += u"[bytes]";
  return out;
}

__uxstrW RowCopyText(const TSearchProcI& proc, TRowRef row, bool withPrefix) {
  const TFileItem* item = proc.Item(row.file);
  if (!item) return {};
  if (row.hit < 0) return item->name;
  // A hit index past the item's hits gives empty text, as a missing item does, rather than reading
  // outside the list.
  if (row.hit >= static_cast<int>(item->hits.Count())) return {};
  const TFileLocItem& hit = *item->hits[static_cast<std::size_t>(row.hit)];
  __uxstrW out = withPrefix ? HitPrefix(hit.line, hit.column) : __uxstrW();
  out += hit.Text();
  return out;
}

__uxstrW CopyResultText(const TSearchProcI& proc, std::size_t rows, const std::function<TRowRef(std::size_t)>& rowAt,
                        bool withPrefix) {
  __uxstrW out;
  for (std::size_t i = 0; i < rows; ++i) {
    // A row without text still gets its line break, so the output has exactly one break for each
    // row.
    out += RowCopyText(proc, rowAt(i), withPrefix);
    out += u"\r\n";
  }
  return out;
}

__uxstrW CopyAllItemsText(TSearchProcI& proc, std::size_t rows, const std::function<TRowRef(std::size_t)>& rowAt,
                          bool withPrefix) {
  const SearchFlags flags = proc.Flags();
  __uxstrW out = u"Pattern: ";
  out += proc.LastPattern();
  out += u"\r\n";
  if (!proc.AndText().empty()) {
    out += u"And Pattern: ";
    out += proc.AndText();
    out += u"\r\n";
  }
  out += u"Directory: ";
  out += proc.Directories();
  out += u"\r\nMask: ";
  out += proc.FileMasks();
  out += u"\r\n";
  if (!proc.DirMasks().empty()) {
    out += u"DirectoryMask: ";
    out += proc.DirMasks();
    out += u"\r\n";
  }
  out += u"Options: ";
  // The flag is stored the other way round from the word shown: "Case" appears when ignoring case
  // is off.
  if (!(flags & sfIgnoreCase)) out += u"Case ";
  if (flags & sfWord) out += u"Word ";
  if (flags & sfHead) out += u"Head ";
  if (flags & sfUseCache) out += u"Cache ";
  out += u"\r\n";
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  proc.Progress(files, bytes);
  const std::uint32_t ms = proc.ElapsedMs();
  char buf[160];
  // The milliseconds are padded to three digits, so 2050 ms reads "2.050" and not "2.50".
  std::snprintf(buf, sizeof buf, "Count: %d\r\nTotalFileCount: %d\r\nElapsedTime: %d.%03d\r\nSearchSpeed: %d\r\n",
                static_cast<int>(proc.HitCount()), static_cast<int>(files), static_cast<int>(ms / 1000),
                static_cast<int>(ms % 1000), static_cast<int>(proc.Throughput()));
  AppendAscii(out, buf);
  out += CopyResultText(proc, rows, rowAt, withPrefix);
  return out;
}

// Runs the highlighter on ever shorter tails of the line, shifts what it reports back to
// whole-line positions, then sorts and merges. The highlighter is left holding the result of its
// last Match.
std::vector<TSpan> MatchSpans(TSearchCommon& highlighter, std::u16string_view line) {
  std::vector<TSpan> spans;
  const bool wordRules = highlighter.Flags() & (sfHead | sfWord);
  std::size_t offset = 0;
  while (offset < line.size()) {
    if (!highlighter.Match(line.substr(offset))) break;
    const auto& pos = highlighter.Positions();
    const auto& len = highlighter.Lengths();
    // If no reported position is usable, next stays at the end of the line and the loop finishes.
    std::size_t next = line.size();
    for (std::size_t i = 0; i < pos.size() && i < len.size(); ++i) {
      if (len[i] <= 0 || pos[i] < 0) continue;
      const std::size_t start = offset + static_cast<std::size_t>(pos[i]);
      if (start >= line.size()) continue;
      // The next round starts at the earliest end among this round's matches, so none that begins
      // later is jumped over. Those may be found twice; the merge below removes the repeats. This
      // comes before the word test so that a rejected match still moves the search on.
      next = std::min(next, start + static_cast<std::size_t>(len[i]));
      // The rest of the line starts inside a word: a match at its very
      // start would not be one in the whole line.
      if (wordRules && pos[i] == 0 && offset > 0 && IsWordChar(line[offset - 1])) continue;
      // A match reported as running past the line is cut at its end.
      const std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(len[i], line.size() - start));
      spans.push_back({static_cast<std::int32_t>(start), length});
    }
    if (highlighter.UsesRegExp() || next <= offset) break;
    offset = next;
  }
  // On equal starts the longer span comes first. The merge needs the order by start, since it
  // compares each span only with the last one kept.
  std::sort(spans.begin(), spans.end(),
            [](const TSpan& a, const TSpan& b) { return a.start != b.start ? a.start < b.start : a.length > b.length; });
  std::vector<TSpan> merged;
  for (const TSpan& s : spans) {
    // Overlapping spans join: {0,4} and {2,5} become {0,7}. Spans that only touch, such as {0,3}
    // and {3,2}, stay separate.
    if (!merged.empty() && s.start < merged.back().start + merged.back().length) {
      const std::int32_t end = std::max(merged.back().start + merged.back().length, s.start + s.length);
      merged.back().length = end - merged.back().start;
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

// ---- Open Line ---------------------------------------------------------------------------

TOpenLineText TrimForOpenLine(std::u16string_view line, int column) {
  TOpenLineText r;
  std::size_t first = 0;
  while (first < line.size() && !IsWordChar(line[first])) ++first;
  if (first >= line.size()) return r;
  std::size_t end = line.size();
  while (end > first && (line[end - 1] == u' ' || line[end - 1] == u'\t')) --end;
  r.text.assign(line.substr(first, end - first));
  // For "    foo();" and column 8, four characters are dropped and the caret is 4. A column inside
  // the dropped front gives 0, one in the trimmed blanks gives the end of the text.
  r.caret = std::clamp(column - static_cast<int>(first), 0, static_cast<int>(r.text.size()));
  return r;
}

__uxstrW OpenLineWord(std::u16string_view text, int caret, int selStart, int selLength) {
  __uxstrW word;
  const int n = static_cast<int>(text.size());
  // A selection is taken as it stands, separators included, and is cut at the end of the text if
  // it reaches further.
  if (selLength > 0 && selStart >= 0 && selStart < n) {
    word.assign(text.substr(static_cast<std::size_t>(selStart),
                            static_cast<std::size_t>(std::min(selLength, n - selStart))));
  } else if (caret >= 0 && caret < n) {
    // The run goes forward only: in "foobar" with the caret at 3 the word is "bar".
    int end = caret;
    while (end < n && IsWordChar(text[static_cast<std::size_t>(end)])) ++end;
    word.assign(text.substr(static_cast<std::size_t>(caret), static_cast<std::size_t>(end - caret)));
  }
  if (word.size() <= 1) word.clear();
  return word;
}

// Skips separators first and then the word before them, so in "foo  bar" a caret at 5 goes to 0.
int WordLeft(std::u16string_view text, int caret) {
  int i = std::clamp(caret, 0, static_cast<int>(text.size()));
  while (i > 0 && !IsWordChar(text[static_cast<std::size_t>(i - 1)])) --i;
  while (i > 0 && IsWordChar(text[static_cast<std::size_t>(i - 1)])) --i;
  return i;
}

// The mirror order, word first and then separators, lands on the start of the next word: in "foo
// bar" from 0 to 5.
int WordRight(std::u16string_view text, int caret) {
  const int n = static_cast<int>(text.size());
  int i = std::clamp(caret, 0, n);
  while (i < n && IsWordChar(text[static_cast<std::size_t>(i)])) ++i;
  while (i < n && !IsWordChar(text[static_cast<std::size_t>(i)])) ++i;
  return i;
}

// Removes one run only, unlike WordLeft: in "foo  " with the caret at 5 it returns 3, so the
// blanks go and the word stays.
int WordDeleteStart(std::u16string_view text, int caret) {
  int i = std::clamp(caret, 0, static_cast<int>(text.size()));
  if (i == 0) return 0;
  const bool word = IsWordChar(text[static_cast<std::size_t>(i - 1)]);
  while (i > 0 && IsWordChar(text[static_cast<std::size_t>(i - 1)]) == word) --i;
  return i;
}

// ---- selection rules ---------------------------------------------------------------------

int SkipHeaderRow(int from, int to, int count, const std::function<bool(int)>& isHeader) {
  // Rows outside the list are passed back before isHeader is called, so the callback sees valid
  // rows only.
  if (to < 0 || to >= count || !isHeader(to)) return to;
  auto down = [&]() {
    for (int i = to + 1; i < count; ++i)
      if (!isHeader(i)) return i;
    return -1;
  };
  auto up = [&]() {
    for (int i = to - 1; i >= 0; --i)
      if (!isHeader(i)) return i;
    return -1;
  };
  // Row 0 has nothing above it, so an upward move onto it searches downward.
  const bool fromBelow = from > to && to > 0;
  int r = fromBelow ? up() : down();
  // If that direction holds only headers, the other one is tried; if the whole list does, the
  // target itself is kept. With headers at rows 0 and 3 of five, moving from 2 to 3 gives 4, and
  // from 4 to 3 gives 2.
  if (r < 0) r = fromBelow ? down() : up();
  return r < 0 ? to : r;
}

namespace {

// A header followed by another header, or by the end of the list, stands for its file itself.
int FirstOfFile(int header, int count, const std::function<bool(int)>& isHeader) {
  return header + 1 < count && !isHeader(header + 1) ? header + 1 : header;
}

}  // namespace

int NextFileRow(int row, int count, const std::function<bool(int)>& isHeader) {
  // The search starts after row 0 even for -1, so the header at row 0 never counts as the next
  // file.
  for (int i = std::max(row, 0) + 1; i < count; ++i)
    if (isHeader(i)) return FirstOfFile(i, count, isHeader);
  return -1;
}

int PrevFileRow(int row, int count, const std::function<bool(int)>& isHeader) {
  if (row < 0 || row >= count) return -1;
  // First finds the header of the row's own file; stopping at the nearest header above would only
  // return to the same file. Without any header above, own becomes -1 and the search below does
  // not run.
  int own = row;
  while (own >= 0 && !isHeader(own)) --own;
  for (int i = own - 1; i >= 0; --i)
    if (isHeader(i)) return FirstOfFile(i, count, isHeader);
  return -1;
}

int UpFromInputRow(int selected, int count) {
  if (count <= 0) return -1;
  // A selection past the end of the list is treated like no selection.
  if (selected < 0 || selected >= count) return count - 1;
  return selected == 0 ? 0 : selected - 1;
}
