// The netreq loader, the element parser, the version check and its
// notification, web-search URLs and the log-sending text, against servers
// on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "LoopServer.h"
#include "OnlineTestUtil.h"
#include "commonLib/prgcommon.h"
#include "online/Elemparser.h"
#include "online/Httpxml.h"
#include "online/Netreqloader.h"
#include "online/Sendlog.h"
#include "online/Verinfo.h"
#include "online/Websearch.h"

namespace {

using namespace std::chrono_literals;
using namespace onlinetest;

std::string U8(std::u16string_view s) { return std::string(WideToUtf8(s)); }

// Gives each test a loader object of its own, aimed at the built library, so uses taken in one
// test are not counted in the next.
class LoaderFixture : public ::testing::Test {
 protected:
  void SetUp() override { dll_.SetLibraryPath(NETREQ_LIBRARY); }
  TNetReqDll dll_;
};

// The count runs 2, 1, 0: after the first Release the library must still answer calls, and the
// second unloads it. The extra Release has to stop at 0, because a count of -1 would make the next
// Acquire end at 0 with the library in use.
TEST_F(LoaderFixture, UsesAreCountedAndTheLastReleaseFreesTheLibrary) {
  ASSERT_TRUE(dll_.Acquire());
  ASSERT_TRUE(dll_.Acquire());
  EXPECT_EQ(dll_.UseCount(), 2);
  dll_.Release();
  EXPECT_TRUE(dll_.IsLoaded());
  EXPECT_EQ(dll_.EncodeForm("a b/c"), "a+b%2fc");
  dll_.Release();
  EXPECT_FALSE(dll_.IsLoaded());
  dll_.Release();  // one too many does no harm
  EXPECT_EQ(dll_.UseCount(), 0);

  // A failed load must not count as a use. The request then reports kNotLoaded instead of a
  // connection error, so a caller can tell a missing library from an unreachable server.
  TNetReqDll missing;
  missing.SetLibraryPath("/nonexistent/libnetreq.so");
  EXPECT_FALSE(missing.Acquire());
  EXPECT_EQ(missing.UseCount(), 0);
  THttpXml xml(missing);
  EXPECT_FALSE(xml.Loaded());
  EXPECT_FALSE(xml.Request("http://127.0.0.1:1/x", false));
  EXPECT_EQ(xml.Status(), TNetReqDll::kNotLoaded);
}

// ---- element parser -------------------------------------------------------------

struct Feed {
  // Held by reference, so the parser must outlive the feed. Each Start needs its own End, as in
  // well-formed XML, or later elements would be taken as children of the one left open.
  TElemParser& p;
  void Start(const char16_t* name) { p.StartElement(name); }
  void End() { p.EndElement(); }
  void Text(const char16_t* text) { p.Characters(text); }
};

TEST(ElemParser, RegisteredElementsFillTheirStringsWhereverTheyAre) {
  TElemParser parser;
  // The starting texts make the outcomes distinguishable: version must lose "kept", which shows
  // replacement and not appending, while name keeps its text because no such element arrives.
  __uxstrW version = u"kept", name = u"untouched";
  parser.Register("Version", &version);
  parser.Register("Name", &name);
  Feed f{parser};
  // An unregistered root; its children are looked up in the same list.
  f.Start(u"verinfo");
  f.Start(u"Version");
  // An XML reader may deliver the text of one element in several pieces, so Characters is called
  // twice here before the End.
  f.Text(u"1.6.");
  f.Text(u"12");
  f.End();
  f.Start(u"Other");
  f.Text(u"ignored");
  f.End();
  f.Start(u"Version");
  f.Text(u"2.0.0");  // the second one replaces the first
  f.End();
  f.End();
  EXPECT_EQ(version, u"2.0.0");
  EXPECT_EQ(name, u"untouched");
}

TEST(ElemParser, RepeatedListsReportEachOccurrenceAndAttributesArrive) {
  // The parser writes into site, url and lang, and the callback copies them into rows. The three
  // strings are reused for each site, so a row has to be taken when its occurrence is reported,
  // before the next one overwrites them.
  struct Seen {
    __uxstrW site, url, lang;
    std::vector<std::string> rows;
  } seen;
  TElemParser parser;
  parser.RegisterList(
      "site",
      [](void* user) {
        auto& s = *static_cast<Seen*>(user);
        s.rows.push_back(U8(s.site) + "=" + U8(s.url) + "/" + U8(s.lang));
      },
      &seen);
  TElemItemBase* item = parser.Register("name", &seen.site);
  item->AddAttribute("lang", &seen.lang);
  parser.Register("url", &seen.url);
  // Registrations between RegisterList and EndList belong to the list; later ones belong to the
  // level outside it. That is why "url" can be registered twice with different targets without a
  // clash.
  parser.EndList();
  __uxstrW outside;
  parser.Register("url", &outside);
  Feed f{parser};
  f.Start(u"sites");
  for (const char16_t* n : {u"a", u"b"}) {
    f.Start(u"site");
    EXPECT_EQ(parser.StartElement(u"name"), 1);
    // The attribute is passed between the element's start and its text, and goes to the element
    // that was just opened.
    parser.Attribute(u"lang", n);
    f.Text(n);
    f.End();
    f.Start(u"url");
    f.Text(u"u");
    f.End();
    f.End();
  }
  // This url stands outside a site, so it must fill only the outer string and add no row; the rows
  // keep the "u" that each site had.
  f.Start(u"url");
  f.Text(u"top");
  f.End();
  f.End();
  EXPECT_EQ(seen.rows, (std::vector<std::string>{"a=u/a", "b=u/b"}));
  EXPECT_EQ(outside, u"top");
}

// ---- the version check over the network -------------------------------------------

class CheckFixture : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    profile_ = std::make_unique<TRegProfile>(scratch_ / "sifter.ini");
  }
  // The check finds its server through the settings, so this has to run before Start or RunOnce.
  void UseServer(const TLoopServer& server) {
    profile_->WriteStringShared(kVersionSection, u"UpgradeServerUrl", Utf8ToWide(server.Url("/cgi/update.cgi")));
  }
  // A key that was never written reads as "", the same as one stored empty.
  __uxstrW Get(const char16_t* key) { return profile_->ReadStringShared(kVersionSection, key, u""); }

  // Declared before profile_, so the profile is destroyed first and its file's folder is removed
  // afterwards.
  TScratch scratch_;
  std::unique_ptr<TRegProfile> profile_;
};

