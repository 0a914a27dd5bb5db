#include "engine/Literalscan.h"

#include <algorithm>
#include <map>
#include <utility>

#include "commonLib/prgcommon.h"

namespace {

bool IsSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

bool IsAsciiAlnum(char16_t c) noexcept {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

using TLang = std::vector<std::u16string>;

void Normalize(TLang& l) {
  std::sort(l.begin(), l.end());
  l.erase(std::unique(l.begin(), l.end()), l.end());
}

// Recursive descent over alternatives, groups, classes and literal
// characters; anything else ends the walk with ok = false.
class TLangParser {
 public:
  TLangParser(std::u16string_view p, std::size_t maxChars, std::size_t maxStrings)
      : m_p(p), m_maxChars(maxChars), m_maxStrings(maxStrings) {}

  std::optional<TLang> Run() {
    TLang l = Alt(0);
    if (!m_ok || m_i != m_p.size()) return std::nullopt;
    return l;
  }

 private:
  bool Fail() {
    m_ok = false;
    return false;
  }
  bool Fits(const TLang& l) { return l.size() <= m_maxStrings || Fail(); }

  TLang Alt(int depth) {
    if (depth > 32) {
      Fail();
      return {};
    }
    TLang all = Seq(depth);
    while (m_ok && m_i < m_p.size() && m_p[m_i] == u'|') {
      ++m_i;
      TLang one = Seq(depth);
      all.insert(all.end(), one.begin(), one.end());
      Normalize(all);
      if (!Fits(all)) break;
    }
    return all;
  }

  TLang Seq(int depth) {
    TLang cur{u""};
    while (m_ok && m_i < m_p.size() && m_p[m_i] != u'|' && m_p[m_i] != u')') {
      const TLang atom = Atom(depth);
      if (!m_ok) break;
      TLang next;
      for (const std::u16string& head : cur) {
        if (head.size() >= m_maxChars) {
          next.push_back(head);
          continue;
        }
        for (const std::u16string& tail : atom)
          next.push_back((head + tail).substr(0, m_maxChars));
        if (next.size() > m_maxStrings * 4) Normalize(next);
        if (!Fits(next)) return {};
      }
      Normalize(next);
      if (!Fits(next)) return {};
      cur = std::move(next);
    }
    return cur;
  }

  // One character, escaped or not; false for what is not one literal.
  bool Char(char16_t& out) {
    if (m_i >= m_p.size()) return Fail();
    char16_t c = m_p[m_i];
    if (c == u'\\') {
      if (m_i + 1 >= m_p.size()) return Fail();
      c = m_p[m_i + 1];
      if (IsAsciiAlnum(c)) return Fail();  // \d, \x.., \b and the like
      m_i += 2;
    } else {
      ++m_i;
    }
    if (IsSurrogate(c)) return Fail();
    out = c;
    return true;
  }

  TLang Class() {
    ++m_i;  // "["
    if (m_i < m_p.size() && m_p[m_i] == u'^') {
      Fail();
      return {};
    }
    TLang out;
    bool first = true;
    while (m_ok) {
      if (m_i >= m_p.size()) {
        Fail();
        break;
      }
      const char16_t c = m_p[m_i];
      if (c == u']' && !first) {
        ++m_i;
        break;
      }
      first = false;
      if (c == u'[' && m_i + 1 < m_p.size() &&
          (m_p[m_i + 1] == u':' || m_p[m_i + 1] == u'.' || m_p[m_i + 1] == u'=')) {
        Fail();
        break;
      }
      char16_t lo = 0;
      if (!Char(lo)) break;
      char16_t hi = lo;
      if (m_i + 1 < m_p.size() && m_p[m_i] == u'-' && m_p[m_i + 1] != u']') {
        ++m_i;
        if (!Char(hi) || hi < lo || hi - lo > 256) {
          Fail();
          break;
        }
      }
      for (char32_t x = lo; x <= hi; ++x) out.push_back(std::u16string(1, static_cast<char16_t>(x)));
      if (!Fits(out)) break;
    }
    Normalize(out);
    return out;
  }

  TLang Atom(int depth) {
    const char16_t c = m_p[m_i];
    if (c == u'(') {
      ++m_i;
      if (m_i < m_p.size() && m_p[m_i] == u'?') {
        if (m_i + 1 >= m_p.size() || m_p[m_i + 1] != u':') {
          Fail();
          return {};
        }
        m_i += 2;
      } else if (m_i < m_p.size() && m_p[m_i] == u'*') {
        Fail();  // a verb
        return {};
      }
      TLang inner = Alt(depth + 1);
      if (!m_ok || m_i >= m_p.size() || m_p[m_i] != u')') {
        Fail();
        return {};
      }
      ++m_i;
      return inner;
    }
    if (c == u'[') return Class();
    if (std::u16string_view(u"*+?{.^$").find(c) != std::u16string_view::npos) {
      Fail();
      return {};
    }
    char16_t ch = 0;
    if (!Char(ch)) return {};
    return {std::u16string(1, ch)};
  }

  std::u16string_view m_p;
  std::size_t m_i = 0;
  std::size_t m_maxChars;
  std::size_t m_maxStrings;
  bool m_ok = true;
};

// Characters without case for the regular-expression engine (checked
// against it over every BMP character by the tests).
bool HasNoCase(char16_t c) noexcept {
  if (c < 0x80) return !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
  if (c >= 0x00A0 && c <= 0x00BF) return c != 0x00B5;  // MICRO SIGN pairs with Greek mu
  if (c == 0x00D7 || c == 0x00F7) return true;
  if (c >= 0x2000 && c <= 0x206F) return true;  // general punctuation
  if (c >= 0x2190 && c <= 0x23FF) return true;  // arrows, mathematical operators, technical
  if (c >= 0x2500 && c <= 0x27BF) return true;  // box drawing, shapes, symbols, dingbats
  if (c >= 0x3000 && c <= 0x9FFF) return true;  // CJK symbols, kana, ideographs
  if (c >= 0xF900 && c <= 0xFAFF) return true;  // compatibility ideographs
  if (c >= 0xFE30 && c <= 0xFE4F) return true;  // compatibility forms
  if (c >= 0xFF01 && c <= 0xFFEF) return !((c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A));
  return false;
}

// The byte sequences of the ANSI code page that decode to each character.
const std::multimap<char16_t, std::string>& AnsiForms() {
  static const std::multimap<char16_t, std::string> forms = [] {
    std::multimap<char16_t, std::string> m;
    auto add = [&](std::string bytes) {
      const __uxstrW w = AnsiToWide(bytes);
      if (w.size() == 1) m.emplace(w[0], std::move(bytes));
    };
    for (int b = 0; b <= 0xFF; ++b) add(std::string(1, static_cast<char>(b)));
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (lead > 0x9F && lead < 0xE0) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        add(std::string{static_cast<char>(lead), static_cast<char>(trail)});
      }
    }
    return m;
  }();
  return forms;
}

