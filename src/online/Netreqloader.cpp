/*
 * Loads the request library while it is in use and wraps its functions for XML and HTTP requests,
 * form encoding and downloads to a file. Acquire and Release keep a use count under m_lock; the
 * first use fills the entry points in m_fn and the last one clears them, so a caller needs to hold
 * a use for as long as its request runs. Requests prefer the descriptor entry points, which carry
 * timeouts, flags and a cancel variable, and otherwise fall back to those with plain parameters.
 * DownloadToFile is an HttpRequest whose data goes to WriteChunk.
 */
#include "online/Netreqloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commonLib/appfolders.h"
#include "commonLib/debuglog.h"

TNetReqDll NetReqDll;

// ---- TNetCancel ---------------------------------------------------------------

void** TNetCancel::Var(int (*cancelConnect)(void*)) noexcept {
  // Stored before the address is handed out, so a Cancel on another thread finds the function once
  // the variable holds an object.
  m_cancelConnect.store(cancelConnect);
  return &m_var;
}

void TNetCancel::Cancel() {
  m_cancelled.store(true);
  // One atomic step leaves the cancelled mark and takes out the object. A second Cancel gets the
  // mark back instead of the object, so cancelConnect is not called twice for it.
  void* old = __atomic_exchange_n(&m_var, NETREQ_CANCELLED, __ATOMIC_ACQ_REL);
  auto cancelConnect = m_cancelConnect.load();
  if (old && old != NETREQ_CANCELLED && cancelConnect) cancelConnect(old);
}

void TNetCancel::Reset() {
  __atomic_store_n(&m_var, nullptr, __ATOMIC_RELEASE);
  m_cancelled.store(false);
}

// ---- loading ------------------------------------------------------------------

void TNetReqDll::SetLibraryPath(std::string path) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_path = std::move(path);
}

bool TNetReqDll::Acquire() {
  std::lock_guard<std::mutex> lock(m_lock);
  int& uses = UseCount();
  if (uses > 0) {
    ++uses;
    return true;
  }
  const std::string path = m_path.empty() ? ProgramFolder() + "/" + kLibraryName : m_path;
  if (!Load(path)) {
    DebugPrint("netreq: %hs", Error().c_str());
    return false;
  }
  TEntries fn;
  Bind(fn.makeURI, "MakeURI");
  Bind(fn.freeURI, "FreeURI");
  Bind(fn.requestXML, "RequestXML");
  Bind(fn.requestXML3, "RequestXML3");
  Bind(fn.requestXML4, "RequestXML4");
  Bind(fn.requestXMLS, "RequestXMLS");
  Bind(fn.requestHttp, "RequestHttp");
  Bind(fn.requestHttp3, "RequestHttp3");
  Bind(fn.requestHttpSX, "RequestHttpSX");
  Bind(fn.getHttpRes, "GetHttpRes");
  Bind(fn.deleteHttpRes, "DeleteHttpRes");
  Bind(fn.cancelConnect, "CancelConnect");
  // These two are required; the request methods test the other entries they call, so a library
  // without some of them still loads.
  if (!fn.makeURI || !fn.freeURI) {
    Free();
    return false;
  }
  m_fn = fn;
  uses = 1;
  return true;
}

void TNetReqDll::Release() {
  std::lock_guard<std::mutex> lock(m_lock);
  int& uses = UseCount();
  // A surplus Release is ignored and cannot drive the count below zero.
  if (uses <= 0) return;
  if (--uses == 0) {
    // The pointers lead into the library, so they are cleared before it is freed; later requests
    // then return kNotLoaded.
    m_fn = TEntries{};
    Free();
  }
}

// ---- requests -----------------------------------------------------------------

