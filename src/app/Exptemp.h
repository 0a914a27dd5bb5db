// Command templates of the editor and the tool: "$" inserts the hit's values,
// "&" computes, converts and encodes.
//
//   $f  the file in double quotes        $l $c  line + 1, column + 1
//   $p  the pattern    $w  the further text    $n  the number
//       (for a command line, $p and $w are quoted like $f: see commandLine)
//   $V  the last computed value          $u<v>  variable v (0-9, A-Z, a-z)
//   $$  "$"            $ and any other character: both copied
//   &V(expr)  the value, remembered as $V     &u<v>(expr)  stores into v
//   &F(format,expr)  the value through a format with one %d/%i/%u/%x/%X
//   &?(expr){then}?{else}  one branch (else optional); the value becomes $V
//   &E(text)  percent-encoded      &C(code,text)  "utf-8": one unit per byte
//   &N(text,replacement)  line feeds replaced (default "\n"), CR dropped
//   & and any other character: both copied
// With escapes on: \n newline, \r CR, \t TAB, \ before anything else gives
// that character, and a line end in the template gives the newline.
// Arguments nest: "(" and "{" inside raise the depth. A construct that is
// malformed (unbalanced, a bad expression, a format with anything but one
// integer conversion) leaves its "&" and letter as text and scanning goes on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "commonLib/uxstr.h"

struct ExpTempParam {
  static constexpr std::size_t kInitialCapacity = 2048;
  static constexpr std::size_t kGrowStep = 1024;

  __uxstrW templ;
  std::int32_t line = 0;    // 0-based
  std::int32_t column = 0;  // 0-based
  __uxstrW file;
  __uxstrW pattern;
  __uxstrW word;            // $w
  std::int32_t number = 0;  // $n
  bool escape = false;
  // The text is a command line to be split into arguments: $f, $p and $w
  // each stay inside the one argument where they stand, whatever they hold
  // (quotes, blanks), quoted by the expander; inside a quoted stretch of the
  // template their own quotes close and reopen it. Inside &E they are left
  // as they are: the encoding leaves neither blanks nor quotes.
  bool commandLine = false;
  char16_t newline = u'\r';  // CR gives CR LF, LF gives LF
  std::array<std::int32_t, 62> vars{};
  std::int32_t value = 0;  // $V
  // The output buffer's size in characters; a text that does not fit grows
  // it by the missing amount rounded up to kGrowStep.
  std::size_t capacity = kInitialCapacity;
  // Constructs that opened their argument ("&V(", "&ua(", ...) and were
  // still malformed, counted over the expansion (branches not taken are
  // not looked at): the settings dialog refuses such a template.
  int malformed = 0;
};

// The expanded text; nothing when it would exceed kMaxTemplateOutput or the
// template is too costly to scan (deeply nested broken constructs).
inline constexpr std::size_t kMaxTemplateOutput = std::size_t{16} << 20;
std::optional<__uxstrW> ExpandTemplate(ExpTempParam& param);

// The integer expression language of the "&" constructs: decimal numbers,
// + - * / %, unary - + !, < <= > >= == !=, && ||, parentheses; 32-bit values
// that wrap. False for a malformed expression or a division by zero.
bool EvaluateExpression(std::u16string_view expr, std::int32_t& value);

// Variable index of a name character, -1 for any other character.
int TemplateVariableIndex(char16_t name) noexcept;
