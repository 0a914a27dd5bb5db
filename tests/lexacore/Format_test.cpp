// File format internals: BOCU-1 against ICU, the header image, records and bodies.
#include <unicode/ucnv.h>

#include <random>

#include "Bocu1.h"
#include "Dicdata.h"
#include "LexaTestUtil.h"

using namespace lexa;

namespace {

// Encodes s with ICU's own BOCU-1 converter as the reference. ICU calls do nothing once e holds a
// failure, so the one check at the end covers both opening and converting.
std::string IcuBocu(const std::u16string& s) {
  UErrorCode e = U_ZERO_ERROR;
  UConverter* c = ucnv_open("BOCU-1", &e);
  std::string out(s.size() * 4 + 16, '\0');
  const int n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                static_cast<int32_t>(s.size()), &e);
  ucnv_close(c);
  EXPECT_TRUE(U_SUCCESS(e)) << u_errorName(e);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Returns 1 to maxLen code points, so up to twice as many UTF-16 units. No range touches 0xD800 to
// 0xDFFF, so the text holds no lone surrogates, and U+0000 becomes U+0001.
std::u16string RandomText(std::mt19937& rng, size_t maxLen) {
  // Ranges that exercise every state rule and lead-byte length.
  static const std::pair<char32_t, char32_t> ranges[] = {
      {0x00, 0x20},     {0x21, 0x7E},       {0xA0, 0x24F},     {0x3040, 0x309F}, {0x30A0, 0x30FF},
      {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3},   {0xE000, 0xFFFD},  {0x10000, 0x10FFFF}, {0x400, 0x4FF}};
  std::u16string s;
  const size_t len = 1 + rng() % maxLen;
  for (size_t i = 0; i < len; ++i) {
    const auto& r = ranges[rng() % std::size(ranges)];
    char32_t c = r.first + rng() % (r.second - r.first + 1);
    if (c == 0) c = 1;
    if (c < 0x10000) {
      s.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      s.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      s.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return s;
}

}  // namespace

TEST(Bocu1, MatchesIcuAndRoundTrips) {
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    const std::u16string s = RandomText(rng, 24);
    const std::string enc = Bocu1Encode(s);
    ASSERT_EQ(enc, IcuBocu(s)) << "case " << i;
    std::u16string back;
    ASSERT_TRUE(Bocu1Decode(enc, back));
    ASSERT_EQ(back, s);
    uint8_t buf[256];
    const size_t n = Bocu1EncodeTo(s, buf, sizeof buf);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(buf), n), enc);
  }
}

TEST(Bocu1, ByteOrderEqualsCodePointOrder) {
  std::mt19937 rng(11);
  // Plain UTF-16 order would be wrong here: U+10000 starts with 0xD800 and would sort below
  // U+E000.
  auto cpOrder = [](const std::u16string& a, const std::u16string& b) {
    // Code-point order: compare as UTF-32.
    auto cps = [](const std::u16string& s) {
      std::u32string o;
      for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // Joins a pair and skips its low half, so 0xD801 0xDC00 becomes 0x10400; an unpaired
        // surrogate stays as its own value.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
          c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        o.push_back(c);
      }
      return o;
    };
    return cps(a) < cps(b);
  };
  for (int i = 0; i < 5000; ++i) {
    std::u16string a = RandomText(rng, 6), b = RandomText(rng, 6);
    // The cut counts UTF-16 units, so it may split a pair and leave a lone high surrogate in b.
    if (i % 3 == 0) b = a.substr(0, a.size() / 2) + RandomText(rng, 3);  // shared prefixes
    if (a == b) continue;
    // std::string compares its bytes as unsigned, which the order needs for bytes of 0x80 and
    // above.
    ASSERT_EQ(cpOrder(a, b), Bocu1Encode(a) < Bocu1Encode(b)) << i;
  }
}

TEST(Bocu1, LoneSurrogatesAndGarbageNeverFail) {
  const std::u16string lone = {u'a', 0xD800, u'b', 0xDC00};
  std::u16string back;
  EXPECT_TRUE(Bocu1Decode(Bocu1Encode(lone), back));
  EXPECT_EQ(back, lone);
  // Truncated multi-byte forms and bad trail bytes decode as U+FFFD.
  const std::string bad[] = {"\xFB", "\xD0", "\x21\x22", "\xD0\x07"};
  for (const auto& b : bad) {
    std::u16string out;
    EXPECT_FALSE(Bocu1Decode(b, out));
    EXPECT_NE(out.find(u'\xFFFD'), std::u16string::npos);
  }
  // The reset byte sets the state back and yields nothing.
  EXPECT_EQ(Bocu1Decode(std::string("\xFF\xB1", 2)), u"a");
}