namespace {

// The result may point into proxy, which therefore has to outlive the request. A null proxy counts
// as a default-constructed TProxyInfo.
const char* ProxyText(const TProxyInfo* proxy) {
  static const TProxyInfo kDefault;
  const TProxyInfo& p = proxy ? *proxy : kDefault;
  switch (p.mode) {
    case 0: return nullptr;
    case 2: return p.server.c_str();
    default: return "";
  }
}

int ProxyNumber(const TProxyInfo* proxy) { return proxy ? proxy->number : 0; }

// The descriptor flags both request kinds share.
std::uint32_t RequestFlags(bool post, const TNetLimits& limits) {
  return (post ? static_cast<std::uint32_t>(NETREQ_FLAG_POST) : 0u) |
         (limits.sameOrigin ? static_cast<std::uint32_t>(NETREQ_FLAG_SAME_ORIGIN) : 0u);
}

}  // namespace

int TNetReqDll::XmlRequest(const char* url, const char* queryOrBody, const XmlSaxCallbacks* table,
                           bool post, const TProxyInfo* proxy, TNetCancel* cancel,
                           const TNetLimits& limits) {
  // Acquire refuses a library without MakeURI, so this pointer doubles as the sign that the
  // library is loaded.
  if (!m_fn.makeURI) return kNotLoaded;
  int status = 0;
  int rc;
  if (m_fn.requestXMLS) {
    ::XmlRequest d{};
    d.size = sizeof(d);
    d.url = url;
    d.proxy = ProxyText(proxy);
    d.proxyNumber = ProxyNumber(proxy);
    d.body = queryOrBody;
    d.callbacks = table;
    d.receiveTimeout = limits.receiveTimeoutMs;
    d.totalTimeout = limits.totalTimeoutMs;
    d.flags = RequestFlags(post, limits);
    d.requestObject = cancel ? cancel->Var(m_fn.cancelConnect) : nullptr;
    rc = m_fn.requestXMLS(&d);
    status = d.status;
  } else if (m_fn.requestXML4) {
    rc = m_fn.requestXML4(url, ProxyText(proxy), ProxyNumber(proxy), nullptr, nullptr, queryOrBody,
                          table, post ? 1 : 0, &status, 0);
  } else {
    return kNotLoaded;
  }
  if (rc == 0) return 0;
  // The status says more than the return code: rc 1 with status 404 yields 404, and rc 1 with
  // status 0 yields 1.
  return status != 0 ? status : rc;
}

int TNetReqDll::HttpRequest(const char* url, const char* queryOrBody, std::string* out,
                            const TProxyInfo* proxy, bool post, NetReqStreamProc stream, void* user,
                            TNetCancel* cancel, const TNetLimits& limits) {
  if (!m_fn.makeURI || !m_fn.getHttpRes || !m_fn.deleteHttpRes) return kNotLoaded;
  HttpResponse* response = nullptr;
  std::uint32_t length = 0;
  if (m_fn.requestHttpSX) {
    ::HttpRequest d{};
    d.size = sizeof(d);
    d.url = url;
    d.proxy = ProxyText(proxy);
    d.proxyNumber = ProxyNumber(proxy);
    d.body = queryOrBody;
    d.stream = stream;
    d.streamUser = user;
    d.receiveTimeout = limits.receiveTimeoutMs;
    d.totalTimeout = limits.totalTimeoutMs;
    d.flags = RequestFlags(post, limits);
    d.userAgent = kUserAgent;
    d.requestObject = cancel ? cancel->Var(m_fn.cancelConnect) : nullptr;
    const int rc = m_fn.requestHttpSX(&d);
    if (rc != NETREQ_OK) {
      // Given back here as well, because this path returns before the shared delete at the end.
      m_fn.deleteHttpRes(d.response);
      return d.status != 0 ? d.status : rc;
    }
    response = d.response;
    length = d.length;
  } else if (m_fn.requestHttp) {
    response = m_fn.requestHttp(url, ProxyText(proxy), ProxyNumber(proxy), queryOrBody, post ? 1 : 0,
                                &length, stream, user, kUserAgent);
    // This entry point has no separate status, so on an error length carries the error number
    // instead of a size.
    if (NETREQ_IS_ERROR(response)) return static_cast<int>(length);
  } else {
    return kNotLoaded;
  }
  if (out) {
    out->assign(length, '\0');
    // The extra byte is the terminator slot a std::string has past its end: for length 5, 6 bytes
    // are offered. The string is then cut to the size reported.
    if (length) out->resize(m_fn.getHttpRes(response, out->data(), length + 1));
  }
  m_fn.deleteHttpRes(response);
  return 0;
}

