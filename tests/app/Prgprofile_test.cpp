/*
 * Checks the program's settings: where their file lies, how it is made or copied from a
 * predecessor, what the defaults are, and that a setter touches the file only for a real change.
 * Start comes first; it finds or creates the file and loads the values, and the getters still
 * answer when the file cannot be made. A TScratch in each test keeps the paths in folders of its
 * own. The thread count is derived from the processors or from a number set by hand.
 */
#include "app/Prgprofile.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../commonLib/scratch.h"
#include "commonLib/debuglog.h"

namespace {

// The inode is kept beside the bytes because a file replaced by a new one with the same contents
// would otherwise look untouched.
struct TFileState {
  std::string bytes;
  ino_t ino = 0;
  bool operator==(const TFileState&) const = default;
};

TFileState StateOf(const std::string& path) {
  struct stat st{};
  stat(path.c_str(), &st);
  return {TScratch::Read(path), st.st_ino};
}

}  // namespace

TEST(ThreadCount, ProcessorsPlusTwoUpTo32) {
  // Two are added and the sum is held to 32: 4 gives 6, 30 gives 32, and 31 would give 33 but
  // stays at 32. With 0 processors the count is still 2.
  struct Case {
    unsigned processors;
    int threads;
  } cases[] = {{0, 2}, {1, 3}, {4, 6}, {30, 32}, {31, 32}, {40, 32}};
  for (const Case& c : cases) EXPECT_EQ(AutoThreadCount(c.processors), c.threads) << c.processors;

  TScratch s;
  TPrgProfile p;
  ASSERT_TRUE(p.Start());
  // Replaces the machine's own count, so the results below do not depend on where the test runs.
  p.SetProcessorCountForTesting(4);
  EXPECT_TRUE(p.AutoNumThreads());
  EXPECT_EQ(p.ThreadCount(), 6);
  p.SetProcessorCountForTesting(40);
  EXPECT_EQ(p.ThreadCount(), 32);
  ASSERT_TRUE(p.SetAutoNumThreads(false));
  EXPECT_EQ(p.ThreadCount(), 32);  // NumThreads defaults to 32
  ASSERT_TRUE(p.SetNumThreads(5));
  EXPECT_EQ(p.ThreadCount(), 5);
  ASSERT_TRUE(p.SetNumThreads(0));  // a value the dialog never offers is clamped
  EXPECT_EQ(p.ThreadCount(), 1);
}

// The rule counts the processors the search may run on: a process held to
// one of them (taskset) gets 1 + 2 workers, whatever the machine has.
TEST(ThreadCount, CountsOnlyTheProcessorsThisProcessMayUse) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&all)));
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: nothing to hold back";
  // Processor 0 may be missing from the mask, and asking for one outside it can fail, so the
  // lowest allowed one is looked up. The loop ends because at least two bits are set.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  TScratch s;
  TPrgProfile p;
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.AutoNumThreads());
  // Both stay 0 if the mask cannot be set, and the checks below then fail. They are read only
  // after join, so no lock is needed.
  unsigned usable = 0;
  int threads = 0;
  // The mask is the calling thread's: a thread of its own is held to one
  // processor, the rest of the tests are not.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    usable = UsableProcessors();
    threads = p.ThreadCount();
  }).join();
  EXPECT_EQ(usable, 1u);
  EXPECT_EQ(threads, 3);
  ASSERT_TRUE(p.SetAutoNumThreads(false));
  ASSERT_TRUE(p.SetNumThreads(7));
  EXPECT_EQ(p.ThreadCount(), 7);  // a number set by hand stays
}

