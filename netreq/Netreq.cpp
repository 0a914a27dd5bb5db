// The exported functions: descriptors in, codes out, no exception across.
#include "netreq.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "Httpreq.h"
#include "Saxparse.h"
#include "Uricode.h"

namespace {

using netreq::Outcome;
using netreq::RequestResult;
using netreq::RequestPlan;

// The narrow URL wins when both are given; the UTF-16 one is converted only without it.
std::string RequestUrl(const char* url, const char16_t* urlW) {
  if (url) return url;
  return netreq::Utf16ToUtf8(urlW);
}

// Puts a result code where a pointer is expected. Such a value must never be dereferenced or
// deleted; NETREQ_IS_ERROR tells it from a real response.
HttpResponse* CodeAsResponse(int code) {
  return reinterpret_cast<HttpResponse*>(static_cast<std::intptr_t>(code));
}

// What both request descriptors have in common.
template <class Request>
RequestPlan CommonPlan(const Request* r) {
  // Only the URL is copied. The other texts stay the caller's and must live until PerformRequest
  // returns.
  RequestPlan plan;
  plan.url = RequestUrl(r->url, r->urlW);
  plan.proxy = r->proxy;
  plan.user = r->credential1;
  plan.password = r->credential2;
  plan.bodyOrQuery = r->body;
  plan.post = (r->flags & NETREQ_FLAG_POST) != 0;
  plan.receiveTimeoutMs = r->receiveTimeout;
  plan.sameOrigin = (r->flags & NETREQ_FLAG_SAME_ORIGIN) != 0;
  plan.requestVar = r->requestObject;
  return plan;
}

int RunXml(XmlRequest* r) {
  RequestPlan plan = CommonPlan(r);
  plan.totalTimeoutMs = r->totalTimeout;
  RequestResult result;
  auto response = netreq::PerformRequest(plan, result);
  // Stored before the outcome is looked at, so the caller finds the HTTP status or error number
  // whichever code is returned, also when the body is empty or does not parse.
  r->status = result.status;
  if (result.outcome == Outcome::NoResponse) return NETREQ_NO_RESPONSE;
  if (result.outcome == Outcome::TooLarge) return NETREQ_TOO_LARGE;
  if (response->length == 0) return NETREQ_EMPTY_BODY;
  // The body is parsed whatever the status was.
  return netreq::ParseXml(response->body.get(), response->length,
                          (r->flags & NETREQ_FLAG_ANSI) != 0, r->callbacks);
}

// Unlike RunXml, this hands the response object to the caller, also for a status other than 200.
// The caller then has to free it with DeleteHttpRes.
int RunHttp(HttpRequest* r) {
  RequestPlan plan = CommonPlan(r);
  const bool withBoundary = r->size >= NETREQ_HTTP_REQUEST_BOUNDARY_SIZE;
  // The descriptor's size tells which trailing fields the caller's structure has. The total
  // time-out and the boundary are read only when the size covers them.
  if (r->size >= static_cast<int32_t>(sizeof(HttpRequest))) plan.totalTimeoutMs = r->totalTimeout;
  plan.stream = r->stream;
  plan.streamUser = r->streamUser;
  plan.userAgent = r->userAgent;
  plan.extraHeader = r->extraHeader;
  if (r->json == 1) plan.contentSelector = "json";
  // Comes after the json test, so a non-empty boundary wins when both are set.
  if (withBoundary && r->multipartBoundary && *r->multipartBoundary)
    plan.contentSelector = r->multipartBoundary;
  // Cleared first, so that after a failure or an exception the caller never finds a stale pointer
  // to free.
  r->response = nullptr;
  r->length = 0;
  RequestResult result;
  auto response = netreq::PerformRequest(plan, result);
  if (result.outcome == Outcome::TooLarge) {
    // Nothing usable arrived: the body was cut at the cap.
    r->status = NETREQ_ERROR_BASE + CURLE_FILESIZE_EXCEEDED;
    return NETREQ_NO_RESPONSE;
  }
  r->status = result.status;
  if (result.outcome == Outcome::NoResponse) return NETREQ_NO_RESPONSE;
  r->length = static_cast<std::uint32_t>(response->length);
  // Released as the last step that involves ownership; until here the unique_ptr frees the
  // response if anything throws.
  r->response = response.release();
  return r->status == 200 ? NETREQ_OK : NETREQ_BAD_STATUS;
}

}  // namespace

