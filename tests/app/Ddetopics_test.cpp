/*
 * Drives the DDE topic dispatcher directly, with a fake window in place of the real one. Requests
 * and pokes go through Dispatch with a topic, item, format, bytes and conversation id, and come
 * back as a status, a message and data; accepted words and activations end up in FakeWindow. The
 * dispatcher remembers per conversation id whether it is marked ANSI or refused, so the order of
 * calls inside a test matters. The fixture gives each test a new window and dispatcher, so nothing
 * carries over between tests.
 */
#include "app/Ddetopics.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commonLib/prgcommon.h"

namespace {

// Records what the dispatcher asks of the main window, in call order, so a test can check both
// that a word arrived and that refused input searched nothing.
class FakeWindow : public TWordTargetI {
 public:
  void SearchWord(const __uxstrW& word, bool remember) override { words.emplace_back(word, remember); }
  void ActivateMainWindow() override { ++activations; }
  std::uint64_t MainWindowHandle() override { return handle; }

  std::vector<std::pair<__uxstrW, bool>> words;
  int activations = 0;
  // Answered as decimal text: 0x3a00007 is the 60817415 expected from GetMainWindow.
  std::uint64_t handle = 0x3a00007;
};

// Writes the low byte first whatever the host's byte order. No terminator is added, so each test
// decides whether its data ends in one.
std::string Utf16Bytes(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

class PrgDdeTopics : public ::testing::Test {
 protected:
  // Request and Poke share the default conversation, so calls that name none belong to one client
  // that is not marked ANSI.
  TDdeResult Request(std::u16string_view topic, std::u16string_view item, std::uint32_t format = CF_UNICODETEXT,
                     std::string_view conversation = ":1.10") {
    return dde.Dispatch({TDdeType::Request, topic, item, format, {}, conversation});
  }
  TDdeResult Poke(std::u16string_view topic, std::u16string_view item, std::uint32_t format, std::string_view data,
                  std::string_view conversation = ":1.10") {
    return dde.Dispatch({TDdeType::Poke, topic, item, format, data, conversation});
  }

  // Must stay above dde, which is built with it: members are constructed in this order and
  // destroyed in reverse, so the window outlives the dispatcher that refers to it.
  FakeWindow window;
  TPrgDdeTopics dde{window};
};

// "検索" in CP932.
const std::string kSjisWord = "\x8C\x9F\x8D\xF5";

}  // namespace

TEST_F(PrgDdeTopics, EveryRequestItemAnswersAsDesigned) {
  struct Case {
    const char16_t* topic;
    const char16_t* item;
    __uxstrW answer;
  } cases[] = {
      {u"System", u"Topics", u"Simulate\tSifter"},
      {u"System", u"SysItems", u"Topics\tSysItems\tReturnMessage\tStatus\tFormats\tHelp"},
      {u"System", u"ReturnMessage", u""},
      {u"System", u"Status", u"Ready"},
      {u"System", u"Formats", u"13"},
      {u"Simulate", u"TopicItemList", u"TopicItemList\tSetAnsi\tInputWord\tMoveToTop"},
      {u"Sifter", u"TopicItemList", u"TopicItemList\tSetAnsi\tGetVersion\tGetMainWindow"},
      {u"Sifter", u"GetVersion", DdeVersionText()},
      {u"Sifter", u"GetMainWindow", u"60817415"},
  };
  for (const Case& c : cases) {
    // Lists and system items stay UTF-16 even when CF_TEXT is asked.
    for (std::uint32_t format : {CF_UNICODETEXT, CF_TEXT}) {
      // The casts to string_view make this compare text; two char16_t pointers would compare
      // addresses.
      const bool ansi = format == CF_TEXT && c.topic == std::u16string_view(u"Sifter") &&
                        c.item != std::u16string_view(u"TopicItemList");
      const TDdeResult r = Request(c.topic, c.item, format);
      ASSERT_TRUE(r.Ok()) << r.message;
      // The terminator is as wide as the encoding: GetMainWindow gives 8 + 1 bytes in CP932 and 16
      // + 2 in UTF-16.
      const std::string expected = ansi ? WideToAnsi(c.answer) + '\0' : Utf16Bytes(c.answer) + std::string(2, '\0');
      EXPECT_EQ(r.data, expected) << WideToUtf8(c.topic) << "/" << WideToUtf8(c.item) << " format " << format;
    }
  }
}

TEST_F(PrgDdeTopics, HelpTextNamesTheSystemItems) {
  const TDdeResult r = Request(u"System", u"Help");
  ASSERT_TRUE(r.Ok());
  const __uxstrW help = DdeHelpText();
  EXPECT_EQ(r.data, Utf16Bytes(help) + std::string(2, '\0'));
  // The literal pins the exact wording, including the uneven \r\n\n between the blocks, which the
  // comparison above cannot do because both of its sides come from DdeHelpText.
  EXPECT_EQ(help, u"The supported topics are:\r\nSystem: Generic DDE server services.\r\n\n"
                  u"The supported System items are:\r\nTopics: Get a topic list.\r\n"
                  u"SysItems: Get an item list for this topic.\r\n"
                  u"ReturnMessage: Get info about the last WM_DDE_ACK sent.\r\n"
                  u"Status: Get server status.\r\nFormats: Get a format list.\r\n"
                  u"Help: Get help info (print this message).\r\n\n"
                  u"TopicItemList: Get an item list for this topic.\r\n");
}

TEST_F(PrgDdeTopics, VersionIsThreeNumbers) {
  const __uxstrW v = DdeVersionText();
  int a = -1, b = -1, c = -1;
  char tail = 0;
  // The extra %c catches trailing text: with anything after the third number sscanf would return
  // 4.
  ASSERT_EQ(std::sscanf(WideToUtf8(v).c_str(), "%d.%d.%d%c", &a, &b, &c, &tail), 3);
  // Rebuilding the text from the numbers rejects forms that %d would accept, such as 1.02.3, which
  // comes back as 1.2.3.
  EXPECT_EQ(WideToUtf8(v), std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c));
  // rfind from position 0 can match only at the start, so this is a prefix test: SIFTER_VERSION
  // may be shorter than the full text.
  EXPECT_EQ(WideToUtf8(v).rfind(SIFTER_VERSION, 0), 0u);
}

