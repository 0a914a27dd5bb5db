#include "engine/Foundquetask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "commonLib/prgcommon.h"

namespace {

std::unique_ptr<TFoundInfo> Hit(std::uint32_t file, std::string text) {
  auto r = std::make_unique<TFoundInfo>();
  r->kind = fkHit;
  r->fileNo = file;
  r->text = U16(text);
  return r;
}

std::unique_ptr<TFoundInfo> Done(std::uint32_t file) {
  auto r = std::make_unique<TFoundInfo>();
  r->kind = fkFileDone;
  r->fileNo = file;
  return r;
}

// The consumer: keeps what it is given, on the queue's thread.
struct TConsumer {
  std::mutex lock;
  std::vector<std::unique_ptr<TFoundInfo>> got;  // guarded by lock
  int refuseAfter = -1;                          // refuse every record after this many
  std::counting_semaphore<1 << 20> delivered{0};

  static int Proc(std::unique_ptr<TFoundInfo>& info, void* user) {
    auto* self = static_cast<TConsumer*>(user);
    std::lock_guard l(self->lock);
    if (self->refuseAfter >= 0 && static_cast<int>(self->got.size()) >= self->refuseAfter) return -1;
    self->got.push_back(std::move(info));
    self->delivered.release();
    return 0;
  }
  std::vector<std::string> Texts() {
    std::lock_guard l(lock);
    std::vector<std::string> v;
    for (const auto& r : got) v.push_back(WideToUtf8(r->text));
    return v;
  }
};

void Push(TFoundQueTask& q, std::unique_ptr<TFoundInfo> r) { ASSERT_EQ(q.Push(r), 0); }

}  // namespace

// Records queued in a scrambled order come out file by file, each file's in
// the order they were produced; a file without hits still moves the order on.
TEST(FoundQueue, RestoresFileOrder) {
  TConsumer c;
  TFoundQueTask q;
  q.Setup(7, &TConsumer::Proc, &c);
  Push(q, Hit(2, "2a"));
  Push(q, Hit(1, "1a"));
  Push(q, Done(2));
  Push(q, Hit(1, "1b"));
  Push(q, Done(3));  // file 3 had no hit
  Push(q, Hit(4, "4a"));
  Push(q, Hit(0, "0a"));
  Push(q, Done(1));
  Push(q, Done(0));
  Push(q, Done(4));
  q.End(false);
  ASSERT_TRUE(q.Start());
  EXPECT_EQ(q.Wait(), 0);
  EXPECT_TRUE(q.Done());
  EXPECT_EQ(c.Texts(), (std::vector<std::string>{"0a", "1a", "1b", "2a", "4a"}));
}

// Three workers on real threads: file 0 is large and is only searched after
// files 1 and 2 are completely done, yet every hit of file 0 reaches the
// consumer before any hit of files 1 and 2.
TEST(FoundQueue, ThreeWorkersLargeFirstFile) {
  constexpr int kLarge = 600;  // more than the ring holds
  for (int round = 0; round < 20; ++round) {
    TConsumer c;
    TFoundQueTask q;
    q.Setup(1, &TConsumer::Proc, &c);
    ASSERT_TRUE(q.Start());
    std::latch smallDone(2);
    auto worker = [&](std::uint32_t file, int hits) {
      if (file == 0) smallDone.wait();
      for (int i = 0; i < hits; ++i) {
        auto r = Hit(file, std::to_string(file) + ":" + std::to_string(i));
        ASSERT_EQ(TFoundQueTask::PushProc(r, &q), 0);
      }
      auto d = Done(file);
      ASSERT_EQ(TFoundQueTask::PushProc(d, &q), 0);
      if (file != 0) smallDone.count_down();
    };
    std::thread w0(worker, 0, kLarge), w1(worker, 1, 3), w2(worker, 2, 2);
    w0.join();
    w1.join();
    w2.join();
    q.End(false);
    EXPECT_EQ(q.Wait(), 0);
    std::vector<std::string> want;
    for (int i = 0; i < kLarge; ++i) want.push_back("0:" + std::to_string(i));
    for (const char* s : {"1:0", "1:1", "1:2", "2:0", "2:1"}) want.push_back(s);
    ASSERT_EQ(c.Texts(), want);
  }
}

