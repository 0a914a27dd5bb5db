/*
 * Finds text while ignoring differences of kana kind, character width, conversion-table variant
 * and case, as the search flags ask. FoldUnit and FoldStep reduce text to keys; FoldSpellings goes
 * the other way, from a key to the spellings that give it. TFoldPattern turns its pattern into
 * keys once, in its constructor, and compares lines with them key by key, while BuildCandidates
 * makes byte scans and JIS cells from the same keys. FoldRegExp writes the spellings into a
 * regular expression instead. Both directions must stay in step: a mapping added to FoldUnit needs
 * its characters in FoldDomain too, or scans and rewritten expressions miss them.
 */
#include "engine/Foldfind.h"

#include <algorithm>
#include <array>

#include "commonLib/prgcommon.h"
#include "engine/Literalscan.h"
#include "text/Nkfdll.h"

namespace {

constexpr char16_t kHalfVoiced = 0xFF9E;      // ﾞ
constexpr char16_t kHalfSemiVoiced = 0xFF9F;  // ﾟ

// The full-width forms of U+FF61..U+FF9F.
constexpr std::array<char16_t, 0x3F> kHalfToFull = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};

// The pairs two conversion tables give for one JIS code; the second of each
// is the key.
constexpr std::array<std::pair<char16_t, char16_t>, 7> kVariants = {{
    {0x301C, 0xFF5E},  // wave dash, full-width tilde
    {0x2212, 0xFF0D},  // minus sign, full-width hyphen-minus
    {0x2016, 0x2225},  // double vertical line, parallel to
    {0x00A2, 0xFFE0},  // cent
    {0x00A3, 0xFFE1},  // pound
    {0x00AC, 0xFFE2},  // not
    {0x2014, 0x2015},  // em dash, horizontal bar
}};

// No second value of a pair is also a first value, so one pass is enough and folding a key again
// leaves it unchanged.
char16_t VariantKey(char16_t c) noexcept {
  for (const auto& [a, b] : kVariants)
    if (c == a) return b;
  return c;
}

// Full-width ASCII lies 0xFEE0 above plain ASCII: 0xFF21 becomes 0x41, "A". Half-width kana have
// no fixed distance and go through the table: 0xFF71 is entry 0x10, which holds 0x30A2.
char16_t WidthKey(char16_t c) noexcept {
  if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<char16_t>(c - 0xFEE0);
  if (c == 0x3000) return u' ';
  if (c >= 0xFF61 && c <= 0xFF9F) return kHalfToFull[c - 0xFF61];
  return c;
}

// Katakana is the key form, so 0x3042 becomes 0x30A2. Composed kana in hiragana move with the same
// distance.
char16_t KanaKey(char16_t c) noexcept {
  // ぁ..ゖ and ゝゞ sit 0x60 below ァ..ヶ and ヽヾ.
  if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E) return static_cast<char16_t>(c + 0x60);
  return c;
}

// The katakana that base (full-width) and a sound mark compose to, or 0.
char16_t Compose(char16_t base, char16_t mark) noexcept {
  // Up to 0x30C2 each plain kana is followed by its voiced form, so plain ones sit at even
  // distances from 0x30AB. The small kana at 0x30C3 shifts that parity, hence the three bases
  // named singly.
  if (mark == kHalfVoiced) {
    if ((base >= 0x30AB && base <= 0x30C2 && (base - 0x30AB) % 2 == 0) || base == 0x30C4 || base == 0x30C6 ||
        base == 0x30C8)
      return static_cast<char16_t>(base + 1);
    // This row goes in threes, plain, voiced, semi-voiced: 0x30CF gives 0x30D0 here and 0x30D1
    // with the semi-voiced mark below.
    if (base >= 0x30CF && base <= 0x30DB && (base - 0x30CF) % 3 == 0) return static_cast<char16_t>(base + 1);
    if (base == 0x30A6) return 0x30F4;  // ヴ
    if (base == 0x30EF) return 0x30F7;  // ヷ
    if (base == 0x30F2) return 0x30FA;  // ヺ
    return 0;
  }
  if (mark == kHalfSemiVoiced && base >= 0x30CF && base <= 0x30DB && (base - 0x30CF) % 3 == 0)
    return static_cast<char16_t>(base + 2);
  return 0;
}