TEST(Header, NewHeaderFieldsAndDigest) {
  DicHeader h;
  const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  h.InitNew(Bocu1Encode(u"title"), 0x00020000, id);
  // The pieces add up to 13 + 15 + 21 + 15 + 7 + 2 + 7 = 80 bytes, so the text fills its span with
  // no terminator.
  const std::string text(reinterpret_cast<const char*>(h.b), 80);
  EXPECT_EQ(text, std::string(13, ' ') + std::string(15, '=') + " Dictionary for LEXA " + std::string(15, '=') +
                      std::string(7, ' ') + "\x81\x40" + std::string(7, ' '));
  for (int i = 80; i < 100; ++i) EXPECT_EQ(h.b[i], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.b + 100)), Bocu1Encode(u"title"));
  EXPECT_EQ(h.u16(140), 0x060A);
  EXPECT_EQ(h.u16(146), 1024);
  EXPECT_EQ(h.u16(148), 0);
  EXPECT_EQ(h.u16(150), 1024);
  EXPECT_EQ(h.u16(154), 0xFFFF);
  EXPECT_EQ(h.b[165], 0x09);
  EXPECT_EQ(h.b[166], 1);
  EXPECT_EQ(h.b[167], 0x20);
  // 0xFFFFFFFF as the start of the free chain means there are no free blocks.
  EXPECT_EQ(h.u32(188), 0xFFFFFFFFu);
  EXPECT_EQ(h.u32(236), 0x00020000u);
  EXPECT_EQ(std::memcmp(h.b + 216, id, 8), 0);
  EXPECT_TRUE(h.DigestMatches());
  // The digest is not computed again after this edit, so the mismatch shows that it covers byte
  // 160.
  h.b[160] = 1;
  EXPECT_FALSE(h.DigestMatches());
}

// In the type byte at 165, bit 0x80 is refused for writing with kErrDictType and bit 0x40 with
// kErrAccess. 0xC8 has both and still opens for reading.
TEST(Header, OpenChecks) {
  struct Case {
    const char* name;
    void (*edit)(DicHeader&);
    bool readOnly;
    int code;
  } cases[] = {
      {"plain", [](DicHeader&) {}, false, 0},
      {"type 0x08", [](DicHeader& h) { h.b[165] = 0x08; }, false, 0},
      {"type 0x0A", [](DicHeader& h) { h.b[165] = 0x0A; }, false, kErrDictType},
      {"type 0x88 write", [](DicHeader& h) { h.b[165] = 0x88; }, false, kErrDictType},
      {"type 0x88 read", [](DicHeader& h) { h.b[165] = 0x88; }, true, 0},
      {"read-only dict for writing", [](DicHeader& h) { h.b[165] = 0x48; }, false, kErrAccess},
      {"read-only foreign dict read", [](DicHeader& h) { h.b[165] = 0xC8; }, true, 0},
      {"header size", [](DicHeader& h) { h.set16(150, 512); }, false, kErrHeaderSize},
      {"version 5", [](DicHeader& h) { h.set16(140, 0x050A); }, false, kErrSeek},
      {"os mark", [](DicHeader& h) { h.b[167] = 0; }, false, kErrDictType},
      {"reserved 164", [](DicHeader& h) { h.b[164] = 1; }, false, kErrDictType},
  };
  for (const auto& c : cases) {
    DicHeader h;
    const uint8_t id[8] = {};
    h.InitNew("", 0x00020000, id);
    c.edit(h);
    EXPECT_EQ(h.Check(c.readOnly), c.code) << c.name;
  }
}

