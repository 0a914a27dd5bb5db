/*
 * Records opened hits as lines of a history file and tells whether a given line of a path was
 * opened before. RecordJump formats an entry, passes it to the inherited Add and, if the index
 * exists, notes the line there too. IsJumped builds that index from the file when there is none,
 * and DeleteJumps drops it so that the next query builds it anew.
 */
#include "history/Jumphist.h"

#include <time.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "commonLib/appfolders.h"
#include "commonLib/prgcommon.h"

namespace {

void AppendDecimal(__uxstrW& out, std::int64_t value) {
  const std::string digits = std::to_string(value);
  out.append(digits.begin(), digits.end());
}

// The leading decimal digits of text; 0 when there are none, capped at the
// largest 32-bit value.
std::int32_t LeadingNumber(std::u16string_view text) {
  // A minus sign ends the scan, so "-1" reads as 0. Capping at each step keeps the 64-bit product
  // in range however long the text is.
  std::int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    v = std::min<std::int64_t>(v * 10 + (c - u'0'), std::numeric_limits<std::int32_t>::max());
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

bool TJumpHistoryHilite::Build(const std::string& path) {
  m_items.clear();
  m_entries = 0;
  TIFile in;
  if (in.Open(path.c_str()) != 0) return false;
  __uxstrW line;
  while (in.ReadLine(line) >= 0) {
    if (line.empty()) continue;
    // The number is taken before the TAB test, so lines left out of the index still count. With
    // the lines "a<TAB>5", "b" and "c<TAB>7", c gets entry 2.
    const std::int32_t entry = m_entries++;
    if (line.find(u'\t') == std::u16string::npos) continue;
    const TJumpEntry e = TJumpHistory::ParseEntry(line);
    m_items[std::u16string(e.path)].push_back({e.line < 0 ? 0 : e.line, entry});
  }
  return true;
}

// The jump takes the number after the last one counted, as if its line stood at the end of the
// file.
void TJumpHistoryHilite::Add(std::u16string_view path, std::int32_t line) {
  m_items[std::u16string(path)].push_back({line, m_entries++});
}

const std::vector<THistItem>* TJumpHistoryHilite::ItemsOf(std::u16string_view path) const {
  const auto at = m_items.find(std::u16string(path));
  return at == m_items.end() ? nullptr : &at->second;
}

bool TJumpHistoryHilite::Contains(std::u16string_view path, std::int32_t line) const {
  const std::vector<THistItem>* items = ItemsOf(path);
  return items && std::any_of(items->begin(), items->end(), [line](const THistItem& i) { return i.line == line; });
}

// The base is constructed before m_historyFile, so its constructor may keep this pointer but must
// not use the object yet.
TJumpHistory::TJumpHistory(std::u16string_view path) : TQueHistory(&m_historyFile), m_historyFile(path) {}

__uxstrW TJumpHistory::FormatEntry(std::u16string_view path, std::int32_t line, std::int32_t column,
                                   std::u16string_view pattern, std::int64_t time) {
  // Path and pattern are escaped together or not at all, because ParseEntry finds one mark for
  // both.
  const bool escape = NeedsFieldEscape(path) || NeedsFieldEscape(pattern);
  __uxstrW e;
  if (escape) AppendFieldEscaped(e, path);
  else e.append(path);
  e += u'\t';
  AppendDecimal(e, line);
  e += u'\t';
  AppendDecimal(e, column);
  e += u'\t';
  if (escape) AppendFieldEscaped(e, pattern);
  else e.append(pattern);
  e += u'\t';
  e += FormatUtcStamp(time);
  if (escape) {
    e += u'\t';
    e.append(kEscapedMark);
  }
  return e;
}

TJumpEntry TJumpHistory::ParseEntry(std::u16string_view text) {
  std::vector<std::u16string_view> f;
  for (std::size_t start = 0;;) {
    const std::size_t tab = text.find(u'\t', start);
    // The views point into text; the fields are copied into e before returning. A text without a
    // TAB gives a single field, the path.
    f.push_back(text.substr(start, tab == std::u16string_view::npos ? std::u16string_view::npos : tab - start));
    if (tab == std::u16string_view::npos) break;
    start = tab + 1;
  }
  // The mark counts only as the sixth field, after the time, so a backslash in a path or pattern
  // is not taken for it.
  const bool escaped = f.size() > 5 && f[5] == kEscapedMark;
  TJumpEntry e;
  e.path = escaped ? UnescapeField(f[0]) : __uxstrW(f[0]);
  if (f.size() > 1) e.line = LeadingNumber(f[1]);
  if (f.size() > 2) e.column = LeadingNumber(f[2]);
  if (f.size() > 3) e.pattern = escaped ? UnescapeField(f[3]) : __uxstrW(f[3]);
  if (f.size() > 4) e.time = __uxstrW(f[4]);
  return e;
}

void TJumpHistory::RecordJump(std::u16string_view path, std::int32_t line, std::int32_t column,
                              std::u16string_view pattern) {
  RecordJump(path, line, column, pattern, static_cast<std::int64_t>(::time(nullptr)));
}

void TJumpHistory::RecordJump(std::u16string_view path, std::int32_t line, std::int32_t column,
                              std::u16string_view pattern, std::int64_t time) {
  Add(FormatEntry(path, line, column, pattern, time));
  // Without an index there is nothing to update here; IsJumped makes one when asked.
  if (m_hilite) m_hilite->Add(path, line);
}

bool TJumpHistory::IsJumped(std::u16string_view path, std::int32_t line) {
  if (!m_hilite) {
    // The result of Build is ignored: a missing file leaves an empty index, which is kept and then
    // filled by RecordJump.
    m_hilite = std::make_unique<TJumpHistoryHilite>();
    m_hilite->Build(m_historyFile.NativePath());
  }
  return m_hilite->Contains(path, line);
}

bool TJumpHistory::DeleteJumps(const std::vector<std::u16string>& entries) {
  const bool ok = DeleteEntries(entries, true);
  // Dropped even when the deletion fails, so that the next IsJumped goes by what the file then
  // holds.
  m_hilite.reset();
  return ok;
}

TJumpHistory& JumpHistory() {
  // The lambda runs once, on the first call, and asks for the folder before the path inside it is
  // used.
  static TJumpHistory history([] {
    const std::string folder = HistoryFolder();
    (void)EnsureFolder(folder);
    return PathFromNative(folder + "/JumpHistory.txt");
  }());
  return history;
}
