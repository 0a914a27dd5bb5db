/*
 * Keeps a tree of bookmarks in memory and converts it to and from a TAB-indented text file.
 * Loading passes each line through ParseLine and hangs the item at the depth that reports; saving
 * walks the tree through FormatLine into a side file that replaces the old one. Additions made
 * while the list is empty or not loaded wait in m_pending until a load appends copies of them and
 * a save succeeds. m_changed decides whether a save does anything.
 */
#include "history/Bookmarkman.h"

#include <sys/stat.h>
#include <time.h>

#include <limits>
#include <vector>

#include "commonLib/prgcommon.h"
#include "commonLib/regprofile.h"
#include "history/Saferewrite.h"
#include "history/histfile.h"
#include "text/Fileio.h"

namespace {

std::int64_t SystemNow() { return static_cast<std::int64_t>(::time(nullptr)); }

void AppendDecimal(__uxstrW& out, std::int64_t value) {
  const std::string digits = std::to_string(value);
  out.append(digits.begin(), digits.end());
}

// Line and column: an optional minus and the leading digits (0 without any),
// within the 32-bit range; an empty field is -1.
std::int32_t ParsePosition(std::u16string_view s) {
  if (s.empty()) return -1;
  std::size_t i = 0;
  const bool negative = s[0] == u'-';
  if (negative) ++i;
  // The cap is 2^31, one above the largest positive value, so "-2147483648" still reads exactly
  // while "2147483648" is cut to 2147483647 below.
  std::int64_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
    v = std::min<std::int64_t>(v * 10 + (s[i] - u'0'), std::int64_t{1} << 31);
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) v = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Takes the leading digits, 0 when there are none. A marked line with escapes carries 2147483680,
// which is 0x80000000 + 0x20.
std::uint32_t ParseFlags(std::u16string_view s) {
  std::uint32_t v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + static_cast<std::uint32_t>(c - u'0');  // wraps like the 32-bit field it fills
  }
  return v;
}

// Digits of s[at, at + n) as a number, or -1 when one is not a digit.
int Digits(std::u16string_view s, std::size_t at, std::size_t n) {
  // The caller guarantees that at + n lies within s; ParseTime compares the field's length first.
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return -1;
    v = v * 10 + (s[i] - u'0');
  }
  return v;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the end of the counted year. For 2000-03-01 the era is 5 and doe is 0, so the result is 5 *
  // 146097 - 719468 = 11017.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// m must be 1 to 12, as it indexes the table; ParseTime checks the month before it calls.
unsigned DaysInMonth(int y, int m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

}  // namespace

// Recurses once per nesting level. The copy owns its whole subtree, so changing or freeing one
// tree leaves the other intact.
std::unique_ptr<TBookmarkItem> TBookmarkItem::Clone() const {
  auto copy = std::make_unique<TBookmarkItem>();
  copy->path = path;
  copy->line = line;
  copy->column = column;
  copy->title = title;
  copy->text = text;
  copy->word = word;
  copy->time = time;
  copy->flags = flags;
  copy->comment = comment;
  if (children) {
    copy->children = std::make_unique<TBookmarkItems>();
    for (const auto& c : *children) copy->children->Push(c->Clone());
  }
  return copy;
}

// m_clock has no initializer in the class, so it must be set here before ReadFile or AddBookmark
// calls through it.
TBookmarkMan::TBookmarkMan() : m_clock(&SystemNow) {}

TBookmarkMan::~TBookmarkMan() = default;

// Stores the path and nothing else: a list already loaded stays in memory.
void TBookmarkMan::SetBookmarkPath(std::u16string_view path) { m_path = __uxstrW(path); }

// ---- the line format ---------------------------------------------------------------

