#include "engine/Srchproc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/Msgtext.h"
#include "commonLib/prgcommon.h"
#include "engine/Srchcommon.h"

namespace fs = std::filesystem;

namespace {

// A view that records rows as the pump adds them.
class RecordingView final : public TSearchViewI {
 public:
  TSearchProcI* proc = nullptr;
  std::vector<std::string> rows;  // "path" or "path:line:column:text"
  bool finished = false;
  bool stopped = false;
  std::function<void(const TFileLocItem&)> onHit;  // after a hit row is added
  std::uint16_t sortType = 0;
  int updateInterval = 0;
  int resorts = 0;
  int passes = 0;
  std::vector<std::pair<int, int>> clears;  // item counts at BeginClear and at Clear

  void Refresh(bool) override {}
  void BeginPass() override {}
  void EndPass() override { ++passes; }
  void SaveSelection() override {}
  void RestoreSelection() override {}
  void AddFile(int f) override { rows.push_back(PathToNative(proc->Item(f)->name)); }
  void AddHit(int f, int h) override {
    const TFileLocItem& hit = *proc->Item(f)->hits[static_cast<std::size_t>(h)];
    rows.push_back(PathToNative(proc->Item(f)->name) + ":" + std::to_string(hit.line + 1) + ":" +
                   std::to_string(hit.column + 1) + ":" + WideToUtf8(hit.Text()));
    if (onHit) onHit(hit);
  }
  void SetElapsed(int) override {}
  void SetState(int) override {}
  void Notify() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_notified = true;
    m_cv.notify_all();
  }
  void Finished(bool s) override {
    finished = true;
    stopped = s;
  }
  void BeginClear() override { clears.emplace_back(proc->ItemCount(), -1); }
  void Clear() override {
    rows.clear();
    if (!clears.empty()) clears.back().second = proc->ItemCount();
  }
  bool GetRow(int, __uxstrW&, int&, int&, __uxstrW&) override { return false; }
  void Resort() override { ++resorts; }
  std::uint16_t GetSortType() override { return sortType; }
  void SetMessage(const __uxstrW& text) override { messages.push_back(WideToUtf8(text)); }
  std::vector<std::string> messages;
  int UpdateInterval() override { return updateInterval; }

  // Waits for a Notify; false after timeout.
  bool WaitNotified(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    const bool got = m_cv.wait_for(lock, timeout, [&] { return m_notified; });
    m_notified = false;
    return got;
  }

  // Pumps until the search has been reported finished.
  void RunToEnd() {
    while (!finished) {
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_notified; });
        m_notified = false;
      }
      while (!proc->Update()) {
      }
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_notified = false;
};

class SearchProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("sifter-proc-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  void Write(const std::string& rel, const std::string& bytes) {
    const fs::path p = m_dir / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::vector<std::string> Search(const std::string& pattern, SearchFlags flags, int workers = 3,
                                  TSearchProcI** procOut = nullptr) {
    m_view = std::make_unique<RecordingView>();
    m_proc = std::make_unique<TSearchProcI>(m_view.get());
    m_view->proc = m_proc.get();
    m_proc->SetWorkerCount(workers);
    EXPECT_TRUE(m_proc->Start(U16(pattern), u"", PathFromNative(m_dir.string()), u"", u"", flags));
    m_view->RunToEnd();
    if (procOut) *procOut = m_proc.get();
    return m_view->rows;
  }
  std::string P(const std::string& rel) const { return (m_dir / rel).string(); }

  fs::path m_dir;
  std::unique_ptr<RecordingView> m_view;
  std::unique_ptr<TSearchProcI> m_proc;
};

constexpr SearchFlags kFlags = sfSubDirs | sfExplicit | sfAutoCode | sfSortByName;

}  // namespace

