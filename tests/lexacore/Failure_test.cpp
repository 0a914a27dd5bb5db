// Faults of the engine: failed writes, a full dictionary, objects and body
// fields this build does not interpret, special files and the sharing retry.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "Dicdata.h"
#include "Hdicdata.h"
#include "LexaTestUtil.h"

using namespace lexa;

namespace {

// The engine's hooks are process-wide; every test puts them back.
struct HookReset {
  ~HookReset() {
    testhooks::FailWriteAfter(-1);
    testhooks::SetDataBlockLimit(0);
  }
};

std::u16string Word(int i) { return u"word" + W(std::to_string(100000 + i * 7919 % 100000)); }

int Put(Lexa& d, const std::u16string& w, const std::u16string& t = std::u16string(40, u't')) {
  Japa j;
  j.trans = t;
  return d.Record(w, j);
}

bool Has(Lexa& d, const std::u16string& w) {
  Japa j;
  bool found = false;
  return d.Find(w, &j, &found) == kErrNone && found;
}

// A dictionary of `n` words, closed, so that its blocks are named on disk.
std::string Prepared(const TempDir& t, int n) {
  const std::string p = t.File("d.dic");
  Lexa d;
  EXPECT_EQ(d.Create(p, u"", DefaultLangProc()->id), kErrNone);
  for (int i = 0; i < n; ++i) EXPECT_EQ(Put(d, Word(i)), kErrNone);
  EXPECT_EQ(d.Close(), kErrNone);
  return p;
}

void ExpectClean(const std::string& path, const std::set<std::u16string>& words) {
  Lexa d;
  ASSERT_EQ(d.Open(path, true), kErrNone);
  CheckResult r;
  ASSERT_EQ(d.Check(r), kErrNone);
  EXPECT_EQ(r.error, 0) << r.message;
  EXPECT_EQ(d.WordCount(), words.size());
  for (const auto& w : words) EXPECT_TRUE(Has(d, w));
}

}  // namespace

// A write that fails at any point of a fast-mode session either leaves the
// dictionary working, so that close writes every change that succeeded, or
// makes close report the failure. The failing change answers the cause
// (a write error), never "damaged".
TEST(LexaFailure, AFailedWriteNeverLosesChangesSilently) {
  HookReset reset;
  TempDir t;
  const std::string base = Prepared(t, 400);
  const auto image = ReadAll(base);
  int keptWorking = 0, reported = 0;
  for (long k = 0; k < 60; ++k) {
    SCOPED_TRACE(k);
    WriteAll(base, image);
    std::set<std::u16string> have;
    for (int i = 0; i < 400; ++i) have.insert(Word(i));
    Lexa d;
    ASSERT_EQ(d.Open(base, false), kErrNone);
    ASSERT_EQ(d.SetFastMode(true), kErrNone);
    testhooks::FailWriteAfter(k);
    bool failed = false;
    for (int i = 400; i < 1400; ++i) {
      const int rc = Put(d, Word(i));
      if (rc == kErrNone) have.insert(Word(i));
      else {
        EXPECT_EQ(rc, kErrWrite);
        failed = true;
      }
      if (failed && i % 3 == 0) testhooks::FailWriteAfter(-1);
    }
    testhooks::FailWriteAfter(-1);
    ASSERT_TRUE(failed);
    for (const auto& w : have) ASSERT_TRUE(Has(d, w));  // memory answers for every change that succeeded
    const int rc = d.Close();
    if (rc == kErrNone) {
      ++keptWorking;
      ExpectClean(base, have);
    } else {
      ++reported;
      Lexa r;  // the file stays as of its last checkpoint
      ASSERT_EQ(r.Open(base, true), kErrNone);
      CheckResult cr;
      ASSERT_EQ(r.Check(cr), kErrNone);
      EXPECT_EQ(cr.error, 0) << cr.message;
    }
  }
  // Most failures are rolled back or happen where memory is whole.
  EXPECT_GT(keptWorking, reported);
}