TEST_F(CheckFixture, ACheckStoresTheLatestVersionAndTheNextTime) {
  TLoopServer server([](const SeenRequest&) {
    return Reply{MakeResponse(200,
                              "<?xml version=\"1.0\"?><verinfo><Version>1.6.12</Version>"
                              "<DispVersion>1.6.12 beta</DispVersion><Interval>86400</Interval>"
                              "<Name>sifter</Name></verinfo>")};
  });
  UseServer(server);
  profile_->WriteStringShared(u"Common", u"Version", u"1.6.11");
  TVersionCheck check(*profile_, dll_);
  // A fixed clock makes the stored times exact: the last access is 1700000000 and the next is
  // 86400 seconds later, 1700086400.
  check.Now = [] { return std::int64_t{1700000000}; };
  ASSERT_TRUE(check.Start(false));
  // The check works on its own thread; the request list and the stored results are complete only
  // after the join.
  check.Join();
  ASSERT_EQ(server.Requests().size(), 1u);
  // The version in the query is the one written to "Common" above. The lang and target parameters
  // are sent even though they are empty.
  EXPECT_EQ(server.Requests()[0].target,
            "/cgi/update.cgi?server=verinfo&app=sifter&lang=&version=1.6.11&target=");
  EXPECT_EQ(Get(u"Version"), u"1.6.11");
  EXPECT_EQ(Get(u"VersionLatest"), u"1.6.12");
  EXPECT_EQ(Get(u"VersionDisp"), u"1.6.12 beta");
  EXPECT_EQ(profile_->ReadIntShared(kVersionSection, u"VersionLastAccessTime", 0), 1700000000);
  EXPECT_EQ(profile_->ReadIntShared(kVersionSection, u"VersionNextAccess", 0), 1700000000 + 86400);
}

