#include "completion/Compleasydb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "ComplMemDB.h"
#include "commonLib/appfolders.h"
#include "commonLib/prgcommon.h"
#include "commonLib/tracelog.h"
#include "completion/LexaUni.h"

namespace {

// A cache folder of its own, and the engine library from the build.
class ComplDB : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "compltest.XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    m_root = t;
    OverrideFolders({m_root + "/config", m_root + "/run", m_root + "/cache", SIFTER_LEXACORE_DIR});
  }
  void TearDown() override {
    ClearFolderOverride();
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  static std::vector<std::u16string> Ask(TComplDB& db, std::u16string_view text, bool cs, int max = 100) {
    TStringList out;
    const bool any = db.Query(text, cs, out, max);
    EXPECT_EQ(any, out.Count() > 0);
    std::vector<std::u16string> v;
    for (std::size_t i = 0; i < out.Count(); ++i) v.emplace_back(out[i]->View());
    return v;
  }
  template <class S>
  static std::vector<std::u16string> Entries(const S& text) {
    TComplWordBatch b;
    b.AddText(text.data(), text.size());
    std::vector<std::u16string> v;
    for (std::size_t i = 0; i < b.Count(); ++i) v.push_back(TComplWordBatch::Entry(b.Word(i)));
    return v;
  }
  std::string m_root;
};

using V = std::vector<std::u16string>;

}  // namespace

TEST_F(ComplDB, StampsAreWrittenAsDesigned) {
  const std::pair<TComplStamp, std::u16string> cases[] = {
      {0, u""}, {1, u"1"}, {0xA, u":"}, {0xF0, u"?0"}, {0x1234ABCD, u"1234:;<="}, {0xFFFFFFFF, u"????????"}};
  for (const auto& [v, s] : cases) {
    EXPECT_EQ(TComplEasyDB::EncodeStamp(v), s) << v;
    EXPECT_EQ(TComplEasyDB::DecodeStamp(s), v) << v;
  }
}

TEST_F(ComplDB, WordsOfALine) {
  // A UTF-16 word does not start with a digit; a byte word may. The lone
  // prolonged sound mark is too short; three letters are enough, two not.
  EXPECT_EQ(Entries(std::u16string(u"2abc x1y _id it's \u30FC ab")),
            (V{u"abc\tabc", u"x1y\tx1y", u"_id\t_id", u"it's\tit's"}));
  EXPECT_EQ(Entries(std::string("2abc x1y _id it's \x81\x5B ab")),
            (V{u"2abc\t2abc", u"x1y\tx1y", u"_id\t_id", u"it's\tit's"}));
  EXPECT_EQ(Entries(std::u16string(u"\u30FC\u30FCx Parse parse Parse")),
            (V{u"\u30FC\u30FCx\t\u30FC\u30FCx", u"parse\tParse", u"parse\tparse"}));
  // Bytes above 0x7F end a word (UTF-8 and ANSI alike).
  EXPECT_EQ(Entries(std::string("abc\xE6\xA4\x9C" "def")), (V{u"abc\tabc", u"def\tdef"}));
}

// The scan looks at 64 units at a time and hashes words eight bytes at a
// time: random text with words across those seams, long words, words at the
// very start and end, held to a plain unit-by-unit reading of the rules.
TEST_F(ComplDB, WordsAcrossBlockSeamsMatchAPlainReading) {
  auto isWord = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'\'' ||
           c == u'_' || c == 0x30FC;
  };
  auto plain = [&](const std::u16string& text, bool bytes) {
    V out;
    std::set<std::u16string> seen;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && !isWord(text[i])) ++i;
      std::size_t s = i;
      while (i < text.size() && isWord(text[i])) ++i;
      if (!bytes)
        while (s < i && text[s] >= u'0' && text[s] <= u'9') ++s;
      const std::u16string w = text.substr(s, i - s);
      if (w.size() >= 3 && seen.insert(w).second) out.push_back(TComplWordBatch::Entry(w));
    }
    return out;
  };
  const char16_t wide[] = {u'a', u'Z', u'q', u'0', u'7', u'_', u'\'', u' ', u'.', u'@', u'`', u'{', u'[', u'/',
                           u':', 0x3042, 0x30FC, 0x6F22, 0xFF41};
  std::mt19937 rng(1215);
  for (int round = 0; round < 300; ++round) {
    // Short pieces of few letters repeat (so the dedup is exercised); some
    // rounds have runs of hundreds of word units.
    const std::size_t n = rng() % 400;
    const int letters = round % 3 == 0 ? 2 : 9;
    std::u16string text;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t r = rng() % 100;
      text.push_back(r < 60 ? wide[rng() % letters] : wide[rng() % std::size(wide)]);
    }
    // As UTF-16, and the ASCII-only form as bytes (word bytes are ASCII;
    // other characters become a byte of 0x80 or more).
    EXPECT_EQ(Entries(text), plain(text, false)) << "round " << round;
    std::string bytes;
    std::u16string asBytes;
    for (const char16_t c : text) {
      bytes.push_back(c < 0x80 ? static_cast<char>(c) : '\xE3');
      asBytes.push_back(c < 0x80 ? c : u'\x80');
    }
    EXPECT_EQ(Entries(bytes), plain(asBytes, true)) << "round " << round;
  }
}