TEST(PrgProfile, StartCreatesTheFileAndLoadsDefaults) {
  TScratch s;
  TPrgProfile p;
  ASSERT_TRUE(p.Start());
  const std::string path = s.Path("config/sifter.ini");
  EXPECT_EQ(p.IniPath(), path);
  // A new file holds nothing but the UTF-16 byte order mark; the defaults are not written into it.
  EXPECT_EQ(TScratch::Read(path), std::string("\xFF\xFE", 2));
  EXPECT_TRUE(p.UseMMF());
  EXPECT_TRUE(p.UseCompl());
  EXPECT_FALSE(p.SmartCase());
  EXPECT_FALSE(p.UseBookmark());
  EXPECT_EQ(p.NumThreadsSetting(), 32);
  EXPECT_EQ(p.AutoShortcut(), 0);
  EXPECT_EQ(p.AutoShortcutTime(), 1000);
  EXPECT_EQ(p.ShortcutDelayTime(), 400);
  EXPECT_EQ(p.NumCharsDetection(), 1000000);
  EXPECT_EQ(TScratch::Read(path), std::string("\xFF\xFE", 2));  // reading wrote nothing
}

TEST(PrgProfile, SettersWriteOnlyChanges) {
  TScratch s;
  const std::string path = s.Path("config/sifter.ini");
  {
    TPrgProfile p;
    ASSERT_TRUE(p.Start());
    const TFileState fresh = StateOf(path);
    ASSERT_TRUE(p.SetNumThreads(32));  // the current value
    ASSERT_TRUE(p.SetShortcut(0, 1000, 400));
    ASSERT_TRUE(p.SetUseMMF(true));
    EXPECT_EQ(StateOf(path), fresh);  // not even rewritten with the same bytes

    ASSERT_TRUE(p.SetNumThreads(8));
    ASSERT_TRUE(p.SetSmartCase(true));
    ASSERT_TRUE(p.SetShortcut(1, 1000, 400));  // one changed: all three written
    ASSERT_TRUE(p.SetNumCharsDetection(5000));
    const TFileState after = StateOf(path);
    ASSERT_TRUE(p.SetNumThreads(8));
    EXPECT_EQ(StateOf(path), after);
  }
  // NumCharsDetection was written after the shortcut values but joins the [Common] section that
  // was there already. UseMMF is absent because it was only set to the value it had, while the two
  // unchanged shortcut times go along with AutoShortcut.
  EXPECT_EQ(TScratch::Read(path), Utf16File(u"[Common]\r\n"
                                            u"NumThreads=8\r\n"
                                            u"SmartCase=1\r\n"
                                            u"NumCharsDetection=5000\r\n"
                                            u"[Config]\r\n"
                                            u"AutoShortcut=1\r\n"
                                            u"AutoShortcutTime=1000\r\n"
                                            u"ShortcutDelayTime=400\r\n"));
  TPrgProfile again;
  ASSERT_TRUE(again.Start());
  EXPECT_EQ(again.NumThreadsSetting(), 8);
  EXPECT_TRUE(again.SmartCase());
  EXPECT_EQ(again.AutoShortcut(), 1);
  EXPECT_EQ(again.NumCharsDetection(), 5000);
}

TEST(PrgProfile, PredecessorFileIsCopiedOnce) {
  TScratch s;
  const std::string old = s.Path("program/Seekprior.ini");
  TScratch::Write(old, Utf16File(u"[Common]\r\nSmartCase=1\r\n"));
  {
    TPrgProfile p;
    ASSERT_TRUE(p.Start());
    EXPECT_TRUE(p.SmartCase());
    // Makes the two files differ, so that a second copy would show: SmartCase would be on again.
    ASSERT_TRUE(p.SetSmartCase(false));
  }
  TPrgProfile p;
  ASSERT_TRUE(p.Start());  // the settings file exists now: never overwritten
  EXPECT_FALSE(p.SmartCase());
  EXPECT_EQ(TScratch::Read(old), Utf16File(u"[Common]\r\nSmartCase=1\r\n"));
}