TEST_F(CheckFixture, BadRepliesWriteOnlyTheAccessTime) {
  struct Case {
    const char* name;
    Reply reply;
  };
  // The huge body is over the cap by its tags alone: NETREQ_BODY_CAP characters plus 3 for the
  // opening and 4 for the closing one. The reset reply announces 100 bytes but delivers the 9 of
  // "<verinfo>" before the connection breaks.
  const std::vector<Case> cases = {
      {"not xml", Reply{MakeResponse(200, "this is not <xml")}},
      {"html error", Reply{MakeResponse(500, "<html><body>oops")}},
      {"empty", Reply{MakeResponse(200, "")}},
      {"huge", Reply{MakeResponse(200, "<v>" + std::string(NETREQ_BODY_CAP, 'x') + "</v>")}},
      {"reset", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<verinfo>", false, 0ms, 0, true}},
  };
  for (const Case& c : cases) {
    TLoopServer server([&](const SeenRequest&) { return c.reply; });
    UseServer(server);
    // The values 1.0.0 and 5 are planted so that an unwanted write shows up; an empty starting
    // state could not tell "left alone" from "cleared".
    profile_->WriteStringShared(kVersionSection, u"VersionLatest", u"1.0.0");
    profile_->WriteIntShared(kVersionSection, u"VersionNextAccess", 5);
    TVersionCheck check(*profile_, dll_);
    EXPECT_FALSE(check.RunOnce(1700000000)) << c.name;
    EXPECT_EQ(Get(u"VersionLatest"), u"1.0.0") << c.name;
    EXPECT_EQ(profile_->ReadIntShared(kVersionSection, u"VersionNextAccess", 0), 5) << c.name;
    EXPECT_EQ(profile_->ReadIntShared(kVersionSection, u"VersionLastAccessTime", 0), 1700000000) << c.name;
  }
  // Missing elements: the next time from a missing interval is now.
  TLoopServer partial([](const SeenRequest&) { return Reply{MakeResponse(200, "<verinfo><Name>x</Name></verinfo>")}; });
  UseServer(partial);
  TVersionCheck check(*profile_, dll_);
  // A well-formed reply without a Version still counts as a successful check, but the stored
  // latest version stays at 1.0.0 from the last case.
  EXPECT_TRUE(check.RunOnce(1700000000));
  EXPECT_EQ(Get(u"VersionLatest"), u"1.0.0");
  EXPECT_EQ(profile_->ReadIntShared(kVersionSection, u"VersionNextAccess", 0), 1700000000);
}

TEST_F(CheckFixture, StoppingTheCheckEndsAStalledRequestAtOnce) {
  TLoopServer server([](const SeenRequest&) { return Reply{"", true}; });
  UseServer(server);
  TVersionCheck check(*profile_, dll_);
  ASSERT_TRUE(check.Start(false));
  // Waiting until the request has arrived makes sure that Stop meets a check blocked on the reply,
  // not one that has yet to connect.
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  // Stop runs on another thread so that its duration can be bounded. The future joins that thread
  // when it is destroyed, which happens before check goes away.
  auto stopped = std::async(std::launch::async, [&] { check.Stop(); });
  EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
}

TEST_F(CheckFixture, TheTimeGate) {
  struct Case {
    int next, last, random, debug;
    std::int64_t now;
    bool due;
  };
  // The random value spreads the wait over 0 to 48 hours. With 32767 the check is due 172800
  // seconds after the last one, so time 170200 is too early and 173800 is due; with 0 there is no
  // wait. A next time equal to now already counts as due.
  const Case cases[] = {
      {0, 0, 0, 0, 1000, true},                    // never checked
      {2000, 0, 0, 0, 1999, false},                // "VersionNextAccess" in the future
      {2000, 0, 0, 0, 2000, true},
      {0, 1000, 32767, 0, 1000 + 47 * 3600, false},  // up to 48 hours after the last
      {0, 1000, 32767, 0, 1000 + 48 * 3600, true},
      {0, 1000, 0, 0, 1000, true},
      {5000, 0, 0, 1, 10, true},                   // "Debug" ignores the gate
  };
  for (const Case& c : cases) {
    // All three settings are written for each case, so no case inherits a value from the one
    // before.
    profile_->WriteIntShared(kVersionSection, u"VersionNextAccess", c.next);
    profile_->WriteIntShared(kVersionSection, u"VersionLastAccessTime", c.last);
    profile_->WriteIntShared(kVersionSection, u"Debug", c.debug);
    EXPECT_EQ(CheckIsDue(*profile_, c.now, c.random), c.due) << c.next << " " << c.last << " " << c.now;
  }
  profile_->WriteIntShared(kVersionSection, u"Debug", 0);
  profile_->WriteIntShared(kVersionSection, u"VersionNextAccess", 2000000000);
  // Start(true) has to respect the time gate, which the far-off next time keeps shut. Once
  // VupNotify is 0, Start(false) is refused too.
  TVersionCheck check(*profile_, dll_);
  EXPECT_FALSE(check.Start(true));  // no request at start-up
  profile_->WriteIntShared(kVersionSection, u"VupNotify", 0);
  EXPECT_FALSE(check.Start(false));
}

TEST(Version, Comparison) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int result;
  };
  // Parts compare as numbers, so 1.10.0 is above 1.9.0 although its text sorts lower. Missing
  // parts count as 0, text after the number is ignored, and a version without digits ranks as
  // 0.0.0. The part 99999999999 does not fit in 32 bits and must still rank above 1.
  const Case cases[] = {
      {u"1.6.11", u"1.6.12", -1}, {u"1.6.12", u"1.6.12 beta", 0}, {u"1.6", u"1.6.0", 0},
      {u"2", u"1.9.9", 1},        {u"1.10.0", u"1.9.0", 1},        {u"", u"0.0.0", 0},
      {u"x", u"0.0.1", -1},       {u"99999999999.0.0", u"1.0.0", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareVersion(c.a, c.b), c.result) << U8(c.a) << " " << U8(c.b);
  EXPECT_EQ(CompareVersion(RunningVersion(), Utf8ToWide(SIFTER_VERSION)), 0);
  // A one-digit day padded with a second space, as the standard __DATE__ macro writes it, would
  // fail here.
  const std::string date = U8(BuildDateText());
  EXPECT_EQ(date.find("  "), std::string::npos) << date;
}