// A stop while records wait for their turn delivers none of them.
TEST(FoundQueue, StopDiscardsPendingRecords) {
  TConsumer c;
  TFoundQueTask q;
  q.Setup(1, &TConsumer::Proc, &c);
  ASSERT_TRUE(q.Start());
  Push(q, Hit(0, "0a"));
  Push(q, Hit(1, "1a"));
  Push(q, Hit(2, "2a"));
  Push(q, Done(1));
  c.delivered.acquire();  // "0a" is through; file 0 never finishes
  q.End(true);
  EXPECT_EQ(q.Wait(), 0);
  EXPECT_EQ(c.Texts(), std::vector<std::string>{"0a"});
  // The queue has ended: pushes are refused and the caller keeps its record.
  TLogCapture log;
  auto late = Hit(0, "late");
  EXPECT_EQ(q.Push(late), -1);
  EXPECT_NE(late, nullptr);
  EXPECT_EQ(log.Count("[ERROR] Stop requested: InQue-push:0:"), 1);
}

// A consumer that refuses (its search was replaced) makes the queue refuse
// the workers' further pushes.
TEST(FoundQueue, RefusalStopsFurtherPushes) {
  TLogCapture log;
  TConsumer c;
  c.refuseAfter = 0;
  TFoundQueTask q;
  q.Setup(1, &TConsumer::Proc, &c);
  ASSERT_TRUE(q.Start());
  Push(q, Hit(0, "0a"));
  while (!q.Terminated()) std::this_thread::yield();
  auto r = Hit(0, "0b");
  EXPECT_EQ(q.Push(r), -1);
  EXPECT_NE(r, nullptr);
  EXPECT_EQ(log.Count("InQue-push"), 1);
  q.End(false);
  EXPECT_EQ(q.Wait(), 0);
  EXPECT_TRUE(c.Texts().empty());
}

// Destroying a queue that was never ended, with records in its ring, stops
// its thread and frees the records.
TEST(FoundQueue, DestructionEndsARunningQueue) {
  TConsumer c;
  {
    TFoundQueTask q;
    q.Setup(1, &TConsumer::Proc, &c);
    Push(q, Hit(1, "1a"));
    ASSERT_TRUE(q.Start());
    Push(q, Hit(2, "2a"));
  }
  {
    TFoundQueTask never;  // records queued, no thread ever started
    never.Setup(1, &TConsumer::Proc, &c);
    Push(never, Hit(0, "0a"));
    never.End(false);
  }
  EXPECT_TRUE(c.Texts().empty());
}

// Stops racing with producers that still push, on a tiny ring, with a
// consumer that may refuse at any point: nothing deadlocks, nothing leaks
// (the sanitizer builds check that), and whatever is delivered is in order.
TEST(FoundQueue, StopStartRaces) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    TConsumer c;
    c.refuseAfter = static_cast<int>(rng() % 40) - 5;  // sometimes never
    auto q = std::make_unique<TFoundQueTask>(4);
    q->Setup(round, &TConsumer::Proc, &c);
    ASSERT_TRUE(q->Start());
    constexpr int kWorkers = 3;
    std::atomic<int> refused{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&, w] {
        for (std::uint32_t file = w; file < 12; file += kWorkers) {
          for (int i = 0; i < 5; ++i) {
            auto r = Hit(file, std::to_string(file) + ":" + std::to_string(i));
            if (TFoundQueTask::PushProc(r, q.get()) != 0) ++refused;
          }
          auto d = Done(file);
          if (TFoundQueTask::PushProc(d, q.get()) != 0) ++refused;
        }
      });
    const bool stopEarly = rng() % 2;
    const bool stopLate = rng() % 2;
    if (stopEarly) q->End(true);  // while the workers still push
    for (auto& t : workers) t.join();
    if (!stopEarly) q->End(stopLate);
    EXPECT_EQ(q->Wait(), 0);
    if (!stopEarly && !stopLate) {
      // A normal end delivers everything the consumer accepts.
      const std::size_t all = 12 * 5;
      std::lock_guard l(c.lock);
      EXPECT_EQ(c.got.size(), c.refuseAfter < 0 ? all : std::min<std::size_t>(c.refuseAfter, all));
      if (c.refuseAfter < 0) {
        EXPECT_EQ(refused, 0);
      }
    }
    // What was delivered is a prefix of the full order: file 0's five hits,
    // then file 1's, and so on.
    std::lock_guard l(c.lock);
    for (std::size_t n = 0; n < c.got.size(); ++n)
      ASSERT_EQ(WideToUtf8(c.got[n]->text), std::to_string(n / 5) + ":" + std::to_string(n % 5));
  }
}

