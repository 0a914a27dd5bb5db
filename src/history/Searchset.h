// Search sets (named pairs of directory and file mask with an optional
// Alt+digit shortcut) and the mask lists of the mask-list dialog: the data,
// their stored form and the rules the dialogs apply.
#pragma once

#include <cstddef>
#include <string_view>

#include "commonLib/flexarray.h"
#include "commonLib/uxstr.h"

class TRegProfile;

struct TSearchSetItem {
  __uxstrW name;
  __uxstrW directory;
  __uxstrW mask;
  __uxstrW shortcut;  // "" or "Alt+1" ... "Alt+9", "Alt+0"
};

class TSearchSetData : public FlexObjectArray<TSearchSetItem> {
 public:
  // Stored list item separator, and the field separator inside an item.
  static constexpr char16_t kItemSeparator = u'\x07';
  static constexpr char16_t kFieldSeparator = u'\t';

  // One set per item (name, directory, mask, shortcut, TAB-separated, as far
  // as the fields exist); an empty item ends the list. Replaces the sets.
  void LoadSets(const TStringList& list);
  // One item per set, every field written.
  void SaveSets(TStringList& list) const;
  // The first set at or after start whose shortcut is text, or text
  // followed by a space; -1 when there is none.
  int FindByShortcut(std::u16string_view text, std::size_t start = 0) const;

  // Settings "Main", "SearchSet"; when that is empty, message text
  // 0x10000003 (the default sets).
  void LoadFromProfile(TRegProfile& profile);
  bool SaveToProfile(TRegProfile& profile) const;

  // After the set at index got its shortcut: the first other set with the
  // same shortcut loses it. Returns that set's index or -1.
  int ClearDuplicateShortcut(std::size_t index);
};

// The shortcut the set actions look for: "Alt+1" ... "Alt+9" for tags 1-9,
// "Alt+0" for tag 10; empty for any other tag.
__uxstrW ShortcutForTag(int tag);
// The edit dialog's shortcut list: 0 "None", 1-9 "Alt+1".."Alt+9", 10 "Alt+0".
int ShortcutListIndex(std::u16string_view shortcut);
__uxstrW ShortcutFromListIndex(int index);

// Applying a set to the main window's fields: a non-empty directory or mask
// that differs from its field replaces it. True when anything changed (then
// a search is requested).
bool ApplySetToFields(const TSearchSetItem& set, __uxstrW& directory, __uxstrW& mask);

// The mask-list dialog: the rows of a ";"-separated field (empty pieces
// skipped), and the field made of rows (empty rows and rows equal, ignoring
// case, to an earlier one left out).
void SplitMaskList(std::u16string_view text, TStringList& rows);
__uxstrW JoinMaskList(const TStringList& rows);
