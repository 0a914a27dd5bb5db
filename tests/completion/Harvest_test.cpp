// Word harvesting by the string-search worker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ComplMemDB.h"
#include "commonLib/appfolders.h"
#include "commonLib/prgcommon.h"
#include "completion/Compleasydb.h"
#include "engine/Findstrtask.h"
#include "engine/Harvester.h"
#include "engine/Srchproc.h"
#include "../text/TextTestUtil.h"

namespace {

struct TJobFile {
  std::string path;
  std::uint32_t time;
};

// Runs one worker over the files, harvesting into db when given, and waits
// for the harvest; returns the number of hit records.
int SearchFiles(const std::vector<TJobFile>& files, const std::u16string& pattern, SearchFlags flags, TComplDB* db,
                bool stopAtFirstHit = false) {
  std::optional<TWordHarvester> harvester;
  if (db) harvester.emplace(*db);
  struct Sink {
    TFindStrTask* task = nullptr;
    bool stop = false;
    int hits = 0;
  } sink;
  TFoundCallback cb = [](std::unique_ptr<TFoundInfo>& info, void* user) {
    auto* s = static_cast<Sink*>(user);
    if (info->kind == fkHit) ++s->hits;
    if (s->stop) s->task->DetachCallback();  // the user stops the search
    return 0;
  };
  TFindStrTask task(1, nullptr);
  sink.task = &task;
  sink.stop = stopAtFirstHit;
  task.SetPattern(pattern, flags, cb, &sink, harvester ? &*harvester : nullptr);
  EXPECT_TRUE(task.Start());
  std::uint32_t n = 0;
  for (const auto& f : files)
    task.PostJob(TFindJob{PathFromNative(f.path), f.time, std::filesystem::file_size(f.path), n++});
  task.PostEnd();
  task.Wait();
  if (harvester) {
    EXPECT_TRUE(harvester->Drain());
  }
  return sink.hits;
}

// The words recorded for each path.
std::map<std::u16string, std::set<std::u16string>> Words(const TComplMemDB& db) {
  std::map<std::u16string, std::set<std::u16string>> m;
  for (const auto& h : db.Lines()) {
    std::u16string w;
    for (char16_t c : h.line + u" ") {
      if (c != u' ') w.push_back(c);
      else if (!w.empty()) m[h.path].insert(std::exchange(w, {}));
    }
  }
  return m;
}

using S = std::set<std::u16string>;

std::string Utf16Le(std::u16string_view s) {
  std::string b;
  for (char16_t c : s) {
    b.push_back(static_cast<char>(c & 0xFF));
    b.push_back(static_cast<char>(c >> 8));
  }
  return b;
}
const SearchFlags kAuto = sfAutoCode;

}  // namespace

// Every character code gives its words: byte codes keep a leading digit,
// UTF-16 and converted text do not; words shorter than three are dropped.
TEST(Harvest, WordsOfEveryCodeOncePerStamp) {
  TTempDir dir;
  const std::string utf8 = dir.Write("u8.txt", "alpha beta\n2abc \xE6\xA4\x9C\xE7\xB4\xA2 ab\n");
  const std::string sjis = dir.Write("sj.txt", "\x8C\x9F\x8D\xF5 sjword 9lives\r\n");
  const std::string u16 = dir.Write("u16.txt", std::string("\xFF\xFE", 2) + Utf16Le(u"gamma 2def\r\nwide\u30FC\n"));
  const std::string euc = dir.Write("euc.txt", "\xB8\xA1\xBA\xF7 delta 3xyz\n");
  TComplMemDB db;
  db.StartHarvest(1);
  const std::vector<TJobFile> files{{utf8, 5}, {sjis, 5}, {u16, 5}, {euc, 5}};
  SearchFiles(files, u"zzz", kAuto, &db);
  auto w = Words(db);
  EXPECT_EQ(w[PathFromNative(utf8)], (S{u"alpha", u"beta", u"2abc"}));
  EXPECT_EQ(w[PathFromNative(sjis)], (S{u"sjword", u"9lives"}));
  EXPECT_EQ(w[PathFromNative(u16)], (S{u"gamma", u"def", u"wide\u30FC"}));
  EXPECT_EQ(w[PathFromNative(euc)], (S{u"delta", u"xyz"}));
  for (const auto& f : files) EXPECT_EQ(db.StoredStamp(PathFromNative(f.path)), 5u);
  const std::size_t batches = db.Lines().size();
  SearchFiles(files, u"zzz", kAuto, &db);  // unchanged stamps: nothing again
  EXPECT_EQ(db.Lines().size(), batches);
  SearchFiles({{utf8, 6}}, u"zzz", kAuto, &db);  // a touched file is harvested again
  EXPECT_EQ(db.Lines().size(), batches + 1);
  EXPECT_EQ(db.StoredStamp(PathFromNative(utf8)), 6u);
  SearchFiles({{utf8, 0}}, u"zzz", kAuto, nullptr);  // no database: nothing at all
  EXPECT_EQ(db.Lines().size(), batches + 1);
}

