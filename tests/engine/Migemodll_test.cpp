#include "engine/Migemodll.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "commonLib/dllloader.h"
#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Srchcommon.h"
#include "../text/TextTestUtil.h"

namespace {

bool MigemoInstalled() {
  TDllLoader probe;
  return probe.Load(kMigemoLibrary) && ::access(MigemoDictPath().c_str(), R_OK) == 0;
}

// Restores the default location after a test that moved it.
struct TDefaultMigemo {
  // As a destructor this also runs when GTEST_SKIP or a failed ASSERT returns early.
  ~TDefaultMigemo() { SetMigemoLocation("", ""); }
};

// The library's own answers from a handle that loaded the whole dictionary.
class TWholeMigemo {
 public:
  explicit TWholeMigemo(const std::string& dict) {
    if (m_loader.LoadMigemo(kMigemoLibrary)) m_handle = m_loader.migemo_open(dict.c_str());
  }
  ~TWholeMigemo() {
    if (m_handle) m_loader.migemo_close(m_handle);
  }
  TWholeMigemo(const TWholeMigemo&) = delete;
  TWholeMigemo& operator=(const TWholeMigemo&) = delete;
  bool IsOpen() const { return m_handle != nullptr; }
  std::string Answer(const std::string& query) {
    unsigned char* a = m_loader.migemo_query(m_handle, reinterpret_cast<const unsigned char*>(query.c_str()));
    std::string result = a ? reinterpret_cast<const char*>(a) : "";
    if (a) m_loader.migemo_release(m_handle, a);
    return result;
  }

 private:
  TMigemoLoader m_loader;
  void* m_handle = nullptr;
};

// Every query against a handle that loads only what the queries reach
// answers as the whole dictionary does, in either order of the queries
// (what one query loaded must not change the next one's answer). Returns
// the bytes the partial handle held at the end.
std::size_t ExpectSameAnswers(const std::string& dict, const std::vector<std::string>& queries) {
  TWholeMigemo whole(dict);
  EXPECT_TRUE(whole.IsOpen());
  if (!whole.IsOpen()) return 0;
  std::size_t held = 0;
  for (const bool backwards : {false, true}) {
    TMigemo part;
    EXPECT_TRUE(part.Open(kMigemoLibrary, dict));
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const std::string& q = queries[backwards ? queries.size() - 1 - i : i];
      EXPECT_EQ(part.Answer(q), whole.Answer(q)) << "query \"" << q << "\"" << (backwards ? " (backwards)" : "");
    }
    held = std::max(held, part.LastDictBytes());
  }
  return held;
}

// Romaji as typed: whole and partial words, doubled consonants, a lone n,
// words split at capitals, ASCII words, digits, symbols, single letters,
// kana, kanji and full-width text, and long words.
const std::vector<std::string> kQueries = {
    "kensaku", "kensak", "kensa", "ken", "k", "kanj", "kanji", "kitte", "kite", "tte", "nn", "n", "nihon",
    "KenSaku", "KENSAKU", "kenSAKU", "Kensaku", "socket", "Socket", "SOCKET", "s", "a", "x", "q", "z", "tsu",
    "ltu", "xtu", "xn", "shi", "chi", "ja", "wo", "ve", "fairu", "bunsyo", "bunsho", "2019", "7", "1ban",
    "c++", "a+b(c", "!", "-", "\\", "[", "kanji.txt", "ファイル", "検索", "けんさく", "ｋｅｎｓａｋｕ", "ｹﾝｻｸ",
    "nihongonobunshouwokensakusuru", "toukyoutokkyokyokakyoku", "ShinjukuEkiNishiguchi", "mmm", "sss"};

}  // namespace

TEST(Romaji, PartialDictionaryAnswersAsTheWholeOne) {
  if (!MigemoInstalled()) GTEST_SKIP() << "libmigemo.so.1 or its dictionary is not installed";
  const std::string dict = MigemoDictPath();
  const auto size = std::filesystem::file_size(dict);
  const std::size_t held = ExpectSameAnswers(dict, kQueries);
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, size);
  // One word needs a small part of the dictionary.
  TMigemo one;
  ASSERT_TRUE(one.Open(kMigemoLibrary, dict));
  EXPECT_FALSE(one.Answer("kensaku").empty());
  EXPECT_LT(one.LastDictBytes(), size / 10);
}