// The queue sleeps until it can deliver: a record of the file it expects
// wakes it, records of later files do not, and the end marker of the
// expected file wakes it when it lets waiting records through.
TEST(FoundQueueWake, WakesOnlyForRecordsItCanDeliver) {
  TFoundQueWake w;
  struct Step {
    std::int32_t kind;
    std::uint32_t file;
    bool wake;
    std::uint32_t frontier;  // after the step
  };
  const Step steps[] = {
      {fkHit, 2, false, 0},      {fkFileDone, 2, false, 0}, {fkFileDone, 1, false, 0},  // later files wait
      {fkHit, 0, true, 0},       {fkError, 0, true, 0},                                  // the expected file
      {fkFileDone, 0, true, 3},  // files 1 and 2 are done: file 2's hit can go
      {fkFileDone, 4, false, 3}, {fkFileDone, 3, false, 5},  // nothing waits behind them
      {fkHit, 6, false, 5},      {fkHit, 5, true, 5},        {fkFileDone, 5, true, 6},
      {fkHit, 6, true, 6},       {fkQueueEnd, 0, true, 6},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(w.OnPush(s.kind, s.file), s.wake) << "kind " << s.kind << " file " << s.file;
    EXPECT_EQ(w.Frontier(), s.frontier) << "kind " << s.kind << " file " << s.file;
  }
  w.Reset();
  EXPECT_EQ(w.Frontier(), 0u);
  EXPECT_TRUE(w.OnPush(fkHit, 0));
}

// With no polling, no deliverable record may be left asleep: records of a
// later file are delivered once the end marker of the file before them
// comes, without waiting for the end of the queue.
TEST(FoundQueue, RecordsOfALaterFileGoOnceTheFileBeforeItEnds) {
  TConsumer c;
  TFoundQueTask q;
  q.Setup(1, &TConsumer::Proc, &c);
  ASSERT_TRUE(q.Start());
  for (std::uint32_t file = 0; file < 200; ++file) {
    Push(q, Hit(file + 1, "next " + std::to_string(file + 1)));  // waits for its turn
    Push(q, Hit(file, "this " + std::to_string(file)));
    c.delivered.acquire();  // this file's hit, and once its end marker comes the next one's
    Push(q, Done(file));
    c.delivered.acquire();
  }
  const std::vector<std::string> texts = c.Texts();
  ASSERT_EQ(texts.size(), 400u);
  EXPECT_EQ(texts[0], "this 0");
  EXPECT_EQ(texts[1], "next 1");
  EXPECT_EQ(texts[2], "this 1");
  q.End(false);
  q.Wait();
}

namespace {

// A consumer of batches: keeps each batch's texts as one group.
struct TBatchConsumer {
  std::vector<std::vector<std::string>> batches;
  int refuseFrom = -1;  // refuse from this batch on

