// Damaged files, other processes and a writer that dies in fast mode.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "Bocu1.h"
#include "LexaTestUtil.h"

namespace {

struct Layout {
  explicit Layout(const std::vector<unsigned char>& b) {
    ext = Le32(b, 184);
    ib = Le16(b, 148);
    db = Le32(b, 196);
    dataStart = 1024 + ext + ib * 1024;
    size_t p = 1024 + ext;
    for (uint32_t i = 0; i < Le32(b, 192); ++i) {
      idxOff.push_back(p);
      blocks.push_back(Le16(b, p));
      p += 2;
      while (b[p]) ++p;
      ++p;
    }
  }
  size_t Block(uint32_t n) const { return dataStart + n * 1024; }
  uint32_t ext, ib, db;
  size_t dataStart;
  std::vector<size_t> idxOff;
  std::vector<uint32_t> blocks;
};

std::vector<std::u16string> Words() {
  std::vector<std::u16string> w;
  for (int i = 0; i < 1500; ++i) w.push_back(u"entry" + W(std::to_string(1000 + i)));
  return w;
}

// A valid file of several blocks with free blocks in its chain: the first
// block shrinks, its tail is freed in the middle of the data area.
std::string MakeSample(const TempDir& t) {
  const std::string p = t.File("sample.dic");
  Dict d;
  EXPECT_TRUE(d.Create(p));
  EXPECT_EQ(LXSetFastMode(d.h, 1), 1);
  for (const auto& w : Words()) EXPECT_EQ(d.Record(w, std::u16string(60, u'v'), 0, u"ex", u""), 1);
  EXPECT_EQ(d.Record(u"zz-last", std::u16string(2000, u'l')), 1);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(d.Erase(u"entry" + W(std::to_string(1000 + i))));
  EXPECT_TRUE(d.Close());
  return p;
}

// Opens and uses a file every way a caller can; returns the first error code
// seen (0 when everything worked). Must never crash or hang.
int Exercise(const std::string& path) {
  Dict d;
  if (!d.Open(path)) return d.Err();
  int first = 0;
  auto note = [&](bool ok) {
    if (!ok && !first) first = d.Err();
  };
  LXWordData wd{};
  for (const auto& w : Words()) {
    if (LXFind(d.h, w.c_str(), &wd) != 1 && d.Err() != 0) note(false);
  }
  note(LXSetAllSearch(d.h, 0, 4) == 1);
  note(LXJumpAS(d.h, u"", 0, 1) == 0);
  for (int i = 0; i < 20000; ++i) {
    const int r = LXGetNextSearch(d.h, &wd);
    if (r == -1) note(false);
    if (r < 0) break;
  }
  note(LXJumpAS(d.h, u"", 1, 1) == 0);
  for (int i = 0; i < 20000; ++i) {
    const int r = LXGetPrevSearch(d.h, &wd);
    if (r == -1) note(false);
    if (r < 0) break;
  }
  LXCheckReport rep{};
  rep.size = sizeof rep;
  if (LXDicCheck(d.h, &rep) != 1) note(false);
  note(d.Record(u"entry1200x", u"new") == 1);
  note(d.Erase(u"entry1300"));
  return first;
}

}  // namespace