// A dictionary that the library reads in its own way: comments, space before
// a reading, a reading with no tab that runs into the next line, a reading
// spread over several lines, one with no words, empty words, CR LF, capitals,
// a reading cut inside its first character, no line end at the end; and a
// head of plain ASCII, where the library guesses no charset at all.
TEST(Romaji, PartialDictionaryReadsTheFileAsTheLibraryDoes) {
  {
    TDllLoader probe;
    if (!probe.Load(kMigemoLibrary)) GTEST_SKIP() << "libmigemo.so.1 is not installed";
  }
  const std::filesystem::path tables = std::filesystem::path(kMigemoSystemDict).parent_path();
  if (!std::filesystem::exists(tables / "roma2hira.dat")) GTEST_SKIP() << "the conversion tables are not installed";
  const std::string body =
      "けんさく\t検索\t献策\n"
      "; けんさく\tコメント\n"
      "   \tかんじ\t漢字\t幹事\n"
      "けん\t県\t剣\n"
      "けんさ\t検査\n"
      "きって\t切手\n"
      "きっと\t屹度\n"
      "ん\tン\n"
      "kensaku\tけんさく英\n"
      "Kensaku\t大文字\n"
      "socket\tソケット\n"
      "ソケット\tsocket\n"
      "7\t七\n"
      "かんじる\t感じる\r\n"
      "にほん\n"
      "ご\t日本語(改行入り)\n"
      "にほんご\t日本語\n"
      "さ\t\n"
      "さく\t\t作\t\t策\n"
      "\xE3\x81\t切れた読み\n"
      "けんさく\t建策\n"
      "ふぁいる\tファイル";
  std::string utf8Head, asciiHead;
  for (int i = 0; utf8Head.size() < 6000; ++i) utf8Head += "ぱ" + std::to_string(i) + "\t頭" + std::to_string(i) + "\n";
  for (int i = 0; asciiHead.size() < 6000; ++i)
    asciiHead += (i % 7 ? "zz" : ";zz") + std::to_string(i) + "\thead" + std::to_string(i) + "\n";
  std::vector<std::string> queries = kQueries;
  queries.insert(queries.end(), {"\xE3\x81", "\xE3", "pa", "pa1", "zz1", "Zz", "kannji", "nihong", "sak"});
  for (const std::string& head : {utf8Head, asciiHead, std::string()}) {
    TTempDir dir;
    for (const char* t : {"roma2hira.dat", "hira2kata.dat", "han2zen.dat", "zen2han.dat"})
      std::filesystem::copy_file(tables / t, std::filesystem::path(dir.Path()) / t);
    const std::string dict = dir.Write("migemo-dict", head + body);
    const std::size_t held = ExpectSameAnswers(dict, queries);
    EXPECT_GT(held, 0u);
    // A small file is all head.
    if (!head.empty()) {
      EXPECT_LT(held, head.size() + body.size());
    }
  }
}

TEST(Romaji, ExpandsToEveryScript) {
  if (!MigemoInstalled()) GTEST_SKIP() << "libmigemo.so.1 or its dictionary is not installed";
  const __uxstrW expansion = ExpandRomaji(u"kensaku");
  ASSERT_FALSE(expansion.empty());
  auto rx = CreateRegExp(expansion, true);
  ASSERT_NE(rx, nullptr);
  ASSERT_TRUE(rx->IsCompiled());
  for (const char* line : {"全文検索する", "けんさく", "ケンサク", "KenSaku", "ｋｅｎｓａｋｕ"})
    EXPECT_TRUE(rx->Match(U16(line))) << line;
  // Shares its first character with 検索, so matching only the start of a word would fail here.
  EXPECT_FALSE(rx->Match(U16("検査")));
  auto direct = CreateRomajiRegExp(u"kensaku");
  ASSERT_NE(direct, nullptr);
  EXPECT_TRUE(direct->Match(U16("検索")));
}

TEST(Romaji, QueriesFromManyThreads) {
  if (!MigemoInstalled()) GTEST_SKIP() << "libmigemo.so.1 or its dictionary is not installed";
  const __uxstrW want = ExpandRomaji(u"nihon");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // A failed ASSERT leaves only this lambda, so the joins below still run.
      for (int i = 0; i < 20; ++i) ASSERT_EQ(ExpandRomaji(u"nihon"), want);
    });
  for (auto& th : threads) th.join();
}

