#include "app/Cbcapturerules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../commonLib/scratch.h"
#include "app/Prgprofile.h"
#include "commonLib/prgcommon.h"

TEST(CBCaptureText, ModesCleanTheText) {
  struct Case {
    std::uint32_t mode;
    const char16_t* clip;
    const char16_t* text;
  } cases[] = {
      {0x1, u"  two words  ", u"  two words  "},
      {0x5, u"  two words  ", u"two words"},                   // inner blank kept, outer ones gone
      {0x5, u"\t\r\n two\twords \r\n", u"twowords"},          // control characters dropped
      {0x25, u"\t two\twords \r\n", u"two\twords"},           // ... or kept with 0x20
      {0x401, u"a\tb", u"a\tb"},                               // and with 0x400
      {0x9, u"MiXed ÄÖ", u"mixed äö"},
      {0x11, u"--> (foo_bar) ", u"foo_bar) "},
      {0x15, u"  \"quoted\"  ", u"quoted\""},
      {0x31, u"--> (foo)", u"--> (foo)"},                      // 0x20 disables 0x10
      {0x15, u"「検索」", u""},                                  // nothing but non-word characters
      {0x5, u"   ", u""},
      {0x5, u"", u""},
      {0x41, u"first line\r\nsecond\r\nthird", u"first line"},
      {0x41, u"first\nsecond", u"first"},
      {0x61, u"a\r\nb", u"a\r\nb"},                            // control characters kept: no line end
  };
  for (const Case& c : cases)
    EXPECT_EQ(CleanCapturedText(c.clip, c.mode).text, c.text) << std::hex << c.mode << " " << WideToUtf8(c.clip);
}

TEST(CBCaptureText, FirstLineGivesTheRest) {
  TCBText t = CleanCapturedText(u" one\r\ntwo\nthree ", 0x45);
  EXPECT_TRUE(t.multiLine);
  EXPECT_EQ(t.text, u"one");
  EXPECT_EQ(t.rest, u"two\nthree");
  t = CleanCapturedText(u"one\r\r\ntwo", 0x41);
  EXPECT_EQ(t.rest, u"\r\ntwo");  // only one CR LF pair is the line end
  t = CleanCapturedText(u"one line", 0x41);
  EXPECT_FALSE(t.multiLine);
  EXPECT_TRUE(t.rest.empty());
  // The line end is found past the length limit too.
  const std::u16string longLine = std::u16string(300, u'x') + u"\nrest";
  t = CleanCapturedText(longLine, 0x41);
  EXPECT_EQ(t.text.size(), kCBMaxLength);
  EXPECT_EQ(t.rest, u"rest");
}

TEST(CBCaptureText, CutAt256UnitsNeverSplitsAPair) {
  const std::u16string pair = u"\U0002000B";
  // 300 ASCII characters: the first 256.
  EXPECT_EQ(CleanCapturedText(std::u16string(300, u'a'), 0x5).text, std::u16string(256, u'a'));
  // A pair at units 255-256 would end beyond the limit: cut before it.
  std::u16string clip = std::u16string(255, u'a') + pair + u"bbb";
  EXPECT_EQ(CleanCapturedText(clip, 0x5).text, std::u16string(255, u'a'));
  // A pair at units 254-255 ends at the limit: kept.
  clip = std::u16string(254, u'a') + pair + u"bbb";
  EXPECT_EQ(CleanCapturedText(clip, 0x5).text, std::u16string(254, u'a') + pair);
  // Pairs all the way: 128 of them fit exactly.
  std::u16string pairs;
  for (int i = 0; i < 150; ++i) pairs += pair;
  EXPECT_EQ(CleanCapturedText(pairs, 0x1).text, pairs.substr(0, 256));
  // Dropped control characters do not count.
  clip = std::u16string(100, u'\t') + std::u16string(300, u'c');
  EXPECT_EQ(CleanCapturedText(clip, 0x1).text, std::u16string(256, u'c'));
}

