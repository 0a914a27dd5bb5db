// XML requests against a loopback server: SAX events, encodings, status and
// parse handling, the body cap, and the export family around RequestXMLS.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LoopServer.h"
#include "TestSupport.h"
#include "netreq.h"

namespace {

using Events = std::vector<std::string>;

// Builds a GET descriptor with every other field zero. It keeps only the pointer from url.c_str(),
// so the caller's string must outlive the request; that is why the tests hold each URL in a named
// variable.
XmlRequest Descriptor(const std::string& url, const XmlSaxCallbacks* callbacks) {
  XmlRequest d{};
  d.size = sizeof(d);
  d.url = url.c_str();
  d.callbacks = callbacks;
  d.receiveTimeout = 5000;
  return d;
}

TEST(XmlRequest, DeliversElementsTextAndRequestedAttributes) {
  TLoopServer server([](const SeenRequest&) {
    return Reply{MakeResponse(200,
                              "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
                              "<r xmlns:p=\"urn:p\"><v p:a=\"1\" b=\"&lt;2\">x&amp;y</v>"
                              "<w c=\"3\">\xE6\x97\xA5\xF0\x9F\x98\x80</w><?pi data?></r>",
                              "Content-Type: text/xml\r\n")};
  });
  SaxRecorder rec;
  // Only v is asked for, so c="3" on w must leave no event. The namespace declaration on r and the
  // processing instruction leave none either.
  rec.wantAttributesOf = {"v"};
  std::string url = server.Url("/info");
  XmlRequest d = Descriptor(url, &rec.table);
  ASSERT_EQ(RequestXMLS(&d), 0);
  EXPECT_EQ(d.status, 200);
  // The declared Shift_JIS is not used: the body is read as UTF-8.
  EXPECT_EQ(rec.Merged(), (Events{"startdoc", "start r", "start v", "attr 0 p:a=1",
                                  "attr 1 b=<2", "chars x&y", "end v", "start w",
                                  "chars \xE6\x97\xA5\xF0\x9F\x98\x80", "end w", "end r",
                                  "enddoc"}));
}

// The same kind of body is read in two ways: as CP932 when the flag is set, and as UTF-8
// otherwise. In the second reply the lone 0xFF and the cut-off sequence E6 97 each become one
// U+FFFD, and the request still succeeds.
TEST(XmlRequest, AnsiFlagDecodesCp932AndBadBytesBecomeReplacementCharacters) {
  TLoopServer server([](const SeenRequest& r) {
    if (r.target == "/sjis") return Reply{MakeResponse(200, "<r>\x93\xfa\x96\x7b</r>")};
    return Reply{MakeResponse(200, "<r>a\xff" "b\xe6\x97</r>")};
  });
  SaxRecorder rec;
  std::string url = server.Url("/sjis");
  XmlRequest d = Descriptor(url, &rec.table);
  d.flags = NETREQ_FLAG_ANSI;
  ASSERT_EQ(RequestXMLS(&d), 0);
  // Index 2 is the text, after "startdoc" and "start r"; Merged keeps that index steady even if
  // the parser delivers the text in pieces.
  EXPECT_EQ(rec.Merged()[2], "chars \xE6\x97\xA5\xE6\x9C\xAC");  // 日本

  SaxRecorder bad;
  std::string badUrl = server.Url("/utf8");
  XmlRequest b = Descriptor(badUrl, &bad.table);
  ASSERT_EQ(RequestXMLS(&b), 0);
  EXPECT_EQ(bad.Merged()[2], "chars a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

struct StatusCase {
  int status;
  std::string body;
  int expectedCode;
};

// Sends each body with its status through one server and checks that the body alone decides the
// return code, while the status is reported in every case. A 404 with no body and a 200 with no
// body therefore give the same code.
TEST(XmlRequest, StatusAndBodyDecideTheResult) {
  std::string deep;
  // Nesting of 20000 levels checks that depth alone neither fails the parse nor exhausts the
  // stack.
  for (int i = 0; i < 20000; ++i) deep += "<e>";
  for (int i = 0; i < 20000; ++i) deep += "</e>";
  const std::vector<StatusCase> cases = {
      {404, "", NETREQ_EMPTY_BODY},
      {404, "Not Found", NETREQ_PARSE_ERROR},
      {200, "", NETREQ_EMPTY_BODY},
      {500, "<err>x</err>", 0},  // parsed whatever the status
      {200, "<a><b></a>", NETREQ_PARSE_ERROR},
      {200, "<a>", NETREQ_PARSE_ERROR},
      {200, "<a/><b/>", NETREQ_PARSE_ERROR},
      {200, "<p:a/>", NETREQ_PARSE_ERROR},  // unbound prefix
      {200, "\xEF\xBB\xBF<a/>", 0},         // byte-order mark
      {200, deep, 0},
  };
  // Tells the handler, which runs on a server thread, which case to answer. It is stored before
  // each request, and requests go out one at a time, so the index cannot change under a reply.
  std::atomic<std::size_t> next{0};
  TLoopServer server([&](const SeenRequest&) {
    const StatusCase& c = cases[next.load()];
    return Reply{MakeResponse(c.status, c.body)};
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    next.store(i);
    const StatusCase& c = cases[i];
    SaxRecorder rec;
    std::string url = server.Url("/s");
    XmlRequest d = Descriptor(url, &rec.table);
    EXPECT_EQ(RequestXMLS(&d), c.expectedCode) << i;
    EXPECT_EQ(d.status, c.status) << i;
    // Picks out the deep case by its content. The prefix "start e" has a space, so "startdoc" is
    // not counted.
    if (c.body == deep) {
      EXPECT_EQ(rec.Count("start e"), 20000);
    }
    // Events before the error may already have been delivered, as with "<a><b></a>", so only the
    // closing event is ruled out.
    if (c.expectedCode == NETREQ_PARSE_ERROR) {
      EXPECT_EQ(rec.Count("enddoc"), 0) << i;
    }
  }
}

TEST(XmlRequest, BodyOverTheCapFailsWithItsOwnCode) {
  TLoopServer server([](const SeenRequest&) {
    // The tags add 7 bytes, so the body is just over the cap.
    std::string body = "<r>" + std::string(NETREQ_BODY_CAP, 'x') + "</r>";
    return Reply{MakeResponse(200, body)};
  });
  SaxRecorder rec;
  std::string url = server.Url("/big");
  XmlRequest d = Descriptor(url, &rec.table);
  EXPECT_EQ(RequestXMLS(&d), NETREQ_TOO_LARGE);
  EXPECT_EQ(d.status, 200);
  // No event at all may arrive, not even "startdoc": an oversized body must be refused before
  // parsing begins.
  EXPECT_TRUE(rec.events.empty());
}

TEST(XmlRequest, EntityExpansionBombIsRefused) {
  std::string body = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  std::string prev = "a";
  // Each entity refers ten times to the one before, so e0 stands for 10 copies of a and e8 for 10
  // to the ninth, from a short document. The refusal has to come from the parser, hence a parse
  // error and not NETREQ_TOO_LARGE.
  for (int i = 0; i < 9; ++i) {
    std::string name = "e" + std::to_string(i);
    body += "<!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) body += "&" + prev + ";";
    body += "\">";
    prev = name;
  }
  body += "]><r>&" + prev + ";</r>";
  TLoopServer server([&](const SeenRequest&) { return Reply{MakeResponse(200, body)}; });
  std::string url = server.Url("/bomb");
  XmlRequest d = Descriptor(url, nullptr);
  EXPECT_EQ(RequestXMLS(&d), NETREQ_PARSE_ERROR);
}

TEST(XmlRequest, GetSendsQueryAndPostSendsFormBody) {
  TLoopServer server([](const SeenRequest&) { return Reply{MakeResponse(200, "<ok/>")}; });
  std::string url = server.Url("/a?x=1");
  XmlRequest get = Descriptor(url, nullptr);
  // For a GET the body field becomes the query and replaces the one in the URL, so x=1 disappears.
  // A POST keeps the URL's query and sends the field as its body, unchanged.
  get.body = "y=2";
  ASSERT_EQ(RequestXMLS(&get), 0);
  XmlRequest post = Descriptor(url, nullptr);
  post.body = "k=v&w=%20";
  post.flags = NETREQ_FLAG_POST;
  ASSERT_EQ(RequestXMLS(&post), 0);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/a?y=2");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/a?x=1");
  EXPECT_EQ(seen[1].body, "k=v&w=%20");
  EXPECT_EQ(seen[1].Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(XmlRequest, Utf16UrlIsUsedWhenTheByteUrlIsNull) {
  TLoopServer server([](const SeenRequest&) { return Reply{MakeResponse(200, "<ok/>")}; });
  std::string base = server.Url("/");
  // Copying byte by byte into UTF-16 works because the base URL is plain ASCII.
  std::u16string wide(base.begin(), base.end());
  wide += u"\u65E5";
  // Stored as two UTF-16 units, which must be joined before encoding to give the four bytes F0 9F
  // 98 80 in the target.
  wide += u"\U0001F600";
  wide += char16_t(0xD800);  // unpaired: dropped
  wide += u"z";
  XmlRequest d{};
  d.size = sizeof(d);
  d.urlW = wide.c_str();
  d.receiveTimeout = 5000;
  ASSERT_EQ(RequestXMLS(&d), 0);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/%E6%97%A5%F0%9F%98%80z");
}

TEST(XmlRequest, DescriptorAndUrlFailures) {
  XmlRequest small{};
  // One byte short of the full structure is enough for a refusal.
  small.size = sizeof(XmlRequest) - 1;
  EXPECT_EQ(RequestXMLS(&small), NETREQ_BAD_DESCRIPTOR);
  EXPECT_EQ(RequestXMLS(nullptr), NETREQ_BAD_DESCRIPTOR);

  XmlRequest none{};
  none.size = sizeof(none);
  EXPECT_EQ(RequestXMLS(&none), NETREQ_NO_RESPONSE);
  EXPECT_EQ(none.status, 12003);  // malformed URL

  // The status here is an offset from NETREQ_ERROR_BASE: 1 for a scheme that is not supported, 3
  // for a malformed URL. The last two URLs fail only by length, with a path of 2101 characters and
  // a query of 300.
  struct UrlCase {
    std::string url;
    int status;
  };
  const std::vector<UrlCase> cases = {
      {"ftp://127.0.0.1/x", 1},
      {"no url", 3},
      {"http:///path", 3},
      {"http://127.0.0.1:0/", 3},
      {"http://127.0.0.1:99999/", 3},
      {"http://bad host/", 3},
      {"http://127.0.0.1/" + std::string(2100, 'a'), 3},
      {"http://127.0.0.1/a?" + std::string(300, 'q'), 3},
  };
  for (const UrlCase& c : cases) {
    XmlRequest d = Descriptor(c.url, nullptr);
    EXPECT_EQ(RequestXMLS(&d), NETREQ_NO_RESPONSE) << c.url;
    EXPECT_EQ(d.status, NETREQ_ERROR_BASE + c.status) << c.url;
  }
}

// Calls each wrapper once or more and then compares what the server saw. The methods array follows
// the order of the calls, so adding, removing or moving a call means changing the array, the count
// of 15 and the indices used below it.
TEST(XmlRequest, ExportFamilyPassesVerbProxyAndStatus) {
  std::atomic<bool> emptyBody{false};
  TLoopServer server([&](const SeenRequest&) {
    return Reply{MakeResponse(404, emptyBody ? "" : "<r>x</r>")};
  });
  std::string url = server.Url("/f");
  SaxRecorder rec;
  int status = 0;

  // The argument after the callbacks chooses the verb, 0 for GET and 1 for POST. The 404 reply has
  // a body that parses, so the result is 0 and the status comes back separately.
  EXPECT_EQ(RequestXML(url.c_str(), nullptr, 0, "q=1", &rec.table, 0, &status), 0);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(RequestXML2(url.c_str(), nullptr, 0, "b=1", &rec.table, 1, &status), 0);
  EXPECT_EQ(RequestXML3(url.c_str(), nullptr, 0, nullptr, nullptr, "b=2", &rec.table, 1, nullptr), 0);
  // The verb argument is 0 here, but the flag alone makes it a POST, as the fourth entry in
  // methods confirms.
  EXPECT_EQ(RequestXML4(url.c_str(), nullptr, 0, nullptr, nullptr, "b=3", &rec.table, 0, &status,
                        NETREQ_FLAG_POST),
            0);
  EXPECT_EQ(GetXML(url.c_str(), "unused", "q=2", &rec.table), 0);
  EXPECT_EQ(PostXML(url.c_str(), "unused", "b=4", &rec.table), 0);
  EXPECT_EQ(GetXML2(url.c_str(), "q=3", &rec.table), 0);
  EXPECT_EQ(PostXML2(url.c_str(), "b=5", &rec.table), 0);

  // From here on replies have no body. GetXML still returns the empty-body code itself, while the
  // other wrappers turn it into the HTTP status.
  emptyBody = true;  // −2: the wrappers report the status
  EXPECT_EQ(GetXML(url.c_str(), nullptr, nullptr, &rec.table), NETREQ_EMPTY_BODY);
  EXPECT_EQ(GetXML2(url.c_str(), nullptr, &rec.table), 404);
  EXPECT_EQ(PostXML2(url.c_str(), "b=6", &rec.table), 404);
  std::string proxy = "127.0.0.1:" + std::to_string(server.Port());
  // Names under .invalid never resolve, so a 404 can only have come through the proxy, which is
  // the loopback server itself. It then sees the full URL as the target, as checked for requests
  // 11 and 12.
  std::string viaProxy = "http://netreq.invalid/p";
  EXPECT_EQ(GetXMLProxy(viaProxy.c_str(), proxy.c_str(), 7, "q=4", &rec.table), 404);
  EXPECT_EQ(PostXMLProxy(viaProxy.c_str(), proxy.c_str(), 7, "b=7", &rec.table), 404);
  XmlRequest d = Descriptor(url, &rec.table);
  EXPECT_EQ(GetXMLS(&d), 0);  // always 0; the status field tells
  EXPECT_EQ(d.status, 404);
  d.flags = NETREQ_FLAG_POST;
  EXPECT_EQ(PostXMLS(&d), 0);

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 15u);
  const char* methods[] = {"GET", "POST", "POST", "POST", "GET", "POST", "GET", "POST",
                           "GET", "GET",  "POST", "GET",  "POST", "GET", "POST"};
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].method, methods[i]) << i;
  EXPECT_EQ(seen[0].target, "/f?q=1");
  EXPECT_EQ(seen[5].body, "b=4");
  EXPECT_EQ(seen[11].target, "http://netreq.invalid/p?q=4");
  EXPECT_EQ(seen[12].target, "http://netreq.invalid/p");
  EXPECT_EQ(seen[12].body, "b=7");
}

TEST(XmlRequest, ConcurrentRequestsEachGetTheirOwnReply) {
  TLoopServer server([](const SeenRequest& r) {
    // Echoes the path without its slash, so a request for "/2" must read back "2"; a mixed-up
    // reply would show another number.
    return Reply{MakeResponse(200, "<r>" + r.target.substr(1) + "</r>")};
  });
  constexpr int kThreads = 4;
  // Sized once and never resized, since each table points at its own recorder.
  std::vector<SaxRecorder> recs(kThreads);
  // 99 is a value the test does not expect, so a thread that stored no result shows up as a
  // failure.
  std::vector<int> codes(kThreads, 99);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own slots, and the joins below come before any read, so no lock is needed.
    threads.emplace_back([&, i] {
      std::string url = server.Url("/" + std::to_string(i));
      XmlRequest d = Descriptor(url, &recs[i].table);
      codes[i] = RequestXMLS(&d);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(codes[i], 0);
    EXPECT_EQ(recs[i].Merged()[2], "chars " + std::to_string(i));
  }
}

}  // namespace
