#include "engine/Ringbuf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Sem.h"
#include "engine/Srchdef.h"

TEST(Sem, CountsMaximumAndCancel) {
  TSem s(1, 2);
  EXPECT_TRUE(s.Release());
  EXPECT_FALSE(s.Release());  // would pass the maximum: nothing changes
  EXPECT_EQ(s.Count(), 2);
  EXPECT_TRUE(s.Acquire());
  EXPECT_TRUE(s.TryAcquire());
  EXPECT_FALSE(s.TryAcquire());
  EXPECT_FALSE(s.AcquireFor(std::chrono::milliseconds(1)));
  // Cancelled: a count that is there is still taken, an empty one no longer
  // waits.
  EXPECT_TRUE(s.Release());
  s.Cancel();
  EXPECT_TRUE(s.Acquire());
  EXPECT_FALSE(s.Acquire());
  s.Reset(1);
  EXPECT_FALSE(s.Cancelled());
  EXPECT_TRUE(s.Acquire());
}

TEST(Sem, CancelWakesEveryWaiter) {
  for (int round = 0; round < 50; ++round) {
    TSem s(0, 4);
    std::atomic<int> failed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { failed += !s.Acquire(); });
    s.Cancel();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(failed, 3);
  }
}

// A lost wake-up hangs here: every hand-off is a sleep on an empty count
// that only the other side's release ends. Several takers, some waiting with
// a deadline, and releases of several counts at once all meet.
TEST(Sem, NoWakeIsLostUnderContention) {
  {
    TSem ping(0, 1), pong(0, 1);
    constexpr int kRounds = 20000;
    std::thread other([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(ping.Acquire());
        ASSERT_TRUE(pong.Release());
      }
    });
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(ping.Release());
      ASSERT_TRUE(pong.Acquire());
    }
    other.join();
    EXPECT_EQ(ping.Count(), 0);
    EXPECT_EQ(pong.Count(), 0);
  }
  constexpr int kTakers = 4, kPerTaker = 5000;
  TSem s(0, 1 << 20);
  std::atomic<int> taken{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < kTakers; ++t)
    takers.emplace_back([&, t] {
      for (int i = 0; i < kPerTaker;) {
        const bool got = (t % 2) ? s.AcquireFor(std::chrono::milliseconds(5)) : s.Acquire();
        if (got) {
          ++i;
          ++taken;
        }
      }
    });
  std::vector<std::thread> givers;
  for (int g = 0; g < 2; ++g)
    givers.emplace_back([&, g] {
      // In ones and in threes, the total split evenly between the givers.
      for (int i = 0; i < kTakers * kPerTaker / 2;) {
        const int n = (g == 1 && i + 3 <= kTakers * kPerTaker / 2) ? 3 : 1;
        ASSERT_TRUE(s.Release(n));
        i += n;
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  for (auto& t : givers) t.join();
  for (auto& t : takers) t.join();
  EXPECT_EQ(taken.load(), kTakers * kPerTaker);
  EXPECT_EQ(s.Count(), 0);
}

// A release below the wake mark leaves a sleeper asleep; one that reaches it
// wakes it, and a deadline ends a wait that no release ends.
TEST(Sem, WakesAtTheMarkOrTheDeadline) {
  TSem s(0, 16);
  std::atomic<bool> woke{false};
  std::thread t([&] {
    EXPECT_TRUE(s.Acquire());
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // asleep by now
  ASSERT_TRUE(s.Release(1, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woke);
  EXPECT_EQ(s.Count(), 1);
  ASSERT_TRUE(s.Release(2, 3));
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(s.Count(), 2);
  const auto start = std::chrono::steady_clock::now();
  TSem empty(0, 1);
  EXPECT_FALSE(empty.AcquireFor(std::chrono::milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(Ring, FifoCapacityAndDrain) {
  int items[6] = {0, 1, 2, 3, 4, 5};
  TRingBufferPtr<int> ring(4, false);
  EXPECT_FALSE(ring.Pending());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring.TryPush(&items[i]));
  EXPECT_FALSE(ring.TryPush(&items[4]));  // full
  EXPECT_EQ(ring.Count(), 4u);
  EXPECT_EQ(ring.Pop(), &items[0]);
  EXPECT_EQ(ring.TryPop(), &items[1]);
  EXPECT_TRUE(ring.TryPush(&items[4]));
  EXPECT_TRUE(ring.TryPush(&items[5]));  // wraps around
  EXPECT_EQ(ring.Pop(), &items[2]);
  ring.Drain();
  EXPECT_FALSE(ring.Pending());
  EXPECT_EQ(ring.TryPop(), nullptr);
  // After a drain the ring takes a full load again.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring.TryPush(&items[i]));
  EXPECT_FALSE(ring.TryPush(&items[4]));
}

// Many producers, one consumer: every item arrives exactly once, each
// producer's items in the order it pushed them, and the ring never holds
// more than its capacity.
TEST(Ring, ManyProducersKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 3000;
  constexpr std::uint32_t kCapacity = 8;
  struct Item {
    int producer;
    int seq;
  };
  std::vector<std::unique_ptr<Item>> items;
  for (int p = 0; p < kProducers; ++p)
    for (int s = 0; s < kPerProducer; ++s) items.push_back(std::make_unique<Item>(Item{p, s}));

  TRingBufferPtr<Item> ring(kCapacity, false);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int s = 0; s < kPerProducer; ++s) ASSERT_TRUE(ring.Push(items[p * kPerProducer + s].get()));
    });
  int next[kProducers] = {};
  std::size_t most = 0;
  for (int n = 0; n < kProducers * kPerProducer; ++n) {
    most = std::max(most, ring.Count());
    Item* it = ring.Pop();
    ASSERT_NE(it, nullptr);
    ASSERT_EQ(it->seq, next[it->producer]) << "producer " << it->producer;
    ++next[it->producer];
  }
  for (auto& t : producers) t.join();
  EXPECT_LE(most, kCapacity);
  EXPECT_FALSE(ring.Pending());
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPerProducer);
}

// A producer on a full ring waits until the consumer frees a slot, and its
// item lands behind the ones already there.
TEST(Ring, FullRingHoldsProducerBack) {
  int items[3] = {0, 1, 2};
  TRingBufferPtr<int> ring(2, false);
  ASSERT_TRUE(ring.Push(&items[0]));
  ASSERT_TRUE(ring.Push(&items[1]));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    EXPECT_TRUE(ring.Push(&items[2]));
    pushed = true;
  });
  EXPECT_LE(ring.Count(), 2u);
  EXPECT_EQ(ring.Pop(), &items[0]);
  producer.join();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(ring.Pop(), &items[1]);
  EXPECT_EQ(ring.Pop(), &items[2]);
}

// Stopping while producers wait on a full ring: Abort releases every one of
// them, whether it waits for a slot or for the push lock, and their items
// stay theirs. What was queued can still be taken out.
TEST(Ring, AbortReleasesBlockedProducers) {
  for (int round = 0; round < 100; ++round) {
    int items[6] = {};
    TRingBufferPtr<int> ring(2, false);
    ASSERT_TRUE(ring.Push(&items[0]));
    ASSERT_TRUE(ring.Push(&items[1]));
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    for (int i = 2; i < 6; ++i) producers.emplace_back([&, i] { refused += !ring.Push(&items[i]); });
    ring.Abort();
    for (auto& t : producers) t.join();
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(ring.Pop(), &items[0]);
    EXPECT_EQ(ring.Pop(), &items[1]);
    EXPECT_EQ(ring.Pop(), nullptr);  // aborted and empty: no wait
    ring.Reset();
    EXPECT_TRUE(ring.Push(&items[2]));
    EXPECT_EQ(ring.Pop(), &items[2]);
  }
}

// A consumer waiting on an empty ring is released by Abort too.
TEST(Ring, AbortReleasesWaitingConsumer) {
  TRingBufferPtr<int> ring(4, false);
  std::thread consumer([&] { EXPECT_EQ(ring.Pop(), nullptr); });
  ring.Abort();
  consumer.join();
}

// An owning ring reuses its slot objects in place (the producer fills the
// slot, the consumer reads it before releasing it) and deletes them at the
// end; a fill that fails gives its slot back.
TEST(Ring, OwningRingReusesSlots) {
  TRingBufferPtr<TFileInfo> ring(2, true);
  int created = 0;
  auto push = [&](int line) {
    return ring.PushWith([&](TFileInfo*& slot) {
      if (!slot) {
        slot = new TFileInfo;
        ++created;
      }
      slot->hits.clear();  // destroys the hits the slot still held
      slot->hits.emplace_back().line = line;
      return true;
    });
  };
  for (int line = 0; line < 10; ++line) {
    ASSERT_TRUE(push(line));
    TFileInfo* info = nullptr;
    ASSERT_TRUE(ring.TryTake(info));
    ASSERT_EQ(info->hits.size(), 1u);
    EXPECT_EQ(info->hits[0].line, line);
    ring.Release();
  }
  EXPECT_EQ(created, 2);
  EXPECT_FALSE(ring.PushWith([](TFileInfo*&) { return false; }));
  EXPECT_FALSE(ring.Pending());
  EXPECT_TRUE(push(10));
  EXPECT_TRUE(push(11));
  EXPECT_EQ(ring.Count(), 2u);
  ring.Drain();
  EXPECT_FALSE(ring.Pending());
}

// A fill holds the push lock for a run of slots: each is seen by the
// consumer once committed, a full ring holds the next Open back until the
// consumer frees a slot, and a slot abandoned (or left open at the end of
// the fill) goes back unseen. Abort ends a waiting Open.
TEST(Ring, FillPublishesSlotsOneByOne) {
  TRingBufferPtr<TFileInfo> ring(2, true);
  auto open = [](TRingBufferPtr<TFileInfo>::TFill& fill, int line) {
    TFileInfo** slot = fill.Open();
    if (!slot) return false;
    if (!*slot) *slot = new TFileInfo;
    (*slot)->hits.clear();
    (*slot)->hits.emplace_back().line = line;
    return true;
  };
  auto take = [&] {
    TFileInfo* info = nullptr;
    if (!ring.TryTake(info)) return -1;
    const int line = info->hits.at(0).line;
    ring.Release();
    return line;
  };
  {
    TRingBufferPtr<TFileInfo>::TFill fill(ring);
    ASSERT_TRUE(open(fill, 1));
    EXPECT_EQ(take(), -1);  // not committed: unseen
    fill.Commit();
    EXPECT_EQ(take(), 1);  // seen while the fill goes on
    ASSERT_TRUE(open(fill, 2));
    fill.Abandon();
    EXPECT_FALSE(ring.Pending());
    ASSERT_TRUE(open(fill, 3));
    fill.Commit();
    ASSERT_TRUE(open(fill, 4));
    fill.Commit();
    // Full: the next Open waits for the consumer.
    std::atomic<bool> opened{false};
    std::thread consumer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(opened.load());
      EXPECT_EQ(take(), 3);
    });
    ASSERT_TRUE(open(fill, 5));
    opened = true;
    consumer.join();
    fill.Commit();
    EXPECT_EQ(take(), 4);
    ASSERT_TRUE(open(fill, 6));  // still open at the end of the fill
  }
  EXPECT_EQ(take(), 5);
  EXPECT_EQ(take(), -1);
  // The lock is free again, and an aborted ring refuses a fill.
  EXPECT_TRUE(ring.PushWith([](TFileInfo*&) { return true; }));
  EXPECT_TRUE(ring.PushWith([](TFileInfo*&) { return true; }));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ring.Abort();
  });
  TRingBufferPtr<TFileInfo>::TFill fill(ring);
  EXPECT_EQ(fill.Open(), nullptr);  // waited on the full ring until the abort
  stopper.join();
  EXPECT_EQ(fill.Open(), nullptr);
}
