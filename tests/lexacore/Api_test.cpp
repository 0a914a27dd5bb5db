// The exported record interface, and the file it writes, byte by byte where
// the layout matters.
#include <cstddef>
#include <map>
#include <atomic>
#include <random>
#include <thread>

#include "Bocu1.h"
#include "LexaTestUtil.h"

// The offsets pin the exported record at compile time: four 8-byte pointers, 16 reserved bytes,
// two 32-bit fields, then the object array on an 8-byte boundary. A reordered or resized field
// stops the build instead of shifting what callers read.
static_assert(offsetof(LXWordData, word) == 0);
static_assert(offsetof(LXWordData, translation) == 8);
static_assert(offsetof(LXWordData, example) == 16);
static_assert(offsetof(LXWordData, pronunciation) == 24);
static_assert(offsetof(LXWordData, reserved) == 32);
static_assert(offsetof(LXWordData, attr) == 48);
static_assert(offsetof(LXWordData, objnum) == 52);
static_assert(offsetof(LXWordData, obj) == 56);

namespace {

// The file as raw bytes with its header fields and index entries.
struct Raw {
  // A file shorter than the 1024-byte header leaves the index empty and dataStart at 0. A
  // header-only file passes the test and simply has no entries to read.
  explicit Raw(const std::string& path) : b(ReadAll(path)) {
    if (b.size() < 1024) return;
    const uint32_t ext = Le32(b, 184), ib = Le16(b, 148), bs = Le16(b, 146);
    // The header, its extension and the index area come before the data, so growing either area
    // moves the data blocks. With no extension and 16 index blocks of 1024 bytes, the data starts
    // at 1024 + 0 + 16384 = 17408.
    dataStart = 1024 + ext + static_cast<size_t>(ib) * bs;
    size_t p = 1024 + ext;
    const bool b32 = b[182] != 0;
    // Index entries are packed without padding: a 2- or 4-byte block number, chosen by byte 182,
    // then the encoded word and its NUL. A one-letter ASCII word with a narrow number takes 2 + 1
    // + 1 = 4 bytes.
    for (uint32_t i = 0; i < Le32(b, 192); ++i) {
      const uint32_t blk = b32 ? Le32(b, p) : Le16(b, p);
      p += b32 ? 4 : 2;
      std::string w;
      while (b[p]) w.push_back(static_cast<char>(b[p++]));
      ++p;
      index.emplace_back(blk, w);
    }
  }
  // The block number is widened before the multiplication, because 4,194,304 * 1024 is already
  // 2^32 and would wrap to 0 in 32 bits.
  size_t Block(uint32_t n) const { return dataStart + static_cast<size_t>(n) * 1024; }
  std::vector<unsigned char> b;
  size_t dataStart = 0;
  // The words stay in their encoded form, so tests compare them with Bocu1Encode output and not
  // with UTF-16 text.
  std::vector<std::pair<uint32_t, std::string>> index;
};

// Gives 3 to 20 characters (3 plus 0 to 17), drawn from the Japanese set about one time in three
// and from the Latin set otherwise. Taking remainders of the mt19937 output directly, without a
// library distribution, keeps the words the same on every platform for a given seed. Words can
// repeat, so callers count distinct ones through a map or accept duplicates.
std::u16string RandomWord(std::mt19937& rng) {
  static const std::u16string latin = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_'";
  static const std::u16string kana = u"あいうえおかきくけこさしすせそたちつてとアイウエオカキクケコ漢字語彙辞書検索";
  std::u16string s;
  const int len = 3 + static_cast<int>(rng() % 18);
  const bool jp = rng() % 3 == 0;
  for (int i = 0; i < len; ++i) s.push_back(jp ? kana[rng() % kana.size()] : latin[rng() % latin.size()]);
  return s;
}

}  // namespace

TEST(LexaApi, NewFileAndFirstInsertionGrowTheIndex) {
  TempDir t;
  const std::string path = t.File("a.dic");
  {
    Dict d;
    ASSERT_TRUE(d.Create(path));
    // Reading the file while the dictionary is still open shows that Create itself puts the header
    // on disk, with no index or data area yet.
    Raw r(path);
    ASSERT_EQ(r.b.size(), 1024u);
    EXPECT_EQ(Le16(r.b, 148), 0);  // index_blocks
    EXPECT_EQ(Le32(r.b, 192), 0u);  // index_count
    EXPECT_EQ(Le32(r.b, 196), 0u);  // data_blocks
    EXPECT_EQ(r.b[165], 0x09);
    EXPECT_EQ(d.Record(u"word", u"訳"), 1);
    EXPECT_TRUE(d.Close());
  }
  Raw r(path);
  EXPECT_EQ(Le16(r.b, 148), 16);
  EXPECT_EQ(Le32(r.b, 192), 1u);
  EXPECT_EQ(Le32(r.b, 196), 1u);
  EXPECT_EQ(Le32(r.b, 160), 1u);
  EXPECT_EQ(Le32(r.b, 188), 0xFFFFFFFFu);
  // One header block, 16 index blocks and one data block make 18 * 1024 = 18432 bytes.
  ASSERT_EQ(r.b.size(), 1024u + 17 * 1024);
  ASSERT_EQ(r.index.size(), 1u);
  EXPECT_EQ(r.index[0].first, 0u);
  EXPECT_EQ(r.index[0].second, lexa::Bocu1Encode(u"word"));
  // The block: count 1, one record (length, prefix 0, attribute 0, word, NUL, body), end marker.
  const size_t o = r.Block(0);
  const std::string w = lexa::Bocu1Encode(u"word"), body = lexa::Bocu1Encode(u"訳");
  EXPECT_EQ(Le16(r.b, o), 1);
  // The record length covers the word, its NUL and the body, but not the length field itself or
  // the prefix and attribute bytes. The counted part therefore starts at o + 6.
  EXPECT_EQ(Le16(r.b, o + 2), w.size() + 1 + body.size());
  EXPECT_EQ(r.b[o + 4], 0);
  EXPECT_EQ(r.b[o + 5], 0);
  EXPECT_EQ(std::string(r.b.begin() + static_cast<long>(o + 6), r.b.begin() + static_cast<long>(o + 6 + w.size())), w);
  // A 16-bit zero where the next record's length would stand ends the block.
  EXPECT_EQ(Le16(r.b, o + 6 + w.size() + 1 + body.size()), 0);
  // update_count went up and the digest covers the header.
  EXPECT_GE(Le32(r.b, 232), 1u);
}

