#include "commonLib/regprofile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scratch.h"

TEST(RegProfile, OpeningCreatesTheFileWithItsMark) {
  TScratch s;
  const std::string path = s.Path("s.ini");
  TRegProfile p(path);
  ASSERT_TRUE(p.OpenSection(nullptr, true));
  EXPECT_EQ(TScratch::Read(path), std::string("\xFF\xFE", 2));  // before any value
  ASSERT_TRUE(p.WriteInt(u"Common", u"Version", 3));
  EXPECT_EQ(TScratch::Read(path), Utf16File(u"[Common]\r\nVersion=3\r\n"));

  const std::string empty = s.Path("empty.ini");
  TScratch::Write(empty, "");
  TRegProfile q(empty);
  ASSERT_TRUE(q.OpenSection(u"Main", true));
  EXPECT_EQ(TScratch::Read(empty), std::string("\xFF\xFE", 2));
}

TEST(RegProfile, SectionSelectionAndReads) {
  TScratch s;
  const std::string path = s.Path("s.ini");
  TScratch::Write(path, Utf16File(u"[Main]\r\nViewTop=1\r\nName=abc\r\n[Common]\r\nFontSize=12\r\n"));
  TRegProfile p(path);
  EXPECT_EQ(p.ReadInt(u"Main", u"ViewTop", 0), 1);
  EXPECT_EQ(p.CurrentSection(), u"Main");
  EXPECT_EQ(p.ReadString(nullptr, u"Name", u""), u"abc");  // no section: the current one
  EXPECT_EQ(p.ReadInt(u"Common", u"FontSize", 0), 12);
  EXPECT_EQ(p.ReadInt(nullptr, u"ViewTop", -1), -1);

  TRegKey* main = p.Section(u"Main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->ReadInt(u"ViewTop", 0), 1);
  EXPECT_EQ(p.Section(u"Main"), main);  // the current section is kept

  ASSERT_TRUE(p.OpenSection(nullptr, true));
  EXPECT_EQ(p.ReadInt(nullptr, u"ViewTop", -1), -1);  // no section selected
  EXPECT_FALSE(p.WriteInt(nullptr, u"ViewTop", 5));
  p.Close();
  EXPECT_EQ(p.ReadInt(u"Main", u"ViewTop", 0), 1);  // reopens on use
}

TEST(RegProfile, WithoutAFileReadsGiveDefaultsAndWritesAreLost) {
  TScratch s;
  TScratch::Write(s.Path("plain"), "not a folder");
  TRegProfile p(s.Path("plain/s.ini"));  // cannot be created: its folder is a file
  EXPECT_FALSE(p.OpenSection(nullptr, true));
  EXPECT_EQ(p.ReadInt(u"Common", u"NumThreads", 32), 32);
  EXPECT_EQ(p.ReadString(u"Common", u"FontName", u"x"), u"x");
  EXPECT_FALSE(p.WriteInt(u"Common", u"NumThreads", 4));
  EXPECT_EQ(p.ReadInt(u"Common", u"NumThreads", 32), 32);

  TRegProfile none;  // no path at all
  EXPECT_FALSE(none.OpenSection(u"Common", true));
  EXPECT_EQ(none.ReadInt(u"Common", u"X", 7), 7);
  EXPECT_EQ(none.Section(u"Common"), nullptr);
}

TEST(RegProfile, SharedAccessLeavesTheCurrentSectionAlone) {
  TScratch s;
  TRegProfile p(s.Path("s.ini"));
  ASSERT_TRUE(p.WriteInt(u"Main", u"ViewTop", 1));
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!p.WriteIntShared(u"Version", u"Worker" + std::u16string(1, char16_t(u'0' + t)), i)) failed = true;
        if (p.ReadIntShared(u"Version", u"Worker" + std::u16string(1, char16_t(u'0' + t)), -1) != i) failed = true;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    std::lock_guard lock(p.Lock());
    TRegKey* main = p.Section(u"Main");
    if (!main || main->ReadInt(u"ViewTop", 0) != 1 || p.CurrentSection() != u"Main") failed = true;
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(p.ReadIntShared(u"Version", u"Worker2", -1), 19);
}

TEST(Placement, KeptInsideTheWorkArea) {
  const TPlaceRect wa{0, 0, 1000, 800};
  struct Case {
    TPlaceRect in, out;
  } cases[] = {
      {{100, 100, 200, 100}, {100, 100, 200, 100}},  // inside: unchanged
      {{900, 100, 200, 100}, {800, 100, 200, 100}},  // past the right edge
      {{800, 100, 200, 100}, {800, 100, 200, 100}},  // ends exactly at the edge
      {{-50, 100, 200, 100}, {0, 100, 200, 100}},    // left of the area
      {{-50, 100, 1200, 100}, {0, 100, 1200, 100}},  // wider than the area: left edge wins
      {{10, 750, 200, 100}, {10, 700, 200, 100}},    // past the bottom
      {{10, -5, 200, 100}, {10, 0, 200, 100}},       // above the top
  };
  for (const Case& c : cases) EXPECT_EQ(KeepInWorkArea(c.in, wa), c.out);
}

