/*
 * Tests the registry-like key interface on top of an INI file, where a key is a section and "/" in
 * its name separates the levels. The fixture gives each test its own prepared file; a TRegKeyIni
 * is opened on that path, and CreateKey or OpenKey leads from it to the keys below. Values are
 * written and read back through the key, and sometimes read in another form to show how they are
 * stored. Tests that expect assertions swap in CatchAssertion, which records the last text and a
 * count.
 */
#include "commonLib/regkey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonLib/debuglog.h"
#include "commonLib/prgcommon.h"
#include "scratch.h"

namespace {

std::vector<std::string> Names(const TStringList& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(WideToUtf8(*s));
  return out;
}

std::u16string g_assertion;
int g_assertions = 0;
void CatchAssertion(const char16_t* text) {
  g_assertion = text;
  ++g_assertions;
}

class RegKeyIni : public ::testing::Test {
 protected:
  void SetUp() override {
    path = scratch.Path("s.ini");
    // A fatal failure in SetUp keeps the test body from running on a file that isn't there.
    ASSERT_TRUE(inifile::PrepareFile(path));
  }
  TScratch scratch;
  std::string path;
};

}  // namespace

TEST_F(RegKeyIni, EnumKeysListsDirectChildrenOnly) {
  TRegKeyIni root(path, u"");
  for (const char16_t* s : {u"Main", u"Main/A", u"Main/A/B", u"MainX", u"main/C", u"Other/D"})
    ASSERT_TRUE(root.CreateKey(s)->WriteInt(u"v", 1));
  TStringList keys;
  ASSERT_TRUE(root.EnumKeys(keys));
  // MainX shares letters with Main but is its own key. Other is missing because no section has
  // that exact name; there is just Other/D.
  EXPECT_EQ(Names(keys), (std::vector<std::string>{"Main", "MainX"}));
  ASSERT_TRUE(root.OpenKey(u"Main", true)->EnumKeys(keys));
  // "main/C" belongs to Main because case is ignored, and A/B is left out for being two levels
  // down.
  EXPECT_EQ(Names(keys), (std::vector<std::string>{"A", "C"}));
  ASSERT_TRUE(root.OpenKey(u"Main", true)->OpenKey(u"A", true)->EnumKeys(keys));
  EXPECT_EQ(Names(keys), (std::vector<std::string>{"B"}));
  // A key that holds only subkeys has no values but its children are found.
  EXPECT_TRUE(root.KeyExists(u"Other/D"));
  EXPECT_FALSE(root.KeyExists(u"Other"));
  // Opening works although KeyExists has just said no, which is how the children of a key without
  // its own section are reached.
  ASSERT_TRUE(root.OpenKey(u"Other", true)->EnumKeys(keys));
  EXPECT_EQ(Names(keys), std::vector<std::string>{"D"});
}

TEST_F(RegKeyIni, LongValuesReadWholeUpToTheLimit) {
  TRegKeyIni key(path, u"Big");
  const std::u16string v5000(5000, u'\u3042');
  ASSERT_TRUE(key.WriteString(u"v", v5000));
  EXPECT_EQ(key.ReadString(u"v", u"def"), v5000);

  auto previous = SetAssertionHandler(CatchAssertion);
  // The counter is global, so it starts from zero here to count this test's assertions alone.
  g_assertions = 0;
  const std::u16string atLimit(TRegKeyIni::kMaxValue, u'a');
  ASSERT_TRUE(key.WriteString(u"max", atLimit));
  EXPECT_EQ(key.ReadString(u"max", u"def"), atLimit);
  EXPECT_EQ(g_assertions, 0);
  // The limit applies to reading: one character too many is still written, but ReadString then
  // gives the default and raises one assertion.
  ASSERT_TRUE(key.WriteString(u"over", atLimit + u"b"));
  EXPECT_EQ(key.ReadString(u"over", u"def"), u"def");
  EXPECT_EQ(g_assertions, 1);
  // The text is compared whole, so the number at its end must stay in step with the one ReadString
  // passes.
  EXPECT_EQ(g_assertion, u"profile:TRegKeyIni::ReadString:961");
  SetAssertionHandler(previous);
}

TEST_F(RegKeyIni, Int64SplitKeepsBothHalves) {
  TRegKeyIni key(path, u"Num");
  // This is 4294967296 + 2147483649 = 6442450945. The low half has its top bit set and is stored
  // as a negative number, so reading must not extend its sign, or the high half 1 would be lost.
  const std::int64_t value = (std::int64_t(1) << 32) | 0x80000001u;
  ASSERT_TRUE(key.WriteInt64Split(u"Size", value));
  EXPECT_EQ(key.ReadInt64Split(u"Size", 0), value);
  EXPECT_EQ(key.ReadString(u"Size", u""), u"-2147483647");  // the low half as a signed 32-bit number
  EXPECT_EQ(key.ReadString(u"SizeH32", u""), u"1");
  EXPECT_EQ(key.ReadInt64Split(u"Missing", -5), -5);

  ASSERT_TRUE(key.WriteInt64(u"Big", INT64_MIN));
  EXPECT_EQ(key.ReadInt64(u"Big", 0), INT64_MIN);
}

