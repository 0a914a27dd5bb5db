// Raw requests against a loopback server: request targets and headers, POST
// content types, statuses, streaming both ways, credentials, time-outs,
// cancelling, redirects, proxies and diagnostics.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LoopServer.h"
#include "TestSupport.h"
#include "TlsServer.h"
#include "netreq.h"

namespace {

using namespace std::chrono_literals;

HttpRequest Descriptor(const std::string& url) {
  HttpRequest d{};
  d.size = sizeof(d);
  d.url = url.c_str();
  d.receiveTimeout = 5000;
  return d;
}

std::string Body(const HttpResponse* response, uint32_t length) {
  std::string text(length + 1, '\0');
  uint32_t n = GetHttpRes(response, text.data(), length + 1);
  text.resize(n);
  return text;
}

Reply Ok(const SeenRequest&) { return Reply{MakeResponse(200, "fine")}; }

TEST(HttpGet, TargetKeepsOrReplacesTheQueryAndEncodesThePath) {
  struct Case {
    const char* path;
    const char* query;
    const char* target;
  };
  const Case cases[] = {
      {"/a?x=1", "y=2", "/a?y=2"},
      {"/a?x=1", nullptr, "/a?x=1"},
      {"/a?x=1", "", "/a?x=1"},
      {"/a", "q=a b#c", "/a?q=a%20b%23c"},
      {"", nullptr, "/"},
      {"/a b/\"%()<>[\\]^`{|}~\x7f\xC3\xA9\x01", nullptr,
       "/a%20b/%22%25%28%29%3C%3E%5B%5C%5D%5E%60%7B%7C%7D~%7F%C3%A9%01"},
      {"/x#frag", nullptr, "/x"},
  };
  TLoopServer server(Ok);
  for (const Case& c : cases) {
    std::string url = server.Url(c.path);
    HttpRequest d = Descriptor(url);
    d.body = c.query;
    ASSERT_EQ(RequestHttpSX(&d), NETREQ_OK) << c.path;
    EXPECT_EQ(Body(d.response, d.length), "fine");
    DeleteHttpRes(d.response);
  }
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].target, cases[i].target) << cases[i].path;
    EXPECT_EQ(seen[i].body, "");
    EXPECT_EQ(seen[i].Header("Cache-Control"), "no-cache");
    // The URL's own port is the one connected to and named.
    EXPECT_EQ(seen[i].Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
  }
}

TEST(HttpGet, UserAgentOnlyWhenGivenAndExtraHeaderOnlyOnPost) {
  TLoopServer server(Ok);
  std::string url = server.Url("/ua");
  HttpRequest d = Descriptor(url);
  d.userAgent = "LEXA/5 of Mozilla/4 compatible";
  d.extraHeader = "X-Extra: 1";
  ASSERT_EQ(RequestHttpSX(&d), NETREQ_OK);
  DeleteHttpRes(d.response);
  HttpRequest plain = Descriptor(url);
  plain.userAgent = "";
  ASSERT_EQ(RequestHttpSX(&plain), NETREQ_OK);
  DeleteHttpRes(plain.response);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("User-Agent"), "LEXA/5 of Mozilla/4 compatible");
  EXPECT_FALSE(seen[0].HasHeader("X-Extra"));
  EXPECT_FALSE(seen[1].HasHeader("User-Agent"));
}

TEST(HttpPost, ContentTypeFollowsTheSelectorAndExtraHeadersGoFirst) {
  struct Case {
    int32_t json;
    const char* boundary;
    const char* contentType;
  };
  const Case cases[] = {
      {0, nullptr, "application/x-www-form-urlencoded"},
      {1, nullptr, "application/json"},
      {0, "b0und'(+_,-./:=?) x", "multipart/form-data; boundary=b0und'(+_,-./:=?) x"},
      {1, "XyZ", "multipart/form-data; boundary=XyZ"},
      {0, "", "application/x-www-form-urlencoded"},
  };
  TLoopServer server(Ok);
  std::string url = server.Url("/post?k=v");
  for (const Case& c : cases) {
    HttpRequest d = Descriptor(url);
    d.flags = NETREQ_FLAG_POST;
    d.body = "{\"a\":1}";
    d.json = c.json;
    d.multipartBoundary = c.boundary;
    d.extraHeader = "X-One: 1\r\nX-Two: 2";
    ASSERT_EQ(RequestHttpSX(&d), NETREQ_OK);
    DeleteHttpRes(d.response);
  }
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, "/post?k=v");  // a POST keeps the URL's query
    EXPECT_EQ(seen[i].body, "{\"a\":1}");
    EXPECT_EQ(seen[i].Header("Content-Length"), "7");
    EXPECT_EQ(seen[i].Header("Content-Type"), cases[i].contentType) << i;
    EXPECT_EQ(seen[i].Header("X-One"), "1");
    EXPECT_EQ(seen[i].Header("X-Two"), "2");
    EXPECT_FALSE(seen[i].HasHeader("Expect"));
  }
}

