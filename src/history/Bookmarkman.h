// The bookmark list: a tree of words met at hits, kept in one UTF-16LE text
// file (one line per bookmark, depth-first, a TAB per nesting level and nine
// TAB-separated fields) and written back at idle time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commonLib/flexarray.h"
#include "commonLib/uxstr.h"

class TRegProfile;
class TOFileW;
struct TBookmarkItem;
using TBookmarkItems = FlexObjectArray<TBookmarkItem>;

inline constexpr std::uint32_t kBookmarkMark = 0x20;
// Set in the flags field of a line whose texts carry backslash escapes
// ("\\", "\t", "\n", "\r"): a text holding a TAB or a line break cannot be
// stored as it is. Lines without such texts are written plainly, exactly as
// files of older versions, which therefore read as they always did.
inline constexpr std::uint32_t kBookmarkEscaped = 0x80000000u;

struct TBookmarkItem {
  __uxstrW path;
  std::int32_t line = -1;
  std::int32_t column = -1;
  __uxstrW title;
  __uxstrW text;
  __uxstrW word;
  std::int64_t time = 0;  // seconds since 1970, UTC
  std::uint32_t flags = 0;
  __uxstrW comment;
  std::unique_ptr<TBookmarkItems> children;  // null when there are none

  // A copy with copies of all children.
  std::unique_ptr<TBookmarkItem> Clone() const;
};

class TBookmarkMan {
 public:
  // Nesting deeper than this is read as the deepest level, so that no walk
  // over the tree recurses without bound.
  static constexpr std::size_t kMaxDepth = 256;

  TBookmarkMan();
  ~TBookmarkMan();
  TBookmarkMan(const TBookmarkMan&) = delete;
  TBookmarkMan& operator=(const TBookmarkMan&) = delete;

  void SetBookmarkPath(std::u16string_view path);
  const __uxstrW& BookmarkPath() const noexcept { return m_path; }

  // Reads the file unless the list is loaded; a missing file is an empty
  // list. False when the file exists but cannot be read. Bookmarks added
  // while no list was loaded are appended (copies; the originals wait for the
  // next successful save).
  bool LoadBookmarks();
  // Writes the list when it changed. False when nothing changed, or when
  // the file could not be read or written (the change stays for later).
  bool SaveBookmarks();
  // A new top-level bookmark (pending while no list is loaded).
  void AddBookmark(std::u16string_view path, std::int32_t line, std::int32_t column, std::u16string_view text,
                   std::u16string_view word, bool mark);
  // Sets or clears the mark of every bookmark with exactly this word; when
  // there is none, marking adds one.
  void MarkWord(std::u16string_view path, std::int32_t line, std::int32_t column, std::u16string_view text,
                std::u16string_view word, bool mark);

  // The top-level bookmarks; null while nothing is loaded.
  const TBookmarkItems* TopLevel() const noexcept { return m_root.children.get(); }
  const TBookmarkItems& Pending() const noexcept { return m_pending; }
  bool Changed() const noexcept { return m_changed; }

  // Where "now" comes from (tests).
  void SetClock(std::int64_t (*clock)()) noexcept { m_clock = clock; }

  // The file format, one line at a time.
  static __uxstrW FormatLine(const TBookmarkItem& item, std::size_t depth);
  // False for a line that holds no bookmark (empty or TABs only).
  static bool ParseLine(std::u16string_view line, std::size_t& depth, TBookmarkItem& item, std::int64_t now);
  // A time field: shorter than 8 characters is 0; a date that is no valid
  // date is now.
  static std::int64_t ParseTime(std::u16string_view field, std::int64_t now);

 private:
  bool ReadFile(const std::string& path);
  bool WriteItems(TOFileW& out, const TBookmarkItems& items, std::size_t depth);

  __uxstrW m_path;
  TBookmarkItem m_root;  // its children are the top level
  bool m_changed = false;
  TBookmarkItems m_pending;
  std::int64_t (*m_clock)();
};

// The bookmark file: "Bookmark", "BookmarkName" (default "Bookmark.txt");
// a bare name lies in the history folder.
__uxstrW BookmarkFilePath(TRegProfile& profile);

// The program's one bookmark list.
TBookmarkMan& BookmarkMan();