TEST(LexaDamage, MalformedFilesFailWithTheirCodes) {
  TempDir t;
  const std::string sample = MakeSample(t);
  ASSERT_EQ(Exercise(sample), 0);
  const auto good = ReadAll(sample);
  const Layout L(good);
  ASSERT_GE(L.blocks.size(), 3u);
  ASSERT_NE(Le32(good, 188), 0xFFFFFFFFu) << "the sample needs a free chain";
  using Edit = std::function<void(std::vector<unsigned char>&)>;
  struct Case {
    const char* name;
    Edit edit;
    int code;
  } cases[] = {
      {"index entry past the data area", [&](auto& b) { b[L.idxOff[1]] = 0xF0; b[L.idxOff[1] + 1] = 0x7F; }, 31},
      {"index out of order", [&](auto& b) { b[L.idxOff[1] + 2] = 0x21; }, 31},
      {"block count 0", [&](auto& b) { b[L.Block(L.blocks[1])] = 0; b[L.Block(L.blocks[1]) + 1] = 0; }, 31},
      {"block run past the end", [&](auto& b) { b[L.Block(L.blocks[1]) + 1] = 0x7F; }, 31},
      {"record length past the block", [&](auto& b) { b[L.Block(L.blocks[0]) + 3] = 0xF0; }, 31},
      {"shared prefix longer than the previous word",
       [&](auto& b) {
         const size_t r1 = L.Block(L.blocks[0]) + 2;
         const size_t r2 = r1 + 4 + Le16(b, r1);
         b[r2 + 2] = 200;
       },
       31},
      {"first record with a shared prefix", [&](auto& b) { b[L.Block(L.blocks[0]) + 4] = 1; }, 31},
      {"free chain points to itself",
       [&](auto& b) {
         const uint32_t f = Le32(b, 188);
         const size_t o = L.Block(f) + 2;
         b[o] = f & 0xFF; b[o + 1] = (f >> 8) & 0xFF; b[o + 2] = 0; b[o + 3] = 0;
       },
       31},
      {"free chain points outside",
       [&](auto& b) {
         const size_t o = L.Block(Le32(b, 188)) + 2;
         b[o] = 0xFF; b[o + 1] = 0xFF; b[o + 2] = 0x0F; b[o + 3] = 0;
       },
       31},
      {"header chain start outside", [&](auto& b) { b[188] = 0xFF; b[189] = 0xFF; b[190] = 0x0F; b[191] = 0; }, 31},
      {"truncated data area", [&](auto& b) { b.resize(L.Block(L.db - 1) + 100); }, 5},
      {"truncated header", [&](auto& b) { b.resize(700); }, 5},
      {"index count past the area", [&](auto& b) { b[192] = 0xFF; b[193] = 0xFF; }, 31},
  };
  for (const auto& c : cases) {
    auto b = good;
    c.edit(b);
    const std::string p = t.File("bad.dic");
    WriteAll(p, b);
    EXPECT_EQ(Exercise(p), c.code) << c.name;
  }
}

TEST(LexaDamage, OverlongRebuiltWordIsDamage) {
  TempDir t;
  const std::string p = t.File("long.dic");
  const std::u16string a(1024, u'a'), b = std::u16string(1023, u'a') + u"b";
  {
    Dict d;
    ASSERT_TRUE(d.Create(p));
    ASSERT_EQ(d.Record(a, u"t"), 1);
    ASSERT_EQ(d.Record(b, u"t", 0, u"example"), 1);
  }
  auto bytes = ReadAll(p);
  const Layout L(bytes);
  const size_t r1 = L.Block(L.blocks[0]) + 2;
  const size_t r2 = r1 + 4 + Le16(bytes, r1);
  ASSERT_EQ(bytes[r2 + 2], 255);
  const size_t tailEnd = r2 + 4 + (1024 - 255);
  ASSERT_EQ(bytes[tailEnd], 0);
  bytes[tailEnd] = 'x';  // the tail now runs into the body: the word rebuilds past 1,024 bytes
  WriteAll(p, bytes);
  EXPECT_EQ(Exercise(p), 31);
}

TEST(LexaDamage, RandomMutationsNeverCrash) {
  TempDir t;
  const std::string sample = MakeSample(t);
  const auto good = ReadAll(sample);
  std::mt19937 rng(5);
  int refused = 0;
  for (int i = 0; i < 150; ++i) {
    auto b = good;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      // Aim most flips at the structures: header fields, index, block starts.
      size_t off;
      switch (rng() % 4) {
        case 0: off = 140 + rng() % 120; break;
        case 1: off = 1024 + rng() % (16 * 1024); break;
        default: off = rng() % b.size(); break;
      }
      b[off] = static_cast<unsigned char>(rng());
    }
    const std::string p = t.File("m.dic");
    WriteAll(p, b);
    if (Exercise(p) != 0) ++refused;
  }
  EXPECT_GT(refused, 0);
}

