#include "completion/Compleasydb.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "ComplMemDB.h"
#include "commonLib/prgcommon.h"

TEST(ComplNeverOpen, RecordsAndFindsNothing) {
  auto db = CreateComplEasyDB();
  db->StartHarvest(1);
  EXPECT_FALSE(db->IsOpen());
  db->SetStamp(u"/a", 5);
  EXPECT_EQ(db->StoredStamp(u"/a"), 0u);
  db->HarvestLine(u"alpha beta", u"/a");
  db->HarvestLine("alpha", u"/a", true);
  TStringList out;
  EXPECT_FALSE(db->Query(u"al", false, out, 10));
  EXPECT_TRUE(out.IsEmpty());
  db->Clear(1);
  EXPECT_FALSE(db->IsOpen());
}

// The contract as the engine relies on it, held against the test double.
TEST(ComplMemDB, Contract) {
  TComplMemDB db;
  TStringList out;
  EXPECT_FALSE(db.IsOpen());  // closed before the first harvesting search
  EXPECT_FALSE(db.Query(u"a", false, out, 10));
  db.StartHarvest(3);
  ASSERT_TRUE(db.IsOpen());
  EXPECT_EQ(db.StoredStamp(u"/x"), 0u);
  db.SetStamp(u"/x", 0x1234);
  EXPECT_EQ(db.StoredStamp(u"/x"), 0x1234u);
  db.SetStamp(u"/x", 0x99);
  EXPECT_EQ(db.StoredStamp(u"/x"), 0x99u);
  db.HarvestLine(u"Alpha alpine, beta", u"/x");
  db.HarvestLine(WideToAnsi(U16("検索 alps")), u"/y", false);
  db.HarvestLine(WideToUtf8(U16("検査")), u"/y", true);
  EXPECT_TRUE(db.Query(u"al", true, out, 10));
  EXPECT_EQ(out.Count(), 2u);  // alpine and alps, not "Alpha"
  out.Clear();
  EXPECT_TRUE(db.Query(u"al", false, out, 2));
  EXPECT_EQ(out.Count(), 2u);  // at most max
  out.Clear();
  EXPECT_TRUE(db.Query(U16("検"), true, out, 10));
  EXPECT_EQ(out.Count(), 2u);
  db.Clear(3);
  EXPECT_FALSE(db.IsOpen());
  out.Clear();
  EXPECT_FALSE(db.Query(u"al", false, out, 10));
  EXPECT_EQ(db.StoredStamp(u"/x"), 0u);
  db.FailOpen(true);
  db.StartHarvest(3);
  EXPECT_FALSE(db.IsOpen());  // a failed open stays closed, silently
}

TEST(ComplMemDB, WorkersAndQueriesAtOnce) {
  TComplMemDB db;
  db.StartHarvest(0);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      const std::u16string path = u"/f" + std::u16string(1, static_cast<char16_t>(u'0' + w));
      db.SetStamp(path, static_cast<TComplStamp>(w + 1));
      for (int i = 0; i < 200; ++i) db.HarvestLine(u"word" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), path);
    });
  TStringList out;
  for (int i = 0; i < 50; ++i) {
    out.Clear();
    db.Query(u"word", true, out, 100);
  }
  for (auto& t : workers) t.join();
  out.Clear();
  EXPECT_TRUE(db.Query(u"word", true, out, 100));
  EXPECT_EQ(out.Count(), 26u);
  EXPECT_EQ(db.Lines().size(), 800u);
  for (int w = 0; w < 4; ++w)
    EXPECT_EQ(db.StoredStamp(u"/f" + std::u16string(1, static_cast<char16_t>(u'0' + w))), static_cast<TComplStamp>(w + 1));
}