// The same word met as bytes and as UTF-16 is one word to the known set.
TEST_F(ComplDB, AWordHashesAlikeAsBytesAndAsUnits) {
  for (const char* w : {"abc", "Parse", "identifier_of_some_length", "exactly8", "sixteen_letters_"}) {
    TComplWordBatch b, u;
    const std::string bytes(w);
    const std::u16string units(bytes.begin(), bytes.end());
    b.AddText(bytes.data(), bytes.size());
    u.AddText(units.data(), units.size());
    ASSERT_EQ(b.Count(), 1u);
    ASSERT_EQ(u.Count(), 1u);
    EXPECT_EQ(b.Hash(0), u.Hash(0)) << w;
  }
}

TEST_F(ComplDB, ClosedBeforeTheFirstHarvest) {
  TComplEasyDB db;
  EXPECT_FALSE(db.IsOpen());
  EXPECT_TRUE(Ask(db, u"ab", false).empty());
  db.SetStamp(u"/a", 5);
  EXPECT_EQ(db.StoredStamp(u"/a"), 0u);
  EXPECT_FALSE(std::filesystem::exists(TComplEasyDB::WordFile(0)));
}

TEST_F(ComplDB, HarvestQueryStampsAndClear) {
  const std::string words = TComplEasyDB::WordFile(2), files = TComplEasyDB::FileFile(2);
  EXPECT_EQ(words, m_root + "/cache/ComplDB8.dic");
  EXPECT_EQ(files, m_root + "/cache/ComplDB9.dic");
  {
    TComplEasyDB db;
    db.StartHarvest(2);
    ASSERT_TRUE(db.IsOpen());
    EXPECT_TRUE(std::filesystem::exists(words));
    EXPECT_TRUE(std::filesystem::exists(files));
    db.HarvestLine(u"Parse the PARSE; parse a parser. Other", u"/p");
    db.HarvestLine("parsed 42x", u"/q", false);
    // Lowered spelling first, then the spelling as found.
    EXPECT_EQ(Ask(db, u"pa", false), (V{u"PARSE", u"Parse", u"parse", u"parsed", u"parser"}));
    EXPECT_EQ(Ask(db, u"PA", false, 2), (V{u"PARSE", u"Parse"}));
    EXPECT_EQ(Ask(db, u"Pa", true), (V{u"Parse"}));
    EXPECT_EQ(Ask(db, u"pars", true), (V{u"parse", u"parsed", u"parser"}));
    EXPECT_EQ(Ask(db, u"oth", false), (V{u"Other"}));
    EXPECT_TRUE(Ask(db, u"x", false).empty());
    EXPECT_EQ(Ask(db, u"42", false), (V{u"42x"}));  // a byte line's word may start with a digit
    db.SetStamp(u"/p", 0x1234ABCD);
    EXPECT_EQ(db.StoredStamp(u"/p"), 0x1234ABCDu);
    db.SetStamp(u"/p", 7);
    EXPECT_EQ(db.StoredStamp(u"/p"), 7u);
    EXPECT_EQ(db.StoredStamp(u"/none"), 0u);
    std::string msg;
    EXPECT_TRUE(db.CheckFiles(&msg)) << msg;
  }
  // The files outlive the database and are reopened, not recreated.
  {
    TComplEasyDB db;
    db.StartHarvest(2);
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(db.StoredStamp(u"/p"), 7u);
    EXPECT_EQ(Ask(db, u"oth", false), (V{u"Other"}));
    db.HarvestLine(u"Other Others", u"/r");  // one old word, one new: no entry twice
    EXPECT_EQ(Ask(db, u"oth", false), (V{u"Other", u"Others"}));
    db.Clear(2);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(words));
    EXPECT_FALSE(std::filesystem::exists(files));
    EXPECT_TRUE(Ask(db, u"oth", false).empty());
    db.StartHarvest(2);
    ASSERT_TRUE(db.IsOpen());
    EXPECT_TRUE(Ask(db, u"oth", false).empty());
    EXPECT_EQ(db.StoredStamp(u"/p"), 0u);
  }
}

