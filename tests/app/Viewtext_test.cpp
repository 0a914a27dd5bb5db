/*
 * Checks the texts and row movements of the result view, and how its look is saved. Pure functions
 * are tested with tables of cases. The copy texts need real results, so a fixture acts as the view
 * of a search over scratch files: the search reports files and hits to it, the fixture keeps them
 * as rows, and the copy functions read those rows together with the search object. The look is
 * written to a profile and read back.
 */
#include "app/Viewtext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "../commonLib/scratch.h"
#include "app/Viewlook.h"
#include "commonLib/regprofile.h"
#include "commonLib/prgcommon.h"
#include "engine/Srchcommon.h"
#include "engine/Srchproc.h"

namespace {

// Rows written as a string: 'H' a header row, 'h' a hit row.
struct Rows {
  std::string shape;
  int Count() const { return static_cast<int>(shape.size()); }
  // The returned function keeps a pointer to this Rows, so the object must outlive it.
  std::function<bool(int)> IsHeader() const {
    return [this](int r) { return shape[static_cast<std::size_t>(r)] == 'H'; };
  }
};

}  // namespace

TEST(ViewText, HitPrefixAndItsHead) {
  // Line and column come in counted from 0 and are shown from 1. Short numbers are padded on the
  // left; long ones, as in the next case, widen the prefix instead of being cut.
  EXPECT_EQ(HitPrefix(11, 4), u"    12,  5 : ");
  EXPECT_EQ(HitPrefix(123455, 1233), u"  123456,1234 : ");
  EXPECT_EQ(PrefixHead(HitPrefix(11, 4)), u"    12,  5 :");
}

