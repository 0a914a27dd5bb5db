/*
 * Keeps input histories as text files and moves entries between memory and disk. New entries
 * gather in a queue; a flush converts the file to UTF-16LE if needed, trims it when it is too
 * long, and appends them. Deletion and trimming share one path: a filter passes through Scan to
 * _DeleteWords, which rewrites the file, and Scan then refreshes the queue's count and last entry.
 * The registry pairs a file with a queue per name. The functions at the end format time stamps and
 * escape fields.
 */
#include "history/histfile.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "app/Prgprofile.h"
#include "commonLib/appfolders.h"
#include "commonLib/debuglog.h"
#include "commonLib/prgcommon.h"
#include "commonLib/regkey.h"
#include "history/Saferewrite.h"

namespace {

std::int64_t FileBytes(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

bool IsLittleEndianUtf16(const TIFile& in) { return in.IsWide() && in.Code() != ccUTF16BE; }

__uxstrW UpperKey(std::u16string_view s) {
  __uxstrW key(s);
  for (char16_t& c : key) c = CharUpperW(c);
  return key;
}

}  // namespace

// ---- THistoryFile --------------------------------------------------------------

THistoryFile::THistoryFile(std::u16string_view path) : m_path(path) {}

THistoryFile::~THistoryFile() = default;

__uxstrW THistoryFile::GetPath() const { return m_path; }

std::string THistoryFile::NativePath() const { return PathToNative(m_path); }

int THistoryFile::ReadEntry(TIFile& in, __uxstrW& entry) { return in.ReadLine(entry); }

int THistoryFile::WriteEntry(TOFileW& out, std::u16string_view text) { return out.WriteLine(text) == 0 ? 0 : -1; }

std::unique_ptr<TOFileW> THistoryFile::OpenForAppend() {
  auto out = std::make_unique<TOFileW>();
  if (out->OpenAppend(NativePath().c_str()) != 0) return nullptr;
  out->SetEncoding(TOFileBase::kUTF16LE);
  out->SetTextMode(true);
  return out;
}

void THistoryFile::EnsureUTF16() {
  std::lock_guard lock(m_lock);
  if (m_path == m_convertedPath) return;
  // Noted before the attempt, so a missing file or a failed conversion is not tried again for this
  // path.
  m_convertedPath = m_path;
  const std::string path = NativePath();
  TIFile in;
  if (in.Open(path.c_str()) != 0) return;
  if (IsLittleEndianUtf16(in) || FileBytes(in.Handle()) == 0) return;
  TFileRewrite copy(path, ".___");
  TOFileW* out = copy.Open();
  if (!out) return;
  __uxstrW line;
  while (ReadEntry(in, line) >= 0)
    if (WriteEntry(*out, line) != 0) return;
  in.Close();
  if (!copy.Commit()) DebugPrint("history: conversion of %s failed", path.c_str());
}

// Holds the kept lines in memory and writes them back only after the whole file has been read. The
// count includes empty lines, and *lastKept is left alone on failure.
int THistoryFile::_DeleteWords(const THistoryFilter& filter, __uxstrW* lastKept) {
  std::lock_guard lock(m_lock);
  const std::string path = NativePath();
  TIFile in;
  if (in.Open(path.c_str()) != 0) return -1;
  const std::int64_t bytes = FileBytes(in.Handle());
  std::vector<__uxstrW> kept;
  bool deleted = false;
  bool asking = true;
  __uxstrW line;
  while (ReadEntry(in, line) >= 0) {
    const int verdict = asking ? filter(line, bytes) : 0;
    if (verdict == 0) {
      kept.push_back(std::move(line));
    } else {
      deleted = true;
      if (verdict < 0) asking = false;
    }
  }
  // A read error also ends the loop; rewriting from the lines read so far would lose the rest of
  // the file.
  if (in.Error()) {
    ShowAssertion("%hs:%hs:%d", "src\\histfile", "THistoryFile::_DeleteWords", 347);
    return -1;
  }
  in.Close();
  if (deleted) {
    TFileRewrite rewrite(path, ".tmp");
    TOFileW* out = rewrite.Open();
    if (!out) return -1;
    for (const __uxstrW& k : kept)
      if (WriteEntry(*out, k) != 0) return -1;
    if (!rewrite.Commit()) return -1;
  }
  if (lastKept) *lastKept = kept.empty() ? __uxstrW() : kept.back();
  return static_cast<int>(kept.size());
}

bool THistoryFile::ReadWords(TWordHistory& list, int mode) {
  std::lock_guard lock(m_lock);
  TIFile in;
  if (in.Open(NativePath().c_str()) != 0) return false;
  list.Clear();
  std::vector<std::unique_ptr<HISTFREQ>>& items = list.Items();
  __uxstrW line;
  // This order wins when several mode bits are set. Words are matched by their upper-case form:
  // "beta", "Alpha", "BETA" give Alpha with 1 and beta with 2, in the first spelling met.
  if (mode & kWordsAlphabetical) {
    std::vector<__uxstrW> keys;  // upper-case forms, parallel to items
    while (ReadEntry(in, line) >= 0) {
      if (line.empty()) continue;
      __uxstrW key = UpperKey(line);
      const auto at = std::lower_bound(keys.begin(), keys.end(), key);
      // Taken before the inserts, which invalidate the iterator; using one index for both keeps
      // keys and items parallel.
      const auto index = at - keys.begin();
      if (at != keys.end() && *at == key) {
        ++items[static_cast<std::size_t>(index)]->count;
        continue;
      }
      keys.insert(at, std::move(key));
      items.insert(items.begin() + index, std::make_unique<HISTFREQ>(HISTFREQ{line, 1}));
    }
    return true;
  }
  // Without the frequency bit a repeat moves its word to the end: lines a, b, a become an empty
  // slot, b, a, and after the clean-up b, a with a counted twice.
  const bool moveRepeats = !(mode & kWordsByFrequency);
  std::unordered_map<std::u16string, std::size_t> where;
  while (ReadEntry(in, line) >= 0) {
    if (line.empty()) continue;
    const auto found = where.find(line);
    if (found == where.end()) {
      where.emplace(line, items.size());
      items.push_back(std::make_unique<HISTFREQ>(HISTFREQ{line, 1}));
      continue;
    }
    std::unique_ptr<HISTFREQ>& slot = items[found->second];
    ++slot->count;
    if (moveRepeats) {
      found->second = items.size();
      items.push_back(std::move(slot));  // the old place stays empty until the end
    }
  }
  std::erase_if(items, [](const std::unique_ptr<HISTFREQ>& p) { return !p; });
  if (!moveRepeats)
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a->count > b->count; });
  return true;
}