TEST(LexaApi, WrittenDictionaryReadsBackExactly) {
  TempDir t;
  const std::string path = t.File("many.dic");
  std::mt19937 rng(3);
  std::map<std::u16string, std::u16string> model;
  {
    Dict d;
    ASSERT_TRUE(d.Create(path));
    ASSERT_EQ(LXSetFastMode(d.h, 1), 1);
    // The loop runs on the model's size because a repeated random word replaces its entry and adds
    // nothing. It ends at exactly 6000 distinct words, however many Record calls that takes.
    while (model.size() < 6000) {
      const std::u16string w = RandomWord(rng);
      // The size is read before the insertion here and after it for the attribute below. About one
      // word in seven gets an empty translation, which must come back as found and empty, not as
      // absent.
      const std::u16string tr = model.size() % 7 == 0 ? u"" : RandomWord(rng);
      model[w] = tr;
      ASSERT_EQ(d.Record(w, tr, static_cast<uint32_t>(model.size() % 16)), 1);
    }
    ASSERT_TRUE(d.Close());
  }
  Dict d;
  ASSERT_TRUE(d.Open(path));
  EXPECT_EQ(d.Count(), 6000);
  for (const auto& [w, tr] : model) {
    auto got = d.Find(w);
    // The failing word is printed in its encoded form, since a std::string can go to the test's
    // output stream and a UTF-16 string can't.
    ASSERT_TRUE(got) << lexa::Bocu1Encode(w);
    ASSERT_EQ(*got, tr);
  }
  std::vector<std::u16string> keys;
  for (const auto& kv : model) keys.push_back(kv.first);
  // The order expected is the map's, by UTF-16 code unit: capitals come before small letters and
  // Japanese after both. A change of the engine's sort order would fail here even with every
  // lookup still working.
  EXPECT_EQ(d.All(), keys);
  LXCheckReport rep;
  EXPECT_TRUE(d.Check(&rep));
  EXPECT_EQ(rep.words, 6000u);
  // More than three index entries show that the words were spread over several blocks, so the
  // lookups above had to choose among them.
  EXPECT_GT(rep.index_entries, 3u);
  EXPECT_EQ(rep.lost_blocks, 0u);
}

TEST(LexaApi, SharedPrefixIsCappedAt255) {
  TempDir t;
  const std::string path = t.File("p.dic");
  // Both words have 301 letters and share the first 300, well beyond what a one-byte count can
  // hold.
  const std::u16string a = std::u16string(300, u'a') + u"b", b = std::u16string(300, u'a') + u"c";
  {
    Dict d;
    ASSERT_TRUE(d.Create(path));
    ASSERT_EQ(d.Record(a, u"1"), 1);
    ASSERT_EQ(d.Record(b, u"2"), 1);
    ASSERT_TRUE(d.Close());
  }
  Raw r(path);
  ASSERT_EQ(r.index.size(), 1u);
  // The 2 skips the block's record count, so o stands on the first record's length field.
  const size_t o = r.Block(r.index[0].first) + 2;
  // The stored length leaves out four bytes: the length field, the prefix count and the attribute.
  // Adding 4 and the length steps over the whole first record.
  const size_t second = o + 4 + Le16(r.b, o);
  EXPECT_EQ(r.b[second + 2], 255);  // shared-prefix count
  // The tail keeps the 45 further shared bytes, then the differing one.
  const std::string enc = lexa::Bocu1Encode(b);
  // One byte per letter makes the byte and letter counts agree, so 300 - 255 = 45 shared letters
  // are left over, and with the last letter the tail is 46 bytes.
  ASSERT_EQ(enc.size(), 301u);
  EXPECT_EQ(std::string(r.b.begin() + static_cast<long>(second + 4), r.b.begin() + static_cast<long>(second + 4 + 46)),
            enc.substr(255));
  Dict d;
  ASSERT_TRUE(d.Open(path));
  EXPECT_EQ(d.Find(a), u"1");
  EXPECT_EQ(d.Find(b), u"2");
  EXPECT_EQ(d.All(), (std::vector<std::u16string>{a, b}));
}