// A walker that did not stat the file leaves the time to the worker.
TEST(Harvest, StampFromTheOpenFileWhenTheWalkerGaveNone) {
  TTempDir dir;
  const std::string f = dir.Write("a.txt", "walker gave none\n");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  TComplMemDB db;
  db.StartHarvest(1);
  SearchFiles({{f, 0}}, u"zzz", kAuto, &db);
  EXPECT_EQ(db.StoredStamp(PathFromNative(f)), FileTimeStamp(st.st_mtim));
  EXPECT_EQ(Words(db)[PathFromNative(f)], (S{u"walker", u"gave", u"none"}));
}

// The harvest reads every file to its end, however the search of it ends:
// done at the first hit (files only), or stopped by the user.
TEST(Harvest, ReadsWholeFilesWhateverTheSearchDoes) {
  TTempDir dir;
  std::string big = "needle first\n";
  for (int i = 0; big.size() < 3u * 1024 * 1024; ++i) big += "filler" + std::to_string(i % 1000) + " text\n";
  big += "lastword\n";
  const std::string f = dir.Write("big.txt", big);
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    TComplMemDB db;
    db.StartHarvest(1);
    EXPECT_EQ(SearchFiles({{f, 9}}, u"needle", kAuto | (stopped ? 0 : sfFilesOnly), &db, stopped), 1);
    const S w = Words(db)[PathFromNative(f)];
    EXPECT_TRUE(w.count(u"lastword"));
    EXPECT_TRUE(w.count(u"filler999"));
    EXPECT_EQ(db.StoredStamp(PathFromNative(f)), 9u);
  }
}

// Files wait for the harvester's turn: one offered twice is read once with
// the newer stamp; cancelled ones keep their old stamp, so the next search
// offers them again; nothing is offered to a closed database.
TEST(Harvest, WaitingFilesAndCancel) {
  TTempDir dir;
  const std::string a = dir.Write("a.txt", "apple\n"), b = dir.Write("b.txt", "banana\n");
  const __uxstrW pa = PathFromNative(a), pb = PathFromNative(b);
  TComplMemDB db;
  {
    TWordHarvester h(db);
    h.Offer(pa, pa, 1, kAuto);
    EXPECT_EQ(h.Waiting(), 0u);  // closed: nothing to record into
  }
  db.StartHarvest(1);
  {
    TWordHarvester h(db);
    h.Hold(true);
    h.Offer(pa, pa, 1, kAuto);
    h.Offer(pa, pa, 2, kAuto);
    h.Offer(pb, pb, 1, kAuto);
    EXPECT_EQ(h.Waiting(), 2u);
    h.Hold(false);
    ASSERT_TRUE(h.Drain());
    EXPECT_EQ(db.StoredStamp(pa), 2u);
    EXPECT_EQ(db.StoredStamp(pb), 1u);
    EXPECT_EQ(db.Lines().size(), 2u);
    h.Offer(pa, pa, 2, kAuto);  // unchanged stamp
    EXPECT_EQ(h.Waiting(), 0u);

    h.Hold(true);
    h.Offer(pa, pa, 3, kAuto);
    h.Offer(pb, pb, 3, kAuto);
    h.Cancel();
    h.Hold(false);
    ASSERT_TRUE(h.Drain());
    EXPECT_EQ(h.Waiting(), 0u);
    EXPECT_EQ(db.StoredStamp(pa), 2u);
    EXPECT_EQ(db.Lines().size(), 2u);

    h.Hold(true);
    h.Offer(pb, pb, 4, kAuto);
  }  // ended with a file waiting: given up, not recorded
  EXPECT_EQ(db.StoredStamp(pb), 1u);
  EXPECT_EQ(db.Lines().size(), 2u);
}

