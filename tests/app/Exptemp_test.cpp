#include "app/Exptemp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Cmdlineparser.h"
#include "commonLib/prgcommon.h"

namespace {

ExpTempParam Hit(std::u16string_view templ) {
  ExpTempParam p;
  p.templ = __uxstrW(templ);
  p.line = 9;
  p.column = 0;
  p.file = u"C:\\a b.txt";
  p.pattern = u"foo";
  return p;
}

std::u16string Expand(ExpTempParam& p) {
  const auto r = ExpandTemplate(p);
  EXPECT_TRUE(r.has_value());
  return r ? std::u16string(*r) : std::u16string();
}

std::u16string Expand(std::u16string_view templ) {
  ExpTempParam p = Hit(templ);
  return Expand(p);
}

}  // namespace

TEST(Template, TheEditorExample) {
  EXPECT_EQ(Expand(u"C:\\hm\\Hidemaru.exe /j$l,$c $f"), u"C:\\hm\\Hidemaru.exe /j10,1 \"C:\\a b.txt\"");
}

TEST(Template, DollarConstructs) {
  ExpTempParam p = Hit(u"");
  p.word = u"W";
  p.number = -5;
  p.vars[TemplateVariableIndex(u'z')] = 77;
  p.vars[TemplateVariableIndex(u'0')] = 3;
  p.value = 8;
  struct Case {
    const char16_t* templ;
    const char16_t* out;
  } cases[] = {
      {u"$$", u"$"},
      {u"$x", u"$x"},
      {u"$", u"$"},
      {u"a$$$l", u"a$10"},
      {u"$p|$w|$n|$V", u"foo|W|-5|8"},
      {u"$uz $u0", u"77 3"},
      {u"$u!", u"$u!"},
      {u"$u", u"$u"},
      {u"&", u"&"},
      {u"&x&&", u"&x&&"},
  };
  for (const Case& c : cases) {
    p.templ = c.templ;
    EXPECT_EQ(Expand(p), c.out) << std::u16string(c.templ).size();
  }
}

