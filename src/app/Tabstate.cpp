/*
 * Holds the logic behind the search tabs: it stores each tab's parameters in a profile section of
 * its own, parses the saved names and history, derives new captions, picks a tab for a path and
 * builds status texts. TRecentTabs keeps the order of use in a list, with a cursor for stepping
 * through it. ReadTabParams and WriteTabParams share key names and flag bits, so a change to one
 * needs the same change in the other.
 */
#include "app/Tabstate.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "commonLib/prgcommon.h"
#include "commonLib/regprofile.h"

#include <sys/vfs.h>

namespace {

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool AllDigits(std::u16string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Splits "base-N" into base and N; false unless N is digits and base non-empty.
bool SplitNumbered(std::u16string_view caption, std::u16string_view& base, long long& n) {
  const std::size_t dash = caption.rfind(u'-');
  if (dash == std::u16string_view::npos || dash == 0) return false;
  const std::u16string_view digits = caption.substr(dash + 1);
  // The limit of 15 digits keeps the number well inside long long. On failure base and n keep the
  // caller's values, which UniqueCaptionFrom relies on.
  if (!AllDigits(digits) || digits.size() > 15) return false;
  n = 0;
  for (char16_t c : digits) n = n * 10 + (c - u'0');
  base = caption.substr(0, dash);
  return true;
}

__uxstrW Ascii(const char* s) {
  __uxstrW out;
  while (*s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  return out;
}

}  // namespace

__uxstrW TabSection(std::u16string_view caption) {
  __uxstrW s = u"tab-";
  s.append(caption);
  return s;
}

bool IsValidTabCaption(std::u16string_view caption) {
  if (caption.empty()) return false;
  // A ] would end the section header early, and the control characters include the tab that
  // separates names in ParseTabNames and the line breaks that end an ini line.
  for (char16_t c : caption)
    if (c == u'\\' || c == u'/' || c == u']' || c < 0x20 || c == 0x7F) return false;
  return true;
}

TSearchParams ReadTabParams(TRegProfile& profile, std::u16string_view caption, const TSearchParams& defaults,
                            int& id) {
  TSearchParams p = defaults;
  id = 0;
  if (!IsValidTabCaption(caption)) return p;
  const __uxstrW sec = TabSection(caption);
  const char16_t* s = sec.c_str();
  auto bit = [&](const char16_t* key, SearchFlags flag) {
    const int def = (defaults.flags & flag) ? 1 : 0;
    if (profile.ReadInt(s, key, def)) p.flags |= flag;
    else p.flags &= ~flag;
  };
  id = profile.ReadInt(s, u"ID", 0);
  bit(u"Case", sfIgnoreCase);
  bit(u"Head", sfHead);
  bit(u"Word", sfWord);
  bit(u"CCDetect", sfAutoCode);
  bit(u"SubDir", sfSubDirs);
  bit(u"UseCopyCache", sfUseCache);
  // Absent from sections written before the folds existed: off then,
  // whatever the defaults hold.
  for (const auto& [key, flag] : {std::pair{u"FoldKana", sfFoldKana}, std::pair{u"FoldWidth", sfFoldWidth},
                                  std::pair{u"FoldVariants", sfFoldVariants}}) {
    if (profile.ReadInt(s, key, 0)) p.flags |= flag;
    else p.flags &= ~flag;
  }
  // The code sits in bits 24 to 27 of the flags: a stored 3 becomes 0x03000000. Masking with 0xF
  // keeps a larger stored number out of the other bits.
  const int code = profile.ReadInt(s, u"CDDefault", 0) & 0xF;
  p.flags &= ~sfCodeMask;
  if (code > 0) p.flags |= static_cast<SearchFlags>(code) << 24;
  // Pattern, DirMask and AndPat are empty when their key is missing; only Dir and Mask fall back
  // to the defaults.
  p.pattern = profile.ReadString(s, u"Pattern", u"");
  p.dirMask = profile.ReadString(s, u"DirMask", u"");
  p.andPattern = profile.ReadString(s, u"AndPat", u"");
  p.dir = profile.ReadString(s, u"Dir", defaults.dir);
  p.mask = profile.ReadString(s, u"Mask", defaults.mask);
  p.sort = static_cast<std::uint16_t>(profile.ReadInt(s, u"Sort", 0));
  return p;
}

bool WriteTabParams(TRegProfile& profile, std::u16string_view caption, const TSearchParams& p, int id) {
  if (!IsValidTabCaption(caption)) return false;
  const __uxstrW sec = TabSection(caption);
  const char16_t* s = sec.c_str();
  bool ok = profile.WriteInt(s, u"ID", id);
  // Unlike &&, &= does not short-circuit, so a failed write does not stop the later keys from
  // being written.
  ok &= profile.WriteInt(s, u"Case", (p.flags & sfIgnoreCase) ? 1 : 0);
  ok &= profile.WriteInt(s, u"Head", (p.flags & sfHead) ? 1 : 0);
  ok &= profile.WriteInt(s, u"Word", (p.flags & sfWord) ? 1 : 0);
  ok &= profile.WriteInt(s, u"CCDetect", (p.flags & sfAutoCode) ? 1 : 0);
  ok &= profile.WriteInt(s, u"CDDefault", static_cast<std::int32_t>((p.flags >> 24) & 0xF));
  ok &= profile.WriteInt(s, u"SubDir", (p.flags & sfSubDirs) ? 1 : 0);
  ok &= profile.WriteInt(s, u"UseCopyCache", (p.flags & sfUseCache) ? 1 : 0);
  ok &= profile.WriteInt(s, u"FoldKana", (p.flags & sfFoldKana) ? 1 : 0);
  ok &= profile.WriteInt(s, u"FoldWidth", (p.flags & sfFoldWidth) ? 1 : 0);
  ok &= profile.WriteInt(s, u"FoldVariants", (p.flags & sfFoldVariants) ? 1 : 0);
  ok &= profile.WriteString(s, u"Pattern", p.pattern);
  ok &= profile.WriteString(s, u"DirMask", p.dirMask);
  ok &= profile.WriteString(s, u"AndPat", p.andPattern);
  ok &= profile.WriteString(s, u"Dir", p.dir);
  ok &= profile.WriteString(s, u"Mask", p.mask);
  ok &= profile.WriteInt(s, u"Sort", p.sort);
  return ok;
}

std::vector<__uxstrW> ParseTabNames(std::u16string_view text) {
  std::vector<__uxstrW> names;
  std::size_t start = 0;
  // Only accepted names count towards kMaxTabs. The names src, SRC, an empty one and doc give src
  // and doc: the first spelling wins.
  while (start < text.size() && names.size() < static_cast<std::size_t>(kMaxTabs)) {
    std::size_t tab = text.find(u'\t', start);
    if (tab == std::u16string_view::npos) tab = text.size();
    const std::u16string_view name = text.substr(start, tab - start);
    start = tab + 1;
    if (!IsValidTabCaption(name)) continue;
    const bool dup = std::any_of(names.begin(), names.end(), [&](const __uxstrW& n) { return EqualNoCase(n, name); });
    if (!dup) names.emplace_back(name);
  }
  return names;
}

std::vector<int> ParseTabHistory(std::u16string_view text, int pageCount) {
  std::vector<int> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(u',', start);
    if (comma == std::u16string_view::npos) comma = text.size();
    const std::u16string_view part = text.substr(start, comma - start);
    start = comma + 1;
    // Five digits at most, so n cannot overflow. With 3 pages, 0,2,x,7,2 gives 0, 2, 2: unusable
    // parts are dropped, order and repeats stay.
    if (AllDigits(part) && part.size() < 6) {
      int n = 0;
      for (char16_t c : part) n = n * 10 + (c - u'0');
      if (n < pageCount) out.push_back(n);
    }
    if (comma == text.size()) break;
  }
  return out;
}

__uxstrW UniqueCaptionFrom(std::u16string_view caption, const std::vector<__uxstrW>& captions) {
  if (caption.empty() || AllDigits(caption)) return {};
  std::u16string_view base = caption;
  long long n = 0;
  // Without a number, base stays the whole caption. For example, log-3 beside log-3 and log-7
  // gives log-8, and log with no numbered neighbour gives log-1.
  SplitNumbered(caption, base, n);
  long long best = 0;
  for (const __uxstrW& c : captions) {
    std::u16string_view b;
    long long k = 0;
    if (SplitNumbered(c, b, k) && b == base) best = std::max(best, k);
  }
  __uxstrW out(base);
  out.push_back(u'-');
  char buf[24];
  std::snprintf(buf, sizeof buf, "%lld", best + 1);
  out += Ascii(buf);
  return out;
}

int TabPathScore(std::u16string_view folder, std::u16string_view path) {
  std::size_t n = 0;
  while (n < folder.size() && n < path.size() && folder[n] == path[n]) ++n;
  int score = static_cast<int>(n);
  // For the path /src/app/a.cpp the folder /src scores 4 + 1 and /src/app scores 8 + 1, so the
  // deeper folder wins.
  if (n < path.size() && (path[n] == u'/' || path[n] == u'\\')) ++score;
  return score;
}

int BestTabForPath(const std::vector<__uxstrW>& folders, std::u16string_view path) {
  int best = 0, index = -1;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const int s = TabPathScore(folders[i], path);
    // With >= the last of equal scores wins. As best starts at 0, even a folder with nothing in
    // common gives an index; -1 is left for an empty list.
    if (s >= best) {
      best = s;
      index = static_cast<int>(i);
    }
  }
  return index;
}