TEST(Placement, SavedRelativeToTheOwnerAndRestored) {
  TScratch s;
  const std::string path = s.Path("s.ini");
  TRegKeyIni key(path, u"DebugWin");
  const TPlacePoint owner{300, 200};
  ASSERT_TRUE(SavePlacement(key, {350, 260, 400, 300}, true, &owner));
  EXPECT_EQ(key.ReadInt(u"Left", 0), 50);
  EXPECT_EQ(key.ReadInt(u"Top", 0), 60);

  const TPlacePoint moved{0, 0};
  auto area = [](const TPlaceRect&) { return TPlaceRect{0, 0, 1920, 1080}; };
  EXPECT_EQ(RestorePlacement(key, {0, 0, 10, 10}, true, &moved, area), (TPlaceRect{50, 60, 400, 300}));
  // A fixed-size form keeps its size; no owner means screen coordinates.
  EXPECT_EQ(RestorePlacement(key, {0, 0, 10, 10}, false, nullptr, area), (TPlaceRect{50, 60, 10, 10}));
  // Nothing stored: the form's own place, pulled into the work area.
  TRegKeyIni empty(path, u"WindowList");
  EXPECT_EQ(RestorePlacement(empty, {1900, 5, 100, 100}, true, nullptr, area), (TPlaceRect{1820, 5, 100, 100}));
  EXPECT_FALSE(empty.ValueExists(u"Left"));  // reading writes nothing back

  std::vector<int> widths{80, 120, 60};
  ASSERT_TRUE(SaveColumnWidths(key, {81, 121}));
  RestoreColumnWidths(key, widths);
  EXPECT_EQ(widths, (std::vector<int>{81, 121, 60}));
  EXPECT_EQ(key.ReadInt(u"LVColWidth_1", 0), 121);
}

TEST(Placement, CentredOnTheOwnerOnAGridOfEight) {
  auto area = [](const TPlaceRect&) { return TPlaceRect{0, 0, 1920, 1080}; };
  const TPlaceRect owner{100, 100, 600, 400};
  // Centre left = 100 + (600 - 205) / 2 = 297, rounded down to 296.
  EXPECT_EQ(CenterOnOwner({0, 0, 205, 100}, &owner, {0, 0, 1920, 1080}, area), (TPlaceRect{296, 250, 205, 100}));
  // No owner: centred on the work area given.
  EXPECT_EQ(CenterOnOwner({0, 0, 200, 100}, nullptr, {0, 0, 1920, 1080}, area), (TPlaceRect{856, 490, 200, 100}));
  // Pushed back inside its own monitor; negative coordinates round down too.
  const TPlaceRect leftOwner{-1300, 0, 100, 300};
  auto leftArea = [](const TPlaceRect&) { return TPlaceRect{-1283, 0, 1283, 1000}; };
  EXPECT_EQ(CenterOnOwner({0, 0, 500, 100}, &leftOwner, {}, leftArea), (TPlaceRect{-1288, 100, 500, 100}));
}

// Writes inside a batch reach the file once, when the outermost batch ends;
// reads in between see them.
TEST(RegProfile, BatchWritesTheFileOnceAtTheEnd) {
  TScratch s;
  const std::string path = s.Path("s.ini");
  TRegProfile p(path);
  ASSERT_TRUE(p.WriteInt(u"Common", u"A", 1));
  struct stat before{};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  {
    TSettingsBatch outer(p);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(p.WriteInt(u"tab-x", u"K", i));
    {
      TSettingsBatch inner(p);
      ASSERT_TRUE(p.WriteString(u"Common", u"TabNames", u"x"));
    }
    // The inner end wrote nothing: the file is as it was.
    EXPECT_EQ(TScratch::Read(path), Utf16File(u"[Common]\r\nA=1\r\n"));
    EXPECT_EQ(p.ReadInt(u"tab-x", u"K", -1), 19);
    struct stat during{};
    ASSERT_EQ(stat(path.c_str(), &during), 0);
    EXPECT_EQ(during.st_ino, before.st_ino);
  }
  EXPECT_EQ(TScratch::Read(path), Utf16File(u"[Common]\r\nA=1\r\nTabNames=x\r\n[tab-x]\r\nK=19\r\n"));
}

// A batch whose final write fails leaves the old file and reports it.
TEST(RegProfile, FailedBatchKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TScratch s;
  const std::string dir = s.Path("ro");
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/s.ini";
  TRegProfile p(path);
  ASSERT_TRUE(p.WriteInt(u"Common", u"A", 1));
  p.BeginBatch();
  ASSERT_TRUE(p.WriteInt(u"Common", u"A", 2));
  chmod(dir.c_str(), 0500);
  EXPECT_FALSE(p.EndBatch());
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(TScratch::Read(path), Utf16File(u"[Common]\r\nA=1\r\n"));
  EXPECT_EQ(p.ReadInt(u"Common", u"A", 0), 1);
}