// ---- TQueHistory -----------------------------------------------------------------

TQueHistory::~TQueHistory() = default;

// A request below 1000, 0 included, becomes 1000, whose low-water mark is 1000 - 200 = 800.
void TQueHistory::SetLimit(std::int32_t bytes) {
  m_limit = std::max<std::int32_t>(bytes, 1000);
  m_lowWater = m_limit - m_limit * 2 / 10;
}

void TQueHistory::Add(std::u16string_view entry) {
  // Only the directly preceding entry is compared. m_lastEntry starts empty, so an empty first
  // entry is ignored as a repeat too.
  if (m_skipRepeats && entry == m_lastEntry.View()) return;
  m_lastEntry = __uxstrW(entry);
  m_pending.Emplace(entry);
  ++m_entryCount;
}

bool TQueHistory::FlushQueue() {
  if (m_pending.IsEmpty()) return true;
  // Must come before the append, or UTF-16LE text would be added to a file in another encoding.
  m_file->EnsureUTF16();
  std::unique_ptr<TOFileW> out = m_file->OpenForAppend();
  if (!out) {
    m_pending.Clear();
    return false;
  }
  const int fd = out->Handle();
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end == 0 && out->WriteBOM() != 0) {
    m_pending.Clear();
    return false;
  }
  // Half a unit at the end (a write cut short) would shift every entry
  // appended after it; the reader ignores it, so it goes.
  char mark[2] = {};
  // Checking the mark limits this to UTF-16LE files, whose whole length is even: 101 bytes are cut
  // to 100 and the write position returns to the new end.
  if (end > 2 && (end & 1) && ::pread(fd, mark, 2, 0) == 2 && mark[0] == '\xFF' && mark[1] == '\xFE' &&
      ::ftruncate(fd, end - 1) == 0)
    ::lseek(fd, end - 1, SEEK_SET);
  out->Flush();
  BeforeSizeTest();
  if (NeedsTrim(FileBytes(out->Handle()))) {
    // Closed first because trimming renames a new file over this one, and the old handle would go
    // on writing to the replaced file. If trimming fails, the old file is whole and still takes
    // the entries.
    out->Close();
    Trim();
    // Unlike the failures above, this one leaves the entries queued for the next flush.
    if (out->OpenAppend(m_file->NativePath().c_str()) != 0) return false;
  }
  WritePending(*out);
  // An append that did not reach the file is reported; its entries are gone.
  return out->Close() == 0;
}

