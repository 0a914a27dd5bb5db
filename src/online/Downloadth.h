// The upgrade download: info file, package, MD5 digest and signature, one
// after the other on a worker thread, each checked before the next; the
// dialog reads the progress fields from its timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "commonLib/regprofile.h"
#include "commonLib/uxstr.h"
#include "online/Minisign.h"
#include "online/Netreqloader.h"

// Error numbers of the download (besides 1, HTTP statuses and netreq's
// 12000 + n): 800 cancelled, 801 digest mismatch, 802 unreadable, 803 no
// package location, and the refusals of an unsafe package: 804 no key,
// 805 bad signature, 806 not newer than the running version, 807 not https,
// 808 larger than allowed.
enum : int {
  kDlCreateFailed = 1,
  kDlCancelled = 800,
  kDlDigestMismatch = 801,
  kDlUnreadable = 802,
  kDlNoLocation = 803,
  kDlNoKey = 804,
  kDlBadSignature = 805,
  kDlNotNewer = 806,
  kDlNotHttps = 807,
  kDlTooLarge = 808,
};

// The status line's text for an error number.
__uxstrW DownloadErrorText(int code);
// Refusals that send the user to the web page instead.
bool IsRefusal(int code);

struct TDownloadModel {
  int step = 0;  // steps done: 4 = info, package, digest and signature all verified
  std::string baseUrl;
  std::string infoPath;
  std::string packagePath;
  std::string digestPath;
  std::string signaturePath;
  int error = 0;
};

// The base URL: server + "?file=sifter&version=" + version.
std::string DownloadBaseUrl(std::u16string_view server, std::u16string_view version);
// The package name of an info file's "Location:" line (after the last "/"),
// or empty when there is none or it is not a plain ".tar.gz" file name.
std::string PackageNameFromInfo(const std::string& infoPath);
// The first line of a digest file as 16 bytes against the file's MD5: 0, or
// kDlDigestMismatch, kDlUnreadable.
int CheckMd5(const std::string& file, const std::string& digestFile);

class TAutoDownloadThread {
 public:
  TAutoDownloadThread(std::string server, std::u16string_view runningVersion, TMinisignKey key, std::string folder,
                      TNetReqDll& dll = NetReqDll);
  ~TAutoDownloadThread();
  TAutoDownloadThread(const TAutoDownloadThread&) = delete;
  TAutoDownloadThread& operator=(const TAutoDownloadThread&) = delete;

  void Start();
  // Stops the running transfer at once; Join still waits for the thread.
  void Cancel();
  void Join();
  bool Done() const noexcept { return m_done.load(); }

  // Read by the dialog's timer.
  std::uint64_t Received() const noexcept { return m_received.load(); }
  std::uint64_t Total() const noexcept { return m_total.load(); }
  // True once since the last call when progress moved.
  bool TakeProgress() noexcept { return m_progress.exchange(false); }
  std::string TargetPath() const;
  // Valid once Done.
  const TDownloadModel& Model() const noexcept { return m_model; }

  // Largest package accepted (tests lower it).
  std::uint64_t maxPackageBytes = std::uint64_t{512} << 20;
  std::uint32_t packageTimeoutMs = 60u * 60u * 1000u;
  std::uint32_t smallTimeoutMs = 60u * 1000u;

  // The whole sequence on the calling thread (the worker runs it).
  void Run();

 private:
  int Fetch(const std::string& url, const std::string& path, std::uint64_t maxBytes, std::uint32_t totalMs);
  void Fail(int code);
  void RemoveFiles();

  TNetReqDll& m_dll;
  std::string m_server;
  __uxstrW m_version;
  TMinisignKey m_key;
  std::string m_folder;
  TDownloadModel m_model;
  TNetCancel m_cancel;
  mutable std::mutex m_targetLock;
  std::string m_target;  // guarded by m_targetLock
  std::atomic<std::uint64_t> m_received{0};
  std::atomic<std::uint64_t> m_total{0};
  std::atomic<bool> m_progress{false};
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};
