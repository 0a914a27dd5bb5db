#include "engine/Searchview.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<TViewRow> Rows(const TSearchView& v) {
  std::vector<TViewRow> out;
  for (std::size_t i = 0; i < v.Count(); ++i) out.push_back(v.Row(i));
  return out;
}

}  // namespace

// In arrival order every pass only appends, and reports where it began.
TEST(SearchView, PassesAppendInArrivalOrder) {
  TSearchView v;
  std::size_t first = 99;
  v.AddFile(0, nullptr);
  v.AddHit(0, 0);
  v.AddHit(0, 1);
  EXPECT_EQ(v.EndPass(first), TSearchView::TChange::Appended);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(v.EndPass(first), TSearchView::TChange::None);
  v.AddHit(0, 2);  // more hits of the same file in a later pass
  v.AddFile(1, nullptr);
  v.AddHit(1, 0);
  EXPECT_EQ(v.EndPass(first), TSearchView::TChange::Appended);
  EXPECT_EQ(first, 3u);
  const std::vector<TViewRow> want = {{0, -1}, {0, 0}, {0, 1}, {0, 2}, {1, -1}, {1, 0}};
  EXPECT_EQ(Rows(v), want);
  EXPECT_EQ(v.FileCount(), 2u);
  EXPECT_EQ(v.HitRowCount(), 4u);
}

// A hit for a file that is no longer last re-makes the rows.
TEST(SearchView, LateHitOfAnEarlierFileRebuilds) {
  TSearchView v;
  std::size_t first = 0;
  v.AddFile(0, nullptr);
  v.AddFile(1, nullptr);
  v.EndPass(first);
  v.AddHit(0, 0);
  EXPECT_EQ(v.EndPass(first), TSearchView::TChange::Rebuilt);
  const std::vector<TViewRow> want = {{0, -1}, {0, 0}, {1, -1}};
  EXPECT_EQ(Rows(v), want);
}

TEST(SearchView, FilesOnlyShowsHeaderRows) {
  TSearchView v;
  v.SetFilesOnly(true);
  v.AddFile(0, nullptr);
  v.AddHit(0, 0);
  v.AddHit(3, 0);  // a hit without its header first still gets one
  std::size_t first = 0;
  v.EndPass(first);
  const std::vector<TViewRow> want = {{0, -1}, {3, -1}};
  EXPECT_EQ(Rows(v), want);
  v.SetFilesOnly(false);
  v.Rebuild(nullptr);
  const std::vector<TViewRow> all = {{0, -1}, {0, 0}, {3, -1}, {3, 0}};
  EXPECT_EQ(Rows(v), all);
  v.AddFile(3, nullptr);  // a file is listed once
  EXPECT_EQ(v.Count(), 4u);
}

TEST(SearchView, FileNavigation) {
  TSearchView v;
  for (int f = 0; f < 3; ++f) {
    v.AddFile(f, nullptr);
    for (int h = 0; h < 2; ++h) v.AddHit(f, h);
  }
  std::size_t first = 0;
  v.EndPass(first);
  // Rows: 0 H0, 1, 2, 3 H1, 4, 5, 6 H2, 7, 8
  EXPECT_EQ(v.HeaderOf(5), 3);
  EXPECT_EQ(v.HeaderOf(0), 0);
  EXPECT_EQ(v.HeaderOf(9), -1);
  EXPECT_EQ(v.NextHeader(-1), 0);
  EXPECT_EQ(v.NextHeader(1), 3);
  EXPECT_EQ(v.NextHeader(6), -1);
  EXPECT_EQ(v.PrevHeader(7), 3);
  EXPECT_EQ(v.PrevHeader(2), -1);
  EXPECT_EQ(v.RowOfFile(2), 6);
  EXPECT_EQ(v.RowOfFile(7), -1);
  v.Clear();
  EXPECT_EQ(v.Count(), 0u);
  EXPECT_EQ(v.RowOfFile(0), -1);
}