bool TQueHistory::Trim() {
  std::int64_t remaining = -1;
  bool keeping = false;
  return Scan([&](const __uxstrW& line, std::int64_t fileBytes) {
    if (keeping) return 0;
    if (remaining < 0) {
      remaining = fileBytes;
      BeforeSizeTest();
    }
    if (!KeepTrimming(remaining)) {
      keeping = true;
      return 0;
    }
    // Each unit takes two bytes and the line end adds CR and LF, so "abc" frees (3 + 2) * 2 = 10
    // bytes.
    remaining -= (static_cast<std::int64_t>(line.size()) + 2) * 2;
    return 1;
  });
}

// Entries still queued are not in the result. For lines a, b, a, c with unique, current c and keep
// 1, the first a and c are dropped, leaving b, a, and the cut to one leaves a.
bool TQueHistory::Load(TStringList& list, std::int32_t keep, bool unique, const char16_t* current) {
  std::lock_guard lock(m_file->Lock());
  TIFile in;
  if (in.Open(m_file->NativePath().c_str()) != 0) return false;
  list.Clear();
  std::unordered_map<std::u16string, std::size_t> latest;
  std::vector<bool> drop;
  __uxstrW line;
  while (m_file->ReadEntry(in, line) >= 0) {
    if (line.empty()) continue;
    const std::size_t index = list.Count();
    drop.push_back(false);
    if (unique) {
      auto [at, added] = latest.try_emplace(line, index);
      if (!added) {
        drop[at->second] = true;
        at->second = index;
      }
    }
    list.Emplace(std::move(line));
  }
  // Counts the file's non-empty lines before repeats are dropped, so it can exceed the length of
  // the returned list.
  m_entryCount = static_cast<std::int32_t>(list.Count());
  if (current && *current) {
    const std::u16string_view cur(current);
    // Searched from the newest end: with unique the older copies are already marked, so one mark
    // removes the entry. Without unique the marks are not applied.
    for (std::size_t i = list.Count(); i-- > 0;) {
      if (list[i]->View() == cur) {
        drop[i] = true;
        break;
      }
    }
  }
  if (unique) {
    auto& items = list.Items();
    std::size_t w = 0;
    for (std::size_t r = 0; r < items.size(); ++r)
      if (!drop[r]) items[w++] = std::move(items[r]);
    items.resize(w);
  }
  if (keep > 0 && list.Count() > static_cast<std::size_t>(keep)) {
    auto& items = list.Items();
    items.erase(items.begin(), items.end() - keep);
  }
  return true;
}

void TQueHistory::WritePending(TOFileW& out) {
  for (const auto& entry : m_pending)
    if (m_file->WriteEntry(out, *entry) != 0) break;
  m_pending.Clear();
}

// A file exactly at the limit is not trimmed. The gap down to the low-water mark spares the next
// flushes another rewrite.
bool TQueHistory::NeedsTrim(std::int64_t size) const { return m_limit != 0 && m_limit < size; }

bool TQueHistory::KeepTrimming(std::int64_t remaining) const { return remaining >= m_lowWater; }

// Leaves the queue alone, so entries still waiting are appended after the list at the next flush.
// An early return abandons the side file through its destructor.
bool TQueHistory::SaveList(const TStringList& list, bool reverse) {
  std::lock_guard lock(m_file->Lock());
  TFileRewrite rewrite(m_file->NativePath(), ".tmp");
  TOFileW* out = rewrite.Open();
  if (!out) return false;
  const std::size_t n = list.Count();
  for (std::size_t i = 0; i < n; ++i)
    if (m_file->WriteEntry(*out, *list[reverse ? n - 1 - i : i]) != 0) return false;
  return rewrite.Commit();
}

bool TQueHistory::Scan(const THistoryFilter& filter) {
  __uxstrW last;
  const int kept = m_file->_DeleteWords(filter, &last);
  if (kept < 0) return false;
  m_entryCount = kept;
  m_lastEntry = std::move(last);
  return true;
}

// Works on the file, not on the queue. Returning -1 ends the matching, so with all false at most
// one line goes, however many entries are given.
bool TQueHistory::DeleteEntries(const std::vector<std::u16string>& entries, bool all) {
  return Scan([&](const __uxstrW& line, std::int64_t) {
    for (const std::u16string& e : entries)
      if (line == e) return all ? 1 : -1;
    return 0;
  });
}

// ---- the registry ------------------------------------------------------------------

std::string HistoryFolder() {
  const std::string& ini = PrgProfile.IniPath();
  const std::size_t slash = ini.rfind('/');
  if (slash != std::string::npos && slash > 0) return ini.substr(0, slash);
  return SettingsFolder();
}

THistoryRegistry::THistoryRegistry(TRegProfile* profile, std::string folder)
    : m_profile(profile), m_folder(std::move(folder)) {}

THistoryRegistry::~THistoryRegistry() = default;