TEST_F(CheckFixture, TheNotificationDecision) {
  struct Case {
    int notify;
    const char16_t* running;
    const char16_t* latest;
    const char16_t* disp;
    const char16_t* ack;
    const char* shown;  // null: silent
  };
  // The plain version numbers decide whether there is news; the display text is what gets shown
  // and acknowledged, with the latest number as the fallback when it is empty. An acknowledged
  // 1.6.12 therefore does not silence 1.6.13. Without a running version there is nothing to
  // compare, so the result is silence.
  const Case cases[] = {
      {1, u"1.6.11", u"1.6.12", u"1.6.12 beta", u"", "1.6.12 beta"},
      {1, u"1.6.11", u"1.6.12", u"", u"", "1.6.12"},
      {1, u"1.6.11", u"1.6.12", u"1.6.12 beta", u"1.6.12 beta", nullptr},  // acknowledged
      {1, u"1.6.11", u"1.6.13", u"", u"1.6.12", "1.6.13"},
      {1, u"1.6.11", u"1.6.10", u"", u"", nullptr},  // older
      {1, u"", u"1.6.12", u"", u"", nullptr},
      {0, u"1.6.11", u"1.6.12", u"", u"", nullptr},
  };
  for (const Case& c : cases) {
    profile_->WriteIntShared(kVersionSection, u"VupNotify", c.notify);
    profile_->WriteStringShared(u"Common", u"Version", c.running);
    profile_->WriteStringShared(kVersionSection, u"VersionLatest", c.latest);
    profile_->WriteStringShared(kVersionSection, u"VersionDisp", c.disp);
    profile_->WriteStringShared(kVersionSection, u"VersionAckLatest", c.ack);
    auto shown = VersionToNotify(*profile_);
    if (c.shown) {
      ASSERT_TRUE(shown.has_value()) << c.shown;
      EXPECT_EQ(U8(*shown), c.shown);
    } else {
      EXPECT_FALSE(shown.has_value()) << U8(c.latest);
    }
  }
  // Acknowledging the display text keeps the next start silent.
  profile_->WriteIntShared(kVersionSection, u"VupNotify", 1);
  // The running version is still 1.6.11 from the last case, so it need not be written again here.
  profile_->WriteStringShared(kVersionSection, u"VersionDisp", u"1.6.12 beta");
  profile_->WriteStringShared(kVersionSection, u"VersionLatest", u"1.6.12");
  profile_->WriteStringShared(kVersionSection, u"VersionAckLatest", u"");
  auto shown = VersionToNotify(*profile_);
  ASSERT_TRUE(shown.has_value());
  // The two flags act separately: the second stores the shown text as acknowledged, the first
  // turns notifications off by writing VupNotify 0.
  ApplyNotifyChoice(*profile_, *shown, false, true);
  EXPECT_EQ(Get(u"VersionAckLatest"), u"1.6.12 beta");
  EXPECT_FALSE(VersionToNotify(*profile_).has_value());
  ApplyNotifyChoice(*profile_, *shown, true, false);
  EXPECT_EQ(profile_->ReadIntShared(kVersionSection, u"VupNotify", 1), 0);

  // With no server address stored the page URL is empty, not a query string without a host.
  EXPECT_EQ(UpgradePageUrl(*profile_), u"");
  profile_->WriteStringShared(kVersionSection, u"UpgradeServerUrl", u"https://example.invalid/u.cgi");
  EXPECT_EQ(UpgradePageUrl(*profile_), u"https://example.invalid/u.cgi?server=upgrade&app=sifter&lang=jp");
}