std::int64_t TBookmarkMan::ParseTime(std::u16string_view f, std::int64_t now) {
  if (f.size() < 8) return 0;
  // The layout is YYYYMMDD, then optionally hhmm, then ss; a partial group is ignored, so 9
  // characters give just the date. Digits returns -1 for a non-digit, which the range tests below
  // turn into now.
  const int year = Digits(f, 0, 4), month = Digits(f, 4, 2), day = Digits(f, 6, 2);
  int hour = 0, minute = 0, second = 0;
  if (f.size() >= 12) {
    hour = Digits(f, 8, 2);
    minute = Digits(f, 10, 2);
  }
  if (f.size() >= 14) second = Digits(f, 12, 2);
  // The range a Windows file time can hold, as the format was made for it.
  if (year < 1601 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return now;
  if (static_cast<unsigned>(day) > DaysInMonth(year, month)) return now;
  // "197001020130" gives 1 * 86400 + 1 * 3600 + 30 * 60 = 91800.
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
         minute * 60 + second;
}

__uxstrW TBookmarkMan::FormatLine(const TBookmarkItem& item, std::size_t depth) {
  // One text that needs escaping makes all four escaped, because ParseLine has a single bit to go
  // by and unescapes all of them or none.
  const bool escape =
      NeedsFieldEscape(item.path) || NeedsFieldEscape(item.title) || NeedsFieldEscape(item.text) || NeedsFieldEscape(item.word);
  auto text = [escape](__uxstrW& out, const __uxstrW& s) {
    if (escape) AppendFieldEscaped(out, s);
    else out += s;
  };
  __uxstrW out(depth, u'\t');
  text(out, item.path);
  out += u'\t';
  AppendDecimal(out, item.line);
  out += u'\t';
  AppendDecimal(out, item.column);
  out += u'\t';
  text(out, item.title);
  out += u'\t';
  text(out, item.text);
  out += u'\t';
  text(out, item.word);
  out += u'\t';
  // A lone "0" is shorter than 8 characters, so ParseTime reads it back as 0 and not as now.
  if (item.time == 0) out += u'0';
  else out += FormatUtcStamp(item.time);
  out += u'\t';
  // The bit describes this line, not the item. It is set or cleared to match the texts, so a stale
  // one in item.flags cannot make ParseLine unescape plain text.
  AppendDecimal(out, escape ? (item.flags | kBookmarkEscaped) : (item.flags & ~kBookmarkEscaped));
  out += u'\t';
  // The comment is folded whatever the escape bit says: CR is dropped and LF becomes a backslash
  // and n.
  for (char16_t c : item.comment) {
    if (c == u'\r') continue;
    if (c == u'\n') out += u"\\n";
    else out += c;
  }
  return out;
}

bool TBookmarkMan::ParseLine(std::u16string_view line, std::size_t& depth, TBookmarkItem& item, std::int64_t now) {
  depth = 0;
  while (depth < line.size() && line[depth] == u'\t') ++depth;
  if (depth == line.size()) return false;
  TStringList f;
  SplitText(f, line.substr(depth), u"\t");
  const std::size_t n = f.Count();
  // Reset first, since a line with few fields leaves the later members untouched.
  item = TBookmarkItem();
  if (n > 0) item.path = *f[0];
  item.line = n > 1 ? ParsePosition(*f[1]) : -1;
  item.column = n > 2 ? ParsePosition(*f[2]) : -1;
  if (n > 3) item.title = *f[3];
  if (n > 4) item.text = *f[4];
  if (n > 5) item.word = *f[5];
  // A missing field means now, whereas a field that is present but too short means 0.
  item.time = n > 6 ? ParseTime(*f[6], now) : now;
  item.flags = n > 7 ? ParseFlags(*f[7]) : 0;
  if (n > 8) {
    const std::u16string_view c = *f[8];
    for (std::size_t i = 0; i < c.size(); ++i) {
      // Only a backslash followed by n is folded back; any other backslash, also one at the end,
      // is kept.
      if (c[i] == u'\\' && i + 1 < c.size() && c[i + 1] == u'n') {
        item.comment += u'\n';
        ++i;
      } else {
        item.comment += c[i];
      }
    }
  }
  // Unescaping has to follow the split: an escaped TAB is a backslash and t in the file and so
  // never counted as a separator.
  if (item.flags & kBookmarkEscaped) {
    item.flags &= ~kBookmarkEscaped;
    item.path = UnescapeField(item.path);
    item.title = UnescapeField(item.title);
    item.text = UnescapeField(item.text);
    item.word = UnescapeField(item.word);
  }
  return true;
}

// ---- loading and saving ----------------------------------------------------------------

bool TBookmarkMan::ReadFile(const std::string& path) {
  TIFile in;
  if (in.Open(path.c_str()) != 0) return false;
  struct TLevel {
    TBookmarkItems* list;
    std::size_t depth;
  };
  // The tree is built aside and handed to m_root at the end, so a file that cannot be opened
  // leaves the old list in place.
  auto top = std::make_unique<TBookmarkItems>();
  // The stack of open levels, innermost last, each with the TAB count of the line that opened it.
  // Counts may skip values.
  std::vector<TLevel> levels{{top.get(), 0}};
  const std::int64_t now = m_clock();
  __uxstrW line;
  while (in.ReadLine(line) >= 0) {
    std::size_t d = 0;
    auto item = std::make_unique<TBookmarkItem>();
    if (!ParseLine(line, d, *item, now)) continue;
    // cur refers into levels and must not be used after a push_back or pop_back there.
    TLevel& cur = levels.back();
    if (d == cur.depth || (d > cur.depth && levels.size() > kMaxDepth)) {
      cur.list->Push(std::move(item));
    } else if (d > cur.depth) {
      // A nested level under the last bookmark; nothing to nest under drops it.
      if (cur.list->IsEmpty()) continue;
      // This parent has no children yet that could be overwritten: a level is returned to only by
      // receiving a new item, which is then its last.
      TBookmarkItem* parent = (*cur.list)[cur.list->Count() - 1];
      parent->children = std::make_unique<TBookmarkItems>();
      TBookmarkItems* children = parent->children.get();
      children->Push(std::move(item));
      levels.push_back({children, d});
    } else {
      // The nested levels end; levels deeper than the line hand it on, and
      // the first one that is not takes it.
      levels.pop_back();
      while (d < levels.back().depth) levels.pop_back();
      // The top level has depth 0, which no line can go below, so the pops stop there at the
      // latest. After lines with 0, 2 and 1 TABs, the third lands in the top level.
      levels.back().list->Push(std::move(item));
    }
  }
  // Null stands for an empty list, and the next LoadBookmarks then looks at the file again.
  if (top->IsEmpty()) top.reset();
  m_root.children = std::move(top);
  return true;
}

bool TBookmarkMan::LoadBookmarks() {
  if (m_root.children && !m_root.children->IsEmpty()) return true;
  const std::string path = PathToNative(m_path);
  struct stat st{};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
    if (!ReadFile(path)) return false;
  } else {
    m_root.children.reset();
  }
  // Copies go in, as the originals must outlast a failed save. The early return at the top keeps a
  // second call from appending them again.
  if (!m_pending.IsEmpty()) {
    if (!m_root.children) m_root.children = std::make_unique<TBookmarkItems>();
    for (const auto& p : m_pending) m_root.children->Push(p->Clone());
  }
  return true;
}

