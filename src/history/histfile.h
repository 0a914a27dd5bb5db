// Input histories: one UTF-16LE text file per named history, one entry per
// line, oldest first. New entries wait in a queue and are appended at the
// next idle flush; a file past its size limit loses its oldest lines.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commonLib/flexarray.h"
#include "commonLib/uxstr.h"
#include "text/Fileio.h"

class TRegProfile;

// One word of a frequency list and how often it occurs.
struct HISTFREQ {
  __uxstrW word;
  std::int32_t count = 0;
};
using TWordHistory = FlexObjectArray<HISTFREQ>;

// Orders of ReadWords.
inline constexpr int kWordsByRecency = 0x1;    // the most recently used word last
inline constexpr int kWordsAlphabetical = 0x2;  // sorted without case
inline constexpr int kWordsByFrequency = 0x4;   // most frequent first

// Asked for every line of a filtered rewrite, with the file's length in
// bytes: 0 keeps the line, 1 deletes it, -1 deletes it and keeps every
// later line unasked.
using THistoryFilter = std::function<int(const __uxstrW& line, std::int64_t fileBytes)>;

class THistoryFile {
 public:
  explicit THistoryFile(std::u16string_view path);
  virtual ~THistoryFile();
  THistoryFile(const THistoryFile&) = delete;
  THistoryFile& operator=(const THistoryFile&) = delete;

  virtual __uxstrW GetPath() const;
  // One line through the general reader: its length, or -1 at the end.
  virtual int ReadEntry(TIFile& in, __uxstrW& entry);
  // The text and a line end (CR LF: the writer is in text mode); -1 on failure.
  virtual int WriteEntry(TOFileW& out, std::u16string_view text);

  // A writer at the end of the file (created when missing, placed before a
  // final 0x1A), UTF-16LE in text mode; null on failure.
  std::unique_ptr<TOFileW> OpenForAppend();
  // Converts a file of another code (an older version's ANSI file) to
  // UTF-16LE with its mark, once per path.
  void EnsureUTF16();
  // Rewrites the file without the lines the filter deletes (see
  // THistoryFilter). The number of kept lines, or -1 when the file could not
  // be read or rewritten (it is then unchanged). A rewrite happens only when
  // a line was deleted. *lastKept gets the last kept line.
  int _DeleteWords(const THistoryFilter& filter, __uxstrW* lastKept);
  // A frequency list of the file's non-empty lines in one of the orders
  // above; false (list unchanged) when the file cannot be opened.
  bool ReadWords(TWordHistory& list, int mode);

  std::recursive_mutex& Lock() noexcept { return m_lock; }
  std::string NativePath() const;

 private:
  std::recursive_mutex m_lock;  // every read and rewrite of the file
  __uxstrW m_path;
  __uxstrW m_convertedPath;  // the last path EnsureUTF16 looked at
};

// The queue in front of one history file.
class TQueHistory {
 public:
  static constexpr std::int32_t kDefaultLimit = 65536;
  static constexpr std::int32_t kDefaultLowWater = 52428;

  explicit TQueHistory(THistoryFile* file) noexcept : m_file(file) {}
  virtual ~TQueHistory();
  TQueHistory(const TQueHistory&) = delete;
  TQueHistory& operator=(const TQueHistory&) = delete;

  // Limit = max(bytes, 1000); the low-water mark 80 % of it.
  virtual void SetLimit(std::int32_t bytes);
  // Queues one entry; with skip repeats on, one equal to the last is ignored.
  virtual void Add(std::u16string_view entry);
  // Appends the queued entries, trimming the file first when it is past its
  // limit. A file that cannot be opened drops them (false).
  virtual bool FlushQueue();
  // Deletes the oldest lines until the file is below the low-water mark.
  virtual bool Trim();
  // Reads the file's non-empty lines into list (cleared first), oldest first.
  // unique keeps only the newest occurrence of each entry and drops current;
  // keep > 0 keeps only that many newest entries. False when the file cannot
  // be opened (list unchanged).
  virtual bool Load(TStringList& list, std::int32_t keep, bool unique, const char16_t* current);
  // Called before the size tests; does nothing here.
  virtual void BeforeSizeTest() {}
  virtual void WritePending(TOFileW& out);
  virtual bool NeedsTrim(std::int64_t size) const;
  virtual bool KeepTrimming(std::int64_t remaining) const;