  static int Proc(TFoundBatch& batch, void* user) {
    auto* self = static_cast<TBatchConsumer*>(user);
    if (self->refuseFrom >= 0 && static_cast<int>(self->batches.size()) >= self->refuseFrom) return -1;
    std::vector<std::string> texts;
    for (TFoundInfo& r : batch.records) texts.push_back(WideToUtf8(r.text));
    self->batches.push_back(std::move(texts));
    return 0;
  }
  std::vector<std::string> All() const {
    std::vector<std::string> v;
    for (const auto& b : batches) v.insert(v.end(), b.begin(), b.end());
    return v;
  }
};

TFoundBatch Batch(std::uint32_t file, std::vector<std::string> texts, bool done) {
  TFoundBatch b;
  for (auto& t : texts) b.records.push_back(std::move(*Hit(file, t)));
  if (done) b.records.push_back(std::move(*Done(file)));
  return b;
}

}  // namespace

// Workers' batches (a file's hits, with its end marker when the file is
// done) arriving out of order reach a batch consumer in file order, each
// file's records as produced; what is deliverable together goes together.
TEST(FoundQueue, BatchesComeOutInFileOrder) {
  TBatchConsumer c;
  TFoundQueTask q;
  q.Setup(7, nullptr, &c, &TBatchConsumer::Proc);
  struct Step {
    std::uint32_t file;
    std::vector<std::string> texts;
    bool done;
  } steps[] = {
      {2, {"2a", "2b"}, true}, {1, {"1a"}, false}, {0, {"0a", "0b", "0c"}, false},
      {3, {}, true},           {1, {"1b"}, true},  {0, {"0d"}, true},
  };
  for (Step& s : steps) {
    TFoundBatch b = Batch(s.file, s.texts, s.done);
    ASSERT_EQ(q.PushBatch(b), 0);
    EXPECT_TRUE(b.records.empty());  // taken
  }
  q.End(false);
  ASSERT_TRUE(q.Start());
  EXPECT_EQ(q.Wait(), 0);
  EXPECT_EQ(c.All(), (std::vector<std::string>{"0a", "0b", "0c", "0d", "1a", "1b", "2a", "2b"}));
  // Handed on together, not one call per record.
  EXPECT_LT(c.batches.size(), 8u);
}

// Entries of the expected file are handed on whole, others record by
// record: every shape (closed or not by the end marker, longer than one
// delivery, mixed with a later file, only a marker) keeps the order and
// delivers no marker.
TEST(FoundQueue, EntriesOfTheExpectedFileKeepOrderWhateverTheirShape) {
  TBatchConsumer c;
  TFoundQueTask q;
  q.Setup(5, nullptr, &c, &TBatchConsumer::Proc);
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("1:" + std::to_string(i));
  std::vector<TFoundBatch> entries;
  entries.push_back(Batch(0, {"0a", "0b"}, false));
  entries.push_back(Batch(0, {"0c"}, true));
  entries.push_back(Batch(1, many, true));  // more than one delivery holds
  TFoundBatch mixed = Batch(2, {"2a"}, false);  // the expected file's hit, then a later file's
  mixed.records.push_back(std::move(*Hit(3, "3a")));
  entries.push_back(std::move(mixed));
  entries.push_back(Batch(2, {}, true));  // a marker alone lets file 3's hit through
  TFoundBatch closesLater = Batch(3, {"3b"}, false);  // a hit, then a later file's marker
  closesLater.records.push_back(std::move(*Done(4)));
  entries.push_back(std::move(closesLater));
  entries.push_back(Batch(3, {"3c"}, true));
  entries.push_back(Batch(5, {"5a"}, true));
  for (TFoundBatch& b : entries) ASSERT_EQ(q.PushBatch(b), 0);
  q.End(false);
  ASSERT_TRUE(q.Start());
  EXPECT_EQ(q.Wait(), 0);
  std::vector<std::string> want = {"0a", "0b", "0c"};
  want.insert(want.end(), many.begin(), many.end());
  for (const char* t : {"2a", "3a", "3b", "3c", "5a"}) want.emplace_back(t);
  EXPECT_EQ(c.All(), want);
}