// Many files' words go into the dictionary together; a query between two
// flushes sees the flushed and the pending words alike, in key order.
TEST_F(ComplDB, QueriesSeeFlushedAndPendingWords) {
  auto line = [](int from, int to) {
    std::u16string s;
    for (int i = from; i < to; ++i) {
      char w[16];
      std::snprintf(w, sizeof w, "k%05d ", i);
      for (const char* c = w; *c; ++c) s.push_back(static_cast<char16_t>(*c));
    }
    return s;
  };
  {
    TComplEasyDB db;
    db.StartHarvest(3);
    ASSERT_TRUE(db.IsOpen());
    for (int f = 0; f < 30; ++f) db.HarvestLine(line(f * 1000, f * 1000 + 1000), u"/f");  // flushes on the way
    db.HarvestLine(u"K00011 k00019x", u"/g");  // pending at the query
    EXPECT_EQ(Ask(db, u"k0001", false, 4), (V{u"k00010", u"K00011", u"k00011", u"k00012"}));
    EXPECT_EQ(Ask(db, u"k00019", false), (V{u"k00019", u"k00019x"}));
    EXPECT_EQ(Ask(db, u"K0001", true), (V{u"K00011"}));
    EXPECT_EQ(Ask(db, u"k2999", false).size(), 10u);
  }
  TComplEasyDB db;  // what was pending went in when the database closed
  db.StartHarvest(3);
  ASSERT_TRUE(db.IsOpen());
  EXPECT_EQ(Ask(db, u"k00019", false), (V{u"k00019", u"k00019x"}));
  EXPECT_EQ(Ask(db, u"k", false, 40000).size(), 30002u);
  std::string msg;
  EXPECT_TRUE(db.CheckFiles(&msg)) << msg;
}

TEST_F(ComplDB, MissingEngineLibraryOnlyDisables) {
  OverrideFolders({m_root + "/config", m_root + "/run", m_root + "/cache", m_root + "/nowhere"});
  TComplEasyDB db;
  db.StartHarvest(1);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_TRUE(Ask(db, u"abc", false).empty());
  EXPECT_EQ(LexaUni::LibraryFor(0, 3), std::string("liblexacore.so"));
  EXPECT_EQ(LexaUni::LibraryFor(2, 0), std::string(""));
}