TEST_F(SearchProcess, OddEntriesOfATreeAreSkippedAndTheSearchEnds) {
  Write("a/hit.txt", "needle\n");
  // A link to its own ancestor would loop forever if followed.
  fs::create_directory_symlink(m_dir, m_dir / "a" / "loop");
  ASSERT_EQ(::mkfifo(P("a/fifo").c_str(), 0600), 0);  // never opened for reading
  Write("a/\x95\x5c.txt", "needle in a Shift_JIS name\n");  // not UTF-8
  fs::create_symlink(m_dir / "a" / "hit.txt", m_dir / "a" / "link.txt");  // links to files are searched
  fs::create_symlink(m_dir / "gone", m_dir / "a" / "dangling");
  const auto rows = Search("needle", kFlags);
  const std::vector<std::string> want = {
      P("a/hit.txt"), P("a/hit.txt") + ":1:1:needle", P("a/link.txt"), P("a/link.txt") + ":1:1:needle",
      P("a/\x95\x5c.txt"), P("a/\x95\x5c.txt") + ":1:1:needle in a Shift_JIS name"};
  EXPECT_EQ(rows, want);
}

TEST_F(SearchProcess, LinesAcrossReadChunksKeepTheirNumbersAndText) {
  // More than one read chunk of short lines, CR LF pairs at every offset,
  // and one long line at the end whose hit sits past the first chunk.
  std::string text;
  int line = 0;
  std::vector<int> hitLines;
  while (text.size() < (9u << 20)) {
    ++line;
    if (line % 100003 == 0) {
      text += "x needle y\r\n";
      hitLines.push_back(line);
    } else {
      text += std::string(static_cast<std::size_t>(line % 37), 'a') + "\r\n";
    }
  }
  text += std::string(5u << 20, 'b') + "needle";
  hitLines.push_back(line + 1);
  Write("big.txt", text);
  TSearchProcI* proc = nullptr;
  const auto rows = Search("needle", kFlags, 2, &proc);
  ASSERT_EQ(rows.size(), hitLines.size() + 1);
  for (std::size_t i = 0; i + 1 < hitLines.size(); ++i)
    EXPECT_EQ(rows[i + 1], P("big.txt") + ":" + std::to_string(hitLines[i]) + ":3:x needle y");
  const TFileItem* item = proc->Item(0);
  const TFileLocItem& last = *item->hits[item->hits.Count() - 1];
  EXPECT_EQ(last.line + 1, hitLines.back());
  EXPECT_EQ(last.column, 5 << 20);
  EXPECT_EQ(last.afterOffset, text.size());
  // The preview offsets point at real line starts.
  const TFileLocItem& first = *item->hits[0];
  EXPECT_EQ(first.beforeCount, 10);
  std::size_t start = 0;
  for (int l = 0; l < first.line - 10; ++l) start = text.find("\r\n", start) + 2;
  EXPECT_EQ(first.beforeOffset, start);
}

TEST_F(SearchProcess, AFileKeepsTenThousandHitsAndCountsTheRest) {
  std::string text;
  for (int i = 0; i < 12000; ++i) text += "hit\n";
  Write("many.txt", text);
  TSearchProcI* proc = nullptr;
  const auto rows = Search("hit", kFlags, 1, &proc);
  EXPECT_EQ(rows.size(), 10001u);
  EXPECT_EQ(proc->HitCount(), 10000u);
  EXPECT_EQ(proc->DroppedCount(), 2000u);
}