// The real database behind a worker: a fixture tree harvested, queried by
// prefix, and left consistent by a search stopped in the middle.
TEST(Harvest, IntoTheTabsDatabase) {
  TTempDir dir;
  OverrideFolders({dir.File("config"), dir.File("run"), dir.File("cache"), SIFTER_LEXACORE_DIR});
  std::vector<TJobFile> files;
  for (int i = 0; i < 20; ++i) {
    std::string text;
    for (int k = 0; k < 200; ++k) text += "Token" + std::to_string(i * 1000 + k) + " token common\n";
    files.push_back({dir.Write("f" + std::to_string(i) + ".txt", text), 100u + i});
  }
  {
    TComplEasyDB db;
    db.StartHarvest(5);
    ASSERT_TRUE(db.IsOpen());
    SearchFiles(files, u"common", kAuto, &db, true);  // stopped at the first hit
    SearchFiles(files, u"common", kAuto, &db);
    TStringList out;
    ASSERT_TRUE(db.Query(u"token19", false, out, 5000));
    EXPECT_EQ(out.Count(), 211u);  // Token19, Token190..199, Token19000..19199
    out.Clear();
    ASSERT_TRUE(db.Query(u"tok", true, out, 10));
    EXPECT_EQ(out.Count(), 1u);
    EXPECT_EQ(out[0]->View(), u"token");
    for (const auto& f : files) EXPECT_EQ(db.StoredStamp(PathFromNative(f.path)), f.time);
    std::string msg;
    EXPECT_TRUE(db.CheckFiles(&msg)) << msg;
  }
  ClearFolderOverride();
}

namespace {

class TQuietView final : public TSearchViewI {
 public:
  void Refresh(bool) override {}
  void BeginPass() override {}
  void EndPass() override {}
  void SaveSelection() override {}
  void RestoreSelection() override {}
  void AddFile(int) override {}
  void AddHit(int, int) override {}
  void SetElapsed(int) override {}
  void SetState(int) override {}
  void Notify() override {}
  void Finished(bool) override {}
  void Clear() override {}
  bool GetRow(int, __uxstrW&, int&, int&, __uxstrW&) override { return false; }
  void Resort() override {}
  std::uint16_t GetSortType() override { return 0; }
  void SetMessage(const __uxstrW&) override {}
};

}  // namespace

// Two tabs harvest one tree at once with several workers each; one of them
// is stopped at once and searches again later. Neither deadlocks, both
// files stay consistent, and the stopped tab ends up with every word.
TEST(Harvest, TwoTabsAtOnceAndAStoppedSearch) {
  TTempDir dir;
  OverrideFolders({dir.File("config"), dir.File("run"), dir.File("cache"), SIFTER_LEXACORE_DIR});
  const std::string tree = dir.File("tree");
  std::filesystem::create_directories(tree);
  for (int i = 0; i < 150; ++i) {
    std::string text;
    for (int k = 0; k < 300; ++k) text += "w" + std::to_string(i * 1000 + k) + "x shared\n";
    dir.Write("tree/f" + std::to_string(i) + ".txt", text);
  }
  const SearchFlags flags = sfSubDirs | sfAutoCode | sfExplicit | sfCollectWords;
  auto runToEnd = [](TSearchProcI& p) {
    while (!p.IsFinished()) p.Update();
  };
  {
    // The files the stopped search handed over are harvested whole; its
    // second search hands over the rest.
    TQuietView v1, v2;
    TSearchProcI p1(&v1), p2(&v2);
    p1.SetTabNumber(1);
    p2.SetTabNumber(2);
    p1.SetWorkerCount(3);
    p2.SetWorkerCount(3);
    ASSERT_TRUE(p1.Start(u"shared", u"", PathFromNative(tree), u"", u"", flags));
    ASSERT_TRUE(p2.Start(u"shared", u"", PathFromNative(tree), u"", u"", flags));
    p2.Stop();
    runToEnd(p1);
    ASSERT_TRUE(p2.Start(u"shared", u"", PathFromNative(tree), u"", u"", flags));
    runToEnd(p2);
    EXPECT_TRUE(p1.FinishHarvest());
    EXPECT_TRUE(p2.FinishHarvest());
  }
  for (const int tab : {1, 2}) {
    SCOPED_TRACE(tab);
    TComplEasyDB db;
    db.StartHarvest(tab);
    ASSERT_TRUE(db.IsOpen());
    std::string msg;
    EXPECT_TRUE(db.CheckFiles(&msg)) << msg;
    TStringList out;
    ASSERT_TRUE(db.Query(u"w", true, out, 1000000));
    EXPECT_EQ(out.Count(), 150u * 300u);
  }
  ClearFolderOverride();
}
