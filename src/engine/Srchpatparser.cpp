#include "engine/Srchpatparser.h"

#include <utility>

#include "commonLib/prgcommon.h"

TSubPattern::TSubPattern(std::u16string_view t, std::uint32_t o) : text(t), op(o), finders(t) {
  lowered.reserve(t.size());
  for (char16_t c : t) lowered.push_back(CharLowerW(c));
  loweredLength = static_cast<std::uint32_t>(lowered.size());
}

TSubPattern::~TSubPattern() {
  // Unlink iteratively so that a long chain cannot exhaust the stack.
  std::unique_ptr<TSubPattern> rest = std::move(next);
  while (rest) rest = std::move(rest->next);
}

namespace {

constexpr bool IsSpace(char16_t c) { return (c >= 1 && c <= 32) || c == 0x3000; }
constexpr bool IsO(char16_t c) { return c == u'o' || c == u'O' || c == 0xFF2F || c == 0xFF4F; }
constexpr bool IsR(char16_t c) { return c == u'r' || c == u'R' || c == 0xFF32 || c == 0xFF52; }

class TPatternParser {
 public:
  explicit TPatternParser(std::u16string_view p) : m_p(p) {
    // Characters after a 0 do not belong to the pattern.
    if (const auto z = m_p.find(u'\0'); z != std::u16string_view::npos) m_p = m_p.substr(0, z);
  }

  std::unique_ptr<TSubPattern> Parse() {
    while (m_i < m_p.size() && IsSpace(m_p[m_i])) ++m_i;
    char16_t prev = 0;
    bool quoted = false;
    while (m_i < m_p.size()) {
      const char16_t c = Next(quoted);
      if (c == u'"') {
        if (!quoted) {
          if (prev == u' ') EndTerm(opAnd);
          quoted = true;
        } else {
          quoted = false;
        }
      } else if (quoted) {
        m_buf.push_back(c);
      } else if (c == u' ') {
        // Only marks the start of the next word.
      } else if (c == u'|') {
        if (prev != u'|') EndTerm(opOr);
      } else if (prev == u' ') {
        EndTerm(c == u'-' ? opAndNot : opAnd);
        if (c != u'-') m_buf.push_back(c);
      } else {
        m_buf.push_back(c);
      }
      prev = c;
    }
    EndTerm(opNone);
    // A chain cannot end in an operator that links to nothing.
    if (m_last) m_last->op = opNone;
    return std::move(m_first);
  }

 private:
  // Reads one character, normalised.
  char16_t Next(bool quoted) {
    const char16_t c = m_p[m_i++];
    if (IsSpace(c)) {
      while (m_i < m_p.size() && IsSpace(m_p[m_i])) ++m_i;
      // Inside a phrase "or" is a word like any other.
      if (!quoted && SkipOrWords()) return u'|';
      return u' ';
    }
    switch (c) {
      case 0xFF0D: return u'-';
      case 0xFF5C: return u'|';
      case 0x201D: return u'"';
      case 0xFF08: return u'(';
      case 0xFF09: return u')';
      case 0xFF0A: return u'*';
      default: return c;
    }
  }

  // After a whitespace run: skips "or" words, each with the whitespace after
  // it. True when there was at least one.
  bool SkipOrWords() {
    bool any = false;
    while (m_i + 2 <= m_p.size() && IsO(m_p[m_i]) && IsR(m_p[m_i + 1]) &&
           (m_i + 2 == m_p.size() || IsSpace(m_p[m_i + 2]))) {
      m_i += 2;
      while (m_i < m_p.size() && IsSpace(m_p[m_i])) ++m_i;
      any = true;
    }
    return any;
  }

  // Ends the term being built with op; an empty term creates nothing.
  void EndTerm(std::uint32_t op) {
    if (m_buf.empty()) return;
    auto term = std::make_unique<TSubPattern>(m_buf, op);
    TSubPattern* raw = term.get();
    if (m_last) m_last->next = std::move(term);
    else m_first = std::move(term);
    m_last = raw;
    m_buf.clear();
  }

  std::u16string_view m_p;
  std::size_t m_i = 0;
  std::u16string m_buf;  // text of the term being built
  std::unique_ptr<TSubPattern> m_first;
  TSubPattern* m_last = nullptr;
};

}  // namespace

std::unique_ptr<TSubPattern> ParsePattern(std::u16string_view pattern) { return TPatternParser(pattern).Parse(); }