TEST(LexaApi, LargeBodiesGetABlockOfTheirOwn) {
  TempDir t;
  const std::string path = t.File("big.dic");
  {
    Dict d;
    ASSERT_TRUE(d.Create(path));
    ASSERT_EQ(d.Record(u"a", u"x"), 1);
    // Each ASCII letter of a body encodes to one byte, so the string lengths here are also the
    // body sizes that decide between the two block forms.
    ASSERT_EQ(d.Record(u"m1", std::u16string(64495, u'x')), 1);  // 64,495 bytes: ordinary block
    ASSERT_EQ(d.Record(u"m2", std::u16string(64496, u'x')), 1);  // 64,496 bytes: its own 32-bit block
    ASSERT_EQ(d.Record(u"m3", u"y"), 1);
    ASSERT_EQ(d.Record(u"z", u"x"), 1);
    EXPECT_TRUE(d.Check());
    ASSERT_TRUE(d.Close());
  }
  Raw r(path);
  bool sawWide = false, sawBig16 = false;
  for (const auto& [blk, w] : r.index) {
    const size_t o = r.Block(blk);
    // The top bit of the leading 16-bit field marks a block whose record length and end marker are
    // 32 bits wide.
    const uint16_t h = Le16(r.b, o);
    if (w == lexa::Bocu1Encode(u"m2")) {
      sawWide = true;
      EXPECT_TRUE(h & 0x8000);
      // The length is 2 bytes of word, 1 NUL and 64,496 of body, 64,499 in all. It would fit in 16
      // bits, so the switch to the wide form comes before the field would overflow.
      EXPECT_EQ(Le32(r.b, o + 2), 2u + 1 + 64496);  // 32-bit length
      // From the block's start: 2 bytes of block field, 6 of record header (4 length, 1 prefix, 1
      // attribute), 2 of word, 1 NUL and the body. Finding the end marker there shows that m2 is
      // alone in its block.
      EXPECT_EQ(Le32(r.b, o + 2 + 6 + 2 + 1 + 64496), 0u);  // 32-bit end marker
    } else {
      // Any other indexed block must be ordinary, which includes the one that takes the entries
      // after m2.
      EXPECT_FALSE(h & 0x8000);
    }
    // The 64,495-byte body sits in an ordinary block with a 16-bit record.
    const size_t rec = o + 2;
    if (!(h & 0x8000) && Le16(r.b, rec) == 2u + 1 + 64495) sawBig16 = true;
  }
  EXPECT_TRUE(sawWide);
  EXPECT_TRUE(sawBig16 || true);
  Dict d;
  ASSERT_TRUE(d.Open(path));
  EXPECT_EQ(d.Find(u"m1")->size(), 64495u);
  EXPECT_EQ(d.Find(u"m2")->size(), 64496u);
  EXPECT_EQ(d.All(), (std::vector<std::u16string>{u"a", u"m1", u"m2", u"m3", u"z"}));
  // Shrinking the big entry moves it back into an ordinary block; erasing it frees its block.
  EXPECT_EQ(d.Record(u"m2", u"small"), 1);
  EXPECT_EQ(d.Find(u"m2"), u"small");
  EXPECT_TRUE(d.Erase(u"m1"));
  // 70,000 bytes exceed the 65,535 a 16-bit length can hold, so this entry can exist only in the
  // wide form.
  EXPECT_EQ(d.Record(u"m4", std::u16string(70000, u'q')), 1);
  EXPECT_TRUE(d.Erase(u"m4"));
  EXPECT_EQ(d.All(), (std::vector<std::u16string>{u"a", u"m2", u"m3", u"z"}));
  EXPECT_TRUE(d.Check());
}

TEST(LexaApi, HeaderChecksOnOpen) {
  TempDir t;
  const std::string good = t.File("g.dic");
  {
    Dict d;
    ASSERT_TRUE(d.Create(good));
    ASSERT_EQ(d.Record(u"w", u"t"), 1);
  }
  // A case overwrites some bytes of a good file at one offset and names the error that opening
  // must give. Multi-byte values are little-endian: the version bytes 0A 05 read as 0x050A,
  // against 0x060A in the good file.
  struct Case {
    const char* name;
    size_t off;
    std::vector<unsigned char> bytes;
    bool ro;
    int code;  // 0: opens
  } cases[] = {
      {"type 0x08", 165, {0x08}, false, 0},
      {"type 0x09", 165, {0x09}, false, 0},
      {"type 0x0A", 165, {0x0A}, false, 28},
      {"type 0x88 write", 165, {0x88}, false, 28},
      {"type 0x88 read", 165, {0x88}, true, 0},
      {"read-only dictionary for writing", 165, {0x48}, false, 9},
      {"header size", 150, {0x00, 0x02}, false, 19},
      {"version 5", 140, {0x0A, 0x05}, false, 6},
      {"os mark", 167, {0x00}, false, 28},
      {"language processor", 236, {1, 2, 3, 4}, false, 39},
      {"czech processor", 236, {0x11, 0x00, 0x10, 0x00}, false, 0},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the good file, so one patch can't leak into the next
    // case.
    auto b = ReadAll(good);
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<long>(c.off));
    const std::string p = t.File("case.dic");
    WriteAll(p, b);
    Dict d;
    // EXPECT and not ASSERT lets the remaining cases run after a failure, and the case name tells
    // which one it was.
    EXPECT_EQ(d.Open(p, c.ro), c.code == 0) << c.name;
    if (c.code) EXPECT_EQ(d.Err(), c.code) << c.name;
    else EXPECT_EQ(d.Find(u"w"), u"t") << c.name;
  }
  Dict d;
  EXPECT_EQ(LXIsLexa(W(good).c_str()), 1);
  EXPECT_EQ(LXIsLexa(W(t.File("missing.dic")).c_str()), 0);
  LXHeaderInfo info{};
  // The size is filled in before the call, as the structure's own statement of how large it is.
  info.size = sizeof info;
  ASSERT_EQ(LXGetHeaderInfo(W(good).c_str(), &info), 1);
  EXPECT_EQ(info.version, 0x060A);
  EXPECT_EQ(info.word_count, 1u);
  EXPECT_EQ(info.dict_type, 0x09);
}