TEST(PrgProfile, AFailedCopyIsLoggedAndStartGoesOn) {
  TScratch s;
  ASSERT_TRUE(EnsureFolder(s.Path("program/Seekprior.ini")));  // cannot be read as a file
  DisconnectDebugMessenger();
  TDebugMessengerListener listener;
  // The order matters: the listener is open before the messenger connects, and both are ready
  // before Start, so that the message sent during Start has a receiver.
  ASSERT_TRUE(listener.Open());
  ASSERT_TRUE(ConnectDebugMessenger());
  TPrgProfile p;
  EXPECT_TRUE(p.Start());
  std::string text;
  ASSERT_TRUE(listener.Receive(text, 5000));
  EXPECT_EQ(text, "Copy old ini file failed");
  EXPECT_EQ(TScratch::Read(s.Path("config/sifter.ini")), std::string("\xFF\xFE", 2));
  DisconnectDebugMessenger();
}

TEST(PrgProfile, PortableInstallationKeepsSettingsBesideTheProgram) {
  TScratch s;
  EXPECT_FALSE(TPrgProfile::IsPortable());
  TScratch::Write(s.Path("program/config.ini"), "[Setup]\r\nPortable=0\r\n");
  EXPECT_FALSE(TPrgProfile::IsPortable());
  // IsPortable has to follow the file as it is now: the answer changes within one process. A
  // missing file and the value 0 both gave false above.
  TScratch::Write(s.Path("program/config.ini"), "[Setup]\r\nPortable=1\r\n");
  EXPECT_TRUE(TPrgProfile::IsPortable());
  EXPECT_EQ(TPrgProfile::SettingsFilePath(), s.Path("program/sifter.ini"));
  TPrgProfile p;
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.IniPath(), s.Path("program/sifter.ini"));
  EXPECT_EQ(TScratch::Read(s.Path("program/config.ini")), "[Setup]\r\nPortable=1\r\n");  // read only
}

TEST(PrgProfile, RunsOnDefaultsWhenTheFileCannotBeMade) {
  TScratch s;
  // A plain file in the folder's place stops the creation whatever rights the user has, even for
  // root.
  TScratch::Write(s.Path("config"), "a file where the folder should be");
  TPrgProfile p;
  EXPECT_FALSE(p.Start());
  EXPECT_TRUE(p.UseMMF());
  EXPECT_EQ(p.NumCharsDetection(), 1000000);
  EXPECT_FALSE(p.SetSmartCase(true));  // the write is lost ...
  EXPECT_TRUE(p.SmartCase());          // ... the value holds for this run
}

TEST(PrgProfile, SearchThreadsReadTheSampleSizeSafely) {
  TScratch s;
  ASSERT_TRUE(EnsureFolder(s.Path("config")));
  TScratch::Write(s.Path("config/sifter.ini"), "");
  {
    // The writer is gone before p starts, so p must find both values in the file.
    TPrgProfile writer;
    ASSERT_TRUE(writer.Start());
    ASSERT_TRUE(writer.SetNumCharsDetection(777));
    ASSERT_TRUE(writer.WriteString(u"Common", u"CCacheDir", u"/tmp/cc"));
  }
  TPrgProfile p;
  ASSERT_TRUE(p.Start());
  std::atomic<bool> wrong{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (p.NumCharsDetection() != 777) wrong = true;
        if (p.ReadStringShared(u"Common", u"CCacheDir", u"") != u"/tmp/cc") wrong = true;
        if (p.ThreadCount() < 1 || !p.UseMMF()) wrong = true;
      }
    });
  // Meanwhile the GUI thread works on its own section and changes settings.
  for (int i = 0; i < 50; ++i) {
    // Held across the read and CurrentSection, because the current section is shared state that
    // another thread's read could change in between. SetUseCompl is called under the same lock, so
    // it must not block on a lock its own thread holds.
    std::lock_guard lock(p.Lock());
    if (p.ReadInt(u"Main", u"ViewTop", 3) != 3 || p.CurrentSection() != u"Main") wrong = true;
    p.SetUseCompl(i % 2 == 0);
  }
  for (auto& w : workers) w.join();
  EXPECT_FALSE(wrong);
}
