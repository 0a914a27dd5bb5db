/*
 * Completes the typed text from two sources: the database is asked first, and the history list is
 * searched when it gives nothing. Inline completion takes one candidate and builds the box's new
 * text with the added tail selected; the list variant returns several, and the matcher locates the
 * typed text in one of them for drawing. No state is kept between calls.
 */
#include "completion/Complpattern.h"

#include "commonLib/prgcommon.h"
#include "completion/Compleasydb.h"

namespace {

// Maps unit by unit, so the length stays the same and an offset found in the copy also fits the
// original, as MatchCandidate needs.
std::u16string Upper(std::u16string_view s) {
  std::u16string u(s);
  for (char16_t& c : u) c = CharUpperW(c);
  return u;
}

bool BeginsWith(std::u16string_view s, std::u16string_view prefix, bool caseSensitive) {
  if (s.size() < prefix.size()) return false;
  if (caseSensitive) return s.compare(0, prefix.size(), prefix) == 0;
  return Upper(s.substr(0, prefix.size())) == Upper(prefix);
}

bool Contains(std::u16string_view s, std::u16string_view part, bool caseSensitive) {
  if (caseSensitive) return s.find(part) != std::u16string_view::npos;
  return Upper(s).find(Upper(part)) != std::u16string::npos;
}

// A null database, a closed one and a query without results all give an empty vector, which
// callers take as the cue to try history.
std::vector<std::u16string> Ask(TComplDB* db, std::u16string_view text, bool caseSensitive, int max) {
  std::vector<std::u16string> v;
  TStringList out;
  if (db && db->Query(text, caseSensitive, out, max))
    for (std::size_t i = 0; i < out.Count(); ++i) v.emplace_back(out[i]->View());
  return v;
}

}  // namespace

std::optional<TInlineCompletion> CompleteInline(std::u16string_view text, int selStart, int selLength, bool caseSensitive,
                                                TComplDB* db, const std::vector<std::u16string>& history) {
  if (selStart <= 0 || selStart > static_cast<int>(text.size())) return std::nullopt;
  if (selLength == 0 && selStart != static_cast<int>(text.size())) return std::nullopt;
  const std::u16string_view prefix = text.substr(0, static_cast<std::size_t>(selStart));
  std::u16string candidate;
  if (auto found = Ask(db, prefix, caseSensitive, 1); !found.empty()) {
    candidate = std::move(found.front());
  } else {
    for (const auto& h : history)
      if (!h.empty() && BeginsWith(h, prefix, caseSensitive)) {
        candidate = h;
        break;
      }
  }
  // A candidate shorter than the prefix must stop here, because substr below would throw.
  if (candidate.empty() || candidate == text || candidate.size() < prefix.size()) return std::nullopt;
  TInlineCompletion r;
  // The typed part keeps its own case: "ab" with the candidate "ABOUT" gives "abOUT", selected
  // from 2 to 5.
  r.text = std::u16string(prefix) + candidate.substr(prefix.size());
  r.selStart = selStart;
  r.selEnd = static_cast<int>(r.text.size());
  // Ignoring case, the text "abc" and the candidate "ABC" pass the test above, yet rebuild "abc"
  // and add nothing.
  if (r.text == text) return std::nullopt;
  return r;
}

std::vector<std::u16string> CollectCandidates(std::u16string_view text, bool caseSensitive, TComplDB* db,
                                              const std::vector<std::u16string>& history, int max) {
  std::vector<std::u16string> v;
  if (text.size() < 2 || max <= 0) return v;
  v = Ask(db, text, caseSensitive, max);
  if (v.empty())
    for (const auto& h : history)
      if (static_cast<int>(v.size()) < max && !h.empty() && BeginsWith(h, text, caseSensitive)) v.push_back(h);
  if (v.size() < 2) {
    v = Ask(db, text, caseSensitive, max);
    if (v.empty())
      for (const auto& h : history)
        if (static_cast<int>(v.size()) < max && !h.empty() && Contains(h, text, caseSensitive)) v.push_back(h);
  }
  return v;
}

TCandidateMatch MatchCandidate(std::u16string_view candidate, std::u16string_view text, bool caseSensitive) {
  TCandidateMatch m;
  if (text.empty()) return m;
  m.length = static_cast<int>(text.size());
  if (BeginsWith(candidate, text, caseSensitive)) {
    m.kind = TCandidateMatch::Kind::Prefix;
    return m;
  }
  const std::size_t at = caseSensitive ? candidate.find(text) : Upper(candidate).find(Upper(text));
  // A fresh value, since m already carries a length.
  if (at == std::u16string::npos) return TCandidateMatch{};
  m.kind = TCandidateMatch::Kind::Inside;
  m.start = static_cast<int>(at);
  return m;
}