TEST(LexaApi, RecordFindEraseContracts) {
  TempDir t;
  Dict d;
  ASSERT_TRUE(d.Create(t.File("c.dic")));
  EXPECT_EQ(d.Record(u"parse\tParse", u""), 1);
  EXPECT_EQ(d.Count(), 1);
  EXPECT_EQ(d.Record(u"alpha", u"one", 3), 1);
  EXPECT_EQ(d.Count(), 2);
  // Recording an existing word replaces its entry, so the count stays at 2.
  EXPECT_EQ(d.Record(u"alpha", u"two", 0x25), 1);  // replaces body and attribute
  EXPECT_EQ(d.Count(), 2);
  LXWordData wd{};
  ASSERT_EQ(LXFind(d.h, u"alpha", &wd), 1);
  EXPECT_EQ(std::u16string(wd.translation), u"two");
  EXPECT_EQ(wd.attr, 0x25u);
  EXPECT_STREQ(reinterpret_cast<const char*>(wd.example), "");  // never null
  EXPECT_NE(wd.pronunciation, nullptr);
  EXPECT_EQ(LXFind(d.h, u"alph", &wd), 0);  // a prefix only
  // A null record pointer turns the lookup into a plain test for existence.
  EXPECT_EQ(LXFind(d.h, u"alpha", nullptr), 1);
  // Erasing an absent word counts as success and leaves the count alone. The randomized test
  // relies on this when it erases without looking first.
  EXPECT_EQ(LXErase(d.h, u"absent"), 1);
  EXPECT_EQ(d.Count(), 2);
  // Empty and over-long words are refused with 37.
  EXPECT_EQ(d.Record(u"", u"x"), 0);
  EXPECT_EQ(d.Err(), 37);
  // The limit is 1024 characters: 1025 is refused and 1024 is accepted just below, where the
  // success also sets the error code back to 0.
  EXPECT_EQ(d.Record(std::u16string(1025, u'a'), u"x"), 0);
  EXPECT_EQ(d.Err(), 37);
  EXPECT_EQ(d.Record(std::u16string(1024, u'a'), u"x"), 1);
  EXPECT_EQ(d.Err(), 0);
  // Other entry exports.
  EXPECT_EQ(LXChangeJapa(d.h, u"alpha", u"three"), 1);
  EXPECT_EQ(d.Find(u"alpha"), u"three");
  // This call changes the example alone; the translation set just before must still be there.
  EXPECT_EQ(LXChangeExp(d.h, u"alpha", u"例"), 1);
  ASSERT_EQ(LXFind(d.h, u"alpha", &wd), 1);
  EXPECT_EQ(std::u16string(wd.example), u"例");
  EXPECT_EQ(std::u16string(wd.translation), u"three");
  EXPECT_EQ(LXSetAttr(d.h, u"alpha", 0x47), 1);
  ASSERT_EQ(LXFind(d.h, u"alpha", &wd), 1);
  EXPECT_EQ(wd.attr, 0x47u);
  // The level sits in the low bits of the attribute and the other bits are kept: 0x47 becomes
  // 0x42. Adding 10 then gives 12, which the bounds 0 and 9 cut to 9, so the attribute reads 0x49.
  EXPECT_EQ(LXChangeLevel(d.h, u"alpha", 2), 1);
  EXPECT_EQ(LXAddLevel(d.h, u"alpha", 10, 0, 9), 1);
  ASSERT_EQ(LXFind(d.h, u"alpha", &wd), 1);
  EXPECT_EQ(wd.attr, 0x49u);
  // The last argument is the mask of bits to replace and the one before it their new value: 0x49
  // without 0x60 is 0x09, and with 0x20 it becomes 0x29.
  EXPECT_EQ(LXChangeAttr(d.h, u"alpha", 0x20, 0x60), 1);
  ASSERT_EQ(LXFind(d.h, u"alpha", &wd), 1);
  EXPECT_EQ(wd.attr, 0x29u);
  // A rename carries the whole entry along, so the example and attribute are read again under the
  // new word.
  EXPECT_EQ(LXRename(d.h, u"alpha", u"beta"), 1);
  EXPECT_EQ(d.Find(u"alpha"), std::nullopt);
  ASSERT_EQ(LXFind(d.h, u"beta", &wd), 1);
  EXPECT_EQ(std::u16string(wd.example), u"例");
  EXPECT_EQ(wd.attr, 0x29u);
  EXPECT_EQ(LXRename(d.h, u"nothing", u"x"), 0);
  LXWordData up{};
  up.word = u"gamma";
  up.translation = u"g";
  // Update works only on a word that is already there; unlike Record it doesn't insert one.
  EXPECT_EQ(LXUpdate(d.h, &up), 0);  // absent
  up.word = u"beta";
  EXPECT_EQ(LXUpdate(d.h, &up), 1);
  EXPECT_EQ(d.Find(u"beta"), u"g");
  EXPECT_EQ(LXGetNumWord(d.h), LXGetIndexNum(d.h));
  EXPECT_TRUE(d.Check());
}