// The failed write-back of the changed block is retried by the next change.
TEST(LexaFailure, FailedWriteBackIsRetried) {
  HookReset reset;
  TempDir t;
  const std::string p = Prepared(t, 400);
  Lexa d;
  ASSERT_EQ(d.Open(p, false), kErrNone);
  ASSERT_EQ(d.SetFastMode(true), kErrNone);
  ASSERT_EQ(Put(d, u"aaa-first"), kErrNone);  // dirties the first block
  testhooks::FailWriteAfter(0);
  EXPECT_EQ(Put(d, u"zzz-last"), kErrWrite);  // another block: the write-back fails
  EXPECT_EQ(Put(d, u"zzz-last"), kErrNone);
  EXPECT_EQ(Put(d, u"mmm-middle"), kErrNone);
  ASSERT_EQ(d.Close(), kErrNone);
  std::set<std::u16string> want{u"aaa-first", u"zzz-last", u"mmm-middle"};
  for (int i = 0; i < 400; ++i) want.insert(Word(i));
  ExpectClean(p, want);
}

// A dictionary whose data area is full refuses the change with 3, never
// "damaged". In fast mode it goes on working: finds, replacements and
// erasures succeed, and what was stored reaches the file. Flushing after
// every change needs new space for every rewritten block, so there the
// changes go on failing with 3 and the close either writes or reports it.
TEST(LexaFailure, FullDictionaryRefusesCleanly) {
  HookReset reset;
  TempDir t;
  const std::string p = t.File("full.dic");
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast);
    std::filesystem::remove(p);
    testhooks::SetDataBlockLimit(24);
    Lexa d;
    ASSERT_EQ(d.Create(p, u"", DefaultLangProc()->id), kErrNone);
    ASSERT_EQ(d.SetFastMode(fast), kErrNone);
    std::set<std::u16string> have;
    int full = 0;
    for (int i = 0; i < 5000 && full < 20; ++i) {
      const int rc = Put(d, Word(i));
      if (rc == kErrNone) have.insert(Word(i));
      else {
        ASSERT_EQ(rc, kErrFull);
        ++full;
      }
    }
    ASSERT_EQ(full, 20);
    for (const auto& w : have) ASSERT_TRUE(Has(d, w));
    const std::u16string some = *have.begin();
    if (fast) {
      EXPECT_EQ(Put(d, some, std::u16string(40, u's')), kErrNone);
      int erased = 0;
      for (auto it = have.begin(); it != have.end() && erased < 100; ++erased) {
        ASSERT_EQ(d.Erase(*it), kErrNone);
        it = have.erase(it);
      }
      EXPECT_EQ(Put(d, u"after-erasing", u"x"), kErrNone);
      have.insert(u"after-erasing");
      ASSERT_EQ(d.Close(), kErrNone);
    } else {
      EXPECT_EQ(Put(d, some, std::u16string(40, u's')), kErrFull);
      const int rc = d.Close();
      EXPECT_TRUE(rc == kErrNone || rc == kErrFull) << rc;
    }
    ExpectClean(p, have);
    testhooks::SetDataBlockLimit(0);
  }
}

TEST(LexaFailure, CompressedObjectTypeFollowsTheHeaderLength) {
  TempDir t;
  const std::string p = t.File("obj.dic");
  {
    Lexa d;
    ASSERT_EQ(d.Create(p, u"", DefaultLangProc()->id), kErrNone);
    Japa j;
    j.trans = u"t";
    // header length 2, type 7, two header bytes, compressed data
    j.objects.push_back(JObject{kTagObjectZ, std::string("\x02\x07hhZZZZ", 8)});
    j.objects.push_back(JObject{kTagObject, std::string("\x05\x01\x00\x00\x00\x00\x00", 7)});
    ASSERT_EQ(d.Record(u"w", j), kErrNone);
    ASSERT_EQ(d.Close(), kErrNone);
  }
  Dict d;
  ASSERT_TRUE(d.Open(p, true));
  LXWordData out{};
  ASSERT_EQ(LXFind(d.h, u"w", &out), 1);
  ASSERT_EQ(out.objnum, 2u);
  EXPECT_EQ(LXGetObjectType(out.obj[0]), 7);
  EXPECT_EQ(LXGetObjectType(out.obj[1]), 5);
}

