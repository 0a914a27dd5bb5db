// Shortcut labels of hits: one key, or a prefix key and then one key, chooses
// a labelled row. Labels run through the single characters first, then
// through each prefix key followed by every character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commonLib/uxstr.h"

class TRegProfile;

class TShortcutAssigner {
 public:
  // Label characters and prefix keys, as typed keys: printable ASCII, upper
  // case (a key arrives as its upper-case character).
  void SetKeys(std::u16string_view characters, std::u16string_view prefixes);
  // "Config", "ShortcutCharacters" and "ShortcutPrefix"; when empty, message
  // texts 0x10000031 and 0x10000032.
  void LoadKeys(TRegProfile& profile);

  // Labels targets 0 .. count - 1 (display order); targets beyond the last
  // label get none. Clears the pending prefix.
  void AssignLabels(std::size_t count);
  // The same for the given targets (row indices), the n-th getting label n.
  void AssignLabels(const std::vector<int>& targets);
  void ClearLabels();

  // The label code of a target: a character, or prefix * 256 + character;
  // 0 when it has none.
  std::int32_t LabelOf(int target) const;
  static __uxstrW LabelText(std::int32_t code);

  // A typed key: the target labelled with pending prefix and key, or -1.
  // Without a target a prefix key becomes the pending prefix and any other
  // key clears it.
  int TargetOfKey(char16_t key);
  char16_t PendingPrefix() const noexcept { return m_pending; }

  const std::u16string& Characters() const noexcept { return m_chars; }
  const std::u16string& Prefixes() const noexcept { return m_prefixes; }

 private:
  std::u16string m_chars;
  std::u16string m_prefixes;
  std::unordered_map<int, std::int32_t> m_codeOf;    // target -> code
  std::unordered_map<std::int32_t, int> m_targetOf;  // code -> target
  char16_t m_pending = 0;
};
