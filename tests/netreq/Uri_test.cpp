// MakeURI and FreeURI: form encoding into a growing buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netreq.h"

namespace {

// One call and its result. A length of -1 means that text runs to its terminator; otherwise only
// that many bytes are read, so "abcdef" with 3 gives "abc".
struct UriCase {
  const char* text;
  int length;
  int encode;
  int stripCR;
  const char* expected;
};

TEST(MakeURI, EncodesCopiesAndStripsCarriageReturns) {
  const UriCase cases[] = {
      {"a b/c", -1, 1, 0, "a+b%2fc"},
      {"Az09_", -1, 1, 0, "Az09_"},
      {"-.~*'&=?#%", -1, 1, 0, "%2d%2e%7e%2a%27%26%3d%3f%23%25"},
      {"\xE6\x97\xA5", -1, 1, 0, "%e6%97%a5"},  // bytes, lower-case hex
      {"a\r\nb", -1, 1, 1, "a%0ab"},
      {"a\r\nb", -1, 1, 0, "a%0d%0ab"},
      {"a b\r\n", -1, 0, 1, "a b\n"},
      {"a b\r\n", -1, 0, 0, "a b\r\n"},
      {"abcdef", 3, 1, 0, "abc"},
      {"", -1, 1, 0, ""},
  };
  for (const UriCase& c : cases) {
    uint32_t capacity = 0;
    char* buffer = MakeURI(nullptr, &capacity, c.text, c.length, c.encode, c.stripCR);
    ASSERT_NE(buffer, nullptr) << c.text;
    EXPECT_STREQ(buffer, c.expected) << c.text;
    std::size_t textLength = c.length < 0 ? std::strlen(c.text) : static_cast<std::size_t>(c.length);
    // Room is reserved for the worst case, three output bytes per input byte when encoding, plus
    // four. "a b/c" gives 5 * 3 + 4 = 19 although the result has 7 characters, and a stripped
    // carriage return still counts.
    EXPECT_EQ(capacity, textLength * (c.encode ? 3 : 1) + 4) << c.text;
    FreeURI(buffer);
  }
}

TEST(MakeURI, AppendsAndGrowsOnlyWhenNeeded) {
  uint32_t capacity = 0;
  char* buffer = MakeURI(nullptr, &capacity, "q=", -1, 0, 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(capacity, 2u + 4u);
  buffer = MakeURI(buffer, &capacity, "a", -1, 1, 0);  // needs 2 + 3 + 4 = 9 > 6
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(buffer, "q=a");
  EXPECT_EQ(capacity, 9u);
  buffer = MakeURI(buffer, &capacity, "", -1, 1, 0);  // needs 3 + 0 + 4 = 7 <= 9: no growth
  EXPECT_EQ(capacity, 9u);
  // The text is 8 bytes, as the kana takes three. The 3 characters already there plus 8 * 3 + 4
  // make 31, more than the 9 available, so the buffer grows again. Growth counts from the text in
  // the buffer, not from the old capacity.
  buffer = MakeURI(buffer, &capacity, "&x=\xE3\x81\x82 b", -1, 1, 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(buffer, "q=a%26x%3d%e3%81%82+b");
  EXPECT_EQ(capacity, 3u + 8u * 3u + 4u);
  FreeURI(buffer);
}

TEST(MakeURI, RefusesMissingCapacityAndUnterminatedBuffers) {
  EXPECT_EQ(MakeURI(nullptr, nullptr, "a", -1, 1, 0), nullptr);
  uint32_t capacity = 0;
  char* buffer = MakeURI(nullptr, &capacity, "abc", -1, 0, 0);
  ASSERT_NE(buffer, nullptr);
  // The buffer holds "abc" and its terminator in four bytes, so a search limited to two finds no
  // end to append at. The refusal must leave the buffer intact and still owned by the caller,
  // since the next call goes on using it with the true capacity.
  uint32_t tooSmall = 2;  // claims a capacity that holds no terminator
  EXPECT_EQ(MakeURI(buffer, &tooSmall, "x", -1, 0, 0), nullptr);
  EXPECT_STREQ(buffer, "abc");
  // A null text appends nothing but still hands back a buffer.
  char* same = MakeURI(buffer, &capacity, nullptr, -1, 1, 0);
  ASSERT_NE(same, nullptr);
  EXPECT_STREQ(same, "abc");
  FreeURI(same);
  FreeURI(nullptr);
}

}  // namespace