// ---- web search -------------------------------------------------------------------

TEST(WebSearch, DefaultSitesEncodeJapaneseWordsAsUtf8) {
  const std::vector<TSiteInfo> sites = DefaultWebSites();
  ASSERT_GE(sites.size(), 2u);
  EXPECT_EQ(sites[0].name, u"Google");
  // Each UTF-8 byte becomes a percent code, so the first character turns into %E6%97%A5. The space
  // is %20 with upper-case digits elsewhere, unlike EncodeForm, which writes a plus sign and
  // lower-case digits.
  auto google = ExpandWebSearchUrl(sites[0].url, u"日本語 検索");
  ASSERT_TRUE(google.has_value());
  EXPECT_EQ(U8(*google), "https://www.google.com/search?q=%E6%97%A5%E6%9C%AC%E8%AA%9E%20%E6%A4%9C%E7%B4%A2");
  auto wiki = ExpandWebSearchUrl(sites[1].url, u"東京");
  ASSERT_TRUE(wiki.has_value());
  EXPECT_EQ(U8(*wiki), "https://en.wikipedia.org/w/index.php?search=%E6%9D%B1%E4%BA%AC");
  // "$w" inserts the pattern as typed; line ends become LF.
  EXPECT_EQ(*ExpandWebSearchUrl(u"https://x.invalid/?q=$w", u"a b"), u"https://x.invalid/?q=a b");
  EXPECT_EQ(*ExpandWebSearchUrl(u"https://x.invalid/?q=$w", u"漢字"), u"https://x.invalid/?q=漢字");
  // An empty pattern or an empty address gives no URL at all, so the caller has nothing to open.
  EXPECT_FALSE(ExpandWebSearchUrl(u"https://x.invalid/?q=$w", u"").has_value());
  EXPECT_FALSE(ExpandWebSearchUrl(u"", u"a").has_value());
}