// A file that cannot serve turns completion off for the tab (one trace-log
// line); the calls of a search go on doing nothing; Clear rebuilds it.
TEST_F(ComplDB, BadFilesTurnCompletionOffUntilClear) {
  ASSERT_TRUE(StartTraceLog("sifter_tlog.txt", 65536, false));
  const std::string tlog = TraceLogPath();
  std::vector<unsigned char> good;
  {
    TComplEasyDB db;
    db.StartHarvest(0);
    ASSERT_TRUE(db.IsOpen());
    for (int i = 0; i < 300; ++i) db.HarvestLine(u"word" + U16(std::to_string(i * 7919)) + u" more", u"/f");
  }
  {
    std::ifstream f(TComplEasyDB::WordFile(0), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(f), {});
  }
  ASSERT_GT(good.size(), 4096u);
  auto write = [&](const std::vector<unsigned char>& b) {
    std::ofstream f(TComplEasyDB::WordFile(3), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  std::vector<unsigned char> corrupt = good, truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
                             newer = good;
  for (std::size_t i = 1024; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5A;
  corrupt[160] ^= 0x01;  // the header's digest no longer holds
  newer[141] = 0x07;     // format version 7.x
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool lock;
  };
  const Case cases[] = {{"corrupt", corrupt, false}, {"truncated", truncated, false}, {"newer", newer, false},
                        {"locked", good, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.bytes);
    int holder = -1;
    if (c.lock) {  // another process holds the file
      holder = ::open(TComplEasyDB::WordFile(3).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    TComplEasyDB db;
    const auto before = std::filesystem::exists(tlog) ? std::filesystem::file_size(tlog) : 0;
    db.StartHarvest(3);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_TRUE(db.IsOff());
    db.StartHarvest(3);  // the next search neither retries nor logs again
    db.SetStamp(u"/x", 9);
    db.HarvestLine(u"something", u"/x");
    EXPECT_TRUE(Ask(db, u"som", false).empty());
    StopTraceLog();
    std::ifstream f(tlog);
    f.seekg(static_cast<std::streamoff>(before));
    std::string line, all;
    int lines = 0;
    while (std::getline(f, line))
      if (line.find("completion off") != std::string::npos) ++lines, all += line;
    EXPECT_EQ(lines, 1) << all;
    ASSERT_TRUE(StartTraceLog("sifter_tlog.txt", 65536, true));
    if (holder >= 0) ::close(holder);
    db.Clear(3);
    EXPECT_FALSE(db.IsOff());
    db.StartHarvest(3);
    ASSERT_TRUE(db.IsOpen());
    db.HarvestLine(u"something", u"/x");
    EXPECT_EQ(Ask(db, u"som", false), (V{u"something"}));
    db.Clear(3);
  }
  StopTraceLog();
}

// A full disk while harvesting: completion goes off, nothing else fails, and
// Clear makes the files anew.
TEST_F(ComplDB, FullDiskTurnsCompletionOff) {
  TComplEasyDB db;
  db.StartHarvest(4);
  ASSERT_TRUE(db.IsOpen());
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ign, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 48 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 20000 && db.IsOpen(); ++i) {
    TComplWordBatch b;
    const std::u16string w = u"harvested" + U16(std::to_string(i)) + u"wordwithsometail";
    b.AddText(w.data(), w.size());
    db.HarvestBatch(b, u"/big");
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_TRUE(db.IsOff());
  db.Clear(4);
  db.StartHarvest(4);
  ASSERT_TRUE(db.IsOpen());
  db.HarvestLine(u"fresh", u"/x");
  EXPECT_EQ(Ask(db, u"fre", false), (V{u"fresh"}));
}

// Two tabs harvesting at once while the pattern box asks, then a tab closed
// in the middle of it: both files stay consistent.
TEST_F(ComplDB, TabsHarvestingAtOnceStayConsistent) {
  TComplEasyDB a, b;
  a.StartHarvest(1);
  b.StartHarvest(2);
  ASSERT_TRUE(a.IsOpen() && b.IsOpen());
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      TComplDB& db = (w % 2) ? static_cast<TComplDB&>(b) : a;
      for (int f = 0; f < 40; ++f) {
        const std::u16string path = u"/t" + U16(std::to_string(w * 100 + f));
        if (db.StoredStamp(path) == 1) continue;
        db.SetStamp(path, 1);
        TComplWordBatch batch;
        for (int i = 0; i < 50; ++i) {
          const std::u16string line = u"alpha" + U16(std::to_string(w * 100000 + f * 100 + i)) + u" Beta";
          batch.AddText(line.data(), line.size());
        }
        db.HarvestBatch(batch, path);
      }
    });
  for (int i = 0; i < 200; ++i) {
    TStringList out;
    a.Query(u"alp", false, out, 20);
    b.Query(u"bet", true, out, 20);
  }
  for (auto& t : workers) t.join();
  std::string msg;
  EXPECT_TRUE(a.CheckFiles(&msg)) << msg;
  EXPECT_TRUE(b.CheckFiles(&msg)) << msg;
  EXPECT_EQ(Ask(a, u"alpha", false, 100000).size(), 2u * 40 * 50);
  EXPECT_EQ(Ask(b, u"alpha", false, 100000).size(), 2u * 40 * 50);
  EXPECT_EQ(Ask(a, u"beta", false), (V{u"Beta"}));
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
  db.HarvestLine(u"Alpha alpine, beta", u"/x");
  EXPECT_TRUE(db.Query(u"al", true, out, 10));
  EXPECT_EQ(out.Count(), 1u);  // alpine, not "Alpha"
  db.Clear(3);
  EXPECT_FALSE(db.IsOpen());
  db.FailOpen(true);
  db.StartHarvest(3);
  EXPECT_FALSE(db.IsOpen());  // a failed open stays closed, silently
}