TEST(ViewText, DigitGroups) {
  const std::pair<std::int64_t, const char16_t*> cases[] = {
      {0, u"0"}, {999, u"999"}, {1000, u"1,000"}, {1234567, u"1,234,567"}, {-12345, u"-12,345"},
      {5368709120, u"5,368,709,120"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(GroupDigits(n), text) << n;
}

TEST(ViewText, HeaderTitlesFromRelativePaths) {
  // dir may hold several folders separated by ';', with blanks around them: "/e; /d/x " matches on
  // its second entry. The title shows the folder part of the relative path, and leaves it out for
  // a file directly in the searched folder.
  struct Case {
    const char16_t* path;
    const char16_t* dir;
    const char16_t* rel;
    const char16_t* title;
  } cases[] = {
      {u"/d/src/a.c", u"/d", u"src/a.c", u"a.c - src"},
      {u"/d/a.c", u"/d/", u"a.c", u"a.c"},
      {u"/d/x/y/z.txt", u"/e; /d/x ", u"y/z.txt", u"z.txt - y"},
      {u"/dd/a.c", u"/d", u"/dd/a.c", u"a.c - /dd"},  // not inside /d
      {u"/a.c", u"/", u"a.c", u"a.c"},
      {u"/o/a.c", u"", u"/o/a.c", u"a.c - /o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(RelativePath(c.path, c.dir), c.rel);
    EXPECT_EQ(HeaderTitle(c.path, c.dir), c.title);
  }
  EXPECT_EQ(FileNameOf(u"/d/src/a.c"), u"a.c");
  EXPECT_EQ(HitLinesText(12345), u"12,345 [Line]");
}

TEST(ViewText, HeaderDetailsAndFileInformation) {
  const char* oldTz = std::getenv("TZ");
  // Copied before setenv runs, because the pointer from getenv may not stay valid once the
  // variable changes.
  const std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  // The time texts are in local time; tzset makes the C library take up the new zone.
  tzset();
  TFileFacts facts;
  facts.size = 1234567;
  facts.mtimeSec = 1700000000;  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(HeaderDetails(932, facts), u"    SJIS 1,234,567[bytes] 2023/11/14 22:13:20");
  EXPECT_EQ(FileInfoText(facts), u"2023/11/14 22:13:20 1,234,567[bytes]");
  facts.size = 12;
  EXPECT_EQ(HeaderDetails(65001, facts), u"    UTF8       12[bytes] 2023/11/14 22:13:20");
  // Put the zone back, since later tests run in the same process.
  if (oldTz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(ViewText, OpenLineTrimsAndFindsTheWord) {
  // The designed example: caret 3 in 'parse_args(x)'.
  const TOpenLineText t = TrimForOpenLine(u"  // parse_args(x) ", 8);
  // Five characters go from the front, two blanks, two slashes and a blank, so caret 8 becomes 8 -
  // 5 = 3.
  EXPECT_EQ(t.text, u"parse_args(x)");
  EXPECT_EQ(t.caret, 3);
  // Without a selection the word runs from the caret to its end, not from the start of the word.
  EXPECT_EQ(OpenLineWord(t.text, t.caret, 0, 0), u"se_args");
  EXPECT_EQ(WordLeft(t.text, t.caret), 0);
  EXPECT_EQ(OpenLineWord(t.text, 0, 0, 0), u"parse_args");
  EXPECT_EQ(OpenLineWord(t.text, 0, 6, 4), u"args");     // the selection wins
  EXPECT_EQ(OpenLineWord(t.text, 11, 0, 0), u"");        // 'x': one character counts as empty
  EXPECT_EQ(OpenLineWord(t.text, 10, 0, 0), u"");        // '(' is no word character
  EXPECT_TRUE(TrimForOpenLine(u" -- ** ", 2).text.empty());  // no word character at all
  EXPECT_EQ(TrimForOpenLine(u"\tab\t ", 0).caret, 0);    // a column before the kept text

  const std::u16string_view s = u"foo, bar_1  baz";
  struct Move {
    int caret, left, right, del;
  } moves[] = {
      {0, 0, 5, 0}, {2, 0, 5, 0}, {3, 0, 5, 0}, {5, 0, 12, 3}, {7, 5, 12, 5}, {12, 5, 15, 10}, {15, 12, 15, 12},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.caret);
    EXPECT_EQ(WordLeft(s, m.caret), m.left);
    EXPECT_EQ(WordRight(s, m.caret), m.right);
    // Deleting differs from moving when only separators lie before the caret: from 5, WordLeft
    // goes to 0, but WordDeleteStart stops at 3, so ", " goes and "foo" stays.
    EXPECT_EQ(WordDeleteStart(s, m.caret), m.del);
  }
}

TEST(ViewText, SelectionSkipsHeaderRowsAndMovesBetweenFiles) {
  //            0123456789
  const Rows r{"HhhHhHHhhH"};
  struct Case {
    // from is the current row and to the wanted one; comparing them gives the direction in which a
    // header is left. -1 stands for no row.
    int from, to, lands;
  } moves[] = {
      {2, 3, 4},    // down onto a header: its first hit
      {4, 3, 2},    // up onto it: the row before
      {-1, 0, 1},   // row 0
      {1, 0, 1},    // up onto row 0 from below still gives row 1
      {4, 5, 7},    // a header followed by a header: on to the next hit
      {7, 6, 4},    // up over two headers
      {8, 9, 8},    // the last row is a header with nothing after: the hit above
      {1, 2, 2},    // hit rows stay
      {3, -1, -1},
  };
  for (const Case& c : moves) EXPECT_EQ(SkipHeaderRow(c.from, c.to, r.Count(), r.IsHeader()), c.lands) << c.from << "->" << c.to;

  // Without a current row the search starts below the first file, so it lands on the first hit of
  // the second one.
  EXPECT_EQ(NextFileRow(-1, r.Count(), r.IsHeader()), 4);
  EXPECT_EQ(NextFileRow(1, r.Count(), r.IsHeader()), 4);
  EXPECT_EQ(NextFileRow(4, r.Count(), r.IsHeader()), 5);  // a file without hits: its header
  EXPECT_EQ(NextFileRow(7, r.Count(), r.IsHeader()), 9);
  EXPECT_EQ(NextFileRow(9, r.Count(), r.IsHeader()), -1);
  // Row 8 belongs to the header at 6. The file above it, at 5, has no hits, so its header is the
  // target.
  EXPECT_EQ(PrevFileRow(8, r.Count(), r.IsHeader()), 5);
  EXPECT_EQ(PrevFileRow(4, r.Count(), r.IsHeader()), 1);
  // From a header row the move goes to the file before it, at that file's first hit.
  EXPECT_EQ(PrevFileRow(3, r.Count(), r.IsHeader()), 1);
  EXPECT_EQ(PrevFileRow(2, r.Count(), r.IsHeader()), -1);
  EXPECT_EQ(PrevFileRow(-1, r.Count(), r.IsHeader()), -1);

  // With no current row, up wraps to the last row; row 0 stays where it is, and an empty list
  // gives -1.
  EXPECT_EQ(UpFromInputRow(-1, 10), 9);
  EXPECT_EQ(UpFromInputRow(0, 10), 0);
  EXPECT_EQ(UpFromInputRow(5, 10), 4);
  EXPECT_EQ(UpFromInputRow(-1, 0), -1);
}

TEST(ViewText, MatchSpansCoverEveryMatchOfTheLine) {
  struct Case {
    const char16_t* pattern;
    SearchFlags flags;
    const char16_t* line;
    // Each span is a start and a length, listed by position in the line and not by the order of
    // the words in the pattern.
    std::vector<TSpan> spans;
  } cases[] = {
      {u"foo", 0, u"foo x foo xfoo", {{0, 3}, {6, 3}, {11, 3}}},
      {u"FOO", sfIgnoreCase, u"a Foo fOO", {{2, 3}, {6, 3}}},
      {u"foo bar", sfSpecial, u"bar and foo", {{0, 3}, {8, 3}}},
      {u"port", sfWord, u"export port portport port", {{7, 4}, {21, 4}}},
      {u"aa", 0, u"aaaaa", {{0, 2}, {2, 2}}},  // one after the other, never overlapping
      {u"\u691c\u7d22", 0, u"\u5168\u6587\u691c\u7d22\u3068\u691c\u7d22", {{2, 2}, {5, 2}}},
      {u"^a.", sfRegExp, u"abab", {{0, 2}}},  // an expression gives its first match only
      {u"zzz", 0, u"no match", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.pattern));
    TSearchCommon h(c.pattern, c.flags);
    EXPECT_EQ(MatchSpans(h, c.line), c.spans);
  }
}

namespace {

// The fixture is itself the view handed to the search. It records rows and the end of the search;
// the other callbacks do nothing or return a neutral value.
class ViewTextSearch : public ::testing::Test, public TSearchViewI {
 protected:
  void Refresh(bool) override {}
  void BeginPass() override {}
  void EndPass() override {}
  void SaveSelection() override {}
  void RestoreSelection() override {}
  // A hit index of -1 marks the row of the file itself.
  void AddFile(int f) override { rows.push_back({f, -1}); }
  void AddHit(int f, int h) override { rows.push_back({f, h}); }
  void SetElapsed(int) override {}
  void SetState(int) override {}
  void Notify() override {}
  void Finished(bool) override { finished = true; }
  void Clear() override { rows.clear(); }
  bool GetRow(int, __uxstrW&, int&, int&, __uxstrW&) override { return false; }
  void Resort() override {}
  std::uint16_t GetSortType() override { return 0; }
  void SetMessage(const __uxstrW&) override {}

  // Drives the search by calling Update on this thread until Finished arrives, with a limit of 60
  // seconds so that a stuck search fails instead of hanging.
  void Run(TSearchProcI& proc) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished && std::chrono::steady_clock::now() < deadline) proc.Update();
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(finished);
    // Goes on until Update returns true. finished is not reset, so a second Run on the same
    // fixture goes straight to this loop.
    while (!proc.Update()) {
    }
  }
  std::function<TRowRef(std::size_t)> RowAt() const {
    return [this](std::size_t i) { return rows[i]; };
  }

  TScratch s;
  std::vector<TRowRef> rows;
  bool finished = false;
};

}  // namespace

TEST_F(ViewTextSearch, CopyTexts) {
  std::filesystem::create_directories(s.Path("t/sub"));
  TScratch::Write(s.Path("t/a.txt"), "one\nfind me\n");
  TScratch::Write(s.Path("t/sub/b.txt"), "\xE6\x97\xA5\xE6\x9C\xAC find\n");
  TSearchProcI proc(this);
  proc.SetWorkerCount(1);
  const __uxstrW dir = PathFromNative(s.Path("t"));
  ASSERT_TRUE(proc.Start(u"find", u"", dir, u"*.txt", u"", sfSubDirs | sfAutoCode | sfSortByName | sfWord));
  Run(proc);
  // Two files with one hit each: a file row and a hit row for both.
  ASSERT_EQ(rows.size(), 4u);
  // The column counts characters, not bytes: two ideographs and a blank precede the word in b.txt,
  // which gives column 4, though they take 7 bytes in the file.
  const __uxstrW body = dir + u"/a.txt\r\n     2,  1 : find me\r\n" + dir + u"/sub/b.txt\r\n     1,  4 : \u65e5\u672c find\r\n";
  EXPECT_EQ(CopyResultText(proc, rows.size(), RowAt(), true), body);
  EXPECT_EQ(CopyResultText(proc, 2, RowAt(), false), dir + u"/a.txt\r\nfind me\r\n");
  EXPECT_EQ(RowCopyText(proc, {1, 0}, false), u"\u65e5\u672c find");
  EXPECT_EQ(RowCopyText(proc, {1, 5}, false), u"");  // past the recorded hits
  const __uxstrW all = CopyAllItemsText(proc, rows.size(), RowAt(), true);
  const __uxstrW head = u"Pattern: find\r\nDirectory: " + dir + u"\r\nMask: *.txt\r\nOptions: Case Word \r\nCount: 2\r\nTotalFileCount: 2\r\nElapsedTime: ";
  // The elapsed time and speed differ from run to run, so the fixed head and the body at the end
  // are compared and the part between is just searched.
  ASSERT_EQ(all.substr(0, head.size()), head);
  EXPECT_NE(all.find(u"\r\nSearchSpeed: "), std::u16string::npos);
  EXPECT_EQ(all.substr(all.size() - body.size()), body);
  EXPECT_EQ(all.find(u"And Pattern"), std::u16string::npos);

  proc.SetAndText(u"me");
  Run(proc);
  const __uxstrW filtered = CopyAllItemsText(proc, rows.size(), RowAt(), true);
  EXPECT_NE(filtered.find(u"\r\nAnd Pattern: me\r\n"), std::u16string::npos);
}

TEST(ViewLook, ColoursParseStrictlyAndRoundTrip) {
  EXPECT_EQ(ParseRgb(u"1,2,3"), (TRgb{1, 2, 3}));
  EXPECT_EQ(ParseRgb(u" 255 , 0,128"), (TRgb{255, 0, 128}));
  for (const char16_t* bad : {u"", u"1,2", u"1,2,3,4", u"256,0,0", u"a,b,c", u"1,,3", u"-1,2,3", u"1,2,3x"})
    EXPECT_FALSE(ParseRgb(bad).has_value()) << WideToUtf8(bad);
  TScratch s;
  TRegProfile profile(s.Path("look.ini"));
  TViewLook look = ReadViewLook(profile);
  EXPECT_FALSE(look.items[vcMatched].background.has_value());  // nothing saved: the window derives it
  EXPECT_EQ(look.lineSpace, 2);
  look.items[vcMatched].background = TRgb{250, 240, 10};
  look.items[vcFileName].style = kStyleBold | kStyleUnderline;
  look.lineSpace = 6;
  WriteViewLook(profile, look);
  const TViewLook again = ReadViewLook(profile);
  EXPECT_EQ(again.items[vcMatched].background, (TRgb{250, 240, 10}));
  EXPECT_EQ(again.items[vcFileName].style, kStyleBold | kStyleUnderline);
  // A colour that was not set stays unset after the round trip, so saving does not turn a derived
  // colour into a fixed one.
  EXPECT_FALSE(again.items[vcNormal].text.has_value());
  EXPECT_EQ(again.lineSpace, 6);
}