// Body fields of other writers survive every rewrite of their entry.
TEST(LexaFailure, UnknownBodyFieldsAreKept) {
  // translation "t", a text field 0x03, a length-prefixed field 0x18, end
  const std::string raw("t\0\x03" "abc\0\x18\x03\x00xyz\x80", 14);
  Japa j;
  ASSERT_TRUE(ParseBody(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(), kAttrExtended, false, j));
  EXPECT_EQ(SerializeBody(j, DefaultLangProc(), false), raw);
  const std::string wide = SerializeBody(j, DefaultLangProc(), true);
  Japa jw;
  ASSERT_TRUE(ParseBody(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size(), kAttrExtended, true, jw));
  ASSERT_EQ(jw.others.size(), 2u);
  EXPECT_EQ(jw.others[1].data, "xyz");

  TempDir t;
  const std::string p = t.File("u.dic");
  {
    Lexa d;
    ASSERT_EQ(d.Create(p, u"", DefaultLangProc()->id), kErrNone);
    ASSERT_EQ(d.Record(u"old", j), kErrNone);
    ASSERT_EQ(d.Close(), kErrNone);
  }
  {
    Dict d;
    ASSERT_TRUE(d.Open(p));
    ASSERT_EQ(LXRename(d.h, u"old", u"new"), 1);
    ASSERT_EQ(LXChangeJapa(d.h, u"new", u"changed"), 1);
    ASSERT_EQ(LXChangeExp(d.h, u"new", u"example"), 1);
    ASSERT_TRUE(d.Close());
  }
  Lexa d;
  ASSERT_EQ(d.Open(p, true), kErrNone);
  Japa back;
  bool found = false;
  ASSERT_EQ(d.Find(u"new", &back, &found), kErrNone);
  ASSERT_TRUE(found);
  EXPECT_EQ(back.trans, u"changed");
  EXPECT_EQ(back.example, u"example");
  ASSERT_EQ(back.others.size(), 2u);
  EXPECT_EQ(back.others[0].tag, 0x03);
  EXPECT_EQ(back.others[0].data, "abc");
  EXPECT_EQ(back.others[1].tag, 0x18);
  EXPECT_EQ(back.others[1].data, "xyz");
}

// A FIFO is refused at once instead of waiting for a writer.
TEST(LexaFailure, FifoIsRefusedWithoutWaiting) {
  TempDir t;
  const std::string p = t.File("fifo.dic");
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  EXPECT_EQ(LXIsLexa(W(p).c_str()), 0);
  LXHeaderInfo info{};
  info.size = sizeof info;
  EXPECT_EQ(LXGetHeaderInfo(W(p).c_str(), &info), 0);
  Dict d;
  EXPECT_FALSE(d.Open(p, true));
  EXPECT_EQ(d.Err(), LXERR_CANNOT_OPEN);
  EXPECT_FALSE(d.Open(p, false));
  Lexa l;
  EXPECT_EQ(l.Open(p, true), kErrCannotOpen);
}

// While one thread waits for a file another process holds, the other
// dictionaries of the process open and close.
TEST(LexaFailure, SharingRetryDoesNotHoldUpOtherOpens) {
  TempDir t;
  const std::string held = t.File("held.dic"), other = t.File("other.dic");
  {
    Dict a, b;
    ASSERT_TRUE(a.Create(held));
    ASSERT_TRUE(b.Create(other));
  }
  const int fd = ::open(held.c_str(), O_RDWR | O_CLOEXEC);  // stands for the other process
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::atomic<bool> started{false}, done{false};
  int waiterOk = 0;
  std::thread waiter([&] {
    Dict w;
    started = true;
    waiterOk = w.Open(held) ? 1 : 0;
    done = true;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the waiter is in its retries now
  {
    Dict o;
    EXPECT_TRUE(o.Open(other));
    EXPECT_EQ(o.Record(u"x", u"y"), 1);
    EXPECT_TRUE(o.Close());
  }
  EXPECT_FALSE(done.load());  // opening and closing did not wait for the retries
  ::close(fd);                // the holder lets go: the next retry succeeds
  waiter.join();
  EXPECT_EQ(waiterOk, 1);
}
