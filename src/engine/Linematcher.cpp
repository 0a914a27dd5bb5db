#include "engine/Linematcher.h"

#include <string_view>

#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Foldfind.h"
#include "engine/Srchpatparser.h"

// The plain line test, shared by every kind of line: the first term with the
// word rules, then the further terms of the pattern language.
// match(finders, flags, words) runs MatchLine on the line at hand.
template <class Match>
std::optional<std::int32_t> TLineMatcher::TestTerms(Match&& match) {
  const std::optional<TLineMatch> m = match(*m_p.finders, m_p.flags, m_p.words);
  if (m_p.terms && m_p.terms->next) {
    const bool r = EvaluateTerms(m.has_value(), m_p.terms->op, m_p.terms->next.get(), [&](const TSubPattern& t) {
      return match(t.finders, m_p.flags & ~(sfHead | sfWord), nullptr).has_value();
    });
    if (!r) return std::nullopt;
  } else if (!m) {
    return std::nullopt;
  }
  return m ? m->column : 0;
}

// The same by key, for folded searches; the column in units.
std::optional<std::int32_t> TLineMatcher::TestFold(const char16_t* line, std::size_t n) {
  const std::optional<TFoldHit> m = m_p.fold->MatchLine(line, n, m_p.flags);
  if (m_p.terms && m_p.terms->next) {
    const bool r = EvaluateTerms(m.has_value(), m_p.terms->op, m_p.terms->next.get(), [&](const TSubPattern& t) {
      for (const auto& [term, f] : *m_p.foldTerms)
        if (term == &t) return f->Find(line, n).has_value();
      return false;
    });
    if (!r) return std::nullopt;
  } else if (!m) {
    return std::nullopt;
  }
  return m ? static_cast<std::int32_t>(m->position) : 0;
}

std::optional<std::int32_t> TLineMatcher::TestWide(const char16_t* line, std::size_t n) {
  if (m_p.fold) return TestFold(line, n);
  if (m_p.regexp) {
    if (!m_p.regexp->MatchFrom(std::u16string_view(line, n), 0)) return std::nullopt;
    std::int32_t len = 0, column = 0;
    m_p.regexp->GetLastMatch(len, column);
    return column;
  }
  return TestTerms([&](const TFindStrSet& f, SearchFlags fl, const TWordOffsets* w) {
    return MatchLine(line, n, f, fl, w);
  });
}

namespace {

// A line of UTF-8 decoded into out, whose room stays from line to line. A
// long line is decoded as DecodeUtf8Line does (room reserved, not filled,
// and stopped() asked between megabytes).
void DecodeUtf8Into(std::string_view bytes, std::u16string& out, const std::function<bool()>& stopped) {
  constexpr std::size_t kShort = 65536;
  if (bytes.size() > kShort) {
    out = DecodeUtf8Line(bytes, stopped);
    return;
  }
  out.resize(bytes.size());  // never more units than bytes
  out.resize(DecodeUtf8Units(bytes, out.data()));
}

}  // namespace

std::optional<std::int32_t> TLineMatcher::TestBytes(const char* line, std::size_t n) {
  if (m_p.fold) {
    // Decoded as the hit text is; a UTF-8 column counts characters.
    if (m_code == ccUTF8) DecodeUtf8Into(std::string_view(line, n), m_lineWide, nullptr);
    else m_lineWide = AnsiToWide(std::string_view(line, n));
    m_decodedLine = line;
    m_decodedSize = n;
    std::optional<std::int32_t> column = TestFold(m_lineWide.data(), m_lineWide.size());
    if (column && m_code == ccUTF8)
      for (std::int32_t i = 1; i < *column; ++i)
        if (m_lineWide[static_cast<std::size_t>(i)] >= 0xDC00 && m_lineWide[static_cast<std::size_t>(i)] <= 0xDFFF &&
            m_lineWide[static_cast<std::size_t>(i) - 1] >= 0xD800 &&
            m_lineWide[static_cast<std::size_t>(i) - 1] <= 0xDBFF)
          --*column;
    return column;
  }
  if (m_p.regexp) {
    // A stop must not wait for a line of hundreds of megabytes to decode.
    if (m_code == ccUTF8) DecodeUtf8Into(std::string_view(line, n), m_lineWide, m_stopped);
    else m_lineWide = AnsiToWide(std::string_view(line, n), m_stopped);
    if (m_stopped()) return std::nullopt;
    m_decodedLine = line;
    m_decodedSize = n;
    return TestWide(m_lineWide.data(), m_lineWide.size());
  }
  return TestTerms([&](const TFindStrSet& f, SearchFlags fl, const TWordOffsets* w) {
    return MatchLine(line, n, m_code, f, fl, w);
  });
}