void TRecentTabs::Remove(std::intptr_t id) {
  std::erase(m_list, id);
  // An emptied list puts the cursor at -1; Step does not use it then, as it first asks for two
  // entries.
  if (m_cursor >= static_cast<int>(m_list.size())) m_cursor = static_cast<int>(m_list.size()) - 1;
}

void TRecentTabs::Commit(std::intptr_t id, int pageCount) {
  // Erasing before appending keeps an id from being listed twice and makes it the newest.
  std::erase(m_list, id);
  m_list.push_back(id);
  // At least two entries are kept whatever pageCount is, the fewest Step can move between.
  const std::size_t limit = static_cast<std::size_t>(std::max(pageCount, 1)) * 2;
  while (m_list.size() > limit) m_list.erase(m_list.begin());
  m_cursor = static_cast<int>(m_list.size()) - 1;
}

// Moves only the cursor; the order changes in Commit. From the end of 5, 8, 3, stepping back gives
// 8, then 5, then 0 with the cursor still on 5. As 0 means no move, it cannot serve as an id.
std::intptr_t TRecentTabs::Step(bool backward) {
  if (m_list.size() < 2) return 0;
  if (backward) {
    if (m_cursor <= 0) return 0;
    --m_cursor;
  } else {
    if (m_cursor + 1 >= static_cast<int>(m_list.size())) return 0;
    ++m_cursor;
  }
  return m_list[static_cast<std::size_t>(m_cursor)];
}

