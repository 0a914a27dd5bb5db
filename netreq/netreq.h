/* netreq: one HTTP or HTTPS request per call; the reply comes back as a body
 * buffer, as stream callbacks, or (XML replies) as SAX events.
 *
 * Every export is a flat C function; no exception leaves the library.
 * Descriptors keep their fields in the designed order with this platform's
 * pointer width: fill `size` with sizeof of the descriptor.
 *
 * Status fields: an HTTP status code when a response arrived, otherwise
 * NETREQ_ERROR_BASE + the libcurl error number (CURLcode) of the failure, so
 * that an error can never be taken for a status or for a caller's own code.
 */
#ifndef NETREQ_NETREQ_H
#define NETREQ_NETREQ_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(NETREQ_BUILDING)
#define NETREQ_API __attribute__((visibility("default")))
#else
#define NETREQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
enum {
  NETREQ_OK = 0,
  NETREQ_NO_RESPONSE = -1,  /* status field holds the error number */
  NETREQ_BAD_STATUS = -2,   /* raw requests: status other than 200 */
  NETREQ_EMPTY_BODY = -2,   /* XML requests: the response body was empty */
  NETREQ_PARSE_ERROR = -3,  /* XML requests: the body did not parse as XML */
  NETREQ_TOO_LARGE = -4,    /* XML requests: the body exceeded NETREQ_BODY_CAP */
  NETREQ_BAD_DESCRIPTOR = -5
};

/* Errors without a response: NETREQ_ERROR_BASE + CURLcode (12001 unsupported
 * protocol, 12028 timed out or past the deadline, 12042 cancelled, ...). */
#define NETREQ_ERROR_BASE 12000

/* Flags word (descriptor field `flags`). */
enum {
  NETREQ_FLAG_ANSI = 0x1,        /* XML body is in CP932 (otherwise UTF-8) */
  NETREQ_FLAG_POST = 0x2,        /* POST (otherwise GET) */
  NETREQ_FLAG_SAME_ORIGIN = 0x4  /* a redirect to another scheme, host or port fails (12047) */
};

/* A request-object variable holding this value when a request starts, or
 * given it by the caller while the request runs (after passing the previous
 * value to CancelConnect), ends the request at once with 12042. The library
 * leaves it there, so every later request on the variable ends too until the
 * caller sets it back to null. */
#define NETREQ_CANCELLED ((void*)(intptr_t)-1)

/* Default deadline of a whole request when the descriptor gives none. */
#define NETREQ_DEFAULT_TOTAL_TIMEOUT_MS 600000u

/* A body that is held in memory never grows past this; streamed downloads
 * are not limited. */
#define NETREQ_BODY_CAP (16u * 1024u * 1024u)

/* Largest chunk handed to a stream callback, and the upload buffer size. */
#define NETREQ_STREAM_CHUNK 65536u

/* SAX callback table; every entry may be null. Names and texts are UTF-16 and
 * not terminated. */
typedef struct XmlSaxCallbacks {
  void (*startDocument)(void* user);
  void (*endDocument)(void* user);
  /* Return 1 to receive this element's attributes through `attribute`. */
  int (*startElement)(void* user, const char16_t* localName, int nameLength);
  void (*endElement)(void* user, const char16_t* localName, int nameLength);
  /* May come in several pieces per element. */
  void (*characters)(void* user, const char16_t* text, int length);
  void* user;
  void (*attribute)(void* user, int index, const char16_t* qualifiedName, int nameLength,
                    const char16_t* value, int valueLength);
} XmlSaxCallbacks;

/* Stream callback; returns non-zero to go on, 0 to fail the request.
 *
 * Download (GET with status 200): first called with a null buffer and *count
 * holding the content length (0 when unknown), then once per received chunk
 * (at most NETREQ_STREAM_CHUNK bytes) with *count set to its size.
 *
 * Upload (POST): first called with a null buffer and *count 0; set *count to
 * the total number of bytes that will follow, or leave 0 when unknown (the
 * body then goes in chunked transfer coding). Then called repeatedly with an
 * empty buffer and *count set to its capacity (NETREQ_STREAM_CHUNK): fill it,
 * set *count to the bytes filled, and set 0 at the end. */
typedef int (*NetReqStreamProc)(void* buffer, uint32_t* count, void* user);

/* Response object of a raw request; freed with DeleteHttpRes. */
typedef struct HttpResponse HttpResponse;

typedef struct XmlRequest {
  int32_t size;                /* >= sizeof(XmlRequest) */
  const char* url;             /* when null, urlW is converted to UTF-8 */
  const char16_t* urlW;        /* zero-terminated UTF-16 */
  const char* proxy;           /* null: direct; "": the environment's proxy; else host:port */
  int32_t proxyNumber;         /* stored with the proxy, not used */
  const char* credential1;     /* user name (see RequestHttpSX) */
  const char* credential2;     /* password */
  const char* body;            /* POST body, or GET query text; may be null */
  const XmlSaxCallbacks* callbacks;
  void* reserved1[2];
  uint32_t receiveTimeout;     /* milliseconds without data; 0 = default (60 s) */
  void** requestObject;        /* receives the handle for CancelConnect while running; may be null */
  uint32_t flags;              /* NETREQ_FLAG_* */
  int32_t status;              /* out */
  uint32_t totalTimeout;       /* milliseconds for the whole request; 0 = NETREQ_DEFAULT_TOTAL_TIMEOUT_MS */
} XmlRequest;