// The composed katakana of a half-width kana and a half-width mark, or 0.
char16_t ComposeHalf(char16_t c, char16_t mark) noexcept {
  // Keeps the table index in range and leaves out the punctuation before 0xFF66 and the two marks
  // themselves, which are no bases.
  if (c < 0xFF66 || c > 0xFF9D) return 0;
  return Compose(kHalfToFull[c - 0xFF61], mark);
}

bool IsHalfMark(char16_t c) noexcept { return c == kHalfVoiced || c == kHalfSemiVoiced; }

// Every character a fold maps: the candidates for the spellings of a key.
const std::vector<char16_t>& FoldDomain() {
  // Built on first use and then shared by all callers; the language makes that initialisation safe
  // between threads. Several variants also lie in the ranges added below (0x301C, 0xFF5E), so
  // sorting and removing duplicates is needed for each character to come up once.
  static const std::vector<char16_t> domain = [] {
    std::vector<char16_t> d;
    for (char16_t c = 0x20; c <= 0x7E; ++c) d.push_back(c);
    for (const auto& [a, b] : kVariants) {
      d.push_back(a);
      d.push_back(b);
    }
    for (char16_t c = 0x3000; c <= 0x30FF; ++c) d.push_back(c);
    for (char16_t c = 0xFF01; c <= 0xFF9F; ++c) d.push_back(c);
    std::sort(d.begin(), d.end());
    d.erase(std::unique(d.begin(), d.end()), d.end());
    return d;
  }();
  return domain;
}

// Tested by a round trip: a character that the code page replaces by another comes back different,
// or as more than one unit, and fails.
bool IsAnsiRepresentable(char16_t c) {
  const char16_t s[1] = {c};
  const __uxstrA bytes = WideToAnsi(std::u16string_view(s, 1));
  const __uxstrW back = AnsiToWide(bytes);
  return back.size() == 1 && back[0] == c;
}

// The spellings told apart by the finders: with ignoreCase the byte and
// UTF-16 finders fold ASCII letters themselves.
std::u16string FinderForm(std::u16string s, bool ignoreCase) {
  // Once lowered, "A" and "a" are the same form, and BuildCandidates can drop one of them, leaving
  // more of its limited number of forms for real differences.
  if (ignoreCase)
    for (char16_t& c : s)
      if (c < 0x80) c = AsciiLower(static_cast<std::uint8_t>(c));
  return s;
}

}  // namespace

// The variant step must come before the width step, because it can produce full-width forms: with
// both flags 0x301C becomes 0xFF5E and then 0x7E. The other way round it would stop at 0xFF5E and
// no longer equal a plain "~".
char16_t FoldUnit(char16_t c, SearchFlags flags) noexcept {
  if (flags & sfFoldVariants) c = VariantKey(c);
  if (flags & sfFoldWidth) c = WidthKey(c);
  if (flags & sfFoldKana) c = KanaKey(c);
  if (flags & sfIgnoreCase) c = CharLowerW(c);
  return c;
}

// Reads *p, so p must be before end. With sfFoldWidth a half-width kana and its mark make one key:
// 0xFF76 0xFF9E composes to 0x30AC and takes 2 units. Without that flag, or when the two do not
// compose, the mark is a key of its own. The composed character is folded as well, so it meets the
// key of its single-unit spelling.
TFoldStep FoldStep(const char16_t* p, const char16_t* end, SearchFlags flags) noexcept {
  if ((flags & sfFoldWidth) && p + 1 < end && IsHalfMark(p[1])) {
    if (const char16_t composed = ComposeHalf(p[0], p[1])) return {FoldUnit(composed, flags), 2};
  }
  return {FoldUnit(*p, flags), 1};
}

// Whether exactly one byte form decodes to c. A table over all UTF-16 units is built on the first
// call with a non-ASCII character, by decoding the single bytes from 0x80 and the double-byte
// pairs and counting what each gives.
bool SoleAnsiChar(char16_t c) {
  if (c < 0x80) return true;
  static const std::vector<std::uint8_t> sources = [] {
    std::vector<std::uint8_t> count(0x10000, 0);
    auto add = [&](std::string_view bytes) {
      const __uxstrW w = AnsiToWide(bytes);
      // Bytes that decode to several units are no form of one character and are not counted.
      // Counting stops at 2, which already means "not sole" and keeps the 8-bit counter from
      // wrapping.
      if (w.size() == 1 && count[w[0]] < 2) ++count[w[0]];
    };
    for (int b = 0x80; b <= 0xFF; ++b) add(std::string(1, static_cast<char>(b)));
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      // In the Shift_JIS layout these values are not lead bytes, so a pair starting with one would
      // be two characters.
      if (lead > 0x9F && lead < 0xE0) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        add(std::string_view(pair, 2));
      }
    }
    return count;
  }();
  // U+FFFD is what undecodable bytes turn into, so its count says nothing about a real byte form.
  return sources[c] == 1 && c != 0xFFFD;
}