TEST_F(SearchProcess, ANewSearchNeverShowsRecordsOfTheOldOne) {
  for (int i = 0; i < 200; ++i) Write("d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt", "alpha\nbeta\n");
  RecordingView view;
  TSearchProcI proc(&view);
  view.proc = &proc;
  proc.SetWorkerCount(4);
  ASSERT_TRUE(proc.Start(u"alpha", u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  // The first search is replaced at once, while its workers run.
  ASSERT_TRUE(proc.Start(u"beta", u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  view.RunToEnd();
  EXPECT_FALSE(view.stopped);
  EXPECT_EQ(view.rows.size(), 400u);
  for (const auto& r : view.rows) EXPECT_EQ(r.find("alpha"), std::string::npos) << r;
}

TEST_F(SearchProcess, StopEndsTheSearchAndReportsItStopped) {
  for (int i = 0; i < 300; ++i) Write("f" + std::to_string(i) + ".txt", std::string(20000, 'z') + "\nhit\n");
  RecordingView view;
  TSearchProcI proc(&view);
  view.proc = &proc;
  proc.SetWorkerCount(2);
  ASSERT_TRUE(proc.Start(u"hit", u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  proc.Stop();
  // Nothing of the stopped search arrives afterwards, and the process can
  // search again at once.
  for (int i = 0; i < 5; ++i) proc.Update();
  const std::size_t after = view.rows.size();
  for (int i = 0; i < 5; ++i) proc.Update();
  EXPECT_EQ(view.rows.size(), after);
  ASSERT_TRUE(proc.Start(u"zzzz", u"", PathFromNative(m_dir.string()), u"", u"", kFlags | sfFilesOnly));
  view.RunToEnd();
  EXPECT_EQ(view.rows.size(), 300u);
}

// Preview lines keep their first 4096 units, also next to a line of
// megabytes; a preview stop (from any thread or a signal handler) leaves
// the hits that follow without previews, and a preview change loads them.
TEST_F(SearchProcess, PreviewLinesAreCutAndAStopEndsTheirLoading) {
  const std::string longLine = "y" + std::string(3u << 20, 'x');
  Write("f.txt", "needle 0\n" + longLine + "\nneedle 1\nneedle 2\nlast\n");
  RecordingView view;
  TSearchProcI proc(&view);
  view.proc = &proc;
  proc.SetWorkerCount(1);
  proc.SetPreviewCount(2);
  std::vector<std::pair<std::size_t, std::size_t>> shown;  // before and after lines of each hit as it is added
  view.onHit = [&](const TFileLocItem& hit) {
    shown.emplace_back(hit.BeforeLines().Count(), hit.AfterLines().Count());
    proc.InterruptPreviews();
  };
  ASSERT_TRUE(proc.Start(u"needle", u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  view.RunToEnd();
  const std::vector<std::pair<std::size_t, std::size_t>> want = {{0, 2}, {0, 0}, {0, 0}};
  EXPECT_EQ(shown, want);
  const TFileItem& item = *proc.Item(0);
  ASSERT_EQ(item.hits.Count(), 3u);
  const TFileLocItem& first = *item.hits[0];
  ASSERT_EQ(first.AfterLines().Count(), 2u);
  EXPECT_EQ(std::u16string(*first.AfterLines()[0]), U16(longLine.substr(0, 4096)));
  EXPECT_EQ(std::u16string(*first.AfterLines()[1]), u"needle 1");

  view.onHit = nullptr;
  proc.SetPreviewCount(3);  // a preview change loads again
  const TFileLocItem& second = *item.hits[1];
  ASSERT_EQ(second.BeforeLines().Count(), 2u);
  EXPECT_EQ(std::u16string(*second.BeforeLines()[0]), u"needle 0");
  EXPECT_EQ(std::u16string(*second.BeforeLines()[1]), U16(longLine.substr(0, 4096)));
  ASSERT_EQ(second.AfterLines().Count(), 2u);  // the file ends after two
  EXPECT_EQ(std::u16string(*second.AfterLines()[1]), u"last");
  const TFileLocItem& third = *item.hits[2];
  ASSERT_EQ(third.BeforeLines().Count(), 3u);
  EXPECT_EQ(third.BeforeLines()[1]->size(), 4096u);
}

TEST_F(SearchProcess, RefusedRequestsStartNothing) {
  RecordingView view;
  TSearchProcI proc(&view);
  view.proc = &proc;
  EXPECT_FALSE(proc.Start(u"", u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  EXPECT_FALSE(proc.Start(u"x", u"", PathFromNative(m_dir.string()), u"", u"", sfSubDirs));  // one character while typing
  EXPECT_TRUE(view.messages.empty());
  // Too long to be searched whole: refused with a message, never cut.
  Write("a.txt", std::string(kMaxPatternLength, 'x') + "\n");
  EXPECT_FALSE(proc.Start(__uxstrW(kMaxPatternLength + 1, u'x'), u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  EXPECT_EQ(view.messages, std::vector<std::string>{WideToUtf8(MessageText(kMsgPatternTooLong))});
  EXPECT_EQ(proc.ItemCount(), 0);
  ASSERT_TRUE(proc.Start(__uxstrW(kMaxPatternLength, u'x'), u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  view.RunToEnd();
  EXPECT_EQ(view.rows.size(), 2u);  // the file and its line
}

TEST(SearchProcessOrder, SortRowsAndRowPlace) {
  const fs::path dir = fs::temp_directory_path() / ("sifter-sort-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "README", std::ios::binary) << "hit\nhit\n";
  std::ofstream(dir / "a.c", std::ios::binary) << "hit\n";
  std::ofstream(dir / "b.txt", std::ios::binary) << std::string(5000, 'x') << "\nhit\n";
  RecordingView view;
  TSearchProcI proc(&view);
  view.proc = &proc;
  proc.SetWorkerCount(1);
  ASSERT_TRUE(proc.Start(u"hit", u"", PathFromNative(dir.string()), u"", u"", kFlags));
  view.RunToEnd();
  ASSERT_EQ(proc.ItemCount(), 3);  // walked in name order: a.c, b.txt, README
  auto names = [&](std::uint16_t type) {
    std::vector<int> rows = {0, 1, 2};
    proc.SortRows(type, rows);
    std::string out;
    for (int r : rows) out += WideToUtf8(proc.Item(r)->name.substr(proc.Item(r)->name.rfind(u'/') + 1)) + " ";
    return out;
  };
  EXPECT_EQ(names(skExtension), "README a.c b.txt ");  // no extension sorts first
  EXPECT_EQ(names(skName), "a.c b.txt README ");        // upper-case forms: A < B < R
  EXPECT_EQ(names(skSmall), "a.c README b.txt ");
  EXPECT_EQ(names(skLarge), "b.txt README a.c ");
  EXPECT_EQ(names(kSortHitCount | skName), "README a.c b.txt ");
  EXPECT_EQ(names(6), "a.c b.txt README ");  // unknown keys leave the order
  EXPECT_EQ(proc.FindRowPlace(skName, {0, 1}, 2), 2);  // README after a.c and b.txt
  EXPECT_EQ(proc.FindRowPlace(skName, {1, 2}, 0), 0);  // a.c first
  EXPECT_EQ(proc.FindRowPlace(7, {1, 2}, 0), -1);
  EXPECT_EQ(proc.FindRowPlace(skName, {}, 0), -1);
  fs::remove_all(dir);
}

// ":" and "\\" are ordinary characters of a Linux name: the name search
// and the Name and Extension keys see the whole last component.
TEST_F(SearchProcess, ColonsAndBackslashesBelongToTheName) {
  Write("b.c", "hit\n");
  Write("a:z.c", "hit\n");
  Write("m.zz\\q", "hit\n");
  auto names = [&](const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.substr(m_dir.string().size() + 1) + " ";
    return out;
  };
  // Names only: a plain and a regular-expression name search.
  EXPECT_EQ(names(Search("a:z", kFlags | sfNameSearch | sfIgnoreCase)), "a:z.c ");
  EXPECT_EQ(names(Search("^m\\.zz\\\\", kFlags | sfNameSearch | sfIgnoreCase | sfRegExp)), "m.zz\\q ");
  EXPECT_EQ(names(Search("^z", kFlags | sfNameSearch | sfIgnoreCase | sfRegExp)), "");

  TSearchProcI* proc = nullptr;
  Search("hit", kFlags, 1, &proc);
  ASSERT_EQ(proc->ItemCount(), 3);  // walked in name order: a:z.c, b.c, m.zz\q
  auto sorted = [&](std::uint16_t type) {
    std::vector<int> rows = {2, 1, 0};
    proc->SortRows(type, rows);
    std::string out;
    for (int r : rows) out += WideToUtf8(proc->Item(r)->name.substr(m_dir.string().size() + 1)) + " ";
    return out;
  };
  EXPECT_EQ(sorted(skName), "a:z.c b.c m.zz\\q ");
  EXPECT_EQ(sorted(skExtension), "a:z.c b.c m.zz\\q ");  // "c", "c", "zz\\q"
}

TEST(SearchProcessPreview, CountSteps) {
  RecordingView view;
  TSearchProcI proc(&view);
  view.proc = &proc;
  std::vector<int> seen;
  for (int i = 0; i < 9; ++i) {
    proc.MorePreview();
    seen.push_back(proc.PreviewCount());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 6, 8, 10, 10, 10}));
  proc.LessPreview();
  EXPECT_EQ(proc.PreviewCount(), 8);
  proc.TogglePreview();
  EXPECT_EQ(proc.PreviewCount(), 0);
  proc.TogglePreview();
  EXPECT_EQ(proc.PreviewCount(), 8);
}

TEST(SearchProcessView, HighlighterExistsBeforeTheFirstSearchAndMatchesNothing) {
  RecordingView view;
  TSearchProcI proc(&view);
  view.proc = &proc;
  ASSERT_NE(proc.Highlighter(), nullptr);
  EXPECT_FALSE(proc.Highlighter()->Match(u"any text"));
  EXPECT_TRUE(proc.Highlighter()->Positions().empty());
  EXPECT_FALSE(proc.IsRunning());
}

TEST(SearchProcessView, DefaultPreviewCountIsSeededWithoutShowingPreviews) {
  RecordingView view;
  TSearchProcI proc(&view);
  view.proc = &proc;
  SeedLastPreviewCount(3);
  EXPECT_EQ(proc.PreviewCount(), 0);
  proc.TogglePreview();
  EXPECT_EQ(proc.PreviewCount(), 3);
  SeedLastPreviewCount(0);   // out of range: ignored
  SeedLastPreviewCount(11);
  EXPECT_EQ(LastPreviewCount(), 3);
  proc.TogglePreview();
  SeedLastPreviewCount(5);
}

TEST_F(SearchProcess, TheViewHearsOfAResetBeforeAndAfterTheListIsEmptied) {
  Write("a.txt", "one\ntwo one\n");
  Write("b.txt", "one\n");
  Search("one", kFlags, 1);
  ASSERT_EQ(m_proc->ItemCount(), 2);
  m_view->clears.clear();
  m_view->finished = false;
  ASSERT_TRUE(m_proc->Start(u"two", u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  ASSERT_EQ(m_view->clears.size(), 1u);
  EXPECT_EQ(m_view->clears[0], (std::pair<int, int>{2, 0}));  // records still there at BeginClear, gone at Clear
  m_view->RunToEnd();
  // An AND text change rebuilds the rows of the same list.
  m_view->clears.clear();
  m_proc->SetAndText(u"zzz");
  ASSERT_EQ(m_view->clears.size(), 1u);
  EXPECT_EQ(m_view->clears[0], (std::pair<int, int>{1, 1}));
}

TEST_F(SearchProcess, TheRunningRequestIsKnownAndTheHitTotalRuns) {
  Write("a.txt", "alpha beta\nalpha\n");
  Write("sub/b.txt", "alpha\n");
  m_view = std::make_unique<RecordingView>();
  m_proc = std::make_unique<TSearchProcI>(m_view.get());
  m_view->proc = m_proc.get();
  const __uxstrW dir = PathFromNative(m_dir.string());
  ASSERT_TRUE(m_proc->Start(u"alpha", u"^beta", dir, u"*.txt", u"^tmp", kFlags | sfIgnoreCase));
  EXPECT_EQ(m_proc->AndText(), u"^beta");
  EXPECT_EQ(m_proc->Directories(), dir);
  EXPECT_EQ(m_proc->FileMasks(), u"*.txt");
  EXPECT_EQ(m_proc->DirMasks(), u"^tmp");
  EXPECT_EQ(m_proc->Flags(), kFlags | sfIgnoreCase);
  m_view->RunToEnd();
  EXPECT_FALSE(m_proc->IsRunning());
  EXPECT_EQ(m_proc->HitCount(), 3u);  // kept hits, whatever the AND filter shows
  EXPECT_EQ(m_view->rows.size(), 4u);
}

TEST_F(SearchProcess, AHeldBackPumpIsNotifiedWhenItFallsDue) {
  for (int i = 0; i < 40; ++i) Write("f" + std::to_string(i) + ".txt", "hit\n");
  m_view = std::make_unique<RecordingView>();
  m_proc = std::make_unique<TSearchProcI>(m_view.get());
  m_view->proc = m_proc.get();
  m_view->updateInterval = 150;
  m_proc->SetWorkerCount(2);
  ASSERT_TRUE(m_proc->Start(u"hit", u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  // Update only after a notice, as a window does: without one for a held
  // back pump the search would never be reported finished.
  int heldBack = 0;
  while (!m_view->finished) {
    ASSERT_TRUE(m_view->WaitNotified(std::chrono::seconds(20))) << "no notice; rows " << m_view->rows.size();
    const int before = m_view->passes;
    while (!m_proc->Update()) {
    }
    if (m_view->passes == before && !m_view->finished) ++heldBack;
  }
  EXPECT_EQ(m_view->rows.size(), 80u);
  EXPECT_GT(heldBack, 0);
}

TEST_F(SearchProcess, HitCountOrderResortsOncePerPump) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "hit\n";
  Write("many.txt", text);
  m_view = std::make_unique<RecordingView>();
  m_proc = std::make_unique<TSearchProcI>(m_view.get());
  m_view->proc = m_proc.get();
  m_view->sortType = kSortHitCount;
  m_proc->SetWorkerCount(1);
  ASSERT_TRUE(m_proc->Start(u"hit", u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  m_view->RunToEnd();
  EXPECT_EQ(m_view->rows.size(), 601u);
  EXPECT_GE(m_view->resorts, 3);                // 601 rows take at least three pumps of 256
  EXPECT_LE(m_view->resorts, m_view->passes);   // never more than one per pump
}

TEST_F(SearchProcess, PreviewsOnDemandAreReadForTheHitsAskedFor) {
  Write("p.txt", "l1\nl2\nl3\nhit a\nl5\nl6\nhit b\n");
  m_view = std::make_unique<RecordingView>();
  m_proc = std::make_unique<TSearchProcI>(m_view.get());
  m_view->proc = m_proc.get();
  m_proc->SetPreviewsOnDemand(true);
  m_proc->SetPreviewCount(2);
  ASSERT_TRUE(m_proc->Start(u"hit", u"", PathFromNative(m_dir.string()), u"", u"", kFlags));
  m_view->RunToEnd();
  TFileItem* item = m_proc->Item(0);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->hits.Count(), 2u);
  const TFileLocItem& a = *item->hits[0];
  const TFileLocItem& b = *item->hits[1];
  EXPECT_TRUE(a.BeforeLines().IsEmpty());  // nothing read while pumping
  EXPECT_EQ(m_proc->PreviewBefore(a), 2);
  EXPECT_EQ(m_proc->PreviewAfter(), 2);
  EXPECT_TRUE(m_proc->EnsurePreviews(0, 0));
  EXPECT_FALSE(m_proc->EnsurePreviews(0, 0));  // already loaded for this count
  ASSERT_EQ(a.BeforeLines().Count(), 2u);
  EXPECT_EQ(*a.BeforeLines()[0], u"l2");
  EXPECT_EQ(*a.BeforeLines()[1], u"l3");
  ASSERT_EQ(a.AfterLines().Count(), 2u);
  EXPECT_EQ(*a.AfterLines()[1], u"l6");
  EXPECT_TRUE(m_proc->EnsurePreviews(0, 1));
  EXPECT_EQ(b.AfterLines().Count(), 0u);  // the file ends with the hit
  // A new count reloads nothing until asked; then trims.
  m_proc->SetPreviewCount(1);
  EXPECT_EQ(a.BeforeLines().Count(), 2u);
  EXPECT_TRUE(m_proc->EnsurePreviews(0, 0));
  ASSERT_EQ(a.BeforeLines().Count(), 1u);
  EXPECT_EQ(*a.BeforeLines()[0], u"l3");
  EXPECT_EQ(a.AfterLines().Count(), 1u);
  m_proc->ClosePreviews();
  EXPECT_FALSE(m_proc->EnsurePreviews(5, 0));  // no such file
}

TEST_F(SearchProcess, FileFactsAreReadOnceAndKept) {
  Write("small.txt", "hit\n");
  Write("large.txt", std::string(3000, 'x') + "\nhit\n");
  Search("hit", kFlags, 1);
  ASSERT_EQ(m_proc->ItemCount(), 2);
  const TFileFacts* f0 = m_proc->FileFacts(0);  // large.txt (name order)
  ASSERT_NE(f0, nullptr);
  EXPECT_EQ(f0->size, 3005u);
  EXPECT_GT(f0->mtimeSec, 0);
  // Emptying the file afterwards changes neither the kept size nor the order.
  Write("large.txt", "");
  std::vector<int> rows = {0, 1};
  m_proc->SortRows(skSmall, rows);
  EXPECT_EQ(rows, (std::vector<int>{1, 0}));
  EXPECT_EQ(m_proc->FileFacts(0)->size, 3005u);
  fs::remove(m_dir / "small.txt");
  EXPECT_NE(m_proc->FileFacts(1), nullptr);
  EXPECT_EQ(m_proc->FileFacts(7), nullptr);
}

// A printer's process releases what it has shown: every row still reaches
// the view whole (text and previews as without release), files the display
// has moved past keep no hits, and the last file's shown hits keep no text.
TEST_F(SearchProcess, ReleasedRowsReachTheViewWholeAndPassedFilesKeepNoHits) {
  Write("a.txt", "l1\nhit a1\nl3\nhit a2 keep\nl5\n");
  Write("b.txt", "hit b1 keep\nl2\n");
  Write("c.txt", "l1\nl2\nhit c1 keep\nhit c2\n");
  struct Case {
    const char16_t* andText;
    int workers;
  };
  for (const Case c : {Case{u"", 1}, Case{u"", 3}, Case{u"keep", 2}, Case{u"^keep", 1}}) {
    std::vector<std::string> shown[2];
    for (const bool release : {false, true}) {
      RecordingView view;
      TSearchProcI proc(&view);
      view.proc = &proc;
      view.onHit = [&](const TFileLocItem& hit) {
        std::string row = WideToUtf8(hit.Text());
        for (const auto& l : hit.BeforeLines()) row += "|b:" + WideToUtf8(*l);
        for (const auto& l : hit.AfterLines()) row += "|a:" + WideToUtf8(*l);
        shown[release].push_back(row);
      };
      proc.SetWorkerCount(c.workers);
      proc.SetPreviewCount(1);
      proc.SetReleaseShown(release);
      ASSERT_TRUE(proc.Start(u"hit", c.andText, PathFromNative(m_dir.string()), u"", u"", kFlags));
      view.RunToEnd();
      ASSERT_EQ(proc.ItemCount(), 3);
      EXPECT_EQ(proc.Item(0)->hits.IsEmpty(), release);
      EXPECT_EQ(proc.Item(1)->hits.IsEmpty(), release);
      const TFileItem& last = *proc.Item(2);
      ASSERT_EQ(last.hits.Count(), 2u);  // the last file may still be growing: its list stays
      for (std::size_t h = 0; h < last.hits.Count(); ++h) {
        const TFileLocItem& hit = *last.hits[h];
        EXPECT_EQ(hit.TextLength() == 0, release);
        if (release) {
          EXPECT_TRUE(hit.BeforeLines().IsEmpty() && hit.AfterLines().IsEmpty());
        }
      }
    }
    EXPECT_FALSE(shown[0].empty());
    EXPECT_EQ(shown[1], shown[0]);
  }
}