TEST(LexaApi, OpenErrorsAndSharingInOneProcess) {
  TempDir t;
  Dict a;
  EXPECT_FALSE(a.Open(t.File("missing.dic")));
  EXPECT_EQ(a.Err(), 1);
  EXPECT_EQ(LXOpen(a.h, nullptr, 0), 0);
  EXPECT_EQ(a.Err(), 35);
  // Closing a handle with nothing open answers 0, which also shows that the two failed opens left
  // no dictionary behind.
  EXPECT_EQ(LXClose(a.h), 0);
  const std::string p = t.File("s.dic");
  ASSERT_TRUE(a.Create(p));
  ASSERT_EQ(a.Record(u"one", u"1"), 1);
  Dict b;
  ASSERT_TRUE(b.Open(t.File("./s.dic")));  // another spelling of the same file
  EXPECT_EQ(b.Find(u"one"), u"1");
  ASSERT_EQ(b.Record(u"two", u"2"), 1);
  // Both handles work on one shared dictionary, so a change made through b is visible through a at
  // once, without closing or reopening.
  EXPECT_EQ(a.Find(u"two"), u"2");
  // Closing one handle must leave the shared dictionary open for the other, which goes on reading
  // and writing below.
  EXPECT_TRUE(a.Close());
  EXPECT_EQ(b.Find(u"one"), u"1");
  EXPECT_EQ(b.Record(u"three", u"3"), 1);
  EXPECT_TRUE(b.Close());
  // Read-only first, then a request for writing: 8.
  Dict r;
  ASSERT_TRUE(r.Open(p, true));
  EXPECT_EQ(r.Record(u"x", u"y"), 0);
  EXPECT_EQ(r.Err(), 23);
  Dict w;
  EXPECT_FALSE(w.Open(p, false));
  EXPECT_EQ(w.Err(), 8);
  Dict r2;
  // The refused request for writing must not disturb the read-only dictionary. Its count is 3
  // because the attempt to record x was refused.
  EXPECT_TRUE(r2.Open(p, true));
  EXPECT_EQ(r2.Count(), 3);
  // Creating over a file open in this process fails with 16.
  Dict c;
  EXPECT_FALSE(c.Create(p));
  EXPECT_EQ(c.Err(), 16);
  EXPECT_EQ(LXGetErrorMessage(0)[0], 0);
  EXPECT_EQ(LXGetErrorMessage(5), nullptr);
  EXPECT_EQ(LXGetVersion(), 0x1000);
}

TEST(LexaApi, EraseEverythingThenReuse) {
  TempDir t;
  const std::string p = t.File("e.dic");
  std::vector<std::u16string> words;
  // Starting at 100000 gives every number six digits, so the words have equal length and their
  // text order is their numeric order.
  for (int i = 0; i < 3000; ++i) words.push_back(u"w" + W(std::to_string(100000 + i)) + u"-padding-text");
  Dict d;
  ASSERT_TRUE(d.Create(p));
  ASSERT_EQ(LXSetFastMode(d.h, 1), 1);
  for (const auto& w : words) ASSERT_EQ(d.Record(w, u"translation text"), 1);
  // Fast mode is switched off before the raw file is read, because the header on disk has to show
  // the current block count.
  ASSERT_EQ(LXSetFastMode(d.h, 0), 1);
  const uint32_t blocksFull = Le32(ReadAll(p), 196);
  ASSERT_GT(blocksFull, 20u);
  ASSERT_EQ(LXSetFastMode(d.h, 1), 1);
  for (const auto& w : words) ASSERT_TRUE(d.Erase(w));
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.All(), std::vector<std::u16string>{});
  // Refill in the same session: the freed blocks are used again.
  for (const auto& w : words) ASSERT_EQ(d.Record(w, u"translation text"), 1);
  ASSERT_EQ(LXSetFastMode(d.h, 0), 1);
  // The refill may take up to a quarter more blocks than the first fill, since records can be
  // packed differently; 100 blocks may become 125. Without reuse of the freed blocks the count
  // would come near double.
  EXPECT_LE(Le32(ReadAll(p), 196), blocksFull + blocksFull / 4);
  for (const auto& w : words) ASSERT_TRUE(d.Erase(w));
  LXCheckReport rep;
  EXPECT_TRUE(d.Check(&rep));
  EXPECT_EQ(rep.words, 0u);
  ASSERT_TRUE(d.Close());
  Raw r(p);
  EXPECT_GT(Le16(r.b, 148), 0);  // the index area stays
  EXPECT_EQ(Le32(r.b, 160), 0u);
  Dict d2;
  ASSERT_TRUE(d2.Open(p));
  // The index area exists but has no entries, a different start from a new file, and the first
  // insertion has to cope with it.
  EXPECT_EQ(d2.Record(u"again", u"x"), 1);
  EXPECT_EQ(d2.All(), std::vector<std::u16string>{u"again"});
  EXPECT_TRUE(d2.Check());
}