extern "C" {

// A null or too small descriptor is refused without writing its status. Any exception is reported
// as out of memory, whatever its type, because none may cross the C interface.
int RequestXMLS(XmlRequest* request) {
  if (!request || request->size < static_cast<int32_t>(sizeof(XmlRequest)))
    return NETREQ_BAD_DESCRIPTOR;
  try {
    return RunXml(request);
  } catch (...) {
    request->status = NETREQ_ERROR_BASE + CURLE_OUT_OF_MEMORY;
    return NETREQ_NO_RESPONSE;
  }
}

// The return value is 0 even for a refused descriptor, so results must be read from the
// descriptor. GET or POST follows from its flags, not from which function is called.
int GetXMLS(XmlRequest* request) {
  RequestXMLS(request);
  return 0;
}

int PostXMLS(XmlRequest* request) {
  RequestXMLS(request);
  return 0;
}

// The positional XML functions end here. It fills a full-size descriptor, so the size test passes,
// and the zeroed total time-out selects the default deadline.
int RequestXML4(const char* url, const char* proxy, int proxyNumber, const char* credential1,
                const char* credential2, const char* body, const XmlSaxCallbacks* callbacks,
                int post, int* status, uint32_t flags) {
  XmlRequest d{};
  d.size = sizeof(d);
  d.url = url;
  d.proxy = proxy;
  d.proxyNumber = proxyNumber;
  d.credential1 = credential1;
  d.credential2 = credential2;
  d.body = body;
  d.callbacks = callbacks;
  // post can only add the POST flag: with post 0, a POST flag already in flags still makes it a
  // POST.
  d.flags = flags | (post ? static_cast<uint32_t>(NETREQ_FLAG_POST) : 0u);
  int rc = RequestXMLS(&d);
  if (status) *status = d.status;
  return rc;
}

int RequestXML3(const char* url, const char* proxy, int proxyNumber, const char* credential1,
                const char* credential2, const char* body, const XmlSaxCallbacks* callbacks,
                int post, int* status) {
  return RequestXML4(url, proxy, proxyNumber, credential1, credential2, body, callbacks, post,
                     status, 0);
}

int RequestXML2(const char* url, const char* proxy, int proxyNumber, const char* body,
                const XmlSaxCallbacks* callbacks, int post, int* status) {
  return RequestXML4(url, proxy, proxyNumber, nullptr, nullptr, body, callbacks, post, status, 0);
}

int RequestXML(const char* url, const char* proxy, int proxyNumber, const char* body,
               const XmlSaxCallbacks* callbacks, int post, int* status) {
  return RequestXML4(url, proxy, proxyNumber, nullptr, nullptr, body, callbacks, post, status, 0);
}

// The second argument is ignored and the connection is direct. The HTTP status is dropped; only
// the result code comes back.
int GetXML(const char* url, const char*, const char* query, const XmlSaxCallbacks* callbacks) {
  return RequestXML(url, nullptr, 0, query, callbacks, 0, nullptr);
}

int PostXML(const char* url, const char*, const char* body, const XmlSaxCallbacks* callbacks) {
  return RequestXML(url, nullptr, 0, body, callbacks, 1, nullptr);
}

int GetXMLProxy(const char* url, const char* proxy, int proxyNumber, const char* query,
                const XmlSaxCallbacks* callbacks) {
  int status = 0;
  // Returns the status only when the result code is not zero. A 404 whose body parses with result
  // 0 therefore returns 0, while a 200 whose body fails to parse returns 200.
  return RequestXML(url, proxy, proxyNumber, query, callbacks, 0, &status) ? status : 0;
}

int PostXMLProxy(const char* url, const char* proxy, int proxyNumber, const char* body,
                 const XmlSaxCallbacks* callbacks) {
  int status = 0;
  return RequestXML(url, proxy, proxyNumber, body, callbacks, 1, &status) ? status : 0;
}

int GetXML2(const char* url, const char* query, const XmlSaxCallbacks* callbacks) {
  return GetXMLProxy(url, nullptr, 0, query, callbacks);
}

int PostXML2(const char* url, const char* body, const XmlSaxCallbacks* callbacks) {
  return PostXMLProxy(url, nullptr, 0, body, callbacks);
}

int RequestHttpSX(HttpRequest* request) {
  if (!request || request->size < NETREQ_HTTP_REQUEST_MIN_SIZE) return NETREQ_BAD_DESCRIPTOR;
  try {
    return RunHttp(request);
  } catch (...) {
    request->status = NETREQ_ERROR_BASE + CURLE_OUT_OF_MEMORY;
    return NETREQ_NO_RESPONSE;
  }
}

// For callers whose structure ends after the prefix. Just those bytes are copied into a zeroed
// full descriptor, so the later fields take their defaults and nothing is read beyond the caller's
// memory.
HttpResponse* RequestHttpS(HttpRequest* prefix) {
  if (!prefix || prefix->size < NETREQ_HTTP_REQUEST_PREFIX_SIZE)
    return CodeAsResponse(NETREQ_BAD_DESCRIPTOR);
  HttpRequest full{};
  std::memcpy(&full, prefix, NETREQ_HTTP_REQUEST_PREFIX_SIZE);
  full.size = sizeof(full);
  int rc = RequestHttpSX(&full);
  // Only the status is written back; the caller learns the body's length from GetHttpRes or the
  // response.
  prefix->status = full.status;
  if (rc == NETREQ_OK) return full.response;
  // A response with a status other than 200 is freed here, since the caller gets the code in its
  // place. Without a response the pointer is null, which DeleteHttpRes accepts.
  DeleteHttpRes(full.response);
  return CodeAsResponse(rc);
}

HttpResponse* RequestHttp3(const char* url, const char* proxy, int proxyNumber,
                           const char* credential1, const char* credential2, const char* body,
                           int post, uint32_t* out, NetReqStreamProc stream, void* streamUser,
                           const char* userAgent) {
  HttpRequest d{};
  d.size = sizeof(d);
  d.url = url;
  d.proxy = proxy;
  d.proxyNumber = proxyNumber;
  d.credential1 = credential1;
  d.credential2 = credential2;
  d.body = body;
  d.flags = post ? static_cast<uint32_t>(NETREQ_FLAG_POST) : 0u;
  d.stream = stream;
  d.streamUser = streamUser;
  d.userAgent = userAgent;
  int rc = RequestHttpSX(&d);
  if (rc == NETREQ_OK) {
    // out has two meanings: the body length on success, otherwise the HTTP status or error number.
    // The caller must test the returned pointer first.
    if (out) *out = d.length;
    return d.response;
  }
  DeleteHttpRes(d.response);
  if (out) *out = static_cast<uint32_t>(d.status);
  return CodeAsResponse(rc);
}

HttpResponse* RequestHttp(const char* url, const char* proxy, int proxyNumber, const char* body,
                          int post, uint32_t* out, NetReqStreamProc stream, void* streamUser,
                          const char* userAgent) {
  return RequestHttp3(url, proxy, proxyNumber, nullptr, nullptr, body, post, out, stream,
                      streamUser, userAgent);
}

uint32_t GetHttpRes(const HttpResponse* response, char* buffer, uint32_t size) {
  if (!response || !buffer || size == 0 || NETREQ_IS_ERROR(response)) return 0;
  // One byte is kept for the terminating zero: with size 10 and a 25-byte body, 9 bytes are copied
  // and 9 is returned. A longer body is cut without notice.
  std::size_t n = std::min<std::size_t>(response->length, size - 1);
  if (n) std::memcpy(buffer, response->body.get(), n);
  buffer[n] = 0;
  return static_cast<uint32_t>(n);
}

void DeleteHttpRes(HttpResponse* response) {
  if (!response || NETREQ_IS_ERROR(response)) return;
  delete response;
}

// Returns 0 for every non-null handle, also when the request has already ended and there was
// nothing to cancel.
int CancelConnect(void* request) {
  if (!request) return -1;
  try {
    netreq::CancelRequest(request);
  } catch (...) {
  }
  return 0;
}

// Appends text to a growing string that the caller passes back in each time, and returns the
// buffer, which may have moved. A null result leaves the old buffer valid and still the caller's
// to free.
char* MakeURI(char* buffer, uint32_t* capacity, const char* text, int length, int encode,
              int stripCR) {
  if (!capacity) return nullptr;
  std::size_t existing = 0;
  if (buffer) {
    // The search stops at the capacity, so a buffer without a terminating zero is refused and not
    // read past its end.
    existing = strnlen(buffer, *capacity);
    if (existing == *capacity) return nullptr;  // not a string this library made
  }
  std::size_t textLength = 0;
  if (text) textLength = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  // Sized for the worst case, where encoding turns each byte into three: 10 existing characters
  // plus 5 to encode need 10 + 15 + 4 = 29.
  std::size_t need = existing + textLength * (encode ? 3 : 1) + 4;
  if (!buffer || need > *capacity) {
    if (need > std::numeric_limits<uint32_t>::max()) return nullptr;
    // The result goes into its own variable, because a failed realloc leaves the old block
    // allocated and the caller still owns it.
    auto* grown = static_cast<char*>(std::realloc(buffer, need));
    if (!grown) return nullptr;
    if (!buffer) grown[0] = 0;
    buffer = grown;
    *capacity = static_cast<uint32_t>(need);
  }
  std::size_t n = netreq::WriteUriText(buffer + existing, std::string_view(text ? text : "", textLength),
                                       encode != 0, stripCR != 0);
  buffer[existing + n] = 0;
  return buffer;
}

// Matches the realloc in MakeURI, so buffers from there must be freed here and not with delete;
// null is allowed.
void FreeURI(char* buffer) { std::free(buffer); }

}  // extern "C"
