// The pattern language: any text parses into a well-formed chain, and the
// chain evaluates and highlights on a line without fault.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "engine/Srchcommon.h"
#include "engine/Srchpatparser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string pattern = FuzzText(data, size);
  auto first = ParsePattern(pattern);
  if (first) {
    for (const TSubPattern* t = first.get(); t; t = t->next.get()) {
      if (t->text.empty() || t->lowered.size() != t->text.size()) __builtin_trap();
      if (!t->next && t->op != opNone) __builtin_trap();
    }
    const std::u16string line = u"foo bar baz ｆｏｏ " + pattern;
    auto test = [&](const TSubPattern& t) {
      return t.finders.PickWide(false)->Find(line.data(), line.size()) != nullptr;
    };
    EvaluateTerms(test(*first), first->op, first->next.get(), test);
  }
  TSearchCommon highlighter(pattern, sfSpecial | sfIgnoreCase);
  highlighter.Match(u"foo bar baz");
  if (highlighter.Positions().size() != highlighter.Lengths().size()) __builtin_trap();
  return 0;
}