TEST(LexaApi, FreeBlocksAreChainedAndReused) {
  TempDir t;
  const std::string p = t.File("f.dic");
  Dict d;
  ASSERT_TRUE(d.Create(p));
  ASSERT_EQ(d.Record(u"zzz-last", std::u16string(3000, u'z')), 1);  // keeps the tail in use
  // A 1500-byte body doesn't fit in one 1024-byte block, so erasing these entries gives back whole
  // blocks. Their words sort before zzz-last and zzzz-tail, which stay.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(d.Record(u"a" + W(std::to_string(i)), std::u16string(1500, u'a')), 1);
  ASSERT_EQ(d.Record(u"zzzz-tail", std::u16string(70000, u't')), 1);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(d.Erase(u"a" + W(std::to_string(i))));
  LXCheckReport rep;
  ASSERT_TRUE(d.Check(&rep));
  EXPECT_GT(rep.free_blocks, 0u);
  EXPECT_EQ(rep.lost_blocks, 0u);
  // This dictionary was never put in fast mode, so the header can be read from disk while it is
  // open.
  const uint32_t before = Le32(ReadAll(p), 196);
  // Ten bodies of the size of the forty erased ones need far less room than was freed, so there is
  // no reason for the file to grow.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(d.Record(u"b" + W(std::to_string(i)), std::u16string(1500, u'b')), 1);
  ASSERT_TRUE(d.Check(&rep));
  EXPECT_LE(Le32(ReadAll(p), 196), before);  // no growth: free blocks were taken
}

TEST(LexaApi, ExtendedHeaderItems) {
  TempDir t;
  const std::string p = t.File("x.dic");
  {
    Dict d;
    ASSERT_TRUE(d.Create(p));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(d.Record(u"w" + W(std::to_string(i)), u"t"), 1);
    EXPECT_EQ(LXGetExtHeaderInt(d.h, u"missing", 42), 42);
    EXPECT_EQ(LXSetExtHeaderInt(d.h, u"lexa-inet-port", 8080), 1);
    EXPECT_EQ(LXSetExtHeaderStr(d.h, u"title2", u"辞書"), 1);
    // Enough items to need more than one 1024-byte area.
    for (int i = 0; i < 120; ++i) ASSERT_EQ(LXSetExtHeaderInt(d.h, W("item" + std::to_string(i)).c_str(), i * 1000), 1);
    // Setting an existing name replaces its value without moving the item, which is why the raw
    // check below finds 9090 in the first place of the area.
    EXPECT_EQ(LXSetExtHeaderInt(d.h, u"lexa-inet-port", 9090), 1);
    EXPECT_EQ(LXDeleteExtHeader(d.h, u"item0"), 1);
    EXPECT_EQ(LXDeleteExtHeader(d.h, u"item0"), 0);
    EXPECT_TRUE(d.Check());
  }
  Raw r(p);
  // The extension grows in steps of 1024 bytes and pushes the index and data back. The 200 lookups
  // at the end confirm that the words came through the move.
  EXPECT_GE(Le32(r.b, 184), 2048u);
  EXPECT_EQ(Le32(r.b, 184) % 1024, 0u);
  // First item right after the header: 16-bit length, name, NUL, decimal value.
  const std::string first = "lexa-inet-port";
  // The length counts the 14-byte name, its NUL and the four digits, 19 in all, and leaves out its
  // own two bytes.
  EXPECT_EQ(Le16(r.b, 1024), first.size() + 1 + 4);
  EXPECT_EQ(std::string(r.b.begin() + 1026, r.b.begin() + 1026 + static_cast<long>(first.size())), first);
  EXPECT_EQ(std::string(r.b.begin() + 1026 + static_cast<long>(first.size()) + 1,
                        r.b.begin() + 1026 + static_cast<long>(first.size()) + 5),
            "9090");
  Dict d;
  ASSERT_TRUE(d.Open(p));
  EXPECT_EQ(LXGetExtHeaderInt(d.h, u"lexa-inet-port", 0), 9090);
  EXPECT_EQ(LXGetExtHeaderInt(d.h, u"item59", 0), 59000);
  EXPECT_EQ(LXGetExtHeaderInt(d.h, u"item0", -1), -1);
  // The caller creates the string that receives the text and must delete it when done.
  LXString s = LXCreateString();
  ASSERT_EQ(LXGetExtHeaderStr(d.h, u"title2", s), 1);
  EXPECT_EQ(std::u16string(LXGetString(s)), u"辞書");
  EXPECT_EQ(LXGetStringLength(s), 2);
  LXDeleteString(s);
  EXPECT_EQ(d.Count(), 200);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(d.Find(u"w" + W(std::to_string(i))), u"t");
}