constexpr std::size_t kMaxBranches = 4096;

// Literals of byte classes from literals of character classes: encode(c)
// gives the byte forms of c (none: c never occurs in that code). Forms of
// one length share a literal, their bytes merged position by position; forms
// of other lengths branch into literals of their own. Null when there would
// be too many.
template <class Encode>
std::unique_ptr<TMultiFind> BuildBytes(const std::vector<TLiteralScan::TCharClasses>& literals, Encode encode) {
  std::vector<TByteClassString> out;
  for (const TLiteralScan::TCharClasses& lit : literals) {
    std::vector<TByteClassString> partial{{}};
    for (const std::u16string& chars : lit) {
      std::map<std::size_t, TByteClassString> byLength;
      for (const char16_t c : chars) {
        for (const std::string& form : encode(c)) {
          TByteClassString& g = byLength[form.size()];
          g.resize(form.size());
          for (std::size_t k = 0; k < form.size(); ++k) g[k].Add(static_cast<std::uint8_t>(form[k]));
        }
      }
      std::vector<TByteClassString> next;
      for (const TByteClassString& head : partial)
        for (const auto& [length, group] : byLength) {
          TByteClassString s = head;
          s.insert(s.end(), group.begin(), group.end());
          next.push_back(std::move(s));
        }
      partial = std::move(next);  // empty when a character has no form: the literal cannot occur
      if (partial.size() + out.size() > kMaxBranches) return nullptr;
    }
    out.insert(out.end(), partial.begin(), partial.end());
    if (out.size() > kMaxBranches) return nullptr;
  }
  return std::make_unique<TMultiFind>(std::move(out));
}

}  // namespace