TEST(HttpPost, BoundaryIsCheckedAndOnlyReadWhenTheDescriptorHoldsIt) {
  TLoopServer server(Ok);
  std::string url = server.Url("/post");
  for (const char* bad : {"a\r\nX-Injected: 1", "trailing ", "semi;colon",
                          "0123456789012345678901234567890123456789012345678901234567890123456789x"}) {
    HttpRequest d = Descriptor(url);
    d.flags = NETREQ_FLAG_POST;
    d.multipartBoundary = bad;
    EXPECT_EQ(RequestHttpSX(&d), NETREQ_NO_RESPONSE) << bad;
    EXPECT_EQ(d.status, 12043) << bad;  // bad argument
    EXPECT_EQ(d.response, nullptr);
  }
  EXPECT_TRUE(server.Requests().empty());

  HttpRequest shorter = Descriptor(url);
  shorter.size = NETREQ_HTTP_REQUEST_MIN_SIZE;  // a caller without the boundary field
  shorter.flags = NETREQ_FLAG_POST;
  shorter.multipartBoundary = "a\r\nX-Injected: 1";
  ASSERT_EQ(RequestHttpSX(&shorter), NETREQ_OK);
  DeleteHttpRes(shorter.response);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(HttpStatus, ReturnCodesOfTheRawExports) {
  TLoopServer server([](const SeenRequest& r) {
    if (r.target == "/missing") return Reply{MakeResponse(404, "gone")};
    if (r.target == "/empty") return Reply{MakeResponse(204, "")};
    return Reply{MakeResponse(200, "hello")};
  });
  std::string okUrl = server.Url("/ok"), missingUrl = server.Url("/missing");

  HttpRequest sx = Descriptor(missingUrl);
  EXPECT_EQ(RequestHttpSX(&sx), NETREQ_BAD_STATUS);
  EXPECT_EQ(sx.status, 404);
  ASSERT_NE(sx.response, nullptr);  // the body of another status is kept
  EXPECT_EQ(Body(sx.response, sx.length), "gone");
  DeleteHttpRes(sx.response);

  std::string emptyUrl = server.Url("/empty");
  HttpRequest e = Descriptor(emptyUrl);
  EXPECT_EQ(RequestHttpSX(&e), NETREQ_BAD_STATUS);
  EXPECT_EQ(e.status, 204);
  EXPECT_EQ(e.length, 0u);
  DeleteHttpRes(e.response);

  uint32_t out = 0;
  HttpResponse* r = RequestHttp(okUrl.c_str(), nullptr, 0, nullptr, 0, &out, nullptr, nullptr, nullptr);
  ASSERT_FALSE(NETREQ_IS_ERROR(r));
  EXPECT_EQ(out, 5u);
  EXPECT_EQ(Body(r, out), "hello");
  DeleteHttpRes(r);

  r = RequestHttp3(missingUrl.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0, &out, nullptr,
                   nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<intptr_t>(r), NETREQ_BAD_STATUS);
  EXPECT_EQ(out, 404u);
  DeleteHttpRes(r);  // a code is not an object: ignored

  r = RequestHttp("gopher://127.0.0.1/", nullptr, 0, nullptr, 0, &out, nullptr, nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<intptr_t>(r), NETREQ_NO_RESPONSE);
  EXPECT_EQ(out, 12001u);

  HttpRequest prefix = Descriptor(okUrl);
  prefix.size = NETREQ_HTTP_REQUEST_PREFIX_SIZE;
  r = RequestHttpS(&prefix);
  ASSERT_FALSE(NETREQ_IS_ERROR(r));
  EXPECT_EQ(prefix.status, 200);
  EXPECT_EQ(Body(r, 5), "hello");
  DeleteHttpRes(r);
  prefix.url = missingUrl.c_str();
  EXPECT_EQ(reinterpret_cast<intptr_t>(RequestHttpS(&prefix)), NETREQ_BAD_STATUS);
  EXPECT_EQ(prefix.status, 404);

  prefix.size = NETREQ_HTTP_REQUEST_PREFIX_SIZE - 1;
  EXPECT_EQ(reinterpret_cast<intptr_t>(RequestHttpS(&prefix)), NETREQ_BAD_DESCRIPTOR);
  EXPECT_EQ(reinterpret_cast<intptr_t>(RequestHttpS(nullptr)), NETREQ_BAD_DESCRIPTOR);
  HttpRequest tiny = Descriptor(okUrl);
  tiny.size = NETREQ_HTTP_REQUEST_MIN_SIZE - 1;
  EXPECT_EQ(RequestHttpSX(&tiny), NETREQ_BAD_DESCRIPTOR);
  EXPECT_EQ(RequestHttpSX(nullptr), NETREQ_BAD_DESCRIPTOR);
  EXPECT_EQ(server.Requests().size(), 6u);
}

TEST(HttpResponseCopy, GetHttpResCopiesWhatFitsAndTerminates) {
  TLoopServer server([](const SeenRequest&) { return Reply{MakeResponse(200, "abcdef")}; });
  std::string url = server.Url("/r");
  uint32_t length = 0;
  HttpResponse* r = RequestHttp(url.c_str(), nullptr, 0, nullptr, 0, &length, nullptr, nullptr, nullptr);
  ASSERT_FALSE(NETREQ_IS_ERROR(r));
  char buffer[16];
  std::memset(buffer, 'X', sizeof(buffer));
  EXPECT_EQ(GetHttpRes(r, buffer, 1), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'X');
  EXPECT_EQ(GetHttpRes(r, buffer, 4), 3u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(GetHttpRes(r, buffer, sizeof(buffer)), 6u);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(GetHttpRes(r, buffer, 0), 0u);
  EXPECT_EQ(GetHttpRes(r, nullptr, 8), 0u);
  EXPECT_EQ(GetHttpRes(nullptr, buffer, 8), 0u);
  DeleteHttpRes(r);
  DeleteHttpRes(nullptr);
}

TEST(HttpStatus, InMemoryBodyOverTheCapFails) {
  TLoopServer server([](const SeenRequest&) {
    return Reply{MakeResponse(200, std::string(NETREQ_BODY_CAP + 1, 'x'))};
  });
  std::string url = server.Url("/big");
  HttpRequest d = Descriptor(url);
  EXPECT_EQ(RequestHttpSX(&d), NETREQ_NO_RESPONSE);
  EXPECT_EQ(d.status, 12063);  // file size exceeded
  EXPECT_EQ(d.response, nullptr);
}

struct Download {
  std::vector<uint32_t> counts;
  std::vector<bool> nullBuffers;
  std::string data;
  int stopAfter = -1;  // calls before returning 0
};

int Collect(void* buffer, uint32_t* count, void* user) {
  auto& d = *static_cast<Download*>(user);
  d.counts.push_back(*count);
  d.nullBuffers.push_back(buffer == nullptr);
  if (buffer) d.data.append(static_cast<const char*>(buffer), *count);
  return d.stopAfter < 0 || static_cast<int>(d.counts.size()) < d.stopAfter;
}

TEST(HttpStream, DownloadAnnouncesLengthThenPassesChunks) {
  std::string payload;
  for (int i = 0; i < 200000; ++i) payload.push_back(static_cast<char>('a' + i % 26));
  TLoopServer server([&](const SeenRequest& r) {
    if (r.target == "/chunked")
      return Reply{MakeChunkedResponse(200, {payload.substr(0, 70000), payload.substr(70000)})};
    if (r.target == "/empty") return Reply{MakeResponse(200, "")};
    if (r.target == "/missing") return Reply{MakeResponse(404, "nope")};
    return Reply{MakeResponse(200, payload)};
  });
  for (const char* path : {"/length", "/chunked"}) {
    Download dl;
    std::string url = server.Url(path);
    uint32_t out = 99;
    HttpResponse* r = RequestHttp(url.c_str(), nullptr, 0, nullptr, 0, &out, Collect, &dl, nullptr);
    ASSERT_FALSE(NETREQ_IS_ERROR(r)) << path;
    EXPECT_EQ(out, 0u);  // nothing was kept in memory
    DeleteHttpRes(r);
    ASSERT_GE(dl.counts.size(), 3u) << path;
    EXPECT_TRUE(dl.nullBuffers[0]);
    EXPECT_EQ(dl.counts[0], std::string(path) == "/length" ? 200000u : 0u);
    for (std::size_t i = 1; i < dl.counts.size(); ++i) {
      EXPECT_FALSE(dl.nullBuffers[i]);
      EXPECT_GT(dl.counts[i], 0u);
      EXPECT_LE(dl.counts[i], NETREQ_STREAM_CHUNK);
    }
    EXPECT_EQ(dl.data, payload) << path;
  }

  Download empty;
  std::string emptyUrl = server.Url("/empty");
  uint32_t out = 0;
  HttpResponse* r = RequestHttp(emptyUrl.c_str(), nullptr, 0, nullptr, 0, &out, Collect, &empty, nullptr);
  ASSERT_FALSE(NETREQ_IS_ERROR(r));
  DeleteHttpRes(r);
  EXPECT_EQ(empty.counts, std::vector<uint32_t>{0u});  // announced even without data

  // Another status: the body goes to the buffer, not to the callback.
  Download missing;
  std::string missingUrl = server.Url("/missing");
  HttpRequest d = Descriptor(missingUrl);
  d.stream = Collect;
  d.streamUser = &missing;
  EXPECT_EQ(RequestHttpSX(&d), NETREQ_BAD_STATUS);
  EXPECT_EQ(Body(d.response, d.length), "nope");
  EXPECT_TRUE(missing.counts.empty());
  DeleteHttpRes(d.response);
}

TEST(HttpStream, CallbackReturningZeroFailsTheDownload) {
  TLoopServer server([](const SeenRequest&) {
    return Reply{MakeResponse(200, std::string(300000, 'z'))};
  });
  std::string url = server.Url("/d");
  for (int stopAfter : {1, 2}) {  // at the announcement, at the first chunk
    Download dl;
    dl.stopAfter = stopAfter;
    uint32_t out = 0;
    HttpResponse* r = RequestHttp(url.c_str(), nullptr, 0, nullptr, 0, &out, Collect, &dl, nullptr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(r), NETREQ_NO_RESPONSE);
    EXPECT_EQ(out, 12023u);  // write error
    EXPECT_EQ(static_cast<int>(dl.counts.size()), stopAfter);
  }
}

struct Upload {
  std::string data;
  std::size_t pos = 0;
  uint32_t announce = 0;
  bool failAtSecondChunk = false;
  int calls = 0;
  std::vector<uint32_t> capacities;
};

int Supply(void* buffer, uint32_t* count, void* user) {
  auto& u = *static_cast<Upload*>(user);
  ++u.calls;
  if (!buffer) {
    *count = u.announce;
    return 1;
  }
  u.capacities.push_back(*count);
  if (u.failAtSecondChunk && u.calls == 3) return 0;
  uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(*count, u.data.size() - u.pos));
  n = std::min<uint32_t>(n, 40000);  // smaller pieces than offered
  std::memcpy(buffer, u.data.data() + u.pos, n);
  u.pos += n;
  *count = n;
  return 1;
}

TEST(HttpStream, UploadFromTheCallbackWithAndWithoutALength) {
  std::string payload;
  for (int i = 0; i < 150000; ++i) payload.push_back(static_cast<char>(i * 7));
  TLoopServer server(Ok);
  std::string url = server.Url("/up");
  for (uint32_t announce : {150000u, 0u}) {
    Upload u;
    u.data = payload;
    u.announce = announce;
    uint32_t out = 0;
    HttpResponse* r = RequestHttp(url.c_str(), nullptr, 0, nullptr, 1, &out, Supply, &u, nullptr);
    ASSERT_FALSE(NETREQ_IS_ERROR(r)) << announce;
    EXPECT_EQ(Body(r, out), "fine");  // the reply of an upload is kept in memory
    DeleteHttpRes(r);
    for (uint32_t capacity : u.capacities) EXPECT_EQ(capacity, NETREQ_STREAM_CHUNK);
  }
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Content-Length"), "150000");
  EXPECT_FALSE(seen[0].chunked);
  EXPECT_EQ(seen[0].body, payload);
  EXPECT_TRUE(seen[1].chunked);
  EXPECT_EQ(seen[1].body, payload);
}

TEST(HttpStream, UploadFailuresEndTheRequest) {
  TLoopServer server(Ok);
  std::string url = server.Url("/up");
  struct Case {
    uint32_t announce;
    std::size_t size;
    bool fail;
  };
  const Case cases[] = {
      {0, 100000, true},      // refuses the second chunk
      {100000, 50000, false},  // ends before the announced length
      {1000, 50000, false},    // delivers more than announced
  };
  for (const Case& c : cases) {
    Upload u;
    u.data.assign(c.size, 'u');
    u.announce = c.announce;
    u.failAtSecondChunk = c.fail;
    uint32_t out = 0;
    HttpResponse* r = RequestHttp(url.c_str(), nullptr, 0, nullptr, 1, &out, Supply, &u, nullptr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(r), NETREQ_NO_RESPONSE) << c.announce;
    EXPECT_EQ(out, 12026u) << c.announce;  // read error
  }
  Upload refuse;
  refuse.failAtSecondChunk = true;
  NetReqStreamProc refuseAll = [](void*, uint32_t*, void*) { return 0; };
  uint32_t out = 0;
  EXPECT_EQ(reinterpret_cast<intptr_t>(
                RequestHttp(url.c_str(), nullptr, 0, nullptr, 1, &out, refuseAll, nullptr, nullptr)),
            NETREQ_NO_RESPONSE);
  EXPECT_EQ(out, 12026u);
}

TEST(HttpAuth, A401AfterCredentialsIsRetriedOnceWithoutThem) {
  TLoopServer server([](const SeenRequest& r) {
    if (r.HasHeader("Authorization")) return Reply{MakeResponse(401, "who?")};
    return Reply{MakeResponse(200, "anonymous")};
  });
  std::string url = server.Url("/auth");
  HttpRequest d = Descriptor(url);
  d.credential1 = "user";
  d.credential2 = "pw";
  ASSERT_EQ(RequestHttpSX(&d), NETREQ_OK);
  EXPECT_EQ(Body(d.response, d.length), "anonymous");
  DeleteHttpRes(d.response);

  std::string withUserInfo = "http://user:pw@127.0.0.1:" + std::to_string(server.Port()) + "/auth";
  HttpRequest u = Descriptor(withUserInfo);
  ASSERT_EQ(RequestHttpSX(&u), NETREQ_OK);
  DeleteHttpRes(u.response);

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dXNlcjpwdw==");
  EXPECT_FALSE(seen[1].HasHeader("Authorization"));
  EXPECT_EQ(seen[2].Header("Authorization"), "Basic dXNlcjpwdw==");
  EXPECT_FALSE(seen[3].HasHeader("Authorization"));
}

TEST(HttpAuth, A401WithoutCredentialsOrOnTheRetryIsReturned) {
  TLoopServer server([](const SeenRequest&) { return Reply{MakeResponse(401, "no")}; });
  std::string url = server.Url("/auth");
  HttpRequest plain = Descriptor(url);
  EXPECT_EQ(RequestHttpSX(&plain), NETREQ_BAD_STATUS);
  EXPECT_EQ(plain.status, 401);
  DeleteHttpRes(plain.response);
  HttpRequest creds = Descriptor(url);
  creds.credential1 = "user";
  EXPECT_EQ(RequestHttpSX(&creds), NETREQ_BAD_STATUS);
  EXPECT_EQ(creds.status, 401);
  EXPECT_EQ(Body(creds.response, creds.length), "no");
  DeleteHttpRes(creds.response);
  EXPECT_EQ(server.Requests().size(), 3u);  // one, then one retry
}

TEST(HttpTimeout, ASilentServerEndsTheRequestAfterTheReceiveTimeOut) {
  TLoopServer server([](const SeenRequest&) { return Reply{"", true}; });
  std::string url = server.Url("/silent");
  HttpRequest d = Descriptor(url);
  d.receiveTimeout = 150;
  EXPECT_EQ(RequestHttpSX(&d), NETREQ_NO_RESPONSE);
  EXPECT_EQ(d.status, 12028);  // timed out
  XmlRequest x{};
  x.size = sizeof(x);
  x.url = url.c_str();
  x.receiveTimeout = 150;
  EXPECT_EQ(RequestXMLS(&x), NETREQ_NO_RESPONSE);
  EXPECT_EQ(x.status, 12028);
}

TEST(HttpCancel, CancelConnectFromAnotherThreadEndsTheRequest) {
  TLoopServer server([](const SeenRequest&) { return Reply{"", true}; });
  std::string url = server.Url("/slow");
  void* handle = nullptr;
  XmlRequest d{};
  d.size = sizeof(d);
  d.url = url.c_str();
  d.receiveTimeout = 20000;  // far beyond the cancel
  d.requestObject = &handle;
  auto running = std::async(std::launch::async, [&] { return RequestXMLS(&d); });
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  void* seen = __atomic_load_n(&handle, __ATOMIC_ACQUIRE);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(CancelConnect(seen), 0);
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(running.get(), NETREQ_NO_RESPONSE);
  EXPECT_EQ(d.status, 12042);  // aborted
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(CancelConnect(seen), 0);  // an ended request: nothing to do
  EXPECT_EQ(CancelConnect(nullptr), -1);
}

TEST(HttpTimeout, TheDeadlineEndsARequestThatTricklesIn) {
  // A byte every 40 ms never trips the receive time-out of 5 s.
  TLoopServer server([](const SeenRequest&) {
    Reply r{MakeResponse(200, std::string(200, 'x'))};
    r.gap = 40ms;
    return r;
  });
  std::string url = server.Url("/trickle");
  HttpRequest d = Descriptor(url);
  d.totalTimeout = 600;
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(RequestHttpSX(&d), NETREQ_NO_RESPONSE);
  EXPECT_EQ(d.status, NETREQ_ERROR_BASE + 28);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  XmlRequest x{};
  x.size = sizeof(x);
  x.url = url.c_str();
  x.totalTimeout = 600;
  EXPECT_EQ(RequestXMLS(&x), NETREQ_NO_RESPONSE);
  EXPECT_EQ(x.status, NETREQ_ERROR_BASE + 28);
}

TEST(HttpCancel, AVariableCancelledBeforeTheStartEndsTheRequestAtOnce) {
  TLoopServer server(Ok);
  std::string url = server.Url("/never");
  void* handle = NETREQ_CANCELLED;
  HttpRequest d = Descriptor(url);
  d.requestObject = &handle;
  EXPECT_EQ(RequestHttpSX(&d), NETREQ_NO_RESPONSE);
  EXPECT_EQ(d.status, NETREQ_ERROR_BASE + 42);
  EXPECT_EQ(handle, NETREQ_CANCELLED);  // stays, so a later request ends too
  EXPECT_TRUE(server.Requests().empty());

  // Swapped in while the request runs: the canceller passes the old value on.
  TLoopServer slow([](const SeenRequest&) { return Reply{"", true}; });
  std::string slowUrl = slow.Url("/slow");
  void* running = nullptr;
  HttpRequest s = Descriptor(slowUrl);
  s.receiveTimeout = 20000;
  s.requestObject = &running;
  auto request = std::async(std::launch::async, [&] { return RequestHttpSX(&s); });
  ASSERT_TRUE(slow.WaitForRequests(1, 10s));
  void* old = __atomic_exchange_n(&running, NETREQ_CANCELLED, __ATOMIC_ACQ_REL);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(CancelConnect(old), 0);
  ASSERT_EQ(request.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(request.get(), NETREQ_NO_RESPONSE);
  EXPECT_EQ(s.status, NETREQ_ERROR_BASE + 42);
  EXPECT_EQ(running, NETREQ_CANCELLED);
}

TEST(HttpGet, AUserAgentWithALineBreakIsRefused) {
  TLoopServer server(Ok);
  std::string url = server.Url("/ua");
  for (const char* bad : {"agent\r\nX-Injected: 1", "agent\nX: 1", "agent\r"}) {
    HttpRequest d = Descriptor(url);
    d.userAgent = bad;
    EXPECT_EQ(RequestHttpSX(&d), NETREQ_NO_RESPONSE) << bad;
    EXPECT_EQ(d.status, NETREQ_ERROR_BASE + 43) << bad;
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpRedirect, SameOriginRefusesAnotherHostOrPort) {
  TLoopServer other([](const SeenRequest&) { return Reply{MakeResponse(200, "elsewhere")}; });
  std::string elsewhere = other.Url("/x");
  TLoopServer server([&](const SeenRequest& r) {
    if (r.target == "/away") return Reply{MakeResponse(302, "", "Location: " + elsewhere + "\r\n")};
    if (r.target == "/away-empty")
      return Reply{MakeResponse(302, "", "Location: " + other.Url("/empty") + "\r\n")};
    if (r.target == "/near") return Reply{MakeResponse(302, "", "Location: /here\r\n")};
    return Reply{MakeResponse(200, "here")};
  });
  for (const char* path : {"/away", "/away-empty"}) {
    std::string url = server.Url(path);
    HttpRequest d = Descriptor(url);
    d.flags = NETREQ_FLAG_SAME_ORIGIN;
    EXPECT_EQ(RequestHttpSX(&d), NETREQ_NO_RESPONSE) << path;
    EXPECT_EQ(d.status, NETREQ_ERROR_BASE + 47) << path;
  }
  EXPECT_TRUE(other.Requests().empty());  // refused before asking there
  std::string near = server.Url("/near");
  HttpRequest n = Descriptor(near);
  n.flags = NETREQ_FLAG_SAME_ORIGIN;
  ASSERT_EQ(RequestHttpSX(&n), NETREQ_OK);
  EXPECT_EQ(Body(n.response, n.length), "here");
  DeleteHttpRes(n.response);
  // Without the flag the redirect is followed.
  std::string away = server.Url("/away");
  HttpRequest a = Descriptor(away);
  ASSERT_EQ(RequestHttpSX(&a), NETREQ_OK);
  EXPECT_EQ(Body(a.response, a.length), "elsewhere");
  DeleteHttpRes(a.response);
}

TEST(HttpTls, ACertificateInTheTrustStoreOfTheEnvironmentIsTrusted) {
  TTlsIdentity identity;
  TLoopServer server([](const SeenRequest&) { return Reply{MakeResponse(200, "secure")}; },
                     &identity);
  std::string url = server.Url("/s");
  {
    EnvOverride trust("SSL_CERT_FILE", identity.PemPath().c_str());
    HttpRequest d = Descriptor(url);
    ASSERT_EQ(RequestHttpSX(&d), NETREQ_OK);
    EXPECT_EQ(Body(d.response, d.length), "secure");
    DeleteHttpRes(d.response);
  }
  HttpRequest d = Descriptor(url);
  EXPECT_EQ(RequestHttpSX(&d), NETREQ_NO_RESPONSE);
  EXPECT_EQ(d.status, NETREQ_ERROR_BASE + 60);
}

TEST(HttpRedirect, FollowsAFewAndOnlyToHttpOrHttps) {
  TLoopServer server([](const SeenRequest& r) {
    if (r.target == "/from") return Reply{MakeResponse(302, "", "Location: /to\r\n")};
    if (r.target == "/loop") return Reply{MakeResponse(302, "", "Location: /loop\r\n")};
    if (r.target == "/ftp") return Reply{MakeResponse(302, "", "Location: ftp://127.0.0.1/x\r\n")};
    return Reply{MakeResponse(200, "arrived")};
  });
  std::string from = server.Url("/from");
  HttpRequest d = Descriptor(from);
  ASSERT_EQ(RequestHttpSX(&d), NETREQ_OK);
  EXPECT_EQ(Body(d.response, d.length), "arrived");
  DeleteHttpRes(d.response);

  std::string loop = server.Url("/loop");
  HttpRequest l = Descriptor(loop);
  EXPECT_EQ(RequestHttpSX(&l), NETREQ_NO_RESPONSE);
  EXPECT_EQ(l.status, 12047);  // too many redirects
  std::string ftp = server.Url("/ftp");
  HttpRequest f = Descriptor(ftp);
  EXPECT_EQ(RequestHttpSX(&f), NETREQ_NO_RESPONSE);
  EXPECT_EQ(f.status, 12001);  // unsupported protocol
  EXPECT_EQ(server.Requests().size(), 2u + 6u + 1u);
}

TEST(HttpProxy, ExplicitEnvironmentAndDirect) {
  TLoopServer proxy([](const SeenRequest&) { return Reply{MakeResponse(200, "via proxy")}; });
  TLoopServer origin([](const SeenRequest&) { return Reply{MakeResponse(200, "direct")}; });
  std::string proxyText = "127.0.0.1:" + std::to_string(proxy.Port());
  std::string proxyUrl = "http://" + proxyText;
  EnvOverride httpProxy("http_proxy", proxyUrl.c_str());
  EnvOverride noProxy("no_proxy", nullptr);
  EnvOverride noProxyUpper("NO_PROXY", nullptr);

  const std::string remote = "http://netreq.invalid:8080/x?old=1";
  uint32_t out = 0;
  HttpResponse* r = RequestHttp(remote.c_str(), proxyText.c_str(), 3, "new=2", 0, &out, nullptr,
                                nullptr, nullptr);
  ASSERT_FALSE(NETREQ_IS_ERROR(r));
  EXPECT_EQ(Body(r, out), "via proxy");
  DeleteHttpRes(r);
  r = RequestHttp(remote.c_str(), "", 0, nullptr, 1, &out, nullptr, nullptr, nullptr);
  ASSERT_FALSE(NETREQ_IS_ERROR(r));  // empty: the environment's proxy
  DeleteHttpRes(r);
  std::string direct = origin.Url("/d");
  r = RequestHttp(direct.c_str(), nullptr, 0, nullptr, 0, &out, nullptr, nullptr, nullptr);
  ASSERT_FALSE(NETREQ_IS_ERROR(r));  // null: direct, whatever the environment says
  EXPECT_EQ(Body(r, out), "direct");
  DeleteHttpRes(r);

  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "http://netreq.invalid:8080/x?new=2");
  EXPECT_EQ(seen[0].Header("Host"), "netreq.invalid:8080");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "http://netreq.invalid:8080/x?old=1");
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests()[0].target, "/d");
}

