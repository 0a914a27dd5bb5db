// Candidate scans for regular expressions that match only literals, such as
// a romaji expansion: "(ケンサク|研削|検索|憲[冊作]|kensaku)" is a finite set
// of strings. Each string, with every character widened to the characters a
// caseless match takes for it, becomes a literal of a TMultiFind in each line
// kind, so one pass over a buffer finds the lines that can match. The regular
// expression still judges those lines: the scan only leaves out lines that
// cannot match.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Multifind.h"
#include "text/Charcode.h"

// The strings a regular expression matches, each cut to its first maxChars
// characters (a prefix of every match still lies in the text), or none when
// the expression is not a plain choice of literals (quantifiers, ".",
// anchors, escapes of letters, negated classes, "(?" other than "(?:") or
// gives more than maxStrings strings.
std::optional<std::vector<std::u16string>> FiniteLanguage(std::u16string_view regexp, std::size_t maxChars,
                                                           std::size_t maxStrings);

// The characters a caseless match of the regular-expression engine takes for
// c (c among them), or none when c is not one whose case partners are known
// here: ASCII and full-width Latin letters (with K KELVIN SIGN and LATIN
// SMALL LETTER LONG S), and characters without case (digits, ASCII
// punctuation, kana, CJK ideographs and symbols, full-width punctuation).
std::optional<std::u16string> CaselessClosure(char16_t c);

// The units whose lowercase form (CharLowerW) equals that of c: what a
// case-folding UTF-16 finder takes for c.
std::u16string LowerPreimages(char16_t c);

class TLiteralScan {
 public:
  // A literal as characters, each position admitting any of its characters.
  using TCharClasses = std::vector<std::u16string>;

  // The scans for regexp when it is a finite choice of literals (caseless:
  // with every character's case partners); null otherwise.
  static std::unique_ptr<TLiteralScan> ForRegExp(std::u16string_view regexp, bool caseless);

  explicit TLiteralScan(const std::vector<TCharClasses>& literals);

  // The scan for UTF-16 units (also the converted units of EUC-JP and JIS).
  const TMultiFind* Wide() const noexcept { return m_wide.get(); }
  // The scan for byte lines in code (UTF-8 or the ANSI code page); null when
  // the literals cannot be told by their bytes in that code: every line is
  // then tested. UTF-8 bytes stand for their characters only in text that
  // IsPlainUtf8 accepts; the caller checks that.
  const TMultiFind* Bytes(TCharCodeId code) const noexcept { return code == ccUTF8 ? m_utf8.get() : m_ansi.get(); }

 private:
  std::unique_ptr<TMultiFind> m_wide;
  std::unique_ptr<TMultiFind> m_utf8;
  std::unique_ptr<TMultiFind> m_ansi;
};
