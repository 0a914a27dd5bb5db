/*
 * Checks how a semicolon-separated folder text is split, how one part is replaced, and how the
 * task lists the folders that match each part. Results arrive through a callback, one call per
 * folder with the index of its part and then a last call with done set. ListNow runs the listing
 * to its end inside List, while the last test uses Start and Wait.
 */
#include "app/Dirlisttask.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "commonLib/prgcommon.h"
#include "../commonLib/scratch.h"

namespace {

struct TListed {
  std::vector<std::pair<__uxstrW, int>> entries;
  // Counts the done calls, so that a test can demand exactly one even when nothing was listed.
  int ends = 0;
};

TListed ListNow(const __uxstrW& text) {
  TListed out;
  TDirListTask task(text, [&](const TDirListEntry& e, bool done) {
    if (done)
      ++out.ends;
    else
      out.entries.emplace_back(e.folder, e.part);
  });
  task.List();
  return out;
}

}  // namespace

TEST(Dirlisttask, SplitAndReplaceParts) {
  // Offsets leave out the surrounding blanks and end is exclusive: /a fills positions 1 and 2,
  // giving 1 and 3. The two closing semicolons add two empty parts, which makes four.
  const std::vector<TDirTextPart> parts = SplitDirText(u" /a ; /b/c;;");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].begin, 1);
  EXPECT_EQ(parts[0].end, 3);
  EXPECT_EQ(parts[1].begin, 6);
  EXPECT_EQ(parts[1].end, 10);
  EXPECT_EQ(parts[2].begin, parts[2].end);
  EXPECT_EQ(ReplaceDirPart(u" /a ; /b/c", 1, u"/b/cdef"), u" /a ; /b/cdef");
  EXPECT_EQ(ReplaceDirPart(u"/a", 0, u"/abc"), u"/abc");
  EXPECT_EQ(ReplaceDirPart(u"/a", 3, u"/x"), u"/a");  // no such part: unchanged
}

TEST(Dirlisttask, ListsMatchingFoldersOfEveryPart) {
  TScratch s;
  namespace fs = std::filesystem;
  const std::string r = s.Root();
  for (const char* d : {"t/doc", "t/docs", "t/Doc", "t/data", "t/.dot", "u/日本語", "u/日記"}) fs::create_directories(r + "/" + d);
  TScratch::Write(r + "/t/dfile", "x");  // a file is no folder
  ASSERT_EQ(::symlink((r + "/t/data").c_str(), (r + "/t/dlink").c_str()), 0);
  // A name that is not UTF-8 comes back as the same bytes.
  fs::create_directories(r + "/u/\x93\xfa");

  const __uxstrW root = PathFromNative(r);
  const TListed got = ListNow(root + u"/t/d ; " + root + u"/u/日");
  // Order counts: sorted within a part, and parts in the order of the text. Doc is absent because
  // case matters; dlink is present because a link to a folder counts as one.
  const std::vector<std::pair<__uxstrW, int>> want = {
      {root + u"/t/data", 0}, {root + u"/t/dlink", 0}, {root + u"/t/doc", 0},
      {root + u"/t/docs", 0}, {root + u"/u/日本語", 1}, {root + u"/u/日記", 1}};
  EXPECT_EQ(got.entries, want);
  EXPECT_EQ(got.ends, 1);

  // Hidden folders only for a leading dot; a name that is not UTF-8 round-trips.
  EXPECT_EQ(ListNow(root + u"/t/.").entries, (std::vector<std::pair<__uxstrW, int>>{{root + u"/t/.dot", 0}}));
  const TListed all = ListNow(root + u"/u/");
  ASSERT_EQ(all.entries.size(), 3u);
  EXPECT_EQ(PathToNative(all.entries[0].first), r + "/u/\x93\xfa");

  // Nothing to list: a missing folder, a part without a folder, empty text.
  for (const __uxstrW& text : {__uxstrW(root + u"/missing/x"), __uxstrW(u"rel"), __uxstrW()}) {
    const TListed none = ListNow(text);
    EXPECT_TRUE(none.entries.empty());
    EXPECT_EQ(none.ends, 1);
  }
}

TEST(Dirlisttask, StopsOnTerminateAndAlwaysReportsTheEnd) {
  TScratch s;
  for (int i = 0; i < 50; ++i) std::filesystem::create_directories(s.Root() + "/f" + std::to_string(i));
  std::mutex m;
  int entries = 0, ends = 0;
  // The callback needs the task, which does not exist yet when the lambda is written; the pointer
  // is set before Start, so the callback never finds it null.
  TDirListTask* self = nullptr;
  TDirListTask task(PathFromNative(s.Root()) + u"/f", [&](const TDirListEntry&, bool done) {
    std::lock_guard lock(m);
    if (done) {
      ++ends;
    } else if (++entries == 3) {
      self->Terminate();
    }
  });
  self = &task;
  // The task lives on the stack and is still used by Wait, so it must not free itself.
  task.SetFreeOnTerminate(false);
  ASSERT_TRUE(task.Start());
  EXPECT_EQ(task.Wait(), 0);
  // All 50 folders match, but Terminate during the third call lets no fourth through, and the end
  // is still reported once.
  EXPECT_EQ(entries, 3);
  EXPECT_EQ(ends, 1);
}