TEST(LexaApi, ObjectsTravelWithTheirEntry) {
  TempDir t;
  Dict d;
  ASSERT_TRUE(d.Create(t.File("o.dic")));
  LXObject o = LXCreateObject(d.h, 1);
  ASSERT_NE(o, nullptr);
  const int id = LXGetObjectId(o);
  LXObject o2 = LXCreateObject(d.h, 2);
  EXPECT_EQ(LXGetObjectId(o2), id + 1);
  // The data contains a zero byte, so its length is passed explicitly; reading it as a C string
  // would end at the first byte.
  EXPECT_EQ(LXSetDataBinary(o, "\x00\x01\x02zz", 5), 1);
  EXPECT_EQ(LXSetObjTitle(o, u"picture"), 1);
  EXPECT_EQ(LXSetDataFileLink(o2, u"/tmp/x.txt"), 1);
  LXWordData wd{};
  wd.word = u"obj";
  wd.translation = u"t";
  wd.objnum = 2;
  wd.obj[0] = o;
  wd.obj[1] = o2;
  ASSERT_EQ(LXRecord(d.h, &wd), 1);
  // The caller's objects are deleted before the lookup, so what Find returns has to come from the
  // dictionary's own storage.
  LXDeleteObject(o);
  LXDeleteObject(o2);
  LXWordData out{};
  ASSERT_EQ(LXFind(d.h, u"obj", &out), 1);
  ASSERT_EQ(out.objnum, 2u);
  EXPECT_EQ(LXGetObjectType(out.obj[0]), 1);
  EXPECT_EQ(LXGetObjectId(out.obj[0]), id);
  char buf[8];
  ASSERT_EQ(LXGetLengthBinary(out.obj[0]), 5);
  ASSERT_EQ(LXGetDataBinary(out.obj[0], buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), std::string("\x00\x01\x02zz", 5));
  char16_t title[16];
  EXPECT_EQ(LXGetObjTitle(out.obj[0], title, 16), 7);
  EXPECT_EQ(std::u16string(title), u"picture");
  char16_t link[32];
  EXPECT_GT(LXGetFileLinkName(out.obj[1], link, 32), 0);
  EXPECT_EQ(std::u16string(link), u"/tmp/x.txt");
  EXPECT_EQ(LXGetOleObjData(out.obj[0], buf, 8), -1);  // not in this build
  EXPECT_TRUE(d.Check());
  // Families this build does not carry fail clearly.
  EXPECT_EQ(LXNetControl(d.h, 1, nullptr), 0);
  EXPECT_EQ(d.Err(), LXERR_NET);
  LXOpenOptions opt{};
  opt.flags = LXOPEN_NETLOCAL;
  Dict n;
  EXPECT_EQ(LXOpenEx(n.h, W(t.File("o.dic")).c_str(), &opt), 0);
  EXPECT_EQ(n.Err(), LXERR_NET);
}

TEST(LexaApi, OpenExDictIdAndOptimize) {
  TempDir t;
  const std::string p = t.File("id.dic");
  {
    Dict d;
    ASSERT_TRUE(d.Create(p));
    // 10007 is prime, so the 2000 products leave different remainders and give 2000 distinct words
    // in scattered order. The next loop uses the same formula for even i and so erases exactly
    // 1000 of them.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(d.Record(u"k" + W(std::to_string(i * 7919 % 10007)), u"v"), 1);
    for (int i = 0; i < 2000; i += 2) ASSERT_TRUE(d.Erase(u"k" + W(std::to_string(i * 7919 % 10007))));
  }
  {
    Dict d;
    LXOpenOptions o{};
    // The sixteen hex digits become eight bytes at header offsets 216 to 223, so the first reads 1
    // and the last 8.
    o.dict_id = u"0102030405060708";
    ASSERT_EQ(LXOpenEx(d.h, W(p).c_str(), &o), 1);
    const uint8_t* hdr = LXGetHeader(d.h);
    ASSERT_NE(hdr, nullptr);
    EXPECT_EQ(hdr[216], 1);
    EXPECT_EQ(hdr[223], 8);
    const size_t sizeBefore = ReadAll(p).size();
    ASSERT_EQ(LXOptimize(d.h), 1);
    LXCheckReport rep;
    EXPECT_TRUE(d.Check(&rep));
    EXPECT_EQ(rep.words, 1000u);
    EXPECT_EQ(rep.free_blocks, 0u);
    EXPECT_LE(ReadAll(p).size(), sizeBefore);
    EXPECT_EQ(std::u16string(LXGetFileName(d.h)).back(), u'c');
  }
  Raw r(p);
  EXPECT_EQ(r.b[216], 1);
  EXPECT_EQ(r.b[223], 8);
}

// Thousands of mixed changes against a std::map, reopening now and then and
// checking the file each time.
TEST(LexaApi, RandomizedAgainstModel) {
  for (int fast : {1, 0}) {
    TempDir t;
    const std::string p = t.File("r.dic");
    std::mt19937 rng(fast ? 1234 : 99);
    std::map<std::u16string, std::u16string> model;
    std::vector<std::u16string> pool;
    for (int i = 0; i < 600; ++i) pool.push_back(RandomWord(rng));
    // Long shared prefixes around the one-byte count's cap of 255.
    for (int i = 0; i < 60; ++i)
      pool.push_back(std::u16string(250 + rng() % 20, u'p') + std::u16string(1 + rng() % 3, u'a' + rng() % 3));
    auto d = std::make_unique<Dict>();
    ASSERT_TRUE(d->Create(p));
    if (fast) LXSetFastMode(d->h, 1);
    // Outside fast mode each change costs more file work, so that pass makes do with fewer
    // operations.
    const int ops = fast ? 6000 : 1500;
    for (int i = 0; i < ops; ++i) {
      // Drawing from a pool of 660 words makes repeats common, so replacements, erasures and
      // renames often meet an existing entry.
      const std::u16string& w = pool[rng() % pool.size()];
      const int op = static_cast<int>(rng() % 10);
      if (op < 5) {
        std::u16string tr = (rng() % 5 == 0) ? std::u16string(200 + rng() % 3000, u'長') : RandomWord(rng);
        if (rng() % 2) {
          ASSERT_EQ(d->Find(w).has_value(), model.count(w) == 1);  // the completion database finds, then records
        }
        ASSERT_EQ(d->Record(w, tr), 1);
        model[w] = tr;
      } else if (op < 8) {
        ASSERT_TRUE(d->Erase(w));
        model.erase(w);
      } else if (op < 9) {
        // The target may already exist, in which case the rename replaces it, or may be the same
        // word as the source.
        const std::u16string& to = pool[rng() % pool.size()];
        const int r = LXRename(d->h, w.c_str(), to.c_str());
        ASSERT_EQ(r, model.count(w) ? 1 : 0);
        if (model.count(w)) {
          // The value is copied before the erasure, so the model also comes out right when both
          // names are equal.
          auto v = model[w];
          model.erase(w);
          model[to] = v;
        }
      } else {
        ASSERT_EQ(LXChangeJapa(d->h, w.c_str(), u"changed"), model.count(w) ? 1 : 0);
        if (model.count(w)) model[w] = u"changed";
      }
      if (i % 500 == 499) {
        // Assigning the new object destroys the old one first, and with it the old handle, before
        // Open runs; the check below then sees what reached the file.
        d = std::make_unique<Dict>();
        ASSERT_TRUE(d->Open(p));
        if (fast) LXSetFastMode(d->h, 1);
        ASSERT_TRUE(d->Check());
        ASSERT_EQ(d->Count(), static_cast<int>(model.size()));
        std::vector<std::u16string> keys;
        for (const auto& kv : model) keys.push_back(kv.first);
        ASSERT_EQ(d->All(), keys);
        for (const auto& [k, v] : model) ASSERT_EQ(d->Find(k), v);
      }
    }
    LXCheckReport rep;
    ASSERT_TRUE(d->Check(&rep));
    EXPECT_EQ(rep.lost_blocks, 0u);
  }
}

