/*
 * Checks how a romaji word becomes a regular expression through the migemo library, and how the
 * search falls back to the word as typed. An empty expansion or a null expression signals the
 * fallback, and the messages caught by TLogCapture tell its causes apart. Tests that need the
 * library skip without it; those that provoke a load failure change the library or dictionary
 * location, which later tests would otherwise inherit.
 */
#include "engine/Migemodll.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "commonLib/dllloader.h"
#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Srchcommon.h"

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

}  // namespace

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
