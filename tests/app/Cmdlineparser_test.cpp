/*
 * Checks how command-line text becomes arguments and how arguments fill a TInitialParameter. The
 * option tests pass arguments already split through Parse, while the whole-line test uses the
 * overload that has to split first. Split shows the splitter alone, and the last test sends quoted
 * text back through it, so quoting and splitting are held to be inverses.
 */
#include "app/Cmdlineparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TInitialParameter Parse(std::vector<__uxstrW> args) {
  // Stands for the program's own name. It is not read as a plain argument: Parse({}) leaves the
  // pattern empty.
  args.insert(args.begin(), u"sifter");
  TInitialParameter p;
  ParseInitialParameter(args, p);
  return p;
}

std::vector<std::u16string> Split(std::u16string_view line) {
  std::vector<__uxstrW> args;
  SplitCommandLine(line, args);
  return {args.begin(), args.end()};
}

}  // namespace

TEST(CommandLine, OptionsAndThePattern) {
  const TInitialParameter p = Parse({u"/Dc:\\work", u"foo"});
  EXPECT_EQ(p.directory, u"c:\\work");
  EXPECT_EQ(p.pattern, u"foo");
  EXPECT_EQ(p.path, u"");

  // The unknown /Q and the bare slash follow "two" and must not replace it as the pattern. /H sets
  // its flag whatever text trails it.
  const TInitialParameter q = Parse({u"one", u"/P/home/u/src/a.c", u"two", u"/Mx*.c", u"/Tsome text", u"/X42",
                                     u"/E", u"/s", u"/Hjunk", u"/Q", u"/"});
  EXPECT_EQ(q.pattern, u"two");  // the last plain argument
  EXPECT_EQ(q.path, u"/home/u/src/a.c");
  EXPECT_EQ(q.mask, u"x*.c");
  EXPECT_EQ(q.tValue, u"some text");
  EXPECT_EQ(q.xNumber, 42);
  EXPECT_EQ(q.eFlag, 1);
  EXPECT_EQ(q.sFlag, 1);
  EXPECT_EQ(q.hFlag, 1);
  EXPECT_EQ(q.cSwitch, 0);

  const TInitialParameter none = Parse({});
  EXPECT_EQ(none.pattern, u"");
  EXPECT_EQ(none.xNumber, 0);
  EXPECT_EQ(Parse({u"/X-7z"}).xNumber, -7);
  EXPECT_EQ(Parse({u"/Xz"}).xNumber, 0);
  // A number too large for an int stops at the maximum instead of wrapping.
  EXPECT_EQ(Parse({u"/X99999999999"}).xNumber, 2147483647);
}

TEST(CommandLine, SwitchesTakeAMinusForOff) {
  // Only a hyphen right after the letter means off; other trailing text is ignored, so /Cx is on
  // and /F-x is off. Zero is left for a switch that was not given.
  struct Case {
    const char16_t* arg;
    int value;
  } cases[] = {{u"/C-", -1}, {u"/C", 1}, {u"/Cx", 1}, {u"/c", 1}, {u"/c-", -1}, {u"/C+", 1}};
  for (const Case& c : cases) EXPECT_EQ(Parse({c.arg}).cSwitch, c.value) << c.value;
  const TInitialParameter p = Parse({u"/R-", u"/w", u"/F-x"});
  EXPECT_EQ(p.rSwitch, -1);
  EXPECT_EQ(p.wSwitch, 1);
  EXPECT_EQ(p.fSwitch, -1);
}

TEST(CommandLine, AWholeLineIsSplitFirst) {
  TInitialParameter p;
  ParseInitialParameter(u"\"/opt/sifter dir/sifter\" /D\"/my docs\" \"two words\"", p);
  EXPECT_EQ(p.directory, u"/my docs");
  EXPECT_EQ(p.pattern, u"two words");
}

TEST(CommandLine, SplittingRules) {
  using V = std::vector<std::u16string>;
  // Backslashes are special only before a double quote: two give one backslash and let the quote
  // group, three give a backslash and a literal quote.
  struct Case {
    const char16_t* line;
    V args;
  } cases[] = {
      {u"", {}},
      {u"  \t ", {}},
      {u"a b\tc", {u"a", u"b", u"c"}},
      {u"\"a b\" c", {u"a b", u"c"}},
      {u"a\"b c\"d", {u"ab cd"}},
      {u"\"\"", {u""}},
      {u"a \"\" b", {u"a", u"", u"b"}},
      {u"\\\"a", {u"\"a"}},
      {u"a\\\\\"b c\"", {u"a\\b c"}},
      {u"a\\\\\\\"b", {u"a\\\"b"}},
      {u"C:\\dir\\file", {u"C:\\dir\\file"}},
      {u"\"unclosed arg", {u"unclosed arg"}},
      {u"x; rm -rf / $(id) `id`", {u"x;", u"rm", u"-rf", u"/", u"$(id)", u"`id`"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.args) << std::u16string(c.line).size();
}

TEST(CommandLine, QuotingGivesBackExactlyOneArgument) {
  const std::u16string nasty[] = {u"",         u"plain",     u"a b",          u"a\"b",         u"a\\",
                                  u"a\\\"b",   u"\\\\",      u"\" \"--evil",  u"x\"; rm -rf ~; \"",
                                  u"$(touch p)", u"-rf",     u"tab\there",    u"end\\\\\"",    u"\u65e5\u672c"};
  for (const auto& s : nasty) {
    const __uxstrW quoted = QuoteCommandArgument(s);
    EXPECT_EQ(Split(u"prog " + quoted + u" tail"), (std::vector<std::u16string>{u"prog", s, u"tail"})) << quoted.size();
  }
  EXPECT_EQ(QuoteCommandArgument(u"C:\\a b.txt"), u"\"C:\\a b.txt\"");  // nothing to escape
}