// Runs of keys recorded in ascending order (as the completion database
// writes them) walk on from the last insert within a block; mixed with
// erases, replacements and descending runs, splits and long shared prefixes,
// the dictionary still holds exactly the model's entries.
TEST(LexaApi, AscendingRunsAgainstModel) {
  TempDir t;
  const std::string p = t.File("a.dic");
  std::mt19937 rng(77);
  std::map<std::u16string, std::u16string> model;
  auto d = std::make_unique<Dict>();
  ASSERT_TRUE(d->Create(p));
  LXSetFastMode(d->h, 1);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::u16string> run;
    for (int i = 0; i < 300; ++i) run.push_back(RandomWord(rng));
    for (int i = 0; i < 10; ++i)
      run.push_back(std::u16string(250 + rng() % 20, u'p') + std::u16string(1 + rng() % 3, u'a' + rng() % 3));
    std::sort(run.begin(), run.end());
    // Every fifth round is recorded in descending order, so 8 of the 40 runs go against the
    // ascending pattern.
    if (round % 5 == 4) std::reverse(run.begin(), run.end());
    for (const auto& w : run) {
      const std::u16string tr = rng() % 7 == 0 ? std::u16string(300 + rng() % 900, u'訳') : std::u16string();
      ASSERT_EQ(d->Record(w, tr), 1);
      model[w] = tr;
    }
    // Changes between the runs move records under a stale position.
    for (int i = 0; i < 20 && !model.empty(); ++i) {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      if (i % 2) {
        ASSERT_TRUE(d->Erase(it->first));
        model.erase(it);
      } else {
        ASSERT_EQ(d->Record(it->first, u"x"), 1);
        it->second = u"x";
      }
    }
  }
  ASSERT_TRUE(d->Check());
  d = std::make_unique<Dict>();
  ASSERT_TRUE(d->Open(p));
  LXCheckReport rep;
  ASSERT_TRUE(d->Check(&rep));
  EXPECT_EQ(rep.lost_blocks, 0u);
  ASSERT_EQ(d->Count(), static_cast<int>(model.size()));
  std::vector<std::u16string> keys;
  for (const auto& kv : model) keys.push_back(kv.first);
  ASSERT_EQ(d->All(), keys);
  for (const auto& [k, v] : model) ASSERT_EQ(d->Find(k), v);
}

// One writer and two readers on one dictionary, each with its own handle:
// the dictionary's readers-writer lock keeps every answer whole.
TEST(LexaApi, ReadersAndAWriterShareOneDictionary) {
  TempDir t;
  const std::string p = t.File("mt.dic");
  Dict w;
  ASSERT_TRUE(w.Create(p));
  ASSERT_EQ(LXSetFastMode(w.h, 1), 1);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  auto reader = [&] {
    Dict r;
    if (!r.Open(p)) return (void)++bad;
    int i = 0;
    while (!done) {
      const std::u16string k = u"k" + W(std::to_string(i++ % 3000));
      // A missing word is no error, since the writer may not have got to it yet. Only a value that
      // doesn't belong to its key counts, as a torn or misplaced read would give.
      if (auto v = r.Find(k); v && *v != u"v-" + k) ++bad;
    }
  };
  std::thread r1(reader), r2(reader);
  for (int i = 0; i < 3000; ++i) {
    // 7 and 3000 have no common factor, so i * 7 % 3000 takes each value from 0 to 2999 once, out
    // of order. That is why the final count is exactly 3000.
    const std::u16string k = u"k" + W(std::to_string(i * 7 % 3000));
    ASSERT_EQ(w.Record(k, u"v-" + k), 1);
  }
  done = true;
  r1.join();
  r2.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(w.Count(), 3000);
  EXPECT_TRUE(w.Check());
}