// Run in a fresh process (the test program started again with this filter):
// opens the file named by LEXA_PROBE and reports through its exit code.
TEST(LexaProcesses, ProbeChild) {
  const char* path = std::getenv("LEXA_PROBE");
  if (!path) GTEST_SKIP() << "runs only as the child of SecondWriterInAnotherProcessGetsSharingViolation";
  LXHandle h = LXCreateHandle();
  const int ok = LXOpen(h, W(path).c_str(), 0);
  const int code = LXGetErrorCode(h);
  LXDeleteHandle(h);
  _exit(ok == 0 && code == 17 ? 0 : 10 + code);
}

TEST(LexaProcesses, SecondWriterInAnotherProcessGetsSharingViolation) {
  TempDir t;
  const std::string p = t.File("lock.dic");
  Dict d;
  ASSERT_TRUE(d.Create(p));
  ASSERT_EQ(d.Record(u"w", u"t"), 1);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A new program image: nothing of this process's open dictionaries.
    setenv("LEXA_PROBE", p.c_str(), 1);
    execl("/proc/self/exe", "lexacore_tests", "--gtest_filter=LexaProcesses.ProbeChild", static_cast<char*>(nullptr));
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // After the writer closes, another process may open it.
  ASSERT_TRUE(d.Close());
}

// A writer killed in fast mode leaves a file that opens and checks
// consistent; entries from before its session are all there.
TEST(LexaProcesses, WriterKilledInFastModeLeavesAConsistentFile) {
  TempDir t;
  const std::string p = t.File("crash.dic");
  std::map<std::u16string, std::u16string> older;
  {
    Dict d;
    ASSERT_TRUE(d.Create(p));
    ASSERT_EQ(LXSetFastMode(d.h, 1), 1);
    for (int i = 0; i < 3000; ++i) {
      const std::u16string w = u"old" + W(std::to_string(i * 7919 % 100003));
      older[w] = u"value" + W(std::to_string(i));
      ASSERT_EQ(d.Record(w, older[w]), 1);
    }
  }
  int session = 0;
  for (int killAfter : {1, 40, 700, 4000, 9000}) {
    ++session;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      LXHandle h = LXCreateHandle();
      if (LXOpen(h, W(p).c_str(), 0) != 1) _exit(2);
      LXSetFastMode(h, 1);
      std::mt19937 rng(static_cast<unsigned>(killAfter));
      for (int i = 0;; ++i) {
        if (i == killAfter) raise(SIGKILL);
        const std::u16string w = u"new" + W(std::to_string(session)) + u"-" + W(std::to_string(rng() % 100000));
        LXWordData wd{};
        wd.word = w.c_str();
        const std::u16string tr = u"tr-" + w;
        wd.translation = tr.c_str();
        if (LXRecord(h, &wd) != 1) _exit(3);
        if (i % 5 == 0) {
          // Rewrite an older entry with the same value: it must survive either way.
          auto it = older.begin();
          std::advance(it, static_cast<long>(rng() % older.size()));
          wd.word = it->first.c_str();
          wd.translation = it->second.c_str();
          if (LXRecord(h, &wd) != 1) _exit(4);
        }
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    Dict d;
    ASSERT_TRUE(d.Open(p)) << d.Err();
    LXCheckReport rep;
    ASSERT_TRUE(d.Check(&rep)) << rep.message;
    for (const auto& [w, v] : older) ASSERT_EQ(d.Find(w), v);
    // Whatever of the newest entries survived is whole.
    ASSERT_EQ(LXSetAllSearch(d.h, 0, 4), 1);
    ASSERT_EQ(LXJumpAS(d.h, u"new", 0, 1), 0);
    LXWordData wd{};
    for (;;) {
      const int r = LXGetNextSearch(d.h, &wd);
      if (r == 1) {
        const std::u16string w(wd.word);
        if (w.rfind(u"new", 0) != 0) break;
        EXPECT_EQ(std::u16string(wd.translation), u"tr-" + w);
      } else if (r != 0) {
        break;
      }
    }
    // The file takes further writes; lost space comes back.
    ASSERT_EQ(d.Record(u"after" + W(std::to_string(session)), u"x"), 1);
    ASSERT_TRUE(d.Check(&rep));
    EXPECT_EQ(rep.lost_blocks, 0u);
  }
}