// Files, queues and index entries are added together, so one number fits both arrays. The objects
// are held by pointer, so references handed out by Queue and File survive growth of the vectors.
std::size_t THistoryRegistry::Index(std::u16string_view name) {
  if (const auto at = m_index.find(name); at != m_index.end()) return at->second;
  if (m_folder.empty()) m_folder = HistoryFolder();
  (void)EnsureFolder(m_folder);
  __uxstrW path = PathFromNative(m_folder + "/");
  path.append(name);
  path.append(u".txt");
  m_files.push_back(std::make_unique<THistoryFile>(path));
  m_queues.push_back(std::make_unique<TQueHistory>(m_files.back().get()));
  const std::size_t index = m_files.size() - 1;
  m_index.emplace(std::u16string(name), index);
  return index;
}

TQueHistory& THistoryRegistry::Queue(std::u16string_view name) { return *m_queues[Index(name)]; }

THistoryFile& THistoryRegistry::File(std::u16string_view name) { return *m_files[Index(name)]; }

bool THistoryRegistry::SaveHistory(std::u16string_view name, const TStringList& list) {
  return Queue(name).SaveList(list, false);
}

void THistoryRegistry::AddHistory(std::u16string_view name, std::u16string_view entry) { Queue(name).Add(entry); }

bool THistoryRegistry::DeleteHistory(std::u16string_view name, std::u16string_view entry) {
  return Queue(name).DeleteEntries({std::u16string(entry)}, true);
}

bool THistoryRegistry::LoadHistory(std::u16string_view name, TStringList& list, bool fromFile) {
  TQueHistory& queue = Queue(name);
  struct stat st{};
  if (fromFile && ::stat(queue.File()->NativePath().c_str(), &st) == 0)
    return queue.Load(list, 0, true, nullptr);

  // Older versions kept the entries in the settings, one value per entry
  // named by its number.
  list.Clear();
  if (m_profile) {
    std::lock_guard lock(m_profile->Lock());
    if (TRegKey* key = m_profile->Section(name)) {
      TStringList names;
      key->EnumValues(names);
      std::vector<std::pair<std::int32_t, __uxstrW>> order;
      for (const auto& n : names) order.emplace_back(ParseProfileInt(*n), *n);
      // Values 0, 1, 2 come out as 2, 1, 0 with fromFile, since the file keeps its newest entry
      // last. Equal numbers keep the order in which they were listed.
      std::stable_sort(order.begin(), order.end(), [fromFile](const auto& a, const auto& b) {
        return fromFile ? a.first > b.first : a.first < b.first;
      });
      for (const auto& [number, valueName] : order) {
        (void)number;
        __uxstrW text = key->ReadString(valueName, u"");
        if (text.empty()) continue;
        const bool known = std::any_of(list.begin(), list.end(), [&](const auto& e) { return *e == text; });
        if (!known) list.Emplace(std::move(text));
      }
    }
  }
  // Saved even when nothing was found; the file then exists and the next load reads it.
  if (fromFile) return SaveHistory(name, list);
  return true;
}

bool THistoryRegistry::FlushHistories() {
  bool ok = true;
  // The flush stands left of && so that a failure in one history does not skip the others.
  for (auto& q : m_queues) ok = q->FlushQueue() && ok;
  return ok;
}

THistoryRegistry& Histories() {
  static THistoryRegistry registry(&PrgProfile);
  return registry;
}

// The fixed width lets four-digit years sort by time as text: 86399 gives 19700101235959. A time
// that gmtime_r cannot convert gives "0".
__uxstrW FormatUtcStamp(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm{};
  if (!gmtime_r(&t, &tm)) return u"0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return U16(buf);
}

// A backslash alone does not ask for escaping, so the reader must go by the entry's mark:
// unescaping a plain "C:\temp" would put a TAB in it.
bool NeedsFieldEscape(std::u16string_view s) {
  return s.find_first_of(u"\t\r\n") != std::u16string_view::npos;
}

void AppendFieldEscaped(__uxstrW& out, std::u16string_view s) {
  for (char16_t c : s) {
    switch (c) {
      // Doubling the backslash keeps a backslash followed by t in the text from coming back as a
      // TAB.
      case u'\\': out += u"\\\\"; break;
      case u'\t': out += u"\\t"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      default: out += c;
    }
  }
}

__uxstrW UnescapeField(std::u16string_view s) {
  __uxstrW out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to pair with and is copied. c is 0 for an unknown
    // pair, so "\x" keeps both characters.
    if (s[i] == u'\\' && i + 1 < s.size()) {
      const char16_t n = s[i + 1];
      const char16_t c = n == u'\\' ? u'\\' : n == u't' ? u'\t' : n == u'n' ? u'\n' : n == u'r' ? u'\r' : 0;
      if (c) {
        out += c;
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}