// The expected bytes are built by hand, so a mistake shared by writer and reader cannot hide. Just
// the object's length field depends on wide: 8 takes two bytes or four.
TEST(Records, SimpleAndExtendedBodiesRoundTrip) {
  for (bool wide : {false, true}) {
    Japa j;
    j.trans = u"訳";
    j.example = u"例文";
    j.pron = u"やく";
    j.objects.push_back(JObject{kTagObject, std::string("\x01payload", 8)});
    const std::string body = SerializeBody(j, DefaultLangProc(), wide);
    // SerializeBody sets this flag in j itself, and ParseBody below gets it through j.attr to know
    // that tagged fields follow the translation.
    EXPECT_TRUE(j.attr & kAttrExtended);
    // translation NUL, example tag, pron tag, object tag with its length, end tag
    std::string expect = Bocu1Encode(u"訳") + '\0' + '\x01' + Bocu1Encode(u"例文") + '\0' + '\x02' +
                         Bocu1Encode(u"やく") + '\0' + '\x14' + (wide ? std::string("\x08\0\0\0", 4) : std::string("\x08\0", 2)) +
                         std::string("\x01payload", 8) + '\x80';
    EXPECT_EQ(body, expect);
    Japa back;
    ASSERT_TRUE(ParseBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), j.attr, wide, back));
    EXPECT_EQ(back.trans, j.trans);
    EXPECT_EQ(back.example, j.example);
    EXPECT_EQ(back.pron, j.pron);
    ASSERT_EQ(back.objects.size(), 1u);
    EXPECT_EQ(back.objects[0].data, j.objects[0].data);
  }
  // With nothing but a translation, the body is the bare text without a NUL, and the serializer
  // clears a leftover extended flag: kAttrExtended | 3 becomes 3.
  Japa s;
  s.trans = u"plain";
  s.attr = kAttrExtended | 3;
  EXPECT_EQ(SerializeBody(s, DefaultLangProc(), false), Bocu1Encode(u"plain"));
  EXPECT_EQ(s.attr, 3);
}

TEST(Records, MalformedBodiesAndRecordsAreRefused) {
  // In order: no NUL after the translation; example text without its NUL; an object that claims 9
  // bytes when 2 are left; tag 0x07 with nothing after it.
  const std::string bodies[] = {std::string("abc", 3), std::string("a\0\x01xx", 5), std::string("a\0\x14\x09\0ab", 7),
                                std::string("a\0\x07", 3)};
  for (const auto& b : bodies) {
    Japa j;
    EXPECT_FALSE(ParseBody(reinterpret_cast<const uint8_t*>(b.data()), b.size(), kAttrExtended, false, j));
  }
  // A record whose length runs past the block, and one without a word end.
  uint8_t blk[32] = {1, 0, 40, 0, 0, 0, 'a', 0};
  RecView r;
  // Offset 2 skips the block's record count. A record is four header bytes plus its length, so
  // this one would end at 2 + 4 + 40 = 46, past the 32 bytes.
  EXPECT_EQ(ParseRecord(blk, sizeof blk, 2, false, r), -1);
  // The length of 4 covers just "abcd"; the NUL behind it lies outside the record and must not end
  // the word.
  uint8_t blk2[12] = {1, 0, 4, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0};
  EXPECT_EQ(ParseRecord(blk2, sizeof blk2, 2, false, r), -1);
  uint8_t ok[12] = {1, 0, 3, 0, 0, 5, 'a', 0, 'x', 0, 0, 0};
  // 1 means a record was read. Its length of 3 splits into the word tail "a", a NUL and the body
  // "x".
  ASSERT_EQ(ParseRecord(ok, sizeof ok, 2, false, r), 1);
  EXPECT_EQ(r.attr, 5);
  EXPECT_EQ(r.tailLen, 1u);
  EXPECT_EQ(r.bodyLen, 1u);
  // next is 2 + 4 + 3 = 9, where a zero length marks the end, answered with 0 and not with the -1
  // for damage.
  EXPECT_EQ(ParseRecord(ok, sizeof ok, r.next, false, r), 0);
}

TEST(LangProc, FiveRegisteredProcessors) {
  const uint32_t ids[] = {0x00020000, 0x00100011, 0x80100010, 0x80200020, 0x00200021};
  const char* names[] = {"Standard", "Czech", "Czech(Exp)", "Russian", "Russian(Exp)"};
  ASSERT_EQ(LangProcs().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(LangProcs()[i].id, ids[i]);
    EXPECT_STREQ(LangProcs()[i].name, names[i]);
  }
  EXPECT_EQ(DefaultLangProc()->id, 0x00020000u);
  EXPECT_EQ(FindLangProc(0x12345678), nullptr);
}