__uxstrW GroupThousands(long long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", n < 0 ? -n : n);
  std::string digits = buf, out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: in 1234567 at i = 1 and i =
    // 4, giving 1,234,567. The sign is added after the loop so that it does not shift this count.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  if (n < 0) out.insert(out.begin(), '-');
  return Ascii(out.c_str());
}

__uxstrW FormatStatusCounts(int lapseMs, int hitLines, int hitFiles, int totalFiles, int speed) {
  __uxstrW s;
  // -1 leaves the counts out altogether; any other negative number is a lower bound, so -1000
  // shows as >1,000.
  if (hitLines != -1) {
    if (hitLines < 0) {
      s += u">";
      // Widened before negation, because the smallest int has no positive counterpart.
      s += GroupThousands(-static_cast<long long>(hitLines));
    } else {
      s += GroupThousands(hitLines);
    }
    s += u"[HitLines] ";
    if (hitFiles >= 0) s += GroupThousands(hitFiles);
    s += u"/";
    if (totalFiles >= 0) s += GroupThousands(totalFiles);
    s += u"[Files] ";
    if (speed > 0) {
      s += GroupThousands(speed);
      s += u"[MB/S] ";
    }
  }
  if (lapseMs >= 0) {
    char buf[32];
    // Hundredths are cut, not rounded: 12345 ms gives 12.34[Sec].
    std::snprintf(buf, sizeof buf, "%1d.%02d[Sec]", lapseMs / 1000, (lapseMs % 1000) / 10);
    s += Ascii(buf);
  }
  return s;
}