// The inverse of FoldStep: the key itself first, then what folds to it, without duplicates. With
// sfFoldWidth and sfFoldKana, key 0x30AC gives 0x30AC, 0x304C and the two-unit pair 0xFF76 0xFF9E.
// The result thus has at least one entry, and callers must expect entries of one or two units.
std::vector<std::u16string> FoldSpellings(char16_t key, SearchFlags flags) {
  std::vector<std::u16string> out;
  auto add = [&](std::u16string s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  add(std::u16string(1, key));
  if (flags & sfIgnoreCase) {
    // Covers letters outside FoldDomain, such as Greek or Cyrillic capitals. The check drops a
    // capital that does not fold back to this key.
    const char16_t upper = CharUpperW(key);
    if (FoldUnit(upper, flags) == key) add(std::u16string(1, upper));
  }
  for (const char16_t c : FoldDomain())
    if (FoldUnit(c, flags) == key) add(std::u16string(1, c));
  if (flags & sfFoldWidth) {
    for (char16_t c = 0xFF66; c <= 0xFF9D; ++c)
      for (const char16_t mark : {kHalfVoiced, kHalfSemiVoiced}) {
        const char16_t composed = ComposeHalf(c, mark);
        if (composed && FoldUnit(composed, flags) == key) add(std::u16string{c, mark});
      }
  }
  return out;
}

// Keeps only the flags that change keys; anchors and word rules come with each MatchLine or
// MatchName call. The pattern is stepped through exactly as a line is, so a half-width kana with
// its mark becomes one key here too, and m_keys may be shorter than the pattern.
TFoldPattern::TFoldPattern(std::u16string_view pattern, SearchFlags flags)
    : m_flags(flags & (sfFoldMask | sfIgnoreCase)) {
  const char16_t* end = pattern.data() + pattern.size();
  for (const char16_t* p = pattern.data(); p < end;) {
    const TFoldStep st = FoldStep(p, end, m_flags);
    m_keys.push_back(st.key);
    p += st.units;
  }
  // m_words is the first run of word characters as start and length, counted in keys: non-word,
  // word, word, non-word gives (1, 2). It stays empty when no key is a word character.
  std::size_t i = 0;
  while (i < m_keys.size() && !IsWordChar(m_keys[i])) ++i;
  if (i < m_keys.size()) {
    std::size_t j = i;
    while (j < m_keys.size() && IsWordChar(m_keys[j])) ++j;
    m_words.emplace(i, j - i);
  }
  if (!m_keys.empty()) {
    // One bit for each UTF-16 unit that can begin a match, 1024 words of 64 bits. It spares most
    // positions of a line the full comparison.
    m_firstUnits.assign(65536 / 64, 0);
    auto mark = [&](char16_t u) { m_firstUnits[u >> 6] |= std::uint64_t{1} << (u & 63); };
    // The counter is 32 bits wide because a char16_t would wrap at 65535 and the loop would not
    // end.
    for (std::uint32_t u = 0; u < 65536; ++u)
      if (FoldUnit(static_cast<char16_t>(u), m_flags) == m_keys[0]) mark(static_cast<char16_t>(u));
    // A half-width kana that takes a sound mark steps to its composed form.
    if (m_flags & sfFoldWidth)
      for (char16_t c = 0xFF66; c <= 0xFF9D; ++c)
        for (const char16_t m : {kHalfVoiced, kHalfSemiVoiced})
          if (const char16_t composed = ComposeHalf(c, m); composed && FoldUnit(composed, m_flags) == m_keys[0])
            mark(c);
  }
  BuildCandidates();
}

// Compares all keys from unit p on. One key may take two units of the line, so the end of the
// match and the edges of its first word are noted while q advances; they cannot be worked out from
// key counts. The outputs mean something only when this returns true, and the word edges only when
// m_words is set. An empty pattern would match here, which is why the callers turn it away first.
bool TFoldPattern::MatchAt(const char16_t* line, std::size_t count, std::size_t p, std::size_t& end,
                           std::size_t& wordStart, std::size_t& wordEnd) const noexcept {
  // No match starts on the sound mark of a composed pair.
  if ((m_flags & sfFoldWidth) && p > 0 && p < count && IsHalfMark(line[p]) && ComposeHalf(line[p - 1], line[p]))
    return false;
  // SIZE_MAX equals no key index, so without a word the two edges are not written.
  const std::size_t ws = m_words ? m_words->first : SIZE_MAX;
  const std::size_t we = m_words ? m_words->first + m_words->second : SIZE_MAX;
  std::size_t q = p;
  for (std::size_t i = 0; i < m_keys.size(); ++i) {
    if (i == ws) wordStart = q;
    if (q >= count) return false;
    const TFoldStep st = FoldStep(line + q, line + count, m_flags);
    if (st.key != m_keys[i]) return false;
    q += st.units;
    if (i + 1 == we) wordEnd = q;
  }
  end = q;
  return true;
}

// The leftmost match at or after from. Its length is in units of the line, not of the pattern: the
// one key 0x30AC found as 0xFF76 0xFF9E has length 2.
std::optional<TFoldHit> TFoldPattern::Find(const char16_t* line, std::size_t count, std::size_t from) const noexcept {
  if (m_keys.empty()) return std::nullopt;
  for (std::size_t p = from; p < count; ++p) {
    std::size_t end = 0, ws = 0, we = 0;
    if (MayStartAt(line[p]) && MatchAt(line, count, p, end, ws, we)) return TFoldHit{p, end - p};
  }
  return std::nullopt;
}

// The flags given here choose anchors and word rules, while the folding follows m_flags from the
// constructor. With either anchor set, the word rules are not looked at.
std::optional<TFoldHit> TFoldPattern::MatchLine(const char16_t* line, std::size_t count,
                                                SearchFlags flags) const noexcept {
  if (m_keys.empty()) return std::nullopt;
  std::size_t end = 0, ws = 0, we = 0;
  if (flags & (sfLineStart | sfLineEnd)) {
    if (flags & sfLineStart) {
      if (!MatchAt(line, count, 0, end, ws, we)) return std::nullopt;
      if ((flags & sfLineEnd) && end != count) return std::nullopt;
      return TFoldHit{0, end};
    }
    // The start cannot be computed back from the line's end, since a match varies in length with
    // the spelling, so each start is tried until one ends at count.
    for (std::size_t p = 0; p < count; ++p)
      if (MayStartAt(line[p]) && MatchAt(line, count, p, end, ws, we) && end == count) return TFoldHit{p, end - p};
    return std::nullopt;
  }
  // The rules look at the edges of the pattern's first word, not of the whole match: sfHead at its
  // front, sfWord at both sides. A pattern without word characters has no such edge and is left
  // unrestricted.
  const bool rules = (flags & (sfHead | sfWord)) && m_words;
  auto isWord = [&](char16_t c) { return IsWordChar(FoldUnit(c, m_flags)); };
  for (std::size_t p = 0; p < count; ++p) {
    // A refused occurrence only moves the search on: with sfWord, "cat" in "concat cat" is refused
    // at 3 because "n" precedes it, and found at 7.
    if (!MayStartAt(line[p]) || !MatchAt(line, count, p, end, ws, we)) continue;
    if (rules) {
      if (ws > 0 && isWord(line[ws - 1])) continue;
      if ((flags & sfWord) && we < count && isWord(line[we])) continue;
    }
    return TFoldHit{p, end - p};
  }
  return std::nullopt;
}

// Only the last path component is searched, and the position returned counts from its start, not
// from the start of path. The anchors go to MatchLine without the word flags; those are tested
// here against the units beside the whole hit.
std::optional<TFoldHit> TFoldPattern::MatchName(std::u16string_view path, SearchFlags flags) const noexcept {
  const std::u16string_view name = LastPathComponent(path);
  const auto hit = (flags & (sfLineStart | sfLineEnd))
                       ? MatchLine(name.data(), name.size(), flags & (sfLineStart | sfLineEnd))
                       : Find(name.data(), name.size());
  if (!hit) return std::nullopt;
  auto isWord = [&](char16_t c) { return IsWordChar(FoldUnit(c, m_flags)); };
  const std::size_t m = hit->position, e = m + hit->length;
  if ((flags & (sfHead | sfWord)) && m > 0 && isWord(name[m - 1])) return std::nullopt;
  if ((flags & sfWord) && e < name.size() && isWord(name[e])) return std::nullopt;
  return hit;
}

// Prepares the quick scans, one for each kind of line bytes. A hit of a scan covers only a stretch
// of the keys, so it is a candidate for the full comparison and no match yet. Where no stretch is
// usable, the scan stays null, and an empty pattern gets none.
void TFoldPattern::BuildCandidates() {
  const bool ignoreCase = m_flags & sfIgnoreCase;
  constexpr std::size_t kMaxForms = 9;
  // The spellings of each key, as the finders tell them apart.
  std::vector<std::vector<std::u16string>> spell(m_keys.size());
  for (std::size_t i = 0; i < m_keys.size(); ++i) {
    for (std::u16string s : FoldSpellings(m_keys[i], m_flags)) {
      s = FinderForm(std::move(s), ignoreCase);
      if (std::find(spell[i].begin(), spell[i].end(), s) == spell[i].end()) spell[i].push_back(std::move(s));
    }
  }
  // The longest stretch with at most kMaxForms spellings in all; among
  // equals, fewer spellings, then characters further from ASCII.
  // usable(i) rules a key out for one line kind.
  auto pick = [&](auto usable) -> std::pair<std::size_t, std::size_t> {
    std::size_t bestI = 0, bestJ = 0, bestForms = 0;
    char16_t bestTop = 0;
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
      std::size_t forms = 1;
      char16_t top = 0;
      for (std::size_t j = i; j < m_keys.size(); ++j) {
        if (!usable(j)) break;
        // The number of strings to search for is the product of the spellings. With 2, 2, 3 and 1
        // spellings, starting at key 0 gives 2, 4, 12 and stops after two keys; starting at key 1
        // gives 2, 6, 6, so keys [1, 4) win with three.
        forms *= spell[j].size();
        if (forms > kMaxForms) break;
        top = std::max(top, m_keys[j]);
        const std::size_t len = j + 1 - i, bestLen = bestJ - bestI;
        if (len > bestLen || (len == bestLen && (forms < bestForms || (forms == bestForms && top > bestTop)))) {
          bestI = i;
          bestJ = j + 1;
          bestForms = forms;
          bestTop = top;
        }
      }
    }
    return {bestI, bestJ};
  };
  // Every concatenation of spellings of keys [i, j).
  auto expand = [&](std::size_t i, std::size_t j) {
    // Starts from one empty string, not from an empty list, or there would be nothing to extend.
    // Two spellings followed by three give six strings.
    std::vector<std::u16string> out{u""};
    for (std::size_t k = i; k < j; ++k) {
      std::vector<std::u16string> next;
      for (const std::u16string& head : out)
        for (const std::u16string& s : spell[k]) next.push_back(head + s);
      out = std::move(next);
    }
    return out;
  };

  const auto [wi, wj] = pick([](std::size_t) { return true; });
  if (wj > wi) {
    std::vector<TByteClassString> wide, utf8;
    for (const std::u16string& s : expand(wi, wj)) {
      // A case-folding UTF-16 finder takes every unit of the same lowercase.
      TByteClassString w;
      // Each unit becomes two byte classes, low byte first, as in UTF-16LE. The bytes of all
      // preimages are gathered separately, so the classes can also admit a mixture: 0x00FF with
      // 0x0178 would let 0x0078 through. That costs a needless candidate but loses no match.
      for (const char16_t c : s) {
        TByteSet lo, hi;
        for (const char16_t u : ignoreCase ? LowerPreimages(c) : std::u16string(1, c)) {
          lo.Add(static_cast<std::uint8_t>(u & 0xFF));
          hi.Add(static_cast<std::uint8_t>(u >> 8));
        }
        w.push_back(lo);
        w.push_back(hi);
      }
      wide.push_back(std::move(w));
      utf8.push_back(ByteClasses(WideToUtf8(s), ignoreCase));
    }
    m_wideScan = std::make_unique<TMultiFind>(std::move(wide), 2);
    m_utf8Scan = std::make_unique<TMultiFind>(std::move(utf8));
  }
  // ANSI: spellings the code page lacks cannot occur; a key with a spelling
  // of two byte forms cannot be found by one.
  std::vector<bool> ansiOk(m_keys.size());
  for (std::size_t i = 0; i < m_keys.size(); ++i) {
    std::vector<std::u16string> kept;
    bool ok = true;
    for (const std::u16string& s : spell[i]) {
      bool representable = true;
      for (const char16_t c : s) {
        if (!IsAnsiRepresentable(c)) representable = false;
        else if (!SoleAnsiChar(c)) ok = false;
      }
      if (representable) kept.push_back(s);
    }
    // A key with nothing representable must be ruled out: with zero spellings the product of forms
    // would be zero and the expansion empty.
    ansiOk[i] = ok && !kept.empty();
    // Overwriting the spellings is possible only here, after the UTF-16 and UTF-8 scans were built
    // from the full lists.
    if (ansiOk[i]) spell[i] = std::move(kept);
  }
  // Chosen anew because an unusable key cuts a stretch. The ANSI scan may therefore begin at
  // another key than the other two.
  const auto [ai, aj] = pick([&](std::size_t k) { return static_cast<bool>(ansiOk[k]); });
  if (aj > ai) {
    std::vector<TByteClassString> ansi;
    for (const std::u16string& s : expand(ai, aj)) ansi.push_back(ByteClasses(WideToAnsi(s), ignoreCase));
    m_ansiScan = std::make_unique<TMultiFind>(std::move(ansi));
  }

  // EUC-JP and JIS: a key whose every spelling is one sole cell.
  std::uint16_t bestMin = 0;
  // The spellings are fetched again, as spell was lowered and cut down for ANSI by now. One
  // spelling of two units or without a sole cell rules the key out, since text could then hold the
  // key without any of the listed cells.
  for (std::size_t i = 0; i < m_keys.size(); ++i) {
    std::vector<std::uint16_t> cells;
    for (const std::u16string& s : FoldSpellings(m_keys[i], m_flags)) {
      const std::uint16_t cell = s.size() == 1 ? NkfSoleCell(s[0]) : 0;
      if (!cell) {
        cells.clear();
        break;
      }
      cells.push_back(cell);
    }
    if (cells.empty()) continue;
    // Among the usable keys the one whose lowest cell is highest wins, the earlier one on a tie:
    // {0x3021} beats {0x2341, 0x2361}.
    const std::uint16_t low = *std::min_element(cells.begin(), cells.end());
    if (low > bestMin) {
      bestMin = low;
      m_cells = std::move(cells);
    }
  }
}

