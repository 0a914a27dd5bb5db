/*
 * Feeds small in-memory word databases and literal histories to the pattern field's completion and
 * checks what is proposed, from which source, and which part counts as matched. CompleteInline
 * runs over a table of cases that share one database, then once against a second one.
 * CollectCandidates is tried with and without a database, and MatchCandidate with plain strings. A
 * database is opened with StartHarvest before HarvestLine adds its words.
 */
#include "completion/Complpattern.h"

#include <gtest/gtest.h>

#include "ComplMemDB.h"

namespace {

using V = std::vector<std::u16string>;

// wantStart and wantEnd bound the proposed rest, end exclusive: "Pa" completed to "Parse" gives 2
// and 5. They are compared only when wantText is not empty.
struct Case {
  const char* name;
  std::u16string text;
  int selStart, selLength;
  bool caseSensitive;
  bool withDb;
  V history;
  std::u16string wantText;  // empty: no completion
  int wantStart, wantEnd;
};

}  // namespace

TEST(PatternCompletion, Inline) {
  TComplMemDB db;
  db.StartHarvest(0);
  db.HarvestLine(u"parse", u"/a");
  TComplMemDB mixed;
  mixed.StartHarvest(0);
  mixed.HarvestLine(u"Parse", u"/a");
  const Case cases[] = {
      {"typed text keeps its case", u"Pa", 2, 0, false, true, {}, u"Parse", 2, 5},
      {"caret at 0", u"Pa", 0, 0, false, true, {}, u"", 0, 0},
      {"caret inside, nothing selected", u"Pax", 2, 0, false, true, {}, u"", 0, 0},
      {"the proposal selected: the same again", u"parse", 3, 2, false, true, {}, u"", 0, 0},
      {"the proposal selected, one letter more typed", u"pars", 4, 0, false, true, {}, u"parse", 4, 5},
      {"case on: the database has only 'parse', history serves", u"Pa", 2, 0, true, true, {u"", u"pattern", u"Pattern"},
       u"Pattern", 2, 7},
      {"case off: history compared upper-cased", u"pA", 2, 0, false, false, {u"", u"Pattern"}, u"pAttern", 2, 7},
      {"nothing anywhere", u"zz", 2, 0, false, true, {u"Pattern"}, u"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = CompleteInline(c.text, c.selStart, c.selLength, c.caseSensitive, c.withDb ? &db : nullptr, c.history);
    if (c.wantText.empty()) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    // ASSERT leaves the test at once, so the lines below never dereference an empty result.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, c.wantText);
    EXPECT_EQ(r->selStart, c.wantStart);
    EXPECT_EQ(r->selEnd, c.wantEnd);
  }
  // "Pa" with case off proposes the stored spelling's rest.
  const auto r = CompleteInline(u"pa", 2, 0, false, &mixed, {});
  // The stored word is "Parse", yet the typed "pa" stays and only "rse" is added.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->text, u"parse");
}

TEST(PatternCompletion, Candidates) {
  TComplMemDB db;
  db.StartHarvest(0);
  db.HarvestLine(u"parse parser Parse", u"/a");
  const V history{u"xpattern", u"pay", u"", u"apart"};
  EXPECT_TRUE(CollectCandidates(u"p", false, &db, history, 20).empty());  // one character is not enough
  // The database answers with parse, parser and Parse, which differ in case and count separately.
  // The history's "pay" also begins with "pa" but is not added, or there would be four.
  EXPECT_EQ(CollectCandidates(u"pa", false, &db, history, 20).size(), 3u);
  EXPECT_EQ(CollectCandidates(u"pa", false, &db, history, 2).size(), 2u);
  // No database answer: the history's items that begin with the text, and
  // with fewer than two those that contain it.
  EXPECT_EQ(CollectCandidates(u"pa", false, nullptr, history, 20), (V{u"xpattern", u"pay", u"apart"}));
  // With case on, no history item contains "PA", so the search inside the items finds nothing
  // either.
  EXPECT_EQ(CollectCandidates(u"PA", true, nullptr, history, 20), V{});
  EXPECT_EQ(CollectCandidates(u"PA", false, nullptr, history, 20), (V{u"xpattern", u"pay", u"apart"}));
  EXPECT_EQ(CollectCandidates(u"pay", false, nullptr, history, 20), (V{u"pay"}));  // one: the list stays hidden
}

// Which part of a listed candidate is drawn in bold.
TEST(PatternCompletion, CandidateMatch) {
  using K = TCandidateMatch::Kind;
  const struct {
    std::u16string candidate, text;
    bool caseSensitive;
    K kind;
    int start, length;
  } cases[] = {
      {u"Parse", u"pa", false, K::Prefix, 0, 2},  {u"Parse", u"pa", true, K::None, 0, 0},
      {u"xpattern", u"PA", false, K::Inside, 1, 2}, {u"apart", u"par", true, K::Inside, 1, 3},
      {u"pay", u"pay", true, K::Prefix, 0, 3},    {u"pa", u"pay", false, K::None, 0, 0},
      {u"abc", u"", false, K::None, 0, 0},
  };
  for (const auto& c : cases) {
    const TCandidateMatch m = MatchCandidate(c.candidate, c.text, c.caseSensitive);
    EXPECT_EQ(m.kind, c.kind);
    // Without a match only the kind counts; the zeros in the table are not compared.
    if (c.kind != K::None) {
      EXPECT_EQ(m.start, c.start);
      EXPECT_EQ(m.length, c.length);
    }
  }
}