TEST_F(PrgDdeTopics, InputWordReadsCfTextAsCp932AndUnicodeAsUtf16) {
  // This conversation is not marked ANSI, so the format alone chooses the decoding. The terminator
  // must not become part of the word.
  EXPECT_TRUE(Poke(u"Simulate", u"InputWord", CF_TEXT, kSjisWord + '\0').Ok());
  EXPECT_TRUE(Poke(u"Simulate", u"InputWord", CF_UNICODETEXT, Utf16Bytes(u"検索") + std::string(2, '\0')).Ok());
  EXPECT_TRUE(Poke(u"Simulate", u"InputWord", CF_UNICODETEXT, Utf16Bytes(u"\U0002000B")).Ok());  // no terminator
  ASSERT_EQ(window.words.size(), 3u);
  EXPECT_EQ(window.words[0].first, u"検索");
  EXPECT_TRUE(window.words[0].second);  // remember
  EXPECT_EQ(window.words[1].first, u"検索");
  EXPECT_EQ(window.words[2].first, u"\U0002000B");
}

TEST_F(PrgDdeTopics, SetAnsiMarksOnlyItsOwnConversation) {
  // The mark needs no data. The later poke sets it through the other topic, with another format
  // and with data, to the same effect.
  ASSERT_TRUE(Poke(u"Sifter", u"SetAnsi", CF_UNICODETEXT, {}, ":1.20").Ok());
  EXPECT_TRUE(dde.IsAnsi(":1.20"));
  EXPECT_FALSE(dde.IsAnsi(":1.10"));

  // The marked conversation reads Unicode-format data as CP932 ...
  EXPECT_TRUE(Poke(u"Simulate", u"InputWord", CF_UNICODETEXT, kSjisWord, ":1.20").Ok());
  // ... so UTF-16 "ab" ends at its first 0 byte.
  EXPECT_TRUE(Poke(u"Simulate", u"InputWord", CF_UNICODETEXT, Utf16Bytes(u"ab"), ":1.20").Ok());
  // Another conversation still sends UTF-16.
  EXPECT_TRUE(Poke(u"Simulate", u"InputWord", CF_UNICODETEXT, Utf16Bytes(u"ab"), ":1.10").Ok());
  ASSERT_EQ(window.words.size(), 3u);
  EXPECT_EQ(window.words[0].first, u"検索");
  EXPECT_EQ(window.words[1].first, u"a");
  EXPECT_EQ(window.words[2].first, u"ab");

  // Its version and window id come back in CP932 whatever format it asks.
  EXPECT_EQ(Request(u"Sifter", u"GetMainWindow", CF_UNICODETEXT, ":1.20").data, std::string("60817415") + '\0');
  EXPECT_EQ(Request(u"Sifter", u"GetVersion", CF_UNICODETEXT, ":1.20").data, WideToAnsi(DdeVersionText()) + '\0');

  // The session is kept once, however often it is set, and goes with its client.
  ASSERT_TRUE(Poke(u"Simulate", u"SetAnsi", CF_TEXT, "x", ":1.20").Ok());
  EXPECT_EQ(dde.Sessions().size(), 1u);
  // Setting the mark twice does not count twice, so a single ForgetConversation is enough to clear
  // it.
  EXPECT_EQ(dde.Sessions().at(":1.20").refCount, 1);
  dde.ForgetConversation(":1.20");
  EXPECT_FALSE(dde.IsAnsi(":1.20"));
  // Conversation :1.10 has poked too, yet the count is 0: an ordinary conversation leaves nothing
  // stored.
  EXPECT_EQ(dde.ConversationCount(), 0u);
}