typedef struct HttpRequest {
  int32_t size;                /* >= NETREQ_HTTP_REQUEST_MIN_SIZE */
  const char* url;
  const char16_t* urlW;
  const char* proxy;
  int32_t proxyNumber;
  const char* credential1;
  const char* credential2;
  const char* body;
  void* reserved1;
  NetReqStreamProc stream;     /* may be null */
  void* streamUser;
  uint32_t receiveTimeout;
  void** requestObject;
  uint32_t flags;              /* NETREQ_FLAG_POST, NETREQ_FLAG_SAME_ORIGIN */
  int32_t status;              /* out */
  const char* userAgent;       /* may be null: no User-Agent header; CR or LF fails the request (12043) */
  HttpResponse* response;      /* out */
  uint32_t length;             /* out: response length in bytes */
  int32_t json;                /* 1: the POST body is JSON */
  const char* extraHeader;     /* POST only; header lines separated by CR LF; may be null */
  /* Read only when size covers it: a non-empty boundary makes the POST body
   * multipart/form-data with that boundary (1 to 70 characters of RFC 2046). */
  const char* multipartBoundary;
  /* Read only when size covers it: milliseconds for the whole request;
   * 0 = NETREQ_DEFAULT_TOTAL_TIMEOUT_MS. */
  uint32_t totalTimeout;
} HttpRequest;

/* A descriptor without the trailing multipartBoundary and totalTimeout is
 * accepted. */
#define NETREQ_HTTP_REQUEST_MIN_SIZE ((int32_t)offsetof(HttpRequest, multipartBoundary))
#define NETREQ_HTTP_REQUEST_BOUNDARY_SIZE ((int32_t)offsetof(HttpRequest, totalTimeout))
/* The prefix that RequestHttpS takes: every field up to the user agent. */
#define NETREQ_HTTP_REQUEST_PREFIX_SIZE ((int32_t)offsetof(HttpRequest, response))

/* True when a pointer-or-code result of RequestHttpS/RequestHttp3/RequestHttp
 * is an error code rather than a response object. */
#define NETREQ_IS_ERROR(p) ((intptr_t)(p) < 0 && (intptr_t)(p) >= -5)

NETREQ_API int RequestXMLS(XmlRequest* request);
NETREQ_API int GetXMLS(XmlRequest* request);
NETREQ_API int PostXMLS(XmlRequest* request);

NETREQ_API int RequestXML(const char* url, const char* proxy, int proxyNumber, const char* body,
                          const XmlSaxCallbacks* callbacks, int post, int* status);
NETREQ_API int RequestXML2(const char* url, const char* proxy, int proxyNumber, const char* body,
                           const XmlSaxCallbacks* callbacks, int post, int* status);
NETREQ_API int RequestXML3(const char* url, const char* proxy, int proxyNumber,
                           const char* credential1, const char* credential2, const char* body,
                           const XmlSaxCallbacks* callbacks, int post, int* status);
NETREQ_API int RequestXML4(const char* url, const char* proxy, int proxyNumber,
                           const char* credential1, const char* credential2, const char* body,
                           const XmlSaxCallbacks* callbacks, int post, int* status,
                           uint32_t flags);

NETREQ_API int GetXML(const char* url, const char* unused, const char* query,
                      const XmlSaxCallbacks* callbacks);
NETREQ_API int PostXML(const char* url, const char* unused, const char* body,
                       const XmlSaxCallbacks* callbacks);
NETREQ_API int GetXML2(const char* url, const char* query, const XmlSaxCallbacks* callbacks);
NETREQ_API int PostXML2(const char* url, const char* body, const XmlSaxCallbacks* callbacks);
NETREQ_API int GetXMLProxy(const char* url, const char* proxy, int proxyNumber, const char* query,
                           const XmlSaxCallbacks* callbacks);
NETREQ_API int PostXMLProxy(const char* url, const char* proxy, int proxyNumber, const char* body,
                            const XmlSaxCallbacks* callbacks);

NETREQ_API int RequestHttpSX(HttpRequest* request);
NETREQ_API HttpResponse* RequestHttpS(HttpRequest* prefix);
NETREQ_API HttpResponse* RequestHttp3(const char* url, const char* proxy, int proxyNumber,
                                      const char* credential1, const char* credential2,
                                      const char* body, int post, uint32_t* out,
                                      NetReqStreamProc stream, void* streamUser,
                                      const char* userAgent);
NETREQ_API HttpResponse* RequestHttp(const char* url, const char* proxy, int proxyNumber,
                                     const char* body, int post, uint32_t* out,
                                     NetReqStreamProc stream, void* streamUser,
                                     const char* userAgent);

NETREQ_API uint32_t GetHttpRes(const HttpResponse* response, char* buffer, uint32_t size);
NETREQ_API void DeleteHttpRes(HttpResponse* response);
NETREQ_API int CancelConnect(void* request);

NETREQ_API char* MakeURI(char* buffer, uint32_t* capacity, const char* text, int length,
                         int encode, int stripCR);
NETREQ_API void FreeURI(char* buffer);

#ifdef __cplusplus
}
#endif

#endif