TEST(WebSearch, TheSiteListInTheSettings) {
  TScratch scratch;
  TRegProfile profile(scratch / "sifter.ini");
  // The return value tells whether the defaults were written: true on the empty profile, false
  // once the list has an entry.
  EXPECT_TRUE(WriteDefaultWebSitesIfEmpty(profile));
  EXPECT_FALSE(WriteDefaultWebSitesIfEmpty(profile));  // "0" is there now
  EXPECT_EQ(LoadWebSites(profile), DefaultWebSites());

  profile.WriteStringShared(kWebSearchSection, u"WebCmd", u"firefox");
  ASSERT_TRUE(SaveWebSites(profile, {{u"A", u"https://a.invalid/?q=$w"}, {u"B", u"https://b.invalid/$w"}}));
  EXPECT_EQ(WebSearchCommand(profile), u"");  // saving drops it
  // Saving two sites used keys "0" and "1". Key "2" is missing, so the entry at "3" must not be
  // reached and the size stays 2.
  profile.WriteStringShared(kWebSearchSection, u"3", u"after a gap");
  ASSERT_EQ(LoadWebSites(profile).size(), 2u);  // the list ends at the first missing name
  // Sites are addressed from 0, so index 1 is "B" and index 2 is already past the end.
  EXPECT_EQ(*WebSearchUrl(profile, 1, u"x y"), u"https://b.invalid/x y");
  EXPECT_FALSE(WebSearchUrl(profile, 2, u"x").has_value());
  EXPECT_FALSE(WebSearchUrl(profile, 0, u"").has_value());
}

// ---- log sending ---------------------------------------------------------------------

TEST(SendLog, TheComposedText) {
  TScratch scratch;
  const std::string settings = scratch / "sifter.ini";
  WriteFile(settings, "[Common]\n\n.hidden=1\n");
  struct Case {
    const char16_t* mail;
    std::vector<__uxstrW> lines;
    bool withSettings;
    const char16_t* text;
  };
  // An empty line is sent as a single dot and a line that starts with a dot gets another one, so
  // the two stay distinguishable: ".x" becomes "..x". Lines of the settings file follow the same
  // rule. With no mail, no lines and no settings the text is empty, without bare headings.
  const std::vector<Case> cases = {
      {u"", {}, false, u""},
      {u"", {u"abc", u"", u".x"}, false, u"Message: abc\n.\n..x\n"},
      {u"", {u"", u"b"}, false, u"Message: .\nb\n"},
      {u"me@example.invalid", {u"hi"}, true, u"Mail: me@example.invalid\nMessage: hi\n[Common]\n.\n..hidden=1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComposeSendLogText(c.mail, c.lines, c.withSettings, settings), c.text);
  // A settings file that cannot be found, or an empty path, adds nothing to the text instead of
  // failing.
  EXPECT_EQ(ComposeSendLogText(u"", {}, true, scratch / "missing.ini"), u"");
  EXPECT_EQ(ComposeSendLogText(u"", {}, true, ""), u"");
}

TEST_F(LoaderFixture, SendLogPostsTheTextOnlyOverHttps) {
  TTlsIdentity identity;
  // Makes the TLS library trust the throwaway certificate. It has to be set before the request,
  // and identity is declared first so that the certificate file exists for as long as the variable
  // names it.
  TEnv trust("SSL_CERT_FILE", identity.PemPath().c_str());
  TLoopServer server([](const SeenRequest&) { return Reply{MakeResponse(200, "thanks")}; }, &identity);
  const __uxstrW url = Utf8ToWide(server.Url("/log"));
  EXPECT_EQ(PostSendLog(url, u"Mail: a b\n日本", dll_), 0);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "POST");
  // The form encoding turns the space into a plus sign, the colon into %3a and the line end into
  // %0a; other characters are sent as their UTF-8 bytes.
  EXPECT_EQ(server.Requests()[0].body, "text=Mail%3a+a+b%0a%e6%97%a5%e6%9c%ac");
  // A plain http address is treated like a missing one and gives the same code, so the log text
  // does not leave unencrypted.
  EXPECT_EQ(PostSendLog(u"http://127.0.0.1:1/log", u"x", dll_), kSendLogNoServer);
  EXPECT_EQ(PostSendLog(u"", u"x", dll_), kSendLogNoServer);
}

}  // namespace
