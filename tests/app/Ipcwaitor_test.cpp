/*
 * Checks the drop box, a folder with a file named in to which lines are appended, from a single
 * line up to the running watcher. Bytes taken from that file are decoded, cut into lines and
 * filtered down to the words, and the last test sends appended bytes down this whole path to a
 * callback. The folder lies under TScratch's runtime path, so the tests that touch it make a
 * TScratch before they ask for DropBoxFolder.
 */
#include "app/Ipcwaitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../commonLib/scratch.h"
#include "commonLib/prgcommon.h"

namespace {

// Opens without O_CREAT, so the file must already be there: a missing one fails here instead of
// being made anew. The ASSERTs leave only this helper, and the calling test goes on.
void Append(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

}  // namespace

TEST(DropBox, LinesNeedTheirPrefixAndTwoCommas) {
  struct Case {
    const char16_t* line;
    bool ok;
    const char16_t* topic;
    const char16_t* item;
    const char16_t* data;
  } cases[] = {
      {u"p:Simulate,InputWord,a,b", true, u"Simulate", u"InputWord", u"a,b"},
      {u"p:,,", true, u"", u"", u""},
      {u"p:T,I,", true, u"T", u"I", u""},
      {u"p:Simulate,InputWord", false, nullptr, nullptr, nullptr},
      {u"q:Simulate,InputWord,x", false, nullptr, nullptr, nullptr},
      {u" p:Simulate,InputWord,x", false, nullptr, nullptr, nullptr},
      {u"", false, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    TDropBoxLine l;
    ASSERT_EQ(ParseDropBoxLine(c.line, l), c.ok) << std::u16string(c.line).size();
    if (!c.ok) continue;
    EXPECT_EQ(l.topic, c.topic);
    EXPECT_EQ(l.item, c.item);
    EXPECT_EQ(l.data, c.data);
  }
  // Five lines parse; the blank one and junk do not, and a lone CR ends a line too. Topic and item
  // must then match exactly, so simulate and Other drop out and three words stay, the last one
  // empty.
  const std::u16string text =
      u"p:Simulate,InputWord,one\r\n\r\np:simulate,InputWord,no\rp:Simulate,Other,no\n"
      u"p:Simulate,InputWord,two, three\njunk\r\np:Simulate,InputWord,";
  EXPECT_EQ(ParseDropBoxText(text).size(), 5u);
  const std::vector<__uxstrW> words = DropBoxWords(text);
  EXPECT_EQ(std::vector<std::u16string>(words.begin(), words.end()),
            (std::vector<std::u16string>{u"one", u"two, three", u""}));
}

TEST(DropBox, TheThreeEncodings) {
  const std::u16string word = U16("p:Simulate,InputWord,\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(DecodeDropBoxText("\xEF\xBB\xBF" + WideToUtf8(word)), word);
  EXPECT_EQ(DecodeDropBoxText(Utf16File(word)), word);
  EXPECT_EQ(DecodeDropBoxText(WideToAnsi(word)), word);
  // The length 5 is given because the text holds a NUL: two bytes of mark, a and its zero byte as
  // one unit, then b without its second byte.
  EXPECT_EQ(DecodeDropBoxText(std::string("\xFF\xFE" "a\0b", 5)), u"a");  // half a unit dropped
  EXPECT_EQ(DecodeDropBoxText(""), u"");
}

TEST(DropBox, TheFolderIsPrivateAndReplacesAPlainFile) {
  TScratch s;
  const std::string folder = DropBoxFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder, s.Path("runtime") + "/quarry-dde.d");
  TScratch::Write(folder, "a plain file");
  ASSERT_TRUE(PrepareDropBox(folder));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(TScratch::Read(folder + "/in"), "");

  std::string bytes;
  EXPECT_FALSE(TakeDropBoxBytes(folder + "/in", bytes));  // empty
  Append(folder + "/in", "p:a,b,c\n");
  ASSERT_TRUE(TakeDropBoxBytes(folder + "/in", bytes));
  EXPECT_EQ(bytes, "p:a,b,c\n");
  EXPECT_EQ(TScratch::Read(folder + "/in"), "");  // taken
  EXPECT_FALSE(TakeDropBoxBytes(folder + "/none", bytes));
}

TEST(DropBox, TheWatcherHandsOnTheWordsAppended) {
  TScratch s;
  // These three stand before w so that they are destroyed after it, since the callback refers to
  // them.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::u16string> got;
  TIPCWaitor w;
  ASSERT_TRUE(w.Start([&](const __uxstrW& word) {
    std::lock_guard lock(m);
    got.push_back(word);
    cv.notify_all();
  }));
  ASSERT_TRUE(w.IsActive());
  const std::string in = w.InPath();
  Append(in, "p:Simulate,InputWord,a,b\r\np:Other,InputWord,x\r\n");
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !got.empty(); }));
  }
  // Sent only once the first word is there, so the two appends are taken apart: this one brings
  // its own UTF-16 mark, which must stand at the start of the bytes taken.
  Append(in, Utf16File(U16("p:Simulate,InputWord,\xE3\x81\x82\r\n")));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() >= 2; }));
    EXPECT_EQ(got, (std::vector<std::u16string>{u"a,b", u"\u3042"}));
  }
  w.Stop();
  EXPECT_FALSE(w.IsActive());
  EXPECT_FALSE(std::filesystem::exists(in));
  EXPECT_FALSE(std::filesystem::exists(DropBoxFolder()));
}
