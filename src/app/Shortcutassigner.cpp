/*
 * Hands out one-key and two-key labels to rows and turns typed keys back into rows. SetKeys or
 * LoadKeys comes first, since without characters AssignLabels gives no labels. AssignLabels then
 * fills two maps, row to code and code to row, which LabelOf and TargetOfKey read. New keys or
 * labels also drop a half-typed prefix.
 */
#include "app/Shortcutassigner.h"

#include <mutex>

#include "app/Msgtext.h"
#include "commonLib/prgcommon.h"
#include "commonLib/regprofile.h"

namespace {

// Printable ASCII in upper case; anything else cannot be one typed key.
std::u16string Keys(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s) {
    if (c <= 0x20 || c >= 0x7F) continue;
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    out += c;
  }
  return out;
}

}  // namespace

void TShortcutAssigner::SetKeys(std::u16string_view characters, std::u16string_view prefixes) {
  m_chars = Keys(characters);
  m_prefixes = Keys(prefixes);
  ClearLabels();
}

void TShortcutAssigner::LoadKeys(TRegProfile& profile) {
  __uxstrW chars = profile.ReadString(u"Config", u"ShortcutCharacters", u"");
  __uxstrW prefixes = profile.ReadString(u"Config", u"ShortcutPrefix", u"");
  if (chars.empty()) chars = MessageText(kMsgShortcutCharacters);
  if (prefixes.empty()) prefixes = MessageText(kMsgShortcutPrefix);
  SetKeys(chars, prefixes);
}

void TShortcutAssigner::ClearLabels() {
  m_codeOf.clear();
  m_targetOf.clear();
  m_pending = 0;
}

void TShortcutAssigner::AssignLabels(std::size_t count) {
  std::vector<int> targets(count);
  for (std::size_t i = 0; i < count; ++i) targets[i] = static_cast<int>(i);
  AssignLabels(targets);
}

void TShortcutAssigner::AssignLabels(const std::vector<int>& targets) {
  ClearLabels();
  const std::size_t b = m_chars.size();
  if (b == 0) return;
  for (std::size_t n = 0; n < targets.size(); ++n) {
    std::int32_t code = m_chars[n % b];
    if (n >= b) {
      // With characters AB and the prefix ; the first four targets get A, B, ;A and ;B. For n = 2
      // the prefix index is 2 / 2 - 1 = 0 and the code 59 * 256 + 65 = 15169; n = 4 would need a
      // second prefix and ends the loop.
      const std::size_t prefix = n / b - 1;
      if (prefix >= m_prefixes.size()) break;  // out of labels
      code += static_cast<std::int32_t>(m_prefixes[prefix]) * 256;
    }
    m_codeOf[targets[n]] = code;
    // If a character is listed twice, its code stays with the first target.
    m_targetOf.try_emplace(code, targets[n]);
  }
}

std::int32_t TShortcutAssigner::LabelOf(int target) const {
  const auto at = m_codeOf.find(target);
  return at == m_codeOf.end() ? 0 : at->second;
}

__uxstrW TShortcutAssigner::LabelText(std::int32_t code) {
  __uxstrW s;
  if (code >= 256) s += static_cast<char16_t>(code / 256);
  if (code > 0) s += static_cast<char16_t>(code % 256);
  return s;
}

int TShortcutAssigner::TargetOfKey(char16_t key) {
  if (key >= u'a' && key <= u'z') key = static_cast<char16_t>(key - 32);
  // A larger key would spill into the prefix part of the code.
  if (key > 0xFF) {
    m_pending = 0;
    return -1;
  }
  const std::int32_t code = static_cast<std::int32_t>(m_pending) * 256 + key;
  if (const auto at = m_targetOf.find(code); at != m_targetOf.end()) {
    m_pending = 0;
    return at->second;
  }
  // A key that completes no label may still start one, so a prefix typed after another prefix
  // replaces it.
  m_pending = m_prefixes.find(key) != std::u16string::npos ? key : 0;
  return -1;
}
