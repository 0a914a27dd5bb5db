// The HTTP client library "libnetreq.so", loaded beside the program when an
// online feature first needs it and freed when its last user lets go, and the
// three requests the program makes through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "commonLib/dllloader.h"
#include "netreq.h"

// Proxy settings. Mode 0 = direct, 1 = the environment's proxy, 2 = the
// server named here. The other two texts are kept and not used.
struct TProxyInfo {
  std::uint8_t mode = 1;
  std::string server;
  int number = 0;
  std::string text1;
  std::string text2;
};

// A stop switch for requests on another thread: Cancel ends the running
// request at once and every later one given this object, until Reset.
class TNetCancel {
 public:
  TNetCancel() = default;
  TNetCancel(const TNetCancel&) = delete;
  TNetCancel& operator=(const TNetCancel&) = delete;

  void Cancel();
  bool Cancelled() const noexcept { return m_cancelled.load(); }
  // Only when no request runs with this object.
  void Reset();
  // The request-object variable handed to the library, with the library's
  // CancelConnect.
  void** Var(int (*cancelConnect)(void*)) noexcept;

 private:
  void* m_var = nullptr;  // written by the library and by Cancel, atomically
  std::atomic<bool> m_cancelled{false};
  std::atomic<int (*)(void*)> m_cancelConnect{nullptr};
};

// Limits of one request; 0 keeps the library's defaults.
struct TNetLimits {
  std::uint32_t receiveTimeoutMs = 0;
  std::uint32_t totalTimeoutMs = 0;
  bool sameOrigin = false;  // a redirect must stay on the URL's scheme, host and port
};

class TNetReqDll : public TDllLoader {
 public:
  static constexpr const char* kLibraryName = "libnetreq.so";
  static constexpr const char* kUserAgent = "LEXA/5 of Mozilla/4 compatible";
  // DownloadToFile's own results (the others are HTTP statuses and netreq's
  // error numbers).
  static constexpr int kCreateFailed = -3;
  static constexpr int kWriteFailed = -4;
  static constexpr int kTooLarge = -6;
  static constexpr int kLongerThanAnnounced = -7;
  static constexpr int kNotLoaded = -8;

  TNetReqDll() = default;

  // Takes a use: loads the library on the first one and binds its exports;
  // fails (taking no use) when it is missing or lacks MakeURI or FreeURI.
  bool Acquire();
  void Release();
  // The library file; the program folder's "libnetreq.so" unless set (tests).
  void SetLibraryPath(std::string path);

  // An XML GET or POST: 0 when the body parsed, else the status field (an
  // HTTP status or netreq's error number), or kNotLoaded.
  int XmlRequest(const char* url, const char* queryOrBody, const XmlSaxCallbacks* table, bool post,
                 const TProxyInfo* proxy = nullptr, TNetCancel* cancel = nullptr,
                 const TNetLimits& limits = {});
  // A raw request: 0 with the body in out on status 200, else the status or
  // error number (out untouched).
  int HttpRequest(const char* url, const char* queryOrBody, std::string* out, const TProxyInfo* proxy,
                  bool post, NetReqStreamProc stream = nullptr, void* user = nullptr,
                  TNetCancel* cancel = nullptr, const TNetLimits& limits = {});

  // Progress (received, announced total or 0); return false to stop.
  using TProgress = std::function<bool(std::uint64_t received, std::uint64_t total)>;
  // Streams a GET into a new file (mode 0600, replacing one of that name):
  // 0 when all of it arrived, else kCreateFailed, kWriteFailed (a full
  // disk), kTooLarge (announced or sent more than maxBytes),
  // kLongerThanAnnounced, or what HttpRequest returned. A failed download
  // leaves no file behind.
  int DownloadToFile(const char* url, const char* query, const std::string& path,
                     const TProgress& progress, TNetCancel* cancel = nullptr,
                     const TNetLimits& limits = {}, std::uint64_t maxBytes = kDefaultMaxDownload);
  static constexpr std::uint64_t kDefaultMaxDownload = std::uint64_t{512} << 20;

  // Form encoding of a text ("a b/c" gives "a+b%2fc"); empty when not loaded.
  std::string EncodeForm(std::string_view text);

 private:
  struct TEntries {
    decltype(&::MakeURI) makeURI = nullptr;
    decltype(&::FreeURI) freeURI = nullptr;
    decltype(&::RequestXML) requestXML = nullptr;
    decltype(&::RequestXML3) requestXML3 = nullptr;
    decltype(&::RequestXML4) requestXML4 = nullptr;
    decltype(&::RequestXMLS) requestXMLS = nullptr;
    decltype(&::RequestHttp) requestHttp = nullptr;
    decltype(&::RequestHttp3) requestHttp3 = nullptr;
    decltype(&::RequestHttpSX) requestHttpSX = nullptr;
    decltype(&::GetHttpRes) getHttpRes = nullptr;
    decltype(&::DeleteHttpRes) deleteHttpRes = nullptr;
    decltype(&::CancelConnect) cancelConnect = nullptr;
  };

  std::mutex m_lock;      // the use count, the module, the entries and the path
  TEntries m_fn;          // fixed while any use is held
  std::string m_path;
};

// The process-wide loader.
extern TNetReqDll NetReqDll;

// A use of the loader for one scope.
class TNetReqUse {
 public:
  explicit TNetReqUse(TNetReqDll& dll = NetReqDll) : m_dll(dll), m_ok(dll.Acquire()) {}
  ~TNetReqUse() {
    if (m_ok) m_dll.Release();
  }
  TNetReqUse(const TNetReqUse&) = delete;
  TNetReqUse& operator=(const TNetReqUse&) = delete;
  bool Ok() const noexcept { return m_ok; }

 private:
  TNetReqDll& m_dll;
  bool m_ok;
};