// Entries that mix files, as workers send them (end markers of files ahead,
// then a later file's hits), a notice that comes before a file's hits, and
// a full delivery just before the waiting files go: each file comes out in
// order, once, its markers not.
TEST(FoundQueue, MixedEntriesKeepEveryFileInOrder) {
  TBatchConsumer c;
  TFoundQueTask q;
  q.Setup(5, nullptr, &c, &TBatchConsumer::Proc);
  auto notice = [](std::uint32_t file, const char* text) {
    std::unique_ptr<TFoundInfo> r = Hit(file, text);
    r->kind = fkError;
    return r;
  };
  std::vector<TFoundBatch> entries;
  TFoundBatch first;  // end markers of files ahead, then file 2's hits
  first.records.push_back(std::move(*Done(5)));
  first.records.push_back(std::move(*Done(4)));
  for (const char* t : {"2a", "2b"}) first.records.push_back(std::move(*Hit(2, t)));
  entries.push_back(std::move(first));
  entries.push_back(Batch(2, {"2c"}, false));
  TFoundBatch loose;  // a notice of file 3, then a hit and the marker of file 2
  loose.records.push_back(std::move(*notice(3, "3!")));
  loose.records.push_back(std::move(*Hit(2, "2d")));
  loose.records.push_back(std::move(*Done(2)));
  entries.push_back(std::move(loose));
  entries.push_back(Batch(3, {"3a", "3b"}, false));  // behind the notice
  entries.push_back(Batch(3, {}, true));
  TFoundBatch expected = Batch(0, {"0a"}, true);  // the expected file, then file 1's hit
  expected.records.push_back(std::move(*Hit(1, "1a")));
  entries.push_back(std::move(expected));
  // Lets every file through, right after a full delivery.
  std::vector<std::string> many;
  for (std::size_t i = 2; i < TFoundQueTask::kDeliverBatch; ++i) many.push_back("1:" + std::to_string(i));
  entries.push_back(Batch(1, many, true));
  for (TFoundBatch& b : entries) ASSERT_EQ(q.PushBatch(b), 0);
  q.End(false);
  ASSERT_TRUE(q.Start());
  EXPECT_EQ(q.Wait(), 0);
  std::vector<std::string> want = {"0a", "1a"};
  want.insert(want.end(), many.begin(), many.end());
  for (const char* t : {"2a", "2b", "2c", "2d", "3!", "3a", "3b"}) want.emplace_back(t);
  EXPECT_EQ(c.All(), want);
}

// A batch consumer that refuses stops the queue: later batches are refused
// and the sender keeps them to discard.
TEST(FoundQueue, RefusedBatchStopsFurtherPushes) {
  TBatchConsumer c;
  c.refuseFrom = 0;
  TFoundQueTask q;
  q.Setup(1, nullptr, &c, &TBatchConsumer::Proc);
  ASSERT_TRUE(q.Start());
  TFoundBatch first = Batch(0, {"0a"}, true);
  ASSERT_EQ(q.PushBatch(first), 0);
  // The refusal sets the stop request; pushes then fail.
  // File 1's record is refused by the consumer, which stops the queue; the
  // later files' wait for their turn until the stop has come through.
  bool refused = false;
  for (std::uint32_t file = 1; file < 1000000 && !refused; ++file) {
    TFoundBatch late = Batch(file, {"late"}, false);
    refused = q.PushBatch(late) != 0;
    std::this_thread::yield();
  }
  EXPECT_TRUE(refused);
  q.End(true);
  q.Wait();
  EXPECT_TRUE(c.batches.empty());
}

