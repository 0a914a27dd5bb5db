/*
 * Checks values typed into settings fields without storing or changing anything. The functions
 * whose names end in Problem return nullopt for an acceptable value and otherwise the message to
 * show. ParseBoundedInt works the other way round: there nullopt means the text was refused.
 */
#include "app/Configvalues.h"

#include <cstdint>
#include <limits>

#include "app/Exptemp.h"
#include "commonLib/prgcommon.h"
#include "history/Searchset.h"

namespace {

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (CharLowerW(a[i]) != CharLowerW(b[i])) return false;
  return true;
}

}  // namespace

std::optional<int> ParseBoundedInt(std::u16string_view text, int min, int max) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  // Reached with blanks and one sign removed, so a lone "-" is refused here; a second sign or an
  // inner blank fails the digit test below.
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    v = v * 10 + (c - u'0');
    // Tested after each digit, so v cannot overflow however long the text is. The limit applies
    // before the sign, which makes -2147483647 the lowest number accepted, whatever min says.
    if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < min || v > max) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<__uxstrW> TemplateProblem(std::u16string_view templ) {
  ExpTempParam p;
  p.templ = __uxstrW(templ);
  // The file and pattern are sample values that give the expansion something to insert. The
  // expanded text is not used; only the success of the call and the count of malformed constructs
  // matter.
  p.file = u"file.txt";
  p.pattern = u"word";
  p.commandLine = true;
  if (!ExpandTemplate(p)) return __uxstrW(u"The command line is too long or too complex.");
  if (p.malformed > 0) return __uxstrW(u"An \"&\" construct is not closed or its expression is wrong.");
  return std::nullopt;
}

std::optional<__uxstrW> ShortcutKeysProblem(std::u16string_view keys, std::size_t maxLength) {
  if (keys.size() > maxLength) return __uxstrW(u"Too many characters.");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const char16_t c = keys[i];
    // This test must come before the comparison: it confines the characters to ASCII, so the casts
    // to one byte lose nothing. Case is ignored, so "aA" counts as a repeat.
    if (c <= u' ' || c > u'~') return __uxstrW(u"Use letters, digits and signs only.");
    for (std::size_t j = 0; j < i; ++j)
      if (AsciiLower(static_cast<std::uint8_t>(keys[j])) == AsciiLower(static_cast<std::uint8_t>(c)))
        return __uxstrW(u"A character is given twice.");
  }
  return std::nullopt;
}

std::optional<__uxstrW> MaskListProblem(std::u16string_view text) {
  bool any = false;
  for (char16_t c : text) {
    if (c == u';' || c == u' ' || c == u'\t') continue;
    any = true;
  }
  // An empty field is accepted, but " ; " is refused, because it has content and none of it names
  // a mask.
  if (text.empty() || any) return std::nullopt;
  return __uxstrW(u"Enter at least one mask.");
}

std::optional<__uxstrW> MaskRowProblem(std::u16string_view row) {
  if (row.find(u';') != std::u16string_view::npos) return __uxstrW(u"One mask per row: \";\" is not allowed.");
  return std::nullopt;
}

std::optional<__uxstrW> SearchSetNameProblem(const TSearchSetData& sets, std::u16string_view name, int index) {
  std::u16string_view n = name;
  while (!n.empty() && n.front() == u' ') n.remove_prefix(1);
  if (n.empty()) return __uxstrW(u"Enter a name.");
  for (std::size_t i = 0; i < sets.Count(); ++i)
    if (static_cast<int>(i) != index && SameNoCase(sets[i]->name, name))
      return __uxstrW(u"Another search set has this name.");
  return std::nullopt;
}
