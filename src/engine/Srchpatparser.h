// The pattern language of "special" searches: words separated by spaces must
// all occur in a line, "-word" must not occur, "|" or "or" between words
// accepts either, double quotes keep spaces inside one word; full-width forms
// typed with a Japanese input method work the same way. A pattern becomes a
// chain of terms, each with the operator that links it to the next.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "commonLib/uxstr.h"
#include "engine/Findstr.h"

inline constexpr std::uint32_t opAnd = 0x80000;
inline constexpr std::uint32_t opNot = 0x200000;
inline constexpr std::uint32_t opAndNot = opAnd | opNot;  // 0x280000
inline constexpr std::uint32_t opOr = 0x100000;
inline constexpr std::uint32_t opNone = 0;

// One term of the chain. Destroying a term destroys the rest of the chain.
struct TSubPattern {
  explicit TSubPattern(std::u16string_view text, std::uint32_t op);
  ~TSubPattern();
  TSubPattern(const TSubPattern&) = delete;
  TSubPattern& operator=(const TSubPattern&) = delete;

  __uxstrW text;
  __uxstrW lowered;  // text through CharLowerW
  std::uint32_t loweredLength = 0;
  std::uint32_t op = opNone;  // links this term to the next; opNone for the last
  TFindStrSet finders;
  std::unique_ptr<TSubPattern> next;
};

// The chain of the pattern, or null when it yields no term. Characters after
// a 0 are ignored. Quoted phrases are kept literally: terms are matched as
// plain strings.
std::unique_ptr<TSubPattern> ParsePattern(std::u16string_view pattern);

// Evaluates the further terms strictly left to right, without precedence:
// an OR that succeeds or an AND that fails ends the evaluation. first is the
// result of the first term, op its operator, test(const TSubPattern&) -> bool
// tests one term on the current line.
template <class Test>
bool EvaluateTerms(bool first, std::uint32_t op, const TSubPattern* further, Test&& test) {
  bool r = first;
  for (const TSubPattern* t = further; t; t = t->next.get()) {
    const bool want = !(op & opNot);
    if (op & opOr) {
      if (r) break;
      if (test(*t) == want) {
        r = true;
        break;
      }
    } else if (op & opAnd) {
      if (!r) break;
      if (test(*t) != want) {
        r = false;
        break;
      }
    }
    op = t->op;
  }
  return r;
}