// ---------------------------------------------------------------------------
// Regular expressions

namespace {

bool IsAsciiAlnum(char16_t c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHexDigit(char16_t c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Puts a backslash before each character found in meta, so that s stands for itself where it is
// inserted.
void AppendEscaped(std::u16string& out, std::u16string_view s, std::u16string_view meta) {
  for (const char16_t c : s) {
    if (meta.find(c) != std::u16string_view::npos) out.push_back(u'\\');
    out.push_back(c);
  }
}

constexpr std::u16string_view kMeta = u"\\^$.|?*+()[]{}";
// Inside brackets other characters are special: an unescaped "^", "-" or "]" among added spellings
// could negate the class, form a range or end it.
constexpr std::u16string_view kClassMeta = u"\\]^-[";

// Copies the escape at p[i] ("\" and what belongs to it) and returns the
// index after it. Only for escapes of letters and digits.
std::size_t CopyEscape(std::u16string_view p, std::size_t i, std::u16string& out) {
  // Needs p[i + 1] to exist. What belongs to the escape is copied unfolded, because a name or
  // number changed there would mean something else. For "\x{30A2}b" the index returned is that of
  // "b"; for "\x412" two hex digits are taken and "2" is left as a literal. When a closer is
  // absent, the rest of the pattern is copied.
  const std::size_t n = p.size();
  const char16_t d = p[i + 1];
  out.append(p.substr(i, 2));
  i += 2;
  if (i < n && p[i] == u'{' && std::u16string_view(u"xopPNgku").find(d) != std::u16string_view::npos) {
    const std::size_t close = p.find(u'}', i);
    const std::size_t stop = close == std::u16string_view::npos ? n : close + 1;
    out.append(p.substr(i, stop - i));
    return stop;
  }
  if ((d == u'k' || d == u'g') && i < n && (p[i] == u'<' || p[i] == u'\'')) {
    const char16_t closer = p[i] == u'<' ? u'>' : u'\'';
    const std::size_t close = p.find(closer, i + 1);
    const std::size_t stop = close == std::u16string_view::npos ? n : close + 1;
    out.append(p.substr(i, stop - i));
    return stop;
  }
  if (d == u'x') {
    for (int k = 0; k < 2 && i < n && IsHexDigit(p[i]); ++k) out.push_back(p[i++]);
  } else if (d == u'c') {
    if (i < n) out.push_back(p[i++]);
  } else if (d >= u'0' && d <= u'9') {
    while (i < n && p[i] >= u'0' && p[i] <= u'9') out.push_back(p[i++]);
  }
  return i;
}

}  // namespace

// Rewrites the expression so that an engine knowing nothing of folds finds the other spellings:
// with sfFoldKana "あ+" becomes "(?:ア|あ)+". Syntax is copied and literals are expanded. Without a
// fold flag the expression comes back as it is, even with sfIgnoreCase.
std::u16string FoldRegExp(std::u16string_view p, SearchFlags flags) {
  flags &= sfFoldMask | sfIgnoreCase;
  if (!(flags & sfFoldMask)) return std::u16string(p);
  std::u16string out;
  const std::size_t n = p.size();
  // The key and the spellings of the literal at p[i] (units: 1 or 2).
  auto literal = [&](std::size_t i, std::size_t units) {
    const std::u16string_view text = p.substr(i, units);
    const TFoldStep st = FoldStep(text.data(), text.data() + text.size(), flags);
    std::vector<std::u16string> spellings = FoldSpellings(st.key, flags);
    // With a single spelling the text itself is written, not its key, and escaped because it may
    // have come from an escaped character.
    if (spellings.size() <= 1) {
      AppendEscaped(out, text, kMeta);
      return;
    }
    // The group makes a following quantifier apply to the whole choice, and being non-capturing it
    // leaves the numbers of the pattern's own groups unchanged.
    out += u"(?:";
    for (std::size_t k = 0; k < spellings.size(); ++k) {
      if (k) out.push_back(u'|');
      AppendEscaped(out, spellings[k], kMeta);
    }
    out.push_back(u')');
  };
  // Adds the twin of a class range by moving both ends: with sfFoldWidth "A-Z" also gets
  // 0xFF21-0xFF3A. Only a range lying wholly in one block has a twin; one that crosses a block's
  // edge gets none.
  auto shifted = [&](char16_t lo, char16_t hi) {
    auto add = [&](int delta) {
      out.push_back(static_cast<char16_t>(lo + delta));
      out.push_back(u'-');
      out.push_back(static_cast<char16_t>(hi + delta));
    };
    if (flags & sfFoldKana) {
      if (lo >= 0x3041 && hi <= 0x3096 && lo <= hi) add(0x60);
      else if (lo >= 0x30A1 && hi <= 0x30F6 && lo <= hi) add(-0x60);
    }
    if (flags & sfFoldWidth) {
      if (lo >= 0xFF01 && hi <= 0xFF5E && lo <= hi) add(-0xFEE0);
      else if (lo >= 0x21 && hi <= 0x7E && lo <= hi) add(0xFEE0);
    }
  };
  std::size_t i = 0;
  // Each branch consumes one piece of syntax or one literal and leaves i just after it, so a
  // branch that copies must take in everything that would otherwise be read as a literal.
  while (i < n) {
    const char16_t c = p[i];
    if (c == u'\\') {
      if (i + 1 >= n) {
        out.push_back(c);
        ++i;
      } else if (p[i + 1] == u'Q') {
        // Quoted text is copied without spellings: between \Q and \E a "(?:" would itself be
        // literal. An unclosed quote runs to the end.
        const std::size_t close = p.find(u"\\E", i + 2);
        const std::size_t stop = close == std::u16string_view::npos ? n : close + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
      } else if (IsAsciiAlnum(p[i + 1])) {
        i = CopyEscape(p, i, out);
      } else {
        // The backslash is dropped here and put back by the escaping where needed: with
        // sfFoldWidth "\." becomes "(?:\.|．)".
        literal(i + 1, 1);  // an escaped character stands for itself
        i += 2;
      }
      continue;
    }
    // A class cannot hold alternatives, so spellings are added as further members instead.
    if (c == u'[') {
      out.push_back(c);
      ++i;
      if (i < n && p[i] == u'^') out.push_back(p[i++]);
      if (i < n && p[i] == u']') out.push_back(p[i++]);  // a leading "]" is literal
      while (i < n && p[i] != u']') {
        // A name such as [:alpha:] is copied whole, or its "]" would be taken for the end of the
        // class.
        if (p[i] == u'[' && i + 1 < n && p[i + 1] == u':') {
          const std::size_t close = p.find(u":]", i + 2);
          const std::size_t stop = close == std::u16string_view::npos ? n : close + 2;
          out.append(p.substr(i, stop - i));
          i = stop;
        } else if (p[i] == u'\\') {
          if (i + 1 < n && IsAsciiAlnum(p[i + 1])) {
            i = CopyEscape(p, i, out);
          } else {
            // A lone backslash at the end leaves one character to copy, hence the min. The index
            // then passes n by one, which the i < n tests below tolerate.
            out.append(p.substr(i, std::min<std::size_t>(2, n - i)));
            i += 2;
          }
        } else if (i + 2 < n && p[i + 1] == u'-' && p[i + 2] != u']' && p[i + 2] != u'\\') {
          out.append(p.substr(i, 3));
          shifted(p[i], p[i + 2]);
          i += 3;
        } else {
          // Two-unit spellings are left out because a class member is one character. With
          // sfFoldKana "[あ]" becomes "[あア]", and a negated class excludes both in the same way.
          const char16_t ch = p[i++];
          out.push_back(ch);
          // A "-" gets nothing beside it: that would make it a range.
          if (ch != u'-')
            for (const std::u16string& s : FoldSpellings(FoldUnit(ch, flags), flags))
            if (s.size() == 1 && s[0] != ch) AppendEscaped(out, s, kClassMeta);
        }
      }
      if (i < n) out.push_back(p[i++]);
      continue;
    }
    // Only the opening of a group is copied here. Its content returns to the main loop and is
    // folded like the rest, and its ")" is copied there as syntax.
    if (c == u'(') {
      out.push_back(c);
      ++i;
      if (i < n && p[i] == u'?') {
        out.push_back(p[i++]);
        if (i >= n) continue;
        const char16_t k = p[i];
        if (k == u'#') {
          const std::size_t close = p.find(u')', i);
          const std::size_t stop = close == std::u16string_view::npos ? n : close + 1;
          out.append(p.substr(i, stop - i));
          i = stop;
        } else if (std::u16string_view(u":=!>|").find(k) != std::u16string_view::npos) {
          out.push_back(p[i++]);
        } else if (k == u'<' && i + 1 < n && (p[i + 1] == u'=' || p[i + 1] == u'!')) {
          // Lookbehind must be tested before group names, as both begin with "<" and the name
          // branch would swallow part of its content.
          out.append(p.substr(i, 2));
          i += 2;
        } else if (k == u'<' || k == u'\'' || k == u'P') {
          // A group name (or a named reference): up to its closer.
          std::size_t j = i + 1;
          while (j < n && p[j] != u'>' && p[j] != u'\'' && p[j] != u')') ++j;
          const std::size_t stop = j < n ? j + 1 : n;
          out.append(p.substr(i, stop - i));
          i = stop;
        } else {
          // Option letters, recursion, callouts: up to ":" or ")".
          std::size_t j = i;
          while (j < n && p[j] != u':' && p[j] != u')') ++j;
          // Stopping after ":" leaves the body of "(?i:...)" to be folded, while "(?i)" is copied
          // whole.
          const std::size_t stop = j < n ? j + 1 : n;
          out.append(p.substr(i, stop - i));
          i = stop;
        }
      } else if (i < n && p[i] == u'*') {
        // A verb such as (*UTF): up to ")".
        const std::size_t close = p.find(u')', i);
        const std::size_t stop = close == std::u16string_view::npos ? n : close + 1;
        out.append(p.substr(i, stop - i));
        i = stop;
      }
      continue;
    }
    if (c == u'{') {
      // A quantifier {n}, {n,}, {n,m} or {,m} is syntax; any other "{" is a literal.
      std::size_t j = i + 1;
      bool digits = false, comma = false;
      while (j < n && ((p[j] >= u'0' && p[j] <= u'9') || (p[j] == u',' && !comma))) {
        if (p[j] == u',') comma = true;
        else digits = true;
        ++j;
      }
      // At least one digit is required: "{2,5}" is copied, but "{,}" falls through to the literal
      // branch, which escapes its "{".
      if (digits && j < n && p[j] == u'}') {
        out.append(p.substr(i, j + 1 - i));
        i = j + 1;
        continue;
      }
    }
    if (std::u16string_view(u")|^$.*+?").find(c) != std::u16string_view::npos) {
      out.push_back(c);
      ++i;
      continue;
    }
    // A half-width kana and its mark are taken as one literal, as FoldStep does. Taken apart, the
    // composed kana would not be among the spellings, and a following quantifier would bind to the
    // mark alone.
    const std::size_t units =
        ((flags & sfFoldWidth) && i + 1 < n && IsHalfMark(p[i + 1]) && ComposeHalf(c, p[i + 1])) ? 2 : 1;
    literal(i, units);
    i += units;
  }
  return out;
}