TEST(CBCaptureText, TextEndsAtItsFirstNulAndHugeTextsStayBounded) {
  EXPECT_EQ(CleanCapturedText(std::u16string(u"ab\0cd", 5), 0x5).text, u"ab");
  EXPECT_EQ(CleanCapturedText(std::u16string(u"\0cd", 3), 0x5).text, u"");
  const std::u16string huge(50u << 20, u'z');  // 100 MB of text
  const TCBText t = CleanCapturedText(huge, 0x5);
  EXPECT_EQ(t.text.size(), kCBMaxLength);
  EXPECT_LE(t.text.capacity(), 2 * kCBMaxLength);
}

TEST(CBCaptureRestriction, TitleMustHoldOneEntry) {
  struct Case {
    const char16_t* restriction;
    std::optional<__uxstrW> title;
    bool allows;
  } cases[] = {
      {u"", std::nullopt, true},
      {u"", __uxstrW(u"anything"), true},
      {u"Editor;Browser", __uxstrW(u"notes.txt - Editor"), true},
      {u"Editor;Browser", __uxstrW(u"Web Browser"), true},
      {u"Editor;Browser", __uxstrW(u"Terminal"), false},
      {u"Editor;Browser", __uxstrW(u"editor"), false},  // case-sensitive
      {u"Editor;Browser", std::nullopt, false},         // title unknown (Wayland)
      {u";;", __uxstrW(u"Terminal"), false},             // no non-empty entry
      {u";Term;", __uxstrW(u"Terminal"), true},
      {u"エディタ", __uxstrW(u"メモ - エディタ"), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ASRestrictionAllows(c.restriction, c.title), c.allows)
        << WideToUtf8(c.restriction) << " / " << (c.title ? WideToUtf8(*c.title) : std::string("(none)"));
}

TEST(CBCaptureTiming, OwnCopiesAreIgnoredFor300Ms) {
  std::int64_t now = 1000;
  TCBTiming timing([&] { return now; });
  EXPECT_TRUE(timing.ChangeNoticed());
  timing.IgnoreOwnCopy();
  EXPECT_FALSE(timing.ChangeNoticed());
  now += 300;
  EXPECT_FALSE(timing.ChangeNoticed());  // "more than 300 ms"
  now += 1;
  EXPECT_TRUE(timing.ChangeNoticed());
  EXPECT_TRUE(timing.ChangeNoticed());  // the flag is gone for good
}

TEST(CBCaptureTiming, DelayedModesSkipChangesWithin500Ms) {
  std::int64_t now = 10'000;
  TCBTiming timing([&] { return now; });
  EXPECT_FALSE(timing.TooSoon());
  timing.Captured(0x5);  // no delay bit: nothing recorded
  now += 10;
  EXPECT_FALSE(timing.TooSoon());
  timing.Captured(0x85);
  now += 500;
  EXPECT_TRUE(timing.TooSoon());  // at most 500 ms: skipped, and the time recorded again
  now += 400;
  EXPECT_TRUE(timing.TooSoon());  // 400 ms after the skipped change
  now += 501;
  EXPECT_FALSE(timing.TooSoon());
  EXPECT_EQ(CBDispatchKind(0x5), TCBDispatch::Input);
  EXPECT_EQ(CBDispatchKind(0x45), TCBDispatch::MultiLine);
  EXPECT_EQ(CBDispatchKind(0x445), TCBDispatch::Alternative);
  EXPECT_TRUE(CBReturnFocus(0x203));
  EXPECT_FALSE(CBReturnFocus(0x201));
  EXPECT_FALSE(CBReturnFocus(0x3));
}

TEST(CBCaptureSettings, ModeAndRestrictionLiveInCommon) {
  TScratch s;
  TPrgProfile p;
  ASSERT_TRUE(p.Start());
  TCBSettings loaded = LoadCBSettings(p);
  EXPECT_EQ(loaded.mode, 4u);
  EXPECT_TRUE(loaded.restriction.empty());
  ASSERT_TRUE(SaveCBSettings(p, {0x80000287u, u"Editor;ブラウザ"}));
  EXPECT_EQ(p.ReadInt(u"Common", u"CBMode", 0), static_cast<std::int32_t>(0x80000287u));
  TPrgProfile again;
  ASSERT_TRUE(again.Start());
  loaded = LoadCBSettings(again);
  EXPECT_EQ(loaded.mode, 0x80000287u);
  EXPECT_EQ(loaded.restriction, u"Editor;ブラウザ");
}