TEST(HttpTls, AnUntrustedCertificateFailsTheRequest) {
  TTlsServer server;
  std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/secure";
  HttpRequest d = Descriptor(url);
  EXPECT_EQ(RequestHttpSX(&d), NETREQ_NO_RESPONSE);
  EXPECT_EQ(d.status, 12060);  // peer certificate could not be verified
  EXPECT_EQ(d.response, nullptr);
  XmlRequest x{};
  x.size = sizeof(x);
  x.url = url.c_str();
  x.receiveTimeout = 5000;
  EXPECT_EQ(RequestXMLS(&x), NETREQ_NO_RESPONSE);
  EXPECT_EQ(x.status, 12060);
  EXPECT_EQ(server.Handshakes(), 0);
}

int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // nothing listens there now
  return ntohs(addr.sin_port);
}

TEST(HttpDiagnostics, FailuresReachTheDebugMessenger) {
  MessengerListener messenger;
  std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  uint32_t out = 0;
  EXPECT_EQ(reinterpret_cast<intptr_t>(
                RequestHttp(refused.c_str(), nullptr, 0, nullptr, 0, &out, nullptr, nullptr, nullptr)),
            NETREQ_NO_RESPONSE);
  EXPECT_EQ(out, 12007u);  // could not connect
  RequestHttp("ftp://x/", nullptr, 0, nullptr, 0, &out, nullptr, nullptr, nullptr);
  TLoopServer server([](const SeenRequest&) { return Reply{MakeResponse(404, "x")}; });
  std::string missing = "http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/m";
  HttpResponse* r = RequestHttp3(missing.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0, &out,
                                 nullptr, nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<intptr_t>(r), NETREQ_BAD_STATUS);
  XmlRequest bad{};
  bad.size = sizeof(bad);
  bad.url = missing.c_str();
  EXPECT_EQ(RequestXMLS(&bad), NETREQ_PARSE_ERROR);

  auto messages = messenger.Drain();
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[0], "InternetConnect Error: 12007");
  EXPECT_EQ(messages[1], "GetUrlInfo Error: 12001");
  EXPECT_EQ(messages[2].rfind("dwCode=404 GetBuffer=", 0), 0u) << messages[2];
  EXPECT_EQ(messages.back().rfind("fatalError:", 0), 0u) << messages.back();
  for (const std::string& m : messages) EXPECT_EQ(m.find("secret"), std::string::npos) << m;
}

}  // namespace
