#include "cache/Dircache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A thread that runs the calls it is given, one at a time, each before
// Run returns: a walker whose steps the test orders.
class TWalker {
 public:
  TWalker() : m_thread([this] { Loop(); }) {}
  ~TWalker() {
    Run(nullptr);
    m_thread.join();
  }
  void Run(std::function<void()> step) {
    std::unique_lock lock(m_lock);
    m_step = std::move(step);
    m_pending = true;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return !m_pending; });
  }

 private:
  void Loop() {
    for (;;) {
      std::unique_lock lock(m_lock);
      m_cv.wait(lock, [&] { return m_pending; });
      const bool last = !m_step;
      if (m_step) m_step();
      m_pending = false;
      m_cv.notify_all();
      if (last) return;
    }
  }
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::function<void()> m_step;
  bool m_pending = false;
  std::thread m_thread;
};

std::vector<std::u16string> Names(TDirCache& cache, const std::u16string& dir) {
  std::vector<std::u16string> names;
  if (auto l = cache.LookupAndLock(dir))
    for (const auto& e : *l) names.push_back(e.name);
  return names;
}

}  // namespace

TEST(DirCache, RecordsLooksUpAndRetires) {
  auto* cache = new TDirCache;
  cache->AddEntry(u"/a/", u"x.txt", false, 7, 10, 0);
  cache->AddEntry(u"/a/", u"sub", true, 0, 0, 0);
  EXPECT_FALSE(cache->LookupAndLock(u"/a/"));  // not before the walk has listed it whole
  cache->MarkListed(u"/a/");
  cache->MarkListed(u"/a/sub/");  // empty directory: an empty listing
  cache->AddEntry(u"/b/", u"y", false, 1, 2, 3);
  cache->EraseDir(u"/b/");  // a cancelled walk keeps nothing
  {
    auto l = cache->LookupAndLock(u"/a/");
    ASSERT_TRUE(l);
    ASSERT_EQ(l->size(), 2u);
    EXPECT_EQ((*l)[0].name, u"x.txt");
    EXPECT_EQ((*l)[0].timeStamp, 7u);
    EXPECT_TRUE((*l)[1].isDirectory);
  }
  {
    auto l = cache->LookupAndLock(u"/a/sub/");
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->empty());
  }
  EXPECT_FALSE(cache->LookupAndLock(u"/b/"));
  EXPECT_FALSE(cache->LookupAndLock(u"/A/"));  // paths are case-sensitive

  cache->AddRef();  // a running walk still holds it
  cache->Retire();  // the slot lets go: no lookups any more, object alive
  EXPECT_FALSE(cache->LookupAndLock(u"/a/"));
  cache->Release();  // the last reference deletes it (ASan checks the rest)
}

// A stopped walk still recording and the next search's walk of the same
// directory: neither sees the other's part, a lookup sees a listing only
// whole, and a stopped walk's part is dropped without touching a listing
// another walk completed.
TEST(DirCache, ListingsAreSeenOnlyWholeAndTwoWalksDoNotMix) {
  auto* cache = new TDirCache;
  TWalker stopped, next;
  stopped.Run([&] { cache->AddEntry(u"/d/", u"old1", false, 1, 1, 0); });
  EXPECT_TRUE(Names(*cache, u"/d/").empty());
  next.Run([&] {
    cache->AddEntry(u"/d/", u"new1", false, 2, 1, 0);
    cache->AddEntry(u"/d/", u"new2", false, 2, 1, 0);
  });
  stopped.Run([&] { cache->AddEntry(u"/d/", u"old2", false, 1, 1, 0); });
  EXPECT_TRUE(Names(*cache, u"/d/").empty());
  next.Run([&] { cache->MarkListed(u"/d/"); });
  EXPECT_EQ(Names(*cache, u"/d/"), (std::vector<std::u16string>{u"new1", u"new2"}));
  stopped.Run([&] { cache->EraseDir(u"/d/"); });  // it was stopped: its part goes
  EXPECT_EQ(Names(*cache, u"/d/"), (std::vector<std::u16string>{u"new1", u"new2"}));
  EXPECT_EQ(cache->DirCount(), 1u);
  cache->Release();
}

// A walk records while lookups run and the cache is cleared under it (run
// under ThreadSanitizer): every listing looked up is whole, and recording
// into a cleared, retired cache keeps nothing.
TEST(DirCache, RecordingRacesLookupsAndClearAll) {
  constexpr int kEntries = 20;
  auto* cache = new TDirCache;
  cache->AddRef();  // the walk's reference
  std::atomic<bool> cleared{false};
  std::thread walk([&] {
    for (int d = 0; d < 2000; ++d) {
      const std::u16string dir = u"/t/" + std::u16string(1, static_cast<char16_t>(u'a' + d % 26)) +
                                 std::u16string(static_cast<std::size_t>(d / 26 + 1), u'x') + u"/";
      for (int e = 0; e < kEntries; ++e) cache->AddEntry(dir, u"f", false, 0, 0, 0);
      cache->MarkListed(dir);
    }
    cache->Release();
  });
  for (int i = 0; i < 2000; ++i) {
    const std::u16string dir = u"/t/" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                               std::u16string(static_cast<std::size_t>(i / 26 + 1), u'x') + u"/";
    if (auto l = cache->LookupAndLock(dir)) {
      EXPECT_EQ(l->size(), static_cast<std::size_t>(kEntries));
    }
    if (i == 1000) {
      cache->AddRef();  // keep it for the count below
      cache->ClearAll();
      cleared = true;
    }
  }
  walk.join();
  EXPECT_EQ(cache->DirCount(), 0u);  // nothing recorded after the clear is kept
  EXPECT_FALSE(cache->LookupAndLock(u"/t/ax/"));
  cache->Release();
  EXPECT_TRUE(cleared);
}