// Files whose records arrive far ahead of their turn, in a shuffled order
// and spread wider than the queue keeps room for at first, still come out
// in file order.
TEST(FoundQueue, WideSpreadOfWaitingFilesComesOutInOrder) {
  constexpr std::uint32_t kFiles = 700;
  std::mt19937 random(11);
  for (int run = 0; run < 3; ++run) {
    TBatchConsumer c;
    TFoundQueTask q(1024);
    q.Setup(3, nullptr, &c, &TBatchConsumer::Proc);
    std::vector<std::uint32_t> order(kFiles);
    for (std::uint32_t i = 0; i < kFiles; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<std::string> want;
    for (std::uint32_t file = 0; file < kFiles; ++file)
      if (file % 3 != 1)  // every third file has no hit
        for (int i = 0; i < 1 + static_cast<int>(file % 4); ++i) want.push_back(std::to_string(file) + ":" + std::to_string(i));
    for (const std::uint32_t file : order) {
      std::vector<std::string> texts;
      if (file % 3 != 1)
        for (int i = 0; i < 1 + static_cast<int>(file % 4); ++i) texts.push_back(std::to_string(file) + ":" + std::to_string(i));
      TFoundBatch b = Batch(file, texts, true);
      ASSERT_EQ(q.PushBatch(b), 0);
    }
    q.End(false);
    ASSERT_TRUE(q.Start());
    EXPECT_EQ(q.Wait(), 0);
    EXPECT_EQ(c.All(), want) << "run " << run;
  }
}

// The wake frontier over a spread of files wider than its first room: the
// end marker that closes the gap moves it over every file done ahead, and
// wakes only when records wait behind it.
TEST(FoundQueueWake, FrontierCrossesAWideGap) {
  TFoundQueWake w;
  for (std::uint32_t file = 1; file < 100; ++file) EXPECT_FALSE(w.OnPush(fkFileDone, file));
  EXPECT_FALSE(w.OnPush(fkHit, 150));
  EXPECT_FALSE(w.OnPush(fkFileDone, 0));  // frontier 100: nothing waits up to it
  EXPECT_EQ(w.Frontier(), 100u);
  EXPECT_FALSE(w.OnPush(fkHit, 101));
  for (std::uint32_t file = 101; file < 150; ++file) EXPECT_FALSE(w.OnPush(fkFileDone, file));
  EXPECT_TRUE(w.OnPush(fkFileDone, 100));  // file 101's hit goes, and file 150's
  EXPECT_EQ(w.Frontier(), 150u);
  EXPECT_TRUE(w.OnPush(fkHit, 150));
  EXPECT_FALSE(w.OnPush(fkHit, 152));
  EXPECT_FALSE(w.OnPush(fkFileDone, 151));
  EXPECT_TRUE(w.OnPush(fkFileDone, 150));
  EXPECT_EQ(w.Frontier(), 152u);
}

// Senders that reuse their batch, as the workers do, get back the emptied
// vectors of earlier entries, with room of every size: nothing an earlier
// batch held comes out again, and every record comes out once, in order.
TEST(FoundQueue, ReusedSenderBatchesOfEverySizeComeOutOnce) {
  const std::size_t sizes[] = {1, 40, 3, 100, 17, 0, 64, 2, 65, 16, 200, 1};
  TBatchConsumer c;
  TFoundQueTask q(8);
  q.Setup(5, nullptr, &c, &TBatchConsumer::Proc);
  ASSERT_TRUE(q.Start());
  TFoundBatch senders[2];
  std::vector<std::string> want;
  for (std::uint32_t file = 0; file < 60; ++file) {
    TFoundBatch& b = senders[file % 2];
    const std::size_t hits = sizes[file % std::size(sizes)];
    for (std::size_t i = 0; i < hits; ++i) {
      want.push_back(std::to_string(file) + ":" + std::to_string(i));
      b.records.push_back(std::move(*Hit(file, want.back())));
      if (b.records.size() == 64) {  // a full batch goes at once
        ASSERT_EQ(q.PushBatch(b), 0);
        ASSERT_TRUE(b.records.empty());
      }
    }
    b.records.push_back(std::move(*Done(file)));
    ASSERT_EQ(q.PushBatch(b), 0);
    ASSERT_TRUE(b.records.empty());
  }
  q.End(false);
  EXPECT_EQ(q.Wait(), 0);
  EXPECT_EQ(c.All(), want);
}
