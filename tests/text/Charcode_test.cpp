#include "text/Charcode.h"

#include <gtest/gtest.h>

TEST(CharCodeName, DisplayNames) {
  const std::pair<TCharCodeId, const char16_t*> cases[] = {
      {ccBinary, u"Binary"}, {ccDefault, u"SJIS"},     {ccShiftJIS, u"SJIS"}, {ccASCII, u"SJIS"},
      {ccUTF16LE, u"UTF16LE"}, {ccUTF16BE, u"UTF16BE"}, {ccJIS, u"JIS"},      {ccEUCJP, u"EUC-JP"},
      {ccUTF8, u"UTF8"},     {1252, u"Unknown"},        {-1, u"Unknown"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(CharCodeName(id), name) << id;
}

TEST(CheckBOM, Marks) {
  struct Case {
    std::string bytes;
    TCharCodeId code;  // 0: no mark
    std::size_t skip;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"\xFF", 0, 0},
      {"\xEF\xBB", 0, 0},
      {"\xEF\xBB\xBF", ccUTF8, 3},
      {"\xEF\xBB\xBF" "a", ccUTF8, 3},
      {"\xFF\xFE", ccUTF16LE, 2},
      {std::string("\xFF\xFE\x00\x00", 4), ccUTF16LE, 2},
      {"\xFE\xFF", ccUTF16BE, 2},
      {"ab", 0, 0},
  };
  for (const auto& c : cases) {
    auto bom = CheckBOM(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    if (c.code == 0) {
      EXPECT_FALSE(bom.has_value()) << c.bytes.size();
    } else {
      ASSERT_TRUE(bom.has_value());
      EXPECT_EQ(bom->code, c.code);
      EXPECT_EQ(bom->skip, c.skip);
    }
  }
}