namespace {
bool IsWordChar(char16_t c, TWordClass kind) {
  if (kind == TWordClass::Pattern)
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
  // Here a whole path is one word, ended by ; or by a space or control character.
  return c != u';' && c > 32;
}
}  // namespace

int DeleteWordBack(__uxstrW& text, int caret, int selStart, int selLength, TWordClass kind) {
  if (selLength > 0 && selStart >= 0 && static_cast<std::size_t>(selStart) <= text.size()) {
    text.erase(static_cast<std::size_t>(selStart), static_cast<std::size_t>(selLength));
    return selStart;
  }
  caret = std::clamp(caret, 0, static_cast<int>(text.size()));
  if (caret == 0) return 0;
  // The character before the caret decides which kind of run is deleted. With the caret at the
  // end, "foo bar" becomes "foo " and the next call removes just the space.
  const bool word = IsWordChar(text[static_cast<std::size_t>(caret - 1)], kind);
  int from = caret - 1;
  while (from > 0 && IsWordChar(text[static_cast<std::size_t>(from - 1)], kind) == word) --from;
  text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(caret - from));
  return from;
}

__uxstrW ParentFolder(std::u16string_view dir) {
  std::size_t end = dir.size();
  while (end > 1 && (dir[end - 1] == u'/' || dir[end - 1] == u'\\')) --end;
  const std::u16string_view trimmed = dir.substr(0, end);
  const std::size_t cut = trimmed.find_last_of(u"/\\");
  // A name without a separator comes back unchanged. Otherwise /usr/lib/ gives /usr, /usr gives /
  // and / stays /, so climbing from an absolute path ends at the root and not in an empty text.
  if (cut == std::u16string_view::npos) return __uxstrW(dir);
  if (cut == 0) return __uxstrW(u"/");
  return __uxstrW(trimmed.substr(0, cut));
}

bool IsLocalFolder(std::u16string_view dir) {
  const std::u16string_view first = dir.substr(0, dir.find(u';'));
  if (first.empty()) return false;
  struct statfs st{};
  // A folder that cannot be queried counts as not local.
  if (statfs(PathToNative(first).c_str(), &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969UL:      // NFS
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
    case 0x65735546UL:  // FUSE
    case 0x564C0000UL:  // AFS-like network file systems
      return false;
    default:
      return true;
  }
}

__uxstrW DebugWorkerLine(std::uint64_t ms, const std::vector<std::pair<int, int>>& backlogs) {
  if (backlogs.empty()) return {};
  std::string line = std::to_string(ms / 1000) + '.';
  char frac[8];
  // Padding keeps the fraction readable: 12005 ms with slots 0 and 1 holding 3 and 7 gives
  // 12.005:0=3 1=7 and a trailing space.
  std::snprintf(frac, sizeof frac, "%03u", static_cast<unsigned>(ms % 1000));
  line += frac;
  line += ':';
  for (const auto& [slot, backlog] : backlogs) line += std::to_string(slot) + '=' + std::to_string(backlog) + ' ';
  return U16(line);
}

__uxstrW FoldStatusText(SearchFlags flags) {
  if (!(flags & sfFoldMask)) return {};
  // Each name brings its own leading space, so kana and width together give [Fold: Kana Width].
  __uxstrW text = u"[Fold:";
  if (flags & sfFoldKana) text += u" Kana";
  if (flags & sfFoldWidth) text += u" Width";
  if (flags & sfFoldVariants) text += u" Variants";
  text += u"]";
  return text;
}