  // Replaces the file with the list (forward, or from last to first).
  bool SaveList(const TStringList& list, bool reverse);
  // _DeleteWords with the filter; updates the entry count and last entry.
  bool Scan(const THistoryFilter& filter);
  // Deletes the lines equal (case counts) to one of the entries; with all
  // false only the first such line.
  bool DeleteEntries(const std::vector<std::u16string>& entries, bool all);

  THistoryFile* File() const noexcept { return m_file; }
  std::int32_t EntryCount() const noexcept { return m_entryCount; }
  const __uxstrW& LastEntry() const noexcept { return m_lastEntry; }
  const TStringList& Pending() const noexcept { return m_pending; }
  std::int32_t LowWater() const noexcept { return m_lowWater; }
  std::int32_t Limit() const noexcept { return m_limit; }
  void SetSkipRepeats(bool on) noexcept { m_skipRepeats = on; }

 protected:
  THistoryFile* m_file;  // not owned
  std::int32_t m_entryCount = 0;
  __uxstrW m_lastEntry;
  TStringList m_pending;
  std::int32_t m_lowWater = kDefaultLowWater;
  std::int32_t m_limit = kDefaultLimit;  // 0: no limit
  bool m_skipRepeats = true;
};

// The named histories: a file and a queue per name, made on first use and
// kept until the registry goes. GUI thread.
class THistoryRegistry {
 public:
  // profile: where LoadHistory finds the entries of older versions.
  // folder: where the files are; empty means HistoryFolder() at first use.
  explicit THistoryRegistry(TRegProfile* profile = nullptr, std::string folder = {});
  ~THistoryRegistry();
  THistoryRegistry(const THistoryRegistry&) = delete;
  THistoryRegistry& operator=(const THistoryRegistry&) = delete;

  TQueHistory& Queue(std::u16string_view name);
  THistoryFile& File(std::u16string_view name);

  bool SaveHistory(std::u16string_view name, const TStringList& list);
  void AddHistory(std::u16string_view name, std::u16string_view entry);
  bool DeleteHistory(std::u16string_view name, std::u16string_view entry);
  // With fromFile and an existing file: the file, without repeats.
  // Otherwise the entries kept in the settings section of that name (value
  // names taken as numbers: ascending, descending with fromFile), which
  // with fromFile also become the new file.
  bool LoadHistory(std::u16string_view name, TStringList& list, bool fromFile);
  // FlushQueue of every history, in the order they were first used.
  bool FlushHistories();

 private:
  std::size_t Index(std::u16string_view name);

  TRegProfile* m_profile;
  std::string m_folder;
  std::map<std::u16string, std::size_t, std::less<>> m_index;
  std::vector<std::unique_ptr<THistoryFile>> m_files;
  std::vector<std::unique_ptr<TQueHistory>> m_queues;
};

// The folder of the history files: the settings file's folder (beside the
// program in a portable installation), else the settings folder.
std::string HistoryFolder();

// The program's histories, over the program's settings.
THistoryRegistry& Histories();

// "%04d%02d%02d%02d%02d%02d" of a time (seconds since 1970) in UTC: the time
// stamp of jump-history and bookmark entries.
__uxstrW FormatUtcStamp(std::int64_t seconds);

// Texts in TAB-separated entries (bookmarks, jumps): a text holding a TAB or
// a line break cannot be stored as it is. Such an entry is written with
// "\\", "\t", "\n" and "\r" in its texts and a mark of its own kind;
// entries without such texts are written plainly, as older versions did.
bool NeedsFieldEscape(std::u16string_view s);
void AppendFieldEscaped(__uxstrW& out, std::u16string_view s);
// Undoes AppendFieldEscaped; a backslash before any other character stays.
__uxstrW UnescapeField(std::u16string_view s);