std::string TNetReqDll::EncodeForm(std::string_view text) {
  if (!m_fn.makeURI || !m_fn.freeURI) return {};
  std::uint32_t capacity = 0;
  char* buffer = m_fn.makeURI(nullptr, &capacity, text.data(), static_cast<int>(text.size()), 1, 0);
  if (!buffer) return {};
  // Copied first, because the buffer goes back to the library on the next line.
  std::string encoded(buffer);
  m_fn.freeURI(buffer);
  return encoded;
}

// ---- download -----------------------------------------------------------------

namespace {

struct TFileSink {
  int fd = -1;
  std::uint64_t announced = 0;
  std::uint64_t received = 0;
  std::uint64_t maxBytes = 0;
  const TNetReqDll::TProgress* progress = nullptr;
  int failure = 0;  // one of TNetReqDll's own results
};

// A null buffer announces the total size in count; otherwise count is the size of the data.
// Returning 0 stops the transfer, and sink.failure keeps the reason for DownloadToFile.
int WriteChunk(void* buffer, std::uint32_t* count, void* user) {
  auto& sink = *static_cast<TFileSink*>(user);
  if (!buffer) {
    sink.announced = *count;
    if (sink.announced > sink.maxBytes) {
      sink.failure = TNetReqDll::kTooLarge;
      return 0;
    }
  } else {
    sink.received += *count;
    // Checked again as data arrives, since the size may never be announced. With a limit of 100,
    // chunks of 60 and 50 reach 110, and the second is refused before it is written.
    if (sink.received > sink.maxBytes) {
      sink.failure = TNetReqDll::kTooLarge;
      return 0;
    }
    // An announced size of 0 means unknown, so there is nothing to compare with.
    if (sink.announced && sink.received > sink.announced) {
      sink.failure = TNetReqDll::kLongerThanAnnounced;
      return 0;
    }
    const char* p = static_cast<const char*>(buffer);
    std::size_t left = *count;
    // write may take less than asked: if 600 of 1000 bytes go out, the loop continues with the
    // other 400.
    while (left > 0) {
      ssize_t n = ::write(sink.fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        DebugPrint("download: write error %d", errno);
        sink.failure = TNetReqDll::kWriteFailed;
        return 0;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // Also reached for the announcement, with the new total. A false answer stops the transfer
  // without setting sink.failure, so the result is then what HttpRequest returns.
  if (*sink.progress && !(*sink.progress)(sink.received, sink.announced)) return 0;
  return 1;
}

}  // namespace

int TNetReqDll::DownloadToFile(const char* url, const char* query, const std::string& path,
                               const TProgress& progress, TNetCancel* cancel,
                               const TNetLimits& limits, std::uint64_t maxBytes) {
  ::unlink(path.c_str());  // never write through a link someone left there
  TFileSink sink;
  // O_EXCL makes the open fail if the name has come back since the unlink, and 0600 limits the
  // file to its owner.
  sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (sink.fd < 0) {
    DebugPrint("download: cannot create %hs (%d)", path.c_str(), errno);
    return kCreateFailed;
  }
  sink.maxBytes = maxBytes;
  sink.progress = &progress;
  int rc = HttpRequest(url, query, nullptr, nullptr, false, WriteChunk, &sink, cancel, limits);
  // The sink's own reason replaces the request's result, which cannot tell a full disk from a file
  // over the limit.
  if (sink.failure) rc = sink.failure;
  // Write errors can surface as late as fsync or close, so both must succeed before the download
  // counts as done.
  if (rc == 0 && ::fsync(sink.fd) != 0) rc = kWriteFailed;
  if (::close(sink.fd) != 0 && rc == 0) rc = kWriteFailed;
  // After a failure from here on, no partial file stays behind under path.
  if (rc != 0) ::unlink(path.c_str());
  return rc;
}
