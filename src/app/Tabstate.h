// What the search tabs keep and decide without a window: the inputs of one
// tab and their settings section, caption rules, the caption proposed for a
// new tab, the most-recently-used tab list, the folder match that picks a
// tab for a path, and the status line's counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commonLib/uxstr.h"
#include "engine/Srchdef.h"

class TRegProfile;

struct TSearchParams {
  __uxstrW pattern;
  __uxstrW dir;
  __uxstrW mask;
  __uxstrW dirMask;
  __uxstrW andPattern;
  SearchFlags flags = 0;
  std::uint16_t sort = 0;
  int extra1 = -1;  // carried, not used here
  int extra2 = 0;
  bool operator==(const TSearchParams&) const = default;
};

inline constexpr int kMaxTabs = 200;

// "tab-" + caption.
__uxstrW TabSection(std::u16string_view caption);
// Non-empty, without "\", "/" or "]" (they would change the section name),
// without line breaks or control characters.
bool IsValidTabCaption(std::u16string_view caption);

// Reads the tab's section; missing keys come from defaults. id gets the saved
// "ID" (0 when none).
TSearchParams ReadTabParams(TRegProfile& profile, std::u16string_view caption, const TSearchParams& defaults,
                            int& id);
bool WriteTabParams(TRegProfile& profile, std::u16string_view caption, const TSearchParams& params, int id);

// The captions of "TabNames": split at TAB; invalid, duplicate (without case)
// and surplus (past kMaxTabs) names are dropped.
std::vector<__uxstrW> ParseTabNames(std::u16string_view text);
// The page indices of "TabHistory" that are valid for pageCount pages.
std::vector<int> ParseTabHistory(std::u16string_view text, int pageCount);

// The proposal for a new tab's caption, given the current caption and all
// captions: "src" -> "src-1"; "src-3" with "src-5" present -> "src-6";
// digits only -> empty.
__uxstrW UniqueCaptionFrom(std::u16string_view caption, const std::vector<__uxstrW>& captions);

// The score of a tab folder for a path: the common prefix length, plus one
// when the path continues with a separator there.
int TabPathScore(std::u16string_view tabFolder, std::u16string_view path);
// The index of the best folder (highest score, the later one on a tie); -1
// when folders is empty.
int BestTabForPath(const std::vector<__uxstrW>& folders, std::u16string_view path);

// The most-recently-used tab list (oldest first) with a cursor; entries are
// opaque ids.
class TRecentTabs {
 public:
  void Clear() { m_list.clear(); m_cursor = -1; }
  void Remove(std::intptr_t id);
  // Moves id to the end, trims the front to twice pageCount, cursor to the end.
  void Commit(std::intptr_t id, int pageCount);
  void Append(std::intptr_t id) { m_list.push_back(id); m_cursor = static_cast<int>(m_list.size()) - 1; }
  // The id one step back (older) or forward from the cursor; 0 when none.
  // Moves the cursor.
  std::intptr_t Step(bool backward);
  const std::vector<std::intptr_t>& List() const noexcept { return m_list; }
  int Cursor() const noexcept { return m_cursor; }

 private:
  std::vector<std::intptr_t> m_list;
  int m_cursor = -1;
};

// The counts part of the status line: "1,234[HitLines] 5/120[Files] 2.50[Sec]".
// A negative hitLines n is shown as ">n"; -1 parts are left out.
__uxstrW FormatStatusCounts(int lapseMs, int hitLines, int hitFiles, int totalFiles, int speed);
__uxstrW GroupThousands(long long n);
// The status line's note of the folds that are on: "[Fold: Kana Width
// Variants]" with the ones set; empty when none is.
__uxstrW FoldStatusText(SearchFlags flags);

// Deletes backwards from caret one run of characters of the same class as
// the one before the caret; wordChars tells the class. With a selection the
// selection is deleted. Returns the new caret.
enum class TWordClass { Pattern, Mask };
int DeleteWordBack(__uxstrW& text, int caret, int selStart, int selLength, TWordClass kind);
// The parent folder of a directory text; the text itself when it has none.
__uxstrW ParentFolder(std::u16string_view dir);
// Whether the folder (the first of a ";" list) is on a local file system
// (not NFS, SMB or a network FUSE mount). False when it cannot be told.
bool IsLocalFolder(std::u16string_view dir);
// A line of the debug window: "<s>.<ms>:" then "<slot>=<backlog> " for each
// worker; empty when no worker runs (nothing to report).
__uxstrW DebugWorkerLine(std::uint64_t ms, const std::vector<std::pair<int, int>>& backlogs);