std::optional<std::vector<std::u16string>> FiniteLanguage(std::u16string_view regexp, std::size_t maxChars,
                                                           std::size_t maxStrings) {
  if (maxChars == 0) return std::nullopt;
  return TLangParser(regexp, maxChars, maxStrings).Run();
}

std::optional<std::u16string> CaselessClosure(char16_t c) {
  if (c == 0x212A) c = u'k';
  if (c == 0x017F) c = u's';
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
    const auto lower = static_cast<char16_t>(c | 0x20);
    std::u16string s{lower, static_cast<char16_t>(lower - 0x20)};
    if (lower == u'k') s.push_back(0x212A);
    if (lower == u's') s.push_back(0x017F);
    return s;
  }
  if (c >= 0xFF21 && c <= 0xFF3A) return std::u16string{c, static_cast<char16_t>(c + 0x20)};
  if (c >= 0xFF41 && c <= 0xFF5A) return std::u16string{c, static_cast<char16_t>(c - 0x20)};
  if (HasNoCase(c)) return std::u16string(1, c);
  return std::nullopt;
}

std::u16string LowerPreimages(char16_t c) {
  // (lowercase form, unit), sorted.
  static const std::vector<std::pair<char16_t, char16_t>> table = [] {
    std::vector<std::pair<char16_t, char16_t>> t;
    t.reserve(0x10000);
    const char16_t* lower = LowerTableW();
    for (std::uint32_t u = 0; u < 0x10000; ++u) t.emplace_back(lower[u], static_cast<char16_t>(u));
    std::sort(t.begin(), t.end());
    return t;
  }();
  const char16_t key = CharLowerW(c);
  std::u16string out;
  for (auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(key, char16_t{0}));
       it != table.end() && it->first == key; ++it)
    out.push_back(it->second);
  return out;
}

std::unique_ptr<TLiteralScan> TLiteralScan::ForRegExp(std::u16string_view regexp, bool caseless) {
  // Long prefixes filter best; a choice that multiplies out (a folded
  // expansion spells every character several ways) is cut shorter.
  for (const std::size_t chars : {std::size_t{8}, std::size_t{4}, std::size_t{2}}) {
    const std::optional<std::vector<std::u16string>> lang = FiniteLanguage(regexp, chars, 1024);
    if (!lang) continue;
    std::vector<TCharClasses> literals;
    for (const std::u16string& s : *lang) {
      TCharClasses lit;
      for (const char16_t c : s) {
        if (!caseless) {
          lit.emplace_back(1, c);
          continue;
        }
        std::optional<std::u16string> closure = CaselessClosure(c);
        if (!closure) return nullptr;
        lit.push_back(std::move(*closure));
      }
      literals.push_back(std::move(lit));
    }
    return std::make_unique<TLiteralScan>(literals);
  }
  return nullptr;
}

TLiteralScan::TLiteralScan(const std::vector<TCharClasses>& literals) {
  // UTF-16: one unit per character, its low and high byte in native order.
  std::vector<TByteClassString> wide;
  for (const TCharClasses& lit : literals) {
    TByteClassString s;
    for (const std::u16string& chars : lit) {
      TByteSet lo, hi;
      for (const char16_t c : chars) {
        lo.Add(static_cast<std::uint8_t>(c & 0xFF));
        hi.Add(static_cast<std::uint8_t>(c >> 8));
      }
      s.push_back(lo);
      s.push_back(hi);
    }
    wide.push_back(std::move(s));
  }
  m_wide = std::make_unique<TMultiFind>(std::move(wide), 2);

  m_utf8 = BuildBytes(literals, [](char16_t c) { return std::vector<std::string>{WideToUtf8(std::u16string(1, c))}; });

  // A character a failed conversion may give stands for bytes no table
  // lists: then no byte scan is sound.
  bool ansiSound = true;
  for (const TCharClasses& lit : literals)
    for (const std::u16string& chars : lit)
      for (const char16_t c : chars)
        if (c < 0x20 || c == 0xFFFD || c == 0x30FB) ansiSound = false;
  if (ansiSound) {
    const auto& forms = AnsiForms();
    m_ansi = BuildBytes(literals, [&](char16_t c) {
      std::vector<std::string> out;
      for (auto [it, end] = forms.equal_range(c); it != end; ++it) out.push_back(it->second);
      return out;
    });
  }
}
