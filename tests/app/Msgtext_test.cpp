/*
 * Checks the reader for message files and the program-wide lookup built on it. An entry is found
 * by its position among the lines that count, not by the name before the equals sign, and its id
 * is the base given to Open plus that position. The starts of blocks already passed are remembered
 * for later searches. The lookup asks the open file first and falls back to the default texts
 * where the file has no such entry.
 */
#include "app/Msgtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../commonLib/scratch.h"
#include "commonLib/prgcommon.h"
#include "engine/Srchdef.h"

namespace {

// A file of count entries "k<n>=text <n>" with comment and empty lines in
// between, in one of the encodings the reader knows.
std::string MessageFile(int count, const std::string& encoding) {
  std::u16string text = u"# message texts\r\n\r\n";
  for (int n = 0; n < count; ++n) {
    if (n % 7 == 3) text += u"; a comment\r\n\r\n";
    text += U16("k" + std::to_string(n) + "=text " + std::to_string(n) + " \u3042");
    text += n % 5 == 2 ? u"\r" : n % 5 == 4 ? u"\n" : u"\r\n";  // every kind of line end
  }
  if (encoding == "utf16") return Utf16File(text);
  if (encoding == "utf8") return "\xEF\xBB\xBF" + WideToUtf8(text);
  return WideToAnsi(text);
}

}  // namespace

TEST(MessageTexts, EntriesAreFoundInAnyOrderThroughTheBlockIndex) {
  TScratch s;
  for (const std::string encoding : {"utf16", "utf8", "ansi"}) {
    SCOPED_TRACE(encoding);
    const std::string path = s.Path("m-" + encoding + ".txr");
    TScratch::Write(path, MessageFile(100, encoding));
    TTextResource r;
    ASSERT_TRUE(r.Open(path, kMsgFileBase));
    // Far first: the blocks on the way become known.
    ASSERT_TRUE(r.Entry(70).has_value());
    EXPECT_EQ(*r.Entry(70), U16("text 70 \u3042"));
    // A negative value marks a block whose start is not known yet. Entry 70 lies behind the starts
    // of blocks 0 to 4 but not behind that of block 5.
    const std::vector<std::int64_t> known = r.KnownBlocks();
    for (int b = 0; b <= 4; ++b) EXPECT_GE(known[b], 0) << b;
    EXPECT_LT(known[5], 0);

    std::vector<int> order(100);
    for (int i = 0; i < 100; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int n : order) {
      const auto text = r.Text(kMsgFileBase + n);
      ASSERT_TRUE(text.has_value()) << n;
      EXPECT_EQ(*text, U16("text " + std::to_string(n) + " \u3042")) << n;
    }
    EXPECT_FALSE(r.Entry(100).has_value());
    EXPECT_FALSE(r.Entry(1000).has_value());  // the index grows and stays sound
    EXPECT_EQ(*r.Entry(99), U16("text 99 \u3042"));
    EXPECT_FALSE(r.Text(kMsgFileBase - 1).has_value());
  }
}

TEST(MessageTexts, EscapesAndTheFirstEqualsSign) {
  // An unknown escape loses only its backslash, so \q gives q, and a lone backslash at the end
  // stays.
  EXPECT_EQ(ExpandMessageEscapes(u"a\\nb\\rc\\td\\\\e\\qf\\"), u"a\nb\rc\td\\eqf\\");
  TScratch s;
  const std::string path = s.Path("e.txr");
  // Comment lines take no position, so the three entries are a=x=y, the line without an equals
  // sign, and the last one, whose name is empty. The text starts behind the first equals sign.
  TScratch::Write(path, "a=x=y\n;skip=1\n#skip=2\nno equals sign\n=\\tlead\n");
  TTextResource r;
  ASSERT_TRUE(r.Open(path, 0x10000000));
  EXPECT_EQ(*r.Entry(0), u"x=y");
  EXPECT_EQ(*r.Entry(1), u"");  // an entry without "=" counts but has no text
  EXPECT_EQ(*r.Entry(2), u"\tlead");
  EXPECT_FALSE(r.Entry(3).has_value());
  r.Close();
  EXPECT_FALSE(r.Entry(0).has_value());
  EXPECT_FALSE(r.Open(s.Path("missing.txr"), 0x10000000));
}

TEST(MessageTexts, TheProgramTextsFallBackToEnglish) {
  TScratch s;
  // The texts are shared by the whole program, so a file left open by an earlier test would answer
  // here.
  CloseMessageTexts();
  for (std::int32_t id : {kMsgBadDirectory, kMsgPathNotFound, kMsgDiskFull, kMsgFileError, kMsgNoEditor, kMsgNoTool,
                          kMsgRemoveSearchSet, kMsgShortcutCharacters, kMsgShortcutPrefix})
    EXPECT_FALSE(MessageText(id).empty()) << std::hex << id;
  EXPECT_TRUE(MessageText(kMsgDefaultSearchSets).empty());  // no default sets

  // The file wins where it has the entry, also with an empty text.
  const std::string path = s.Path("program/sifter.txr");
  // The position picks the message: b is entry 1 and i is entry 8, whatever the letters are. The
  // file ends there, so an id behind it gets its default.
  TScratch::Write(path, "a=\nb=dir\nc=mask\nd=sets\ne=\nf=\ng=\nh=\ni=Cache folder missing!\n");
  ASSERT_TRUE(OpenMessageTexts());
  EXPECT_EQ(MessageText(kMsgPathNotFound), u"Cache folder missing!");
  EXPECT_EQ(MessageText(kMsgInitialDirectory), u"dir");
  EXPECT_EQ(MessageText(0x10000007), u"");
  EXPECT_EQ(MessageText(kMsgDiskFull), DefaultMessageText(kMsgDiskFull));  // past the end
  TStringList parts;
  MessageTextList(kMsgInitialMask, u"s", parts);
  ASSERT_EQ(parts.Count(), 2u);
  EXPECT_EQ(*parts[0], u"ma");
  CloseMessageTexts();

  SetBuiltinMessageText(3, u"built in");
  SetListMessageText(7, u"listed");
  EXPECT_EQ(MessageText(kMsgBuiltinBase + 3), u"built in");
  EXPECT_EQ(MessageText(kMsgListBase + 7), u"listed");
  EXPECT_EQ(MessageText(kMsgListBase + 8), u"");
  EXPECT_EQ(MessageText(5), u"");
  // Set back to empty, since these texts outlive the test.
  SetBuiltinMessageText(3, u"");
  SetListMessageText(7, u"");
}