TEST(Template, ComputedValues) {
  struct Case {
    const char16_t* templ;
    const char16_t* out;
  } cases[] = {
      {u"&V(3*4+1) $V", u"13 13"},
      {u"&V((1+2)*3)", u"9"},
      {u"&V($l*2)", u"20"},
      {u"&?($l>100){big}?{small}", u"small"},
      {u"&?($l<100){big}?{small}", u"big"},
      {u"&?(0){x}", u""},
      {u"&?(2){x{y}z} $V", u"x{y}z 2"},
      {u"&u7(5)&ua($u7*$u7)$u7,$ua", u"5,25"},
      {u"&V(-3--2)", u"-1"},
      {u"&V(2147483647+1)", u"-2147483648"},
      {u"&F(%05d,42)", u"00042"},
      {u"&F(%x,255)&F(%X,255)&F(%#x,255)", u"ffFF0xff"},
      {u"&F(%-4d|,7)", u"7   |"},
      {u"&F(%+d,$l)", u"+10"},
      {u"&F(100%% at %u,7)", u"100% at 7"},
      {u"&F(a,b%dc,1)", u"&F(a,b%dc,1)"},  // the format ends at the first comma
      {u"&F((%d),1)", u"(1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.templ), c.out) << std::u16string(c.templ).size();
}

TEST(Template, MalformedConstructsStayText) {
  struct Case {
    const char16_t* templ;
    const char16_t* out;
  } cases[] = {
      {u"&V(3*)", u"&V(3*)"},
      {u"&V(1/0)x", u"&V(1/0)x"},
      {u"&V(1", u"&V(1"},
      {u"&V 1", u"&V 1"},
      {u"&u!(1)", u"&u!(1)"},
      {u"&?(1)x", u"&?(1)x"},
      {u"&?(1){a", u"&?(1){a"},
      {u"&?(a){b}", u"&?(a){b}"},
      {u"&C(utf8)", u"&C(utf8)"},
      {u"&V(abc)$l", u"&V(abc)10"},  // scanning goes on after the letter
      // Formats other than one integer conversion never reach printf.
      {u"&F(%s,1)", u"&F(%s,1)"},
      {u"&F(%n,1)", u"&F(%n,1)"},
      {u"&F(%d%d,1)", u"&F(%d%d,1)"},
      {u"&F(%.5d,1)", u"&F(%.5d,1)"},
      {u"&F(%ld,1)", u"&F(%ld,1)"},
      {u"&F(%1000d,1)", u"&F(%1000d,1)"},
      {u"&F(%*d,1)", u"&F(%*d,1)"},
      {u"&F(%#d,1)", u"&F(%#d,1)"},
      {u"&F(text,1)", u"&F(text,1)"},
      {u"&F(%,1)", u"&F(%,1)"},
      {u"&F(%d)", u"&F(%d)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.templ), c.out) << std::u16string(c.templ).size();
}

TEST(Template, EncodingsAndLineFeeds) {
  ExpTempParam p = Hit(u"https://x/?q=&E(&C(utf-8,$p))");
  p.pattern = U16("日本 a&b");
  EXPECT_EQ(Expand(p), u"https://x/?q=%E6%97%A5%E6%9C%AC%20a%26b");
  p.templ = u"&E(&C(UTF8,$p))|&E($p)|&C(sjis,$p)";
  EXPECT_EQ(Expand(p), u"%E6%97%A5%E6%9C%AC%20a%26b|%E6%97%A5%E6%9C%AC%20a%26b|" + U16("日本 a&b"));
  p.pattern = u"A-Z_a.z~\u00e9/";
  p.templ = u"&E($p)";
  EXPECT_EQ(Expand(p), u"A-Z_a.z~%E9%2F");

  p.pattern = u"one\r\ntwo\nthree";
  p.templ = u"&N($p)|&N($p,<br>)|&N($p,)";
  EXPECT_EQ(Expand(p), u"one\\ntwo\\nthree|one<br>two<br>three|onetwothree");
}

// Each line break of &N may add a whole replacement: nested ones multiply,
// and the cap must stop them while they grow (two levels here would be
// 2 * 10^9 characters), failing the template rather than cutting it.
TEST(Template, NestedLineFeedReplacementsStopAtTheCap) {
  ExpTempParam p = Hit(u"&N(&N(&N($p,$p),$p),$p)");
  p.pattern = std::u16string(1000, u'\n') + u"x";
  EXPECT_FALSE(ExpandTemplate(p).has_value());

  // Just under the cap the text comes out whole; one character more fails.
  const std::size_t half = kMaxTemplateOutput / 2;
  ExpTempParam fits = Hit(u"&N($p,$p)");
  fits.pattern = u"\n" + std::u16string(half - 1, u'y');  // becomes itself twice, less its line break
  const auto whole = ExpandTemplate(fits);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 2 * half - 1);
  ExpTempParam over = Hit(u"&N($p,$p)x&N($p,$p)");
  over.pattern = fits.pattern;
  EXPECT_FALSE(ExpandTemplate(over).has_value());
}

TEST(Template, EscapesAndNewlines) {
  ExpTempParam p = Hit(u"a\\tb\\nc\\rd\\\\e\\&V\r\ng\nh");
  EXPECT_EQ(Expand(p), u"a\\tb\\nc\\rd\\\\e\\&V\r\ng\nh");  // escapes off: as written
  p.escape = true;
  EXPECT_EQ(Expand(p), u"a\tb\r\nc\rd\\e&V\r\ng\r\nh");
  p.newline = u'\n';
  EXPECT_EQ(Expand(p), u"a\tb\nc\rd\\e&V\ng\nh");
  // An escaped bracket does not end an argument.
  p.templ = u"&?(1){a\\}b}";
  EXPECT_EQ(Expand(p), u"a}b");
}

TEST(Template, TheBufferGrowsAndVariablesChangeOnce) {
  ExpTempParam p = Hit(u"&u0($u0+1)$p$p");
  p.pattern = std::u16string(3000, u'x');
  const std::u16string out = Expand(p);
  EXPECT_EQ(out, std::u16string(6000, u'x'));
  EXPECT_EQ(p.capacity, 2048u + 4096u);  // missing 3952, rounded up to 1024s
  EXPECT_EQ(p.vars[0], 1);
  ExpTempParam small = Hit(u"$p");
  EXPECT_EQ(Expand(small), u"foo");
  EXPECT_EQ(small.capacity, 2048u);
}

TEST(Template, DeepNestingIsNoCrash) {
  std::u16string t;
  for (int i = 0; i < 5000; ++i) t += u"&V(";
  t += u"1";
  for (int i = 0; i < 5000; ++i) t += u")";
  ExpTempParam p = Hit(t);
  const auto out = ExpandTemplate(p);  // too deep to compute: text or failure, quickly
  EXPECT_TRUE(!out || !out->empty());

  // Broken constructs inside each other make the template fail, not hang.
  std::u16string broken;
  for (int i = 0; i < 40; ++i) broken += u"&V(";
  broken += u"x";
  for (int i = 0; i < 40; ++i) broken += u")";
  ExpTempParam b = Hit(broken);
  EXPECT_FALSE(ExpandTemplate(b).has_value());
  // A few are fine and stay text.
  ExpTempParam few = Hit(u"&V(&V(&V(x)))");
  EXPECT_EQ(Expand(few), u"&V(&V(&V(x)))");
  std::int32_t v = 0;
  EXPECT_FALSE(EvaluateExpression(std::u16string(100000, u'-') + u"1", v));
  EXPECT_FALSE(EvaluateExpression(std::u16string(100000, u'(') + u"1" + std::u16string(100000, u')'), v));
}

TEST(Template, TheFileIsAlwaysOneArgument) {
  const std::u16string names[] = {u"/tmp/a b.txt", u"/tmp/x\" \"--evil.txt", u"/tmp/;rm -rf ~.txt",
                                  u"/tmp/$(touch pwned).txt", u"/tmp/back\\", u"/tmp/q\\\"x"};
  for (const auto& name : names) {
    ExpTempParam p = Hit(u"editor +$l $f");
    p.file = name;
    std::vector<__uxstrW> args;
    SplitCommandLine(Expand(p), args);
    EXPECT_EQ(std::vector<std::u16string>(args.begin(), args.end()),
              (std::vector<std::u16string>{u"editor", u"+10", name}));
  }
  ExpTempParam dash = Hit(u"editor $f");
  dash.file = u"-rf";
  EXPECT_EQ(Expand(dash), u"editor \"./-rf\"");
}

TEST(Expression, PrecedenceAndErrors) {
  struct Case {
    const char16_t* expr;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {u"1+2*3", true, 7},       {u"(1+2)*3", true, 9},   {u"10/3", true, 3},      {u"-7%3", true, -1},
      {u"7 % 3", true, 1},       {u"2*3>5", true, 1},     {u"1<2==1", true, 1},    {u"3>=3&&2<=1", true, 0},
      {u"0||0&&1", true, 0},     {u"1||0&&0", true, 1},   {u"!0", true, 1},        {u"!5+1", true, 1},
      {u"1!=2", true, 1},        {u"-(2+3)", true, -5},   {u" 4 ", true, 4},       {u"+4", true, 4},
      {u"-2147483648/-1", true, -2147483647 - 1},
      {u"", false, 0},           {u"1+", false, 0},       {u"(1", false, 0},       {u"1)", false, 0},
      {u"a", false, 0},          {u"1/0", false, 0},      {u"1%0", false, 0},      {u"1 2", false, 0},
      {u"1=2", false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t v = 0;
    EXPECT_EQ(EvaluateExpression(c.expr, v), c.ok) << std::u16string(c.expr).size();
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(Template, CommandLinesKeepEachTextOneArgument) {
  // Whatever the pattern and the file hold, the split command line gives
  // back exactly the texts the template placed.
  struct Case {
    const char16_t* templ;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"ed $f --find $p", {u"ed", u"/t/a \"b\";c.txt", u"--find", u"\" -x --y"}},
      {u"ed $f:$l:$c", {u"ed", u"/t/a \"b\";c.txt:10:3"}},
      // Older templates quote $f and $p themselves: still one argument each.
      {u"ed \"$f:$l:$c\" \"$p\"", {u"ed", u"/t/a \"b\";c.txt:10:3", u"\" -x --y"}},
      {u"ed -q=$p! $w", {u"ed", u"-q=\" -x --y!", u"w \\\" w\\"}},
      // Encoded texts go in as they are: the encoding leaves no quote or blank.
      {u"web https://x/?q=&E(&C(utf-8,$p))", {u"web", u"https://x/?q=%22%20-x%20--y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.templ));
    ExpTempParam p = Hit(c.templ);
    p.line = 9;
    p.column = 2;
    p.file = u"/t/a \"b\";c.txt";
    p.pattern = u"\" -x --y";
    p.word = u"w \\\" w\\";
    p.commandLine = true;
    std::vector<__uxstrW> args;
    SplitCommandLine(Expand(p), args);
    ASSERT_EQ(args.size(), c.args.size());
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::u16string(args[i]), c.args[i]) << i;
  }
  // Text templates (web addresses) keep the pattern as it is.
  ExpTempParam text = Hit(u"q=$p");
  text.pattern = u"a \"b\"";
  EXPECT_EQ(Expand(text), u"q=a \"b\"");
}