TEST_F(PrgDdeTopics, MoveToTopAndEmptyWords) {
  EXPECT_TRUE(Poke(u"Simulate", u"MoveToTop", CF_UNICODETEXT, {}).Ok());
  EXPECT_EQ(window.activations, 1);
  // Empty data is not acknowledged and searches nothing.
  EXPECT_EQ(Poke(u"Simulate", u"InputWord", CF_UNICODETEXT, {}).status, TDdeStatus::NotAcknowledged);
  // A lone terminator counts as empty too, although the data holds one byte.
  EXPECT_EQ(Poke(u"Simulate", u"InputWord", CF_TEXT, std::string(1, '\0')).status, TDdeStatus::NotAcknowledged);
  EXPECT_TRUE(window.words.empty());
}

TEST_F(PrgDdeTopics, BadInputIsRefusedWithAReason) {
  // The three surrogate rows cover a high half at the end, a low half with nothing before it, and
  // a high half followed by a valid pair. The oversized rows use an even byte count, so they can
  // fail only for their size and not as cut UTF-16.
  struct Case {
    TDdeType type;
    const char16_t* topic;
    const char16_t* item;
    std::uint32_t format;
    std::string data;
    // UnknownItem means that the topic has no such item, NotSupported that it has the item but not
    // for this direction: requesting InputWord gives the first under Sifter and the second under
    // Simulate.
    TDdeStatus status;
  } cases[] = {
      {TDdeType::Poke, u"Simulate", u"InputWord", CF_UNICODETEXT, "abc", TDdeStatus::InvalidData},  // odd bytes
      {TDdeType::Poke, u"Simulate", u"InputWord", CF_UNICODETEXT, Utf16Bytes(u"a\xD800"), TDdeStatus::InvalidData},
      {TDdeType::Poke, u"Simulate", u"InputWord", CF_UNICODETEXT, Utf16Bytes(u"\xDC00z"), TDdeStatus::InvalidData},
      {TDdeType::Poke, u"Simulate", u"InputWord", CF_UNICODETEXT, Utf16Bytes(u"\xD800\xD800\xDC00"),
       TDdeStatus::InvalidData},
      {TDdeType::Poke, u"Simulate", u"InputWord", CF_TEXT, "\x8C", TDdeStatus::InvalidData},      // cut lead byte
      {TDdeType::Poke, u"Simulate", u"InputWord", CF_TEXT, "\x85\x40", TDdeStatus::InvalidData},  // unassigned
      {TDdeType::Poke, u"Simulate", u"InputWord", CF_TEXT, "\xFD", TDdeStatus::InvalidData},
      {TDdeType::Poke, u"Simulate", u"InputWord", CF_UNICODETEXT, std::string(10 << 20, 'a'), TDdeStatus::TooLarge},
      {TDdeType::Poke, u"Simulate", u"InputWord", CF_UNICODETEXT, std::string(kMaxPokeBytes + 2, 'a'),
       TDdeStatus::TooLarge},
      {TDdeType::Poke, u"Simulate", u"InputWord", 7, Utf16Bytes(u"a"), TDdeStatus::BadFormat},
      {TDdeType::Request, u"Sifter", u"GetVersion", 0, {}, TDdeStatus::BadFormat},
      {TDdeType::Request, u"Nothing", u"Topics", CF_UNICODETEXT, {}, TDdeStatus::UnknownTopic},
      {TDdeType::Request, u"system", u"Topics", CF_UNICODETEXT, {}, TDdeStatus::UnknownTopic},  // case matters
      {TDdeType::Request, u"System", u"Nothing", CF_UNICODETEXT, {}, TDdeStatus::UnknownItem},
      {TDdeType::Request, u"Sifter", u"InputWord", CF_UNICODETEXT, {}, TDdeStatus::UnknownItem},
      {TDdeType::Request, u"Simulate", u"InputWord", CF_UNICODETEXT, {}, TDdeStatus::NotSupported},
      {TDdeType::Poke, u"Sifter", u"GetVersion", CF_UNICODETEXT, {}, TDdeStatus::NotSupported},
      {TDdeType::Poke, u"System", u"Topics", CF_UNICODETEXT, {}, TDdeStatus::NotSupported},
  };
  for (const Case& c : cases) {
    const TDdeResult r = dde.Dispatch({c.type, c.topic, c.item, c.format, c.data, ":1.10"});
    EXPECT_EQ(r.status, c.status) << WideToUtf8(c.topic) << "/" << WideToUtf8(c.item) << " " << c.data.size();
    // A refusal carries a reason and no data, so a caller cannot take part of an answer for a
    // whole one.
    EXPECT_FALSE(r.message.empty());
    EXPECT_TRUE(r.data.empty());
  }
  // Has to come before the poke below, which is accepted and adds a word.
  EXPECT_TRUE(window.words.empty());
  // The largest poke taken is the limit itself.
  EXPECT_TRUE(Poke(u"Simulate", u"InputWord", CF_UNICODETEXT, std::string(kMaxPokeBytes, 'a')).Ok());
}

