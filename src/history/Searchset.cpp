/*
 * Turns stored text into search sets and back, and answers the shortcut questions asked about
 * them. Profile text is split into items, each item into fields, and the fields become the sets;
 * saving runs the same path backwards. The shortcut functions translate between a tag, its text
 * and a list position. The mask functions at the end are independent of the sets and hold no
 * state.
 */
#include "history/Searchset.h"

#include <mutex>

#include "app/Msgtext.h"
#include "commonLib/prgcommon.h"
#include "commonLib/regkey.h"
#include "commonLib/regprofile.h"

namespace {

constexpr const char16_t* kMain = u"Main";
constexpr const char16_t* kSearchSet = u"SearchSet";

// Folds case through the table one 16-bit unit at a time, so the lengths must agree first.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const char16_t* lower = LowerTableW();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower[a[i]] != lower[b[i]]) return false;
  return true;
}

}  // namespace

void TSearchSetData::LoadSets(const TStringList& list) {
  Clear();
  TStringList fields;
  for (const auto& item : list) {
    SplitText(fields, *item, std::u16string_view(&kFieldSeparator, 1));
    if (fields.IsEmpty()) break;
    auto set = std::make_unique<TSearchSetItem>();
    __uxstrW* slots[] = {&set->name, &set->directory, &set->mask, &set->shortcut};
    // An item with fewer than four fields leaves the remaining texts empty, and fields past the
    // fourth are ignored.
    for (std::size_t i = 0; i < 4 && i < fields.Count(); ++i) *slots[i] = std::move(*fields[i]);
    Push(std::move(set));
  }
}

void TSearchSetData::SaveSets(TStringList& list) const {
  list.Clear();
  for (const auto& set : *this) {
    __uxstrW item = set->name;
    item += kFieldSeparator;
    item += set->directory;
    item += kFieldSeparator;
    item += set->mask;
    item += kFieldSeparator;
    item += set->shortcut;
    list.Emplace(std::move(item));
  }
}

int TSearchSetData::FindByShortcut(std::u16string_view text, std::size_t start) const {
  for (std::size_t i = start; i < Count(); ++i) {
    const std::u16string_view s = (*this)[i]->shortcut;
    if (s.substr(0, text.size()) != text) continue;
    // A bare prefix is not enough: "Alt+1" finds "Alt+1" and "Alt+1 x" but not "Alt+10", because
    // the unit after the match must be a space.
    if (s.size() == text.size() || s[text.size()] == u' ') return static_cast<int>(i);
  }
  return -1;
}

void TSearchSetData::LoadFromProfile(TRegProfile& profile) {
  TStringList list;
  {
    std::lock_guard lock(profile.Lock());
    if (TRegKey* key = profile.Section(kMain)) ReadList(*key, kSearchSet, list, kItemSeparator);
  }
  // Also true when the section is absent, since list is then still empty.
  if (list.IsEmpty()) {
    const __uxstrW defaults = MessageText(kMsgDefaultSearchSets);
    SplitText(list, defaults, std::u16string_view(&kItemSeparator, 1));
  }
  LoadSets(list);
}

bool TSearchSetData::SaveToProfile(TRegProfile& profile) const {
  TStringList list;
  SaveSets(list);
  std::lock_guard lock(profile.Lock());
  TRegKey* key = profile.Section(kMain);
  return key && WriteList(*key, kSearchSet, list, kItemSeparator);
}

int TSearchSetData::ClearDuplicateShortcut(std::size_t index) {
  // An empty shortcut never counts as a duplicate, and the set at index keeps its own.
  if (index >= Count() || (*this)[index]->shortcut.empty()) return -1;
  const __uxstrW& shortcut = (*this)[index]->shortcut;
  for (std::size_t i = 0; i < Count(); ++i) {
    if (i != index && (*this)[i]->shortcut == shortcut) {
      (*this)[i]->shortcut.clear();
      return static_cast<int>(i);
    }
  }
  return -1;
}

__uxstrW ShortcutForTag(int tag) {
  if (tag >= 1 && tag <= 9) return __uxstrW(u"Alt+") + static_cast<char16_t>(u'0' + tag);
  if (tag == 10) return u"Alt+0";
  return {};
}

int ShortcutListIndex(std::u16string_view shortcut) {
  constexpr std::u16string_view kAlt = u"Alt+";
  if (shortcut.size() <= kAlt.size() || shortcut.substr(0, kAlt.size()) != kAlt) return 0;
  // Only the unit after the prefix counts, so "Alt+3 x" gives 3; the prefix itself must match in
  // case.
  const char16_t d = shortcut[kAlt.size()];
  if (d == u'0') return 10;
  if (d >= u'1' && d <= u'9') return d - u'0';
  return 0;
}

__uxstrW ShortcutFromListIndex(int index) { return ShortcutForTag(index); }

bool ApplySetToFields(const TSearchSetItem& set, __uxstrW& directory, __uxstrW& mask) {
  bool changed = false;
  if (!set.directory.empty() && set.directory != directory) {
    directory = set.directory;
    changed = true;
  }
  if (!set.mask.empty() && set.mask != mask) {
    mask = set.mask;
    changed = true;
  }
  return changed;
}

void SplitMaskList(std::u16string_view text, TStringList& rows) {
  TStringList pieces;
  SplitText(pieces, text, u";");
  rows.Clear();
  for (auto& p : pieces.Items())
    if (!p->empty()) rows.Push(std::move(p));
}

__uxstrW JoinMaskList(const TStringList& rows) {
  __uxstrW out;
  std::vector<std::u16string_view> taken;
  for (const auto& row : rows) {
    // The views in taken point into rows, which stays unchanged here. Rows "*.cpp", "", "*.CPP",
    // "*.h" give "*.cpp;*.h": the first spelling wins.
    const std::u16string_view r = *row;
    if (r.empty()) continue;
    bool seen = false;
    for (std::u16string_view t : taken) seen = seen || EqualNoCase(t, r);
    if (seen) continue;
    if (!taken.empty()) out += u';';
    out += r;
    taken.push_back(r);
  }
  return out;
}
