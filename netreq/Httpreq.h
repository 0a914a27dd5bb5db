// One HTTP exchange over libcurl, shared by the XML and the raw exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "netreq.h"

// The response object handed to callers of the raw exports.
struct HttpResponse {
  std::string url;
  std::string proxy;
  std::string userAgent;
  int status = 0;            // HTTP status, or NETREQ_ERROR_BASE + the error without a response
  std::unique_ptr<char[]> body;
  std::size_t capacity = 0;  // a multiple of 65,536 once the body is allocated
  std::size_t length = 0;    // body bytes; body[length] is always 0
};

namespace netreq {

struct RequestPlan {
  std::string url;
  const char* proxy = nullptr;      // null: direct; "": the environment's proxy
  const char* user = nullptr;       // applied when non-empty, else the URL's user info
  const char* password = nullptr;
  const char* bodyOrQuery = nullptr;
  bool post = false;
  bool sameOrigin = false;          // a redirect to another scheme, host or port fails
  // null: form-encoded; "json": JSON; otherwise the multipart boundary
  const char* contentSelector = nullptr;
  const char* extraHeader = nullptr;
  const char* userAgent = nullptr;
  std::uint32_t receiveTimeoutMs = 0;
  std::uint32_t totalTimeoutMs = 0;   // 0: the library's default deadline
  NetReqStreamProc stream = nullptr;  // GET: streamed download; POST: upload
  void* streamUser = nullptr;
  void** requestVar = nullptr;
};

enum class Outcome {
  Response,    // a status arrived; the body is in the response object (or went to the stream)
  NoResponse,  // status holds NETREQ_ERROR_BASE + the error number
  TooLarge,    // a response arrived but its body passed NETREQ_BODY_CAP
};

struct RequestResult {
  Outcome outcome = Outcome::NoResponse;
  int status = 0;
};

// Runs one request. The response object is always returned (never null).
std::unique_ptr<HttpResponse> PerformRequest(const RequestPlan& plan, RequestResult& result);

// Asks a running request to stop; false when the handle names none.
bool CancelRequest(void* handle);

}  // namespace netreq
