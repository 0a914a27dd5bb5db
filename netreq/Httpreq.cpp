/*
 * Runs one HTTP exchange on the calling thread and lets another thread stop it. PerformRequest
 * turns a plan into libcurl options, registers the request through RunningEntry and has RunAttempt
 * drive it. Meanwhile OnHeader, OnWrite, OnRead and OnPrereq move the data and note in the shared
 * Transfer why they stopped. Afterwards PerformRequest reads those flags before libcurl's own
 * code, because a callback that refuses data leaves only a general error there. CancelRequest
 * reaches a Transfer through g_running, under its lock.
 */
#include "Httpreq.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Dbgmsg.h"
#include "Uricode.h"

namespace netreq {
namespace {

using Clock = std::chrono::steady_clock;

// These two defaults stand in when the plan gives 0: the first limits silence on a live
// connection, the second the whole request including a retry.
constexpr std::uint32_t kDefaultReceiveTimeoutMs = 60000;
constexpr std::uint32_t kDefaultTotalTimeoutMs = 600000;
constexpr long kConnectTimeoutMs = 60000;
constexpr long kMaxRedirects = 5;
// Serves both as the first allocation of a body and as the unit its growth is rounded up to.
constexpr std::size_t kBodyStep = 65536;

struct CurlGlobal {
  CurlGlobal() : ok(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  ~CurlGlobal() {
    if (ok) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  bool ok;
};

// The local static makes the first caller initialise libcurl while concurrent callers wait. A
// failed initialisation is remembered, not repeated, so each later request fails too.
bool EnsureCurl() {
  static CurlGlobal global;
  return global.ok;
}

struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared by PerformRequest and the libcurl callbacks, which get it as their user pointer.
// The pointers are borrowed, so plan, response and both handles must outlive it. Only cancelled is
// written from another thread, hence the atomic; the rest belongs to the thread running the
// request.
struct Transfer {
  const RequestPlan* plan = nullptr;
  HttpResponse* res = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::atomic<bool> cancelled{false};
  bool deadlinePassed = false;
  std::string origin;       // of the request's URL, when redirects must stay there
  bool offOrigin = false;
  std::string location;     // of the response whose header is arriving

  // Per attempt.
  Clock::time_point lastActivity;
  // Separates two phases: until OnPrereq sets it, only the connect time-out and the deadline
  // apply; afterwards the receive time-out counts too.
  bool connected = false;
  bool decided = false;     // the first body bytes chose buffer or stream
  bool streamMode = false;
  bool announced = false;
  bool tooLarge = false;
  bool streamStopped = false;

  // Upload from the stream callback.
  bool upload = false;
  std::unique_ptr<char[]> upBuffer;
  // Bytes from upPos up to upLength are still to be handed to libcurl; when the two are equal,
  // OnRead asks the callback for more.
  std::size_t upPos = 0;
  std::size_t upLength = 0;
  bool upEnd = false;
  bool upFailed = false;
  std::int64_t upAnnounced = -1;  // -1: unknown, chunked
  std::int64_t upDelivered = 0;
};

// Running requests by handle, for CancelConnect. Handles are never reused,
// so a stale handle can never reach another request.
std::mutex g_runningLock;
std::unordered_map<std::uintptr_t, Transfer*> g_running;  // guarded by g_runningLock
std::uintptr_t g_nextHandle = 1;                           // guarded by g_runningLock

// Publishes the handle in the caller's variable. A variable that already
// holds NETREQ_CANCELLED was cancelled before the request began; a cancel
// that swaps NETREQ_CANCELLED in while the request runs stays there, so the
// caller can tell and later requests on it end at once.
class RunningEntry {
 public:
  RunningEntry(Transfer& t, void** var) : var_(var) {
    {
      // The entry goes into the map before the handle is published, so a cancel that reads the
      // handle from the variable already finds the request.
      std::lock_guard<std::mutex> lock(g_runningLock);
      handle_ = g_nextHandle++;
      g_running.emplace(handle_, &t);
    }
    if (var_) {
      void* expected = __atomic_load_n(var_, __ATOMIC_ACQUIRE);
      void* mine = reinterpret_cast<void*>(handle_);
      for (;;) {
        if (expected == NETREQ_CANCELLED) {
          t.cancelled.store(true);
          break;
        }
        // A failed exchange loads the variable's current value into expected, and the loop looks
        // at it again. A cancel that lands between the load and the exchange is thus noticed, not
        // overwritten.
        if (__atomic_compare_exchange_n(var_, &expected, mine, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
          break;
      }
    }
  }
  ~RunningEntry() {
    if (var_) {
      // The variable is cleared only if it still holds this handle; NETREQ_CANCELLED or another
      // request's handle stays.
      void* expected = reinterpret_cast<void*>(handle_);
      __atomic_compare_exchange_n(var_, &expected, nullptr, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE);
    }
    // Taking the lock waits for a CancelRequest that is using the Transfer, so after the erase no
    // other thread can reach it.
    std::lock_guard<std::mutex> lock(g_runningLock);
    g_running.erase(handle_);
  }
  RunningEntry(const RunningEntry&) = delete;
  RunningEntry& operator=(const RunningEntry&) = delete;

 private:
  void** var_;
  std::uintptr_t handle_ = 0;
};

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Scheme, host and port of a URL, the port filled in when it is the default.
std::string OriginOf(const char* url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return {};
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    origin.append(text).push_back('|');
    curl_free(text);
  }
  return origin;
}

// Whether the transfer still talks to the origin it was sent to; a redirect
// elsewhere marks it.
bool StillAtOrigin(Transfer& t) {
  const char* effective = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective && !t.origin.empty() && OriginOf(effective) == t.origin) return true;
  t.offOrigin = true;
  return false;
}

// Needs an allocated body, as it writes the terminating zero at once. The capacity is kept for the
// next attempt.
void ResetBody(HttpResponse& r) {
  r.length = 0;
  r.body[0] = 0;
}

bool AppendBody(HttpResponse& r, const char* data, std::size_t n) {
  // Written as a subtraction because length never passes the cap, so this cannot wrap, while
  // length + n could for a huge n.
  if (n > NETREQ_BODY_CAP - r.length) return false;
  std::size_t need = r.length + n + 1;
  if (need > r.capacity) {
    // Growth by half keeps repeated copying cheap. With length 65,535, capacity 65,536 and one
    // byte to add, need is 65,537, the half step gives 98,304 and rounding makes it 131,072.
    std::size_t cap = std::max(need, r.capacity + r.capacity / 2);
    cap = (cap + kBodyStep - 1) / kBodyStep * kBodyStep;
    std::unique_ptr<char[]> grown(new char[cap]);
    std::memcpy(grown.get(), r.body.get(), r.length);
    r.body = std::move(grown);
    r.capacity = cap;
  }
  std::memcpy(r.body.get() + r.length, data, n);
  r.length += n;
  r.body[r.length] = 0;
  return true;
}

// Calls the stream callback with null data to tell it the size before the first piece. An unknown
// length, or one that does not fit 32 bits, is passed as 0.
bool Announce(Transfer& t) {
  t.announced = true;
  curl_off_t contentLength = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
  std::uint32_t count =
      contentLength > 0 && contentLength <= static_cast<curl_off_t>(UINT32_MAX)
          ? static_cast<std::uint32_t>(contentLength)
          : 0;
  if (!t.plan->stream(nullptr, &count, t.plan->streamUser)) {
    t.streamStopped = true;
    return false;
  }
  return true;
}

// Returning anything but n makes libcurl abort the transfer, so each refusal returns 0 after a
// flag has recorded the reason. The choice between buffer and stream is made once per attempt, at
// the first body bytes, when the status is known.
std::size_t OnWrite(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * nmemb;
  t.lastActivity = Clock::now();
  if (!t.decided) {
    t.decided = true;
    if (t.plan->sameOrigin && !StillAtOrigin(t)) return 0;
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    // Only a 200 reaches the stream. The body of an error status goes into the response object,
    // and a 401 can be retried without the callback having seen anything.
    t.streamMode = t.plan->stream && !t.plan->post && code == 200;
    if (t.streamMode && !Announce(t)) return 0;
  }
  if (t.streamMode) {
    for (std::size_t off = 0; off < n;) {
      auto count = static_cast<std::uint32_t>(std::min<std::size_t>(n - off, NETREQ_STREAM_CHUNK));
      // The callback gets a pointer to count and may change it, so the step forward uses this
      // copy.
      std::uint32_t piece = count;
      if (!t.plan->stream(data + off, &count, t.plan->streamUser)) {
        t.streamStopped = true;
        return 0;
      }
      off += piece;
    }
    return n;
  }
  if (!AppendBody(*t.res, data, n)) {
    t.tooLarge = true;
    return 0;
  }
  return n;
}

// The Location of a redirect against the URL it came from.
std::string ResolvedLocation(const char* base, const std::string& location) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base, 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    return {};
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

bool IsLocationHeader(const char* data, std::size_t n) {
  static constexpr char kName[] = "location:";
  if (n < sizeof kName - 1) return false;
  for (std::size_t i = 0; i < sizeof kName - 1; ++i)
    if (std::tolower(static_cast<unsigned char>(data[i])) != kName[i]) return false;
  return true;
}

// libcurl delivers one header line per call. A Location is remembered until the blank line that
// ends the header, where the status tells whether it is a redirect at all.
std::size_t OnHeader(char* data, std::size_t size, std::size_t nitems, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * nitems;
  t.lastActivity = Clock::now();
  if (!t.plan->sameOrigin) return n;
  if (IsLocationHeader(data, n)) {
    // Nine is the length of "location:", which IsLocationHeader has just matched; the value's own
    // surrounding white space and line end are stripped next.
    std::string value(data + 9, n - 9);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
    t.location = value;
  } else if (n <= 2 && n > 0 && (data[0] == '\r' || data[0] == '\n')) {
    // The end of a response's header: refuse a redirect elsewhere before
    // anything is asked there.
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    // Taken out and cleared at the end of each header, so that one response's Location is never
    // judged with the status of the next.
    const std::string location = std::move(t.location);
    t.location.clear();
    if (code >= 300 && code < 400 && !location.empty()) {
      const char* effective = nullptr;
      curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
      // A relative Location such as "/next" resolves to the same origin and passes. Another port,
      // or http in place of https, gives a different origin text and stops the transfer.
      if (!effective || OriginOf(ResolvedLocation(effective, location).c_str()) != t.origin) {
        t.offOrigin = true;
        return 0;
      }
    }
  }
  return n;
}

// Fills libcurl's buffer from upBuffer, refilling that from the stream callback as often as
// needed. With 10 bytes announced, pieces of 6 and 4 pass; 6 and 6 fail at 12. Pieces of 6 and
// then 0 return the 6 bytes first, and the next call fails because 6 is not 10.
std::size_t OnRead(char* dst, std::size_t size, std::size_t nitems, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t room = size * nitems;
  t.lastActivity = Clock::now();
  std::size_t written = 0;
  while (written < room) {
    if (t.upPos == t.upLength) {
      if (t.upEnd) break;
      // On entry count tells the callback how much room upBuffer has; on return it holds what was
      // written. A larger count is refused before it could be used to copy past the buffer.
      std::uint32_t count = NETREQ_STREAM_CHUNK;
      if (!t.plan->stream(t.upBuffer.get(), &count, t.plan->streamUser) ||
          count > NETREQ_STREAM_CHUNK) {
        t.upFailed = true;
        return CURL_READFUNC_ABORT;
      }
      // Zero bytes mean the end. upEnd keeps the callback from being asked again if libcurl calls
      // once more.
      if (count == 0) {
        t.upEnd = true;
        break;
      }
      t.upPos = 0;
      t.upLength = count;
      t.upDelivered += count;
      if (t.upAnnounced >= 0 && t.upDelivered > t.upAnnounced) {
        t.upFailed = true;  // more than it announced
        return CURL_READFUNC_ABORT;
      }
    }
    std::size_t take = std::min(room - written, t.upLength - t.upPos);
    std::memcpy(dst + written, t.upBuffer.get() + t.upPos, take);
    t.upPos += take;
    written += take;
  }
  // Checked only when nothing was written, so bytes already copied go out before a short upload is
  // reported.
  if (written == 0 && t.upAnnounced >= 0 && t.upDelivered != t.upAnnounced) {
    t.upFailed = true;  // ended before the announced length
    return CURL_READFUNC_ABORT;
  }
  return written;
}

// libcurl calls this once the connection is ready and before the request is sent. Restarting
// lastActivity here keeps connection time out of the receive time-out.
int OnPrereq(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Drives one attempt; the receive time-out counts from the last byte that
// moved once the connection is up, and the deadline bounds the whole request
// however the bytes trickle in. A cancel wakes the poll at once.
CURLcode RunAttempt(Transfer& t, std::uint32_t timeoutMs, Clock::time_point deadline) {
  if (curl_multi_add_handle(t.multi, t.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  t.lastActivity = Clock::now();
  // Remains the result if the multi interface fails or stops running without reporting a finished
  // transfer.
  CURLcode result = CURLE_FAILED_INIT;
  const auto timeout = std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(t.multi, &running) != CURLM_OK) break;
    bool done = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(t.multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (t.cancelled.load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      t.deadlinePassed = true;
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // The wait is the nearer of the deadline and the receive time-out. With a time-out of 60,000
    // ms and 59,700 ms of silence, 300 ms remain, and the poll waits at most 301.
    auto waitFor = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (t.connected) {
      auto idle = now - t.lastActivity;
      if (idle >= timeout) {
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      waitFor = std::min<long long>(
          waitFor, std::chrono::duration_cast<std::chrono::milliseconds>(timeout - idle).count());
    }
    // The cast to milliseconds cuts off fractions, so one is added; otherwise the last part of a
    // millisecond would be spent polling with 0. The upper bound has the loop look at its
    // conditions at least once a second.
    const int waitMs = static_cast<int>(std::clamp<long long>(waitFor + 1, 1, 1000));
    curl_multi_poll(t.multi, nullptr, 0, waitMs, nullptr);
  }
  // Done on every way out of the loop, so the easy handle can be added again for a second attempt.
  curl_multi_remove_handle(t.multi, t.easy);
  return result;
}

int Mapped(CURLcode rc) { return NETREQ_ERROR_BASE + static_cast<int>(rc); }

// A header value must stay one header line.
bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Must not be given a zero character: strchr would find the string's own terminator and accept it.
// ValidBoundary passes only characters before the terminator.
bool IsBoundaryChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("'()+_,-./:=? ", c) != nullptr;
}

// RFC 2046: 1 to 70 characters, not ending in a space.
bool ValidBoundary(const char* b) {
  // Since CR and LF are not boundary characters, an accepted boundary also cannot break the
  // Content-type line it is put into.
  std::size_t n = std::strlen(b);
  if (n == 0 || n > 70 || b[n - 1] == ' ') return false;
  return std::all_of(b, b + n, IsBoundaryChar);
}

// Errors that arise before a request could be sent; LogFailure reports these as connection
// failures, whatever the method.
bool IsConnectError(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return true;
    default:
      return false;
  }
}

long ElapsedMs(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Picks the message by how far the request got, testing the callback flags first because rc alone
// does not tell a refusing callback from a network fault. It reads counters from the easy handle,
// so it must run before that handle is freed.
void LogFailure(const Transfer& t, CURLcode rc, const std::string& logUrl, bool https,
                std::int64_t bodyLength, Clock::time_point start) {
  const RequestPlan& plan = *t.plan;
  if (t.upFailed) {
    DebugMsg("stream failed: upload");
  } else if (t.streamStopped) {
    DebugMsg("stream failed: download");
  } else if (IsConnectError(rc) || (rc == CURLE_OPERATION_TIMEDOUT && !t.connected)) {
    DebugMsg("InternetConnect Error: %d", Mapped(rc));
  } else if (plan.post) {
    curl_off_t sent = 0;
    curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    // With an announced length, libcurl may stop reading once it has all bytes and never see the
    // end, so upEnd alone would miss a complete upload.
    bool bodySent = t.upload ? t.upEnd || (t.upAnnounced >= 0 && sent >= t.upAnnounced)
                             : sent >= bodyLength;
    if (bodySent)
      DebugMsg("HttpEndRequest Error: %d (%lld,%lld) %ld[msec]", Mapped(rc),
               static_cast<long long>(sent), static_cast<long long>(bodyLength), ElapsedMs(start));
    else if (rc == CURLE_SEND_ERROR)
      DebugMsg("InternetWriteFile Error:%d", Mapped(rc));
    else
      DebugMsg("HttqSendRequestEx Error:%d %ld[msec]", Mapped(rc), ElapsedMs(start));
  } else {
    DebugMsg("[%ld] HttpSendRequest Error:%d %ld[msec] %s %s", static_cast<long>(gettid()),
             Mapped(rc), ElapsedMs(start), https ? "https" : "http", logUrl.c_str());
  }
}

// Splits the text at line feeds, drops carriage returns and skips empty lines: "A: 1\r\nB: 2"
// becomes two entries. The last flush takes a final line that has no line feed.
void AddHeaderLines(curl_slist*& list, const char* text) {
  std::string line;
  auto flush = [&] {
    if (!line.empty()) list = curl_slist_append(list, line.c_str());
    line.clear();
  };
  for (const char* p = text; *p; ++p) {
    if (*p == '\n')
      flush();
    else if (*p != '\r')
      line.push_back(*p);
  }
  flush();
}

}  // namespace

std::unique_ptr<HttpResponse> PerformRequest(const RequestPlan& plan, RequestResult& result) {
  const auto start = Clock::now();
  auto res = std::make_unique<HttpResponse>();
  res->url = plan.url;
  res->proxy = plan.proxy ? plan.proxy : "";
  res->userAgent = plan.userAgent ? plan.userAgent : "";
  // The body is allocated before anything can fail, so even an error response holds a valid empty
  // string.
  res->capacity = kBodyStep;
  res->body.reset(new char[kBodyStep]);
  res->body[0] = 0;

  // Errors travel as NETREQ_ERROR_BASE + libcurl's number, clear of HTTP
  // statuses and of the callers' own codes.
  auto fail = [&](int error) {
    result.outcome = Outcome::NoResponse;
    result.status = NETREQ_ERROR_BASE + error;
    res->status = result.status;
    return std::move(res);
  };

  UrlParts parts;
  if (int error = SplitUrl(plan.url, parts)) {
    DebugMsg("GetUrlInfo Error: %d", NETREQ_ERROR_BASE + error);
    return fail(error);
  }
  if (!EnsureCurl()) return fail(CURLE_FAILED_INIT);
  if (plan.userAgent && HasLineBreak(plan.userAgent)) {
    DebugMsg("user agent rejected");
    return fail(CURLE_BAD_FUNCTION_ARGUMENT);
  }

  std::string contentType = "Content-type: application/x-www-form-urlencoded";
  if (plan.contentSelector && std::strcmp(plan.contentSelector, "json") == 0) {
    contentType = "Content-type: application/json";
  } else if (plan.contentSelector) {
    if (!ValidBoundary(plan.contentSelector)) {
      DebugMsg("multipart boundary rejected");
      return fail(CURLE_BAD_FUNCTION_ARGUMENT);
    }
    contentType = std::string("Content-type: multipart/form-data; boundary=") + plan.contentSelector;
  }

  // GET: a given query text replaces the URL's own query. POST: the URL's
  // own query stays.
  std::string target = EncodePath(parts.path);
  const char* query = plan.bodyOrQuery;
  if (!plan.post && query && *query)
    target += "?" + EscapeQuery(query);
  else
    target += EscapeQuery(parts.query);
  // Rebuilt without the URL's user info, which goes to libcurl as separate options and therefore
  // does not appear in the logged URL.
  const std::string origin = std::string(parts.https ? "https://" : "http://") + parts.host + ":" +
                             std::to_string(parts.port);
  const std::string url = origin + target;

  std::string user, password;
  // The plan's user replaces the URL's user and password as a pair; with a null password the URL's
  // password is not used but an empty one.
  if (plan.user && *plan.user) {
    user = plan.user;
    password = plan.password ? plan.password : "";
  } else if (parts.hasUser) {
    user = parts.user;
    password = parts.password;
  }
  bool haveUser = !user.empty();

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!easy || !multi) {
    DebugMsg("InternetConnect Error: %d", Mapped(CURLE_OUT_OF_MEMORY));
    return fail(CURLE_OUT_OF_MEMORY);
  }

  Transfer t;
  t.plan = &plan;
  if (plan.sameOrigin) t.origin = OriginOf(url.c_str());
  t.res = res.get();
  t.easy = easy.get();
  t.multi = multi.get();

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Never follow from https to plain http.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, parts.https ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Keeps libcurl from folding "/../" and "/./", so the server gets the path as built above.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  if (!plan.proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // direct, whatever the environment says
  } else if (*plan.proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, plan.proxy);
    // An empty list overrides a no_proxy setting in the environment, so the named proxy is used
    // for every host.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  }  // empty: libcurl takes the proxy from the environment
  if (plan.userAgent && *plan.userAgent) curl_easy_setopt(e, CURLOPT_USERAGENT, plan.userAgent);
  // A trust store named the way OpenSSL names it replaces the built-in one.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    curl_easy_setopt(e, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
    curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  if (haveUser) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);

  curl_slist* rawHeaders = nullptr;
  std::int64_t bodyLength = 0;
  if (plan.post) {
    // Only a POST takes the extra header lines; a GET ignores them.
    if (plan.extraHeader) AddHeaderLines(rawHeaders, plan.extraHeader);
    rawHeaders = curl_slist_append(rawHeaders, contentType.c_str());
    // An empty Expect header stops libcurl from asking for a 100 response and waiting for it
    // before it sends the body.
    rawHeaders = curl_slist_append(rawHeaders, "Expect:");
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // Asks the callback for the total size before any connection is made. Zero means unknown and
    // becomes -1, which libcurl takes as an upload of unknown length. This happens before the
    // handle is published, so a cancel cannot reach the request yet.
    if (plan.stream) {
      t.upload = true;
      std::uint32_t announced = 0;
      if (!plan.stream(nullptr, &announced, plan.streamUser)) {
        t.upFailed = true;
        DebugMsg("stream failed: upload");
        curl_slist_free_all(rawHeaders);
        return fail(CURLE_READ_ERROR);
      }
      t.upAnnounced = announced > 0 ? static_cast<std::int64_t>(announced) : -1;
      t.upBuffer.reset(new char[NETREQ_STREAM_CHUNK]);
      bodyLength = t.upAnnounced;
      curl_easy_setopt(e, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(e, CURLOPT_READDATA, &t);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.upAnnounced));
    } else {
      const char* body = plan.bodyOrQuery ? plan.bodyOrQuery : "";
      bodyLength = static_cast<std::int64_t>(std::strlen(body));
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
      // libcurl keeps this pointer without copying, so the caller's text must stay unchanged until
      // the request ends. Its length came from strlen, so it stops at the first zero byte.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body);
    }
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    rawHeaders = curl_slist_append(rawHeaders, "Cache-Control: no-cache");
  }
  // libcurl does not copy the list either; this owner keeps it alive through both attempts.
  std::unique_ptr<curl_slist, SlistFree> headers(rawHeaders);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  const std::uint32_t timeoutMs =
      plan.receiveTimeoutMs ? plan.receiveTimeoutMs : kDefaultReceiveTimeoutMs;

  // Counted from the entry into the function and computed once, so a second attempt gets only the
  // time that is left.
  const Clock::time_point deadline =
      start + std::chrono::milliseconds(plan.totalTimeoutMs ? plan.totalTimeoutMs
                                                            : kDefaultTotalTimeoutMs);
  // Declared after the handles and the Transfer, and so destroyed before them: the request leaves
  // g_running while all that CancelRequest may touch still exists.
  RunningEntry running(t, plan.requestVar);
  for (int attempt = 1;; ++attempt) {
    // Clears what the callbacks decided last time. The upload fields are left alone, as a request
    // with an upload never gets a second attempt.
    t.connected = t.decided = t.streamMode = t.announced = false;
    t.tooLarge = t.streamStopped = t.offOrigin = false;
    ResetBody(*res);

    CURLcode rc = t.cancelled.load() ? CURLE_ABORTED_BY_CALLBACK : RunAttempt(t, timeoutMs, deadline);
    // A cancel wins even over a transfer that finished in the meantime, so the caller does not get
    // a response after asking to stop.
    if (t.cancelled.load()) rc = CURLE_ABORTED_BY_CALLBACK;
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (t.tooLarge && rc != CURLE_ABORTED_BY_CALLBACK) {
      DebugMsg("dwCode=%ld body over %u bytes", code, NETREQ_BODY_CAP);
      ResetBody(*res);
      res->status = static_cast<int>(code);
      result.outcome = Outcome::TooLarge;
      result.status = static_cast<int>(code);
      return res;
    }
    // A response without a body never reaches OnWrite, so its final URL is checked here.
    if (rc == CURLE_OK && plan.sameOrigin && !t.offOrigin) StillAtOrigin(t);
    if (t.offOrigin) {
      DebugMsg("redirect to another origin refused");
      ResetBody(*res);
      return fail(CURLE_TOO_MANY_REDIRECTS);
    }
    if (rc != CURLE_OK || t.streamStopped || t.upFailed) {
      if (t.deadlinePassed) DebugMsg("deadline passed: %ld[msec]", ElapsedMs(start));
      // Replaces libcurl's code by a fixed one for each direction: a stopped download is always a
      // write error, a failed upload a read error.
      if (t.streamStopped) rc = CURLE_WRITE_ERROR;
      if (t.upFailed) rc = CURLE_READ_ERROR;
      LogFailure(t, rc, url, parts.https, bodyLength, start);
      ResetBody(*res);
      return fail(rc);
    }
    // The transfer ended without error but left no HTTP status, so there is no response to hand
    // over.
    if (code <= 0) {
      DebugMsg("HttpQueryInfo:%d post=%d", Mapped(CURLE_WEIRD_SERVER_REPLY),
               plan.post ? 1 : 0);
      return fail(CURLE_WEIRD_SERVER_REPLY);
    }
    // A 401 after sending credentials: try once more without them (an
    // upload from the callback cannot be sent twice).
    if (code == 401 && haveUser && attempt == 1 && !t.upload) {
      // Setting null removes the stored credentials. A second 401 then goes to the caller as an
      // ordinary response.
      curl_easy_setopt(e, CURLOPT_USERNAME, nullptr);
      curl_easy_setopt(e, CURLOPT_PASSWORD, nullptr);
      haveUser = false;
      continue;
    }
    // With an empty body OnWrite never ran, so the callback is told here; a successful streamed
    // GET is thus announced once, even without data.
    if (code == 200 && plan.stream && !plan.post && !t.announced && !Announce(t)) {
      LogFailure(t, CURLE_WRITE_ERROR, url, parts.https, bodyLength, start);
      return fail(CURLE_WRITE_ERROR);
    }
    if (code != 200)
      DebugMsg("dwCode=%ld GetBuffer=%p", code, static_cast<const void*>(res->body.get()));
    res->status = static_cast<int>(code);
    result.outcome = Outcome::Response;
    result.status = static_cast<int>(code);
    return res;
  }
}

bool CancelRequest(void* handle) {
  std::lock_guard<std::mutex> lock(g_runningLock);
  auto it = g_running.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == g_running.end()) return false;
  // The flag is set before the wake-up; the other way round, RunAttempt could wake, see no cancel
  // and poll again. Holding the lock keeps the multi handle alive, because RunningEntry must take
  // it before the request can go away.
  it->second->cancelled.store(true);
  curl_multi_wakeup(it->second->multi);
  return true;
}

}  // namespace netreq