// A word that the library copies into the expression unescaped and that then
// does not compile is searched as typed.
TEST(Romaji, UncompilableExpansionFallsBack) {
  if (!MigemoInstalled()) GTEST_SKIP() << "libmigemo.so.1 or its dictionary is not installed";
  TLogCapture log;
  EXPECT_FALSE(ExpandRomaji(u"a+b(c").empty());
  EXPECT_EQ(CreateRomajiRegExp(u"a+b(c"), nullptr);
  // Both calls expand the word but only the second compiles it, hence one error.
  EXPECT_EQ(log.Count("Compile error"), 1);
}

// The library recurses once per letter: a word of 80,000 letters overflowed
// the stack. Words past the bound are searched as typed, and a word at the
// bound still expands, both on a thread with a small (1 MiB) stack.
TEST(Romaji, AWordPastTheBoundIsSearchedAsTyped) {
  if (!MigemoInstalled()) GTEST_SKIP() << "libmigemo.so.1 or its dictionary is not installed";
  TLogCapture log;
  const std::u16string longWord(80000, u'a');
  std::u16string boundWord;
  while (boundWord.size() < kMaxRomajiWord) boundWord += u"kensaku";
  // Whole copies overshoot: with a bound of 256, 37 copies give 259 units, cut back to 256.
  boundWord.resize(kMaxRomajiWord);
  bool longEmpty = false, longPlain = false, boundExpanded = false, highlighterPlain = false;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // Raw pthreads are used because std::thread cannot set a stack size.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1u << 20), 0);
  struct TArgs {
    std::function<void()> body;
  } args{[&] {
    longEmpty = ExpandRomaji(longWord).empty();
    longPlain = CreateRomajiRegExp(longWord) == nullptr;
    TSearchCommon highlighter(longWord, sfRomaji | sfExplicit);
    // The leading x shows that the plain search finds the word inside a line too.
    highlighterPlain = !highlighter.UsesRegExp() && highlighter.Match(u"x" + longWord);
    boundExpanded = !ExpandRomaji(boundWord).empty();
  }};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* a) -> void* {
                  static_cast<TArgs*>(a)->body();
                  return nullptr;
                },
                &args),
            0);
  // args lives on this stack, so the join must come before it goes and before the flags are read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(longEmpty);
  EXPECT_TRUE(longPlain);
  EXPECT_TRUE(highlighterPlain);
  EXPECT_TRUE(boundExpanded);
  // One message from each of the three uses of the long word; the word at the bound adds none.
  EXPECT_EQ(log.Count("romaji word too long: 80000 > 256 units, searched as typed"), 3);
}

TEST(Romaji, EmptyWordIsNoQuery) {
  TLogCapture log;
  EXPECT_TRUE(ExpandRomaji(u"").empty());
  EXPECT_EQ(CreateRomajiRegExp(u""), nullptr);
}

TEST(Romaji, MissingLibraryFallsBack) {
  TDefaultMigemo restore;
  TLogCapture log;
  SetMigemoLocation("libmigemo-not-there.so.9", "");
  EXPECT_TRUE(ExpandRomaji(u"kensaku").empty());
  EXPECT_EQ(log.Count("Migemo DLL load error"), 1);
  EXPECT_EQ(log.Count("migemo open error"), 1);
  // The next query tries again (and fails again).
  EXPECT_EQ(CreateRomajiRegExp(u"kensaku"), nullptr);
  // The count rises from 1 to 2, so a failed load is not remembered.
  EXPECT_EQ(log.Count("Migemo DLL load error"), 2);
}

TEST(Romaji, MissingDictionaryFallsBack) {
  TDefaultMigemo restore;
  {
    TDllLoader probe;
    // The library alone is enough, as the dictionary path is replaced below.
    if (!probe.Load(kMigemoLibrary)) GTEST_SKIP() << "libmigemo.so.1 is not installed";
  }
  TLogCapture log;
  SetMigemoLocation("", "/nonexistent/dict/migemo-dict");
  EXPECT_TRUE(ExpandRomaji(u"kensaku").empty());
  // Count is case-sensitive: the missing library gives "migemo open error" in lower case instead.
  EXPECT_EQ(log.Count("Migemo open error"), 1);
}