TEST_F(RegKeyIni, IntegersParseAsTheProfileFunctionsDo) {
  struct Case {
    const char16_t* stored;
    std::int32_t expected;
  } cases[] = {
      {u"12", 12},        {u"-5", -5},         {u"+7", 7},         {u"0x1F", 31},     {u"0b101", 5},
      {u"0o17", 15},      {u"12abc", 12},      {u"abc", 0},        {u"4294967295", -1},
      {u"2147483648", INT32_MIN},              {u"  9", 9},
  };
  // Prefixes choose the base, reading stops at the first character that doesn't fit, and large
  // numbers wrap to 32 bits: 4294967295 becomes -1.
  TRegKeyIni key(path, u"Int");
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.stored));
    ASSERT_TRUE(key.WriteString(u"v", c.stored));
    // The default 99 tells the cases apart: text without digits reads as 0, while an empty or
    // missing value gives the default, as checked below.
    EXPECT_EQ(key.ReadInt(u"v", 99), c.expected);
  }
  // Quotes written into the file by hand are dropped before the number is read.
  TScratch::Write(path, "[Int]\r\nq=\"42\"\r\n");
  EXPECT_EQ(key.ReadInt(u"q", 99), 42);
  ASSERT_TRUE(key.WriteString(u"empty", u""));
  EXPECT_EQ(key.ReadInt(u"empty", 99), 99);
  EXPECT_EQ(key.ReadInt(u"missing", 99), 99);
  EXPECT_EQ(key.ReadInt64(u"empty", 99), 99);

  // Unlike ReadInt, the 64-bit read stops at the ends of its range: twenty nines give INT64_MAX
  // and don't wrap.
  struct Case64 {
    const char16_t* stored;
    std::int64_t expected;
  } cases64[] = {
      {u"9223372036854775807", INT64_MAX}, {u"99999999999999999999", INT64_MAX},
      {u"-99999999999999999999", INT64_MIN}, {u"-12x", -12}, {u"x", 0},
  };
  for (const Case64& c : cases64) {
    ASSERT_TRUE(key.WriteString(u"w", c.stored));
    EXPECT_EQ(key.ReadInt64(u"w", 99), c.expected);
  }
}

TEST_F(RegKeyIni, ValuesAndTreesAreDeleted) {
  TRegKeyIni root(path, u"");
  auto main = root.CreateKey(u"Main");
  ASSERT_TRUE(main->WriteString(u"Name", u"x"));
  ASSERT_TRUE(main->WriteString(u"Other", u"y"));
  ASSERT_TRUE(main->CreateKey(u"A")->WriteInt(u"a", 1));
  ASSERT_TRUE(main->CreateKey(u"A/B")->WriteInt(u"b", 1));
  ASSERT_TRUE(main->CreateKey(u"C")->WriteInt(u"c", 1));
  ASSERT_TRUE(root.CreateKey(u"MainX")->WriteInt(u"x", 1));

  // Stricter than TIniDocument::Get, which finds a key whatever its case.
  EXPECT_TRUE(main->ValueExists(u"Name"));
  EXPECT_FALSE(main->ValueExists(u"name"));  // exact match
  EXPECT_TRUE(main->DeleteValue(u"Name"));
  EXPECT_FALSE(main->ValueExists(u"Name"));

  // Takes the keys below A as well, but not its neighbour C.
  EXPECT_TRUE(main->DeleteKeyTree(u"A"));
  EXPECT_FALSE(main->KeyExists(u"A"));
  EXPECT_FALSE(main->KeyExists(u"A/B"));
  EXPECT_TRUE(main->KeyExists(u"C"));

  // Null means all subkeys of this key; its own values stay, as Other shows.
  EXPECT_TRUE(main->DeleteKeyTree(nullptr));
  EXPECT_FALSE(main->KeyExists(u"C"));
  EXPECT_TRUE(main->ValueExists(u"Other"));
  // Null here means all values of the key, so EnumValues succeeds with an empty list.
  EXPECT_TRUE(main->DeleteValue(nullptr));
  TStringList values;
  ASSERT_TRUE(main->EnumValues(values));
  EXPECT_TRUE(values.IsEmpty());
  // Deleting below Main must match whole levels, since the name MainX also starts with "Main".
  EXPECT_TRUE(root.KeyExists(u"MainX"));
  TStringList multi;
  EXPECT_FALSE(main->ReadMultiString(u"Other", multi));
  EXPECT_FALSE(main->IsRegistry());
}

TEST_F(RegKeyIni, ListsKeepEmptyItems) {
  struct Case {
    std::u16string stored;
    std::vector<std::string> items;
  } cases[] = {
      {u"", {}},
      {u"a", {"a"}},
      {u"a\u0007\u0007b", {"a", "", "b"}},
      {u"a\u0007", {"a", ""}},
      {u"\u0007", {"", ""}},
  };
  // Each separator adds an item, so a lone one gives two empty items, while empty text gives no
  // items at all.
  TRegKeyIni key(path, u"Main");
  for (const Case& c : cases) {
    ASSERT_TRUE(key.WriteString(u"SearchSet", c.stored));
    TStringList list;
    ASSERT_TRUE(ReadList(key, u"SearchSet", list, u'\u0007'));
    EXPECT_EQ(Names(list), c.items);
    // Writing the list back stores the same text.
    ASSERT_TRUE(WriteList(key, u"SearchSet", list, u'\u0007'));
    // The default "?" would show up if writing an empty list removed the value instead of storing
    // empty text.
    EXPECT_EQ(key.ReadString(u"SearchSet", u"?"), c.stored);
  }
}