TEST_F(PrgDdeTopics, ConnectionFilterFollowsTheContext) {
  // The middle number is the code page: 1200 and 1004 pass, 932 and 65001 do not. A different
  // first or third value refuses even 1200.
  struct Case {
    TDdeConvContext context;
    bool pass;
  } cases[] = {
      {{0, 1200, 0}, true}, {{0, 1004, 0}, true}, {{0, 932, 0}, false},
      {{1, 1200, 0}, false}, {{0, 1200, 2}, false}, {{0, 65001, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DdeContextPasses(&c.context, dde.Context()), c.pass) << c.context.codePage;
  // A client that gives no context passes.
  EXPECT_TRUE(DdeContextPasses(nullptr, dde.Context()));

  const TDdeConvContext sjis{0, 932, 0};
  // The refusal is stored under the conversation id, so later calls that would otherwise succeed,
  // such as the Status request, are answered with Refused.
  EXPECT_FALSE(dde.Connect(":1.30", &sjis));
  EXPECT_EQ(Request(u"System", u"Status", CF_UNICODETEXT, ":1.30").status, TDdeStatus::Refused);
  EXPECT_EQ(Poke(u"Simulate", u"InputWord", CF_TEXT, kSjisWord, ":1.30").status, TDdeStatus::Refused);
  EXPECT_TRUE(dde.IsRefused(":1.30"));
  EXPECT_FALSE(dde.IsRefused(":1.10"));  // others are not touched
  EXPECT_TRUE(Request(u"System", u"Status", CF_UNICODETEXT, ":1.10").Ok());
  // Connecting again with a context that passes lifts the refusal.
  EXPECT_TRUE(dde.Connect(":1.30", nullptr));
  EXPECT_TRUE(Request(u"System", u"Status", CF_UNICODETEXT, ":1.30").Ok());
  EXPECT_TRUE(window.words.empty());
}

TEST_F(PrgDdeTopics, ConvenienceCallsCheckLikeThePokes) {
  EXPECT_TRUE(dde.InputWord(u"検索").Ok());
  EXPECT_EQ(dde.InputWord(u"").status, TDdeStatus::NotAcknowledged);
  // A NUL inside the word is refused; the word is not cut down to "a".
  EXPECT_EQ(dde.InputWord(std::u16string(u"a\0b", 3)).status, TDdeStatus::InvalidData);
  EXPECT_EQ(dde.InputWord(u"\xD83D").status, TDdeStatus::InvalidData);
  // The limit counts bytes and a UTF-16 unit takes two, so half of kMaxPokeBytes is the longest
  // word and one unit more is too large.
  EXPECT_EQ(dde.InputWord(std::u16string(kMaxPokeBytes / 2 + 1, u'a')).status, TDdeStatus::TooLarge);
  EXPECT_TRUE(dde.InputWord(std::u16string(kMaxPokeBytes / 2, u'a')).Ok());
  EXPECT_TRUE(dde.MoveToTop().Ok());
  // Only the two accepted words arrived: the first one and the one of maximum length.
  ASSERT_EQ(window.words.size(), 2u);
  EXPECT_EQ(window.words[0], std::make_pair(__uxstrW(u"検索"), true));
  EXPECT_EQ(window.activations, 1);
}
