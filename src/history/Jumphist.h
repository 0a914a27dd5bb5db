// The jump history: one line per hit opened in the editor (path, line,
// column, pattern and UTC time, TAB-separated) in "JumpHistory.txt", and an
// index of the opened lines that the result view asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/histfile.h"

// One entry of the jump-history file, as read back.
struct TJumpEntry {
  __uxstrW path;
  std::int32_t line = -1;    // -1 when the field is missing
  std::int32_t column = -1;
  __uxstrW pattern;
  __uxstrW time;             // the stored digits
};

struct THistItem {
  std::int32_t line = 0;
  std::int32_t entry = 0;  // number of the file line (empty lines not counted)
};

// Opened lines by path (exact comparison).
class TJumpHistoryHilite {
 public:
  // Reads the jump-history file; a missing or unreadable file leaves the
  // index empty (false).
  bool Build(const std::string& path);
  // Notes a jump made since the index was built.
  void Add(std::u16string_view path, std::int32_t line);
  bool Contains(std::u16string_view path, std::int32_t line) const;
  const std::vector<THistItem>* ItemsOf(std::u16string_view path) const;
  std::int32_t EntryCount() const noexcept { return m_entries; }

 private:
  std::unordered_map<std::u16string, std::vector<THistItem>> m_items;
  std::int32_t m_entries = 0;
};

class TJumpHistory : public TQueHistory {
 public:
  explicit TJumpHistory(std::u16string_view path);

  // Queues the entry (time: now, or the given seconds since 1970) and notes
  // the line in the index when it exists.
  void RecordJump(std::u16string_view path, std::int32_t line, std::int32_t column, std::u16string_view pattern);
  void RecordJump(std::u16string_view path, std::int32_t line, std::int32_t column, std::u16string_view pattern,
                  std::int64_t time);
  // Builds the index on first use.
  bool IsJumped(std::u16string_view path, std::int32_t line);
  bool FlushJumpHistory() { return FlushQueue(); }
  // Deletes every line equal to one of the entries and drops the index.
  bool DeleteJumps(const std::vector<std::u16string>& entries);
  __uxstrW JumpHistoryPath() const { return m_historyFile.GetPath(); }
  bool ReadJumps(TWordHistory& list, int mode) { return m_historyFile.ReadWords(list, mode); }
  const TJumpHistoryHilite* Hilite() const noexcept { return m_hilite.get(); }

  // The entry as it is written: TAB-separated fields. A path or pattern
  // holding a TAB or a line break (Linux file names may) is escaped as the
  // bookmark list escapes its texts, and the entry then ends with one more
  // field, kEscapedMark; other entries are written as they always were.
  static __uxstrW FormatEntry(std::u16string_view path, std::int32_t line, std::int32_t column,
                              std::u16string_view pattern, std::int64_t time);
  // An entry read back (also one of an older file, or one without a TAB:
  // then the whole text is the path).
  static TJumpEntry ParseEntry(std::u16string_view text);
  static constexpr std::u16string_view kEscapedMark = u"\\";

 private:
  THistoryFile m_historyFile;
  std::unique_ptr<TJumpHistoryHilite> m_hilite;  // null until first needed
};

// The program's jump history: "JumpHistory.txt" in HistoryFolder().
TJumpHistory& JumpHistory();