// Writes an item before its children, the order in which ReadFile nests a deeper line under the
// bookmark before it.
bool TBookmarkMan::WriteItems(TOFileW& out, const TBookmarkItems& items, std::size_t depth) {
  for (const auto& item : items) {
    if (out.WriteLine(FormatLine(*item, depth)) != 0) return false;
    if (item->children && !WriteItems(out, *item->children, depth + 1)) return false;
  }
  return true;
}

bool TBookmarkMan::SaveBookmarks() {
  if (!m_changed || m_path.empty()) return false;
  // With no list in memory the file is read first, so that pending additions join its contents
  // instead of replacing them.
  if ((!m_root.children || m_root.children->IsEmpty()) && !LoadBookmarks()) return false;
  TFileRewrite rewrite(PathToNative(m_path), ".tmp");
  TOFileW* out = rewrite.Open();
  if (!out) return false;
  // On this return the destructor of rewrite discards the partial side file, and m_changed stays
  // set for another try.
  if (m_root.children && !WriteItems(*out, *m_root.children, 0)) return false;
  if (!rewrite.Commit()) return false;
  m_changed = false;
  m_pending.Clear();
  return true;
}

void TBookmarkMan::AddBookmark(std::u16string_view path, std::int32_t line, std::int32_t column,
                               std::u16string_view text, std::u16string_view word, bool mark) {
  auto item = std::make_unique<TBookmarkItem>();
  item->path = __uxstrW(path);
  item->line = line;
  item->column = column;
  item->text = __uxstrW(text);
  item->word = __uxstrW(word);
  item->time = m_clock();
  item->flags = mark ? kBookmarkMark : 0;
  // An item put into an empty m_root would make LoadBookmarks take the list for loaded and skip
  // the file, hence the detour through m_pending.
  if (m_root.children && !m_root.children->IsEmpty()) m_root.children->Push(std::move(item));
  else m_pending.Push(std::move(item));
  m_changed = true;
}

namespace {

// Visits the whole tree without stopping at a match and returns the number of matches; a null list
// ends the recursion.
std::size_t MarkIn(TBookmarkItems* items, std::u16string_view word, bool mark) {
  if (!items) return 0;
  std::size_t found = 0;
  for (const auto& item : *items) {
    if (item->word == word) {
      item->flags = mark ? (item->flags | kBookmarkMark) : (item->flags & ~kBookmarkMark);
      ++found;
    }
    found += MarkIn(item->children.get(), word, mark);
  }
  return found;
}

}  // namespace

void TBookmarkMan::MarkWord(std::u16string_view path, std::int32_t line, std::int32_t column,
                            std::u16string_view text, std::u16string_view word, bool mark) {
  (void)LoadBookmarks();
  // Searches m_root alone; pending bookmarks are met there as the copies LoadBookmarks appended.
  // Clearing a word that is not found changes nothing and so leaves m_changed as it was.
  if (MarkIn(m_root.children.get(), word, mark) == 0) {
    if (!mark) return;
    AddBookmark(path, line, column, text, word, mark);
  }
  m_changed = true;
}

__uxstrW BookmarkFilePath(TRegProfile& profile) {
  __uxstrW name = profile.ReadString(u"Bookmark", u"BookmarkName", u"Bookmark.txt");
  if (name.empty()) name = u"Bookmark.txt";
  // A name with a slash is used as a path as it stands, relative or absolute.
  if (name.find(u'/') != std::u16string::npos) return name;
  __uxstrW path = PathFromNative(HistoryFolder() + "/");
  path += name;
  return path;
}

// Created on the first call with an empty path; until SetBookmarkPath supplies one, SaveBookmarks
// returns false.
TBookmarkMan& BookmarkMan() {
  static TBookmarkMan man;
  return man;
}
