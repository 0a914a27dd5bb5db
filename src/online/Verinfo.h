// Versions: the running one, comparison, the server's version record, the
// background check with its time gate, and the start-up notification's
// decision. Settings live in [Version] (and [Common] "Version").
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "commonLib/regprofile.h"
#include "commonLib/uxstr.h"
#include "online/Netreqloader.h"

inline constexpr char16_t kVersionSection[] = u"Version";
inline constexpr char16_t kProductId[] = u"sifter";

// "major.minor.build" of this build.
__uxstrW RunningVersion();
// The build date as "Mon D YYYY" (for example "Jan 21 2026").
__uxstrW BuildDateText();

// Reads both texts as three integers (missing parts count as 0; each part is
// the digits it starts with): -1, 0 or 1 as a is lower, equal or higher.
int CompareVersion(std::u16string_view a, std::u16string_view b);

// The server's reply.
struct TVerInfo {
  __uxstrW Version;
  __uxstrW DispVersion;
  __uxstrW Interval;
  __uxstrW UpgradeKey;
  __uxstrW Name;
};

// The update server's address ([Version] "UpgradeServerUrl", else the
// deployment's default, which may be empty), the download endpoint
// ("DownloadServerUrl") and the product's web page ("HomePageUrl").
__uxstrW UpgradeServerUrl(TRegProfile& profile);
__uxstrW DownloadServerUrl(TRegProfile& profile);
__uxstrW HomePageUrl(TRegProfile& profile);
// The page the notification's "&Yes" opens: server + "?server=upgrade&app=sifter&lang=jp";
// empty without a server.
__uxstrW UpgradePageUrl(TRegProfile& profile);
// The check request: server + "?server=verinfo&app=sifter&lang=&version=" + version + "&target=".
std::string VersionCheckUrl(std::u16string_view server, std::u16string_view version);

// The time gate of the background check (the "Debug" key skipped). random
// is a value of the C library generator (0 to RAND_MAX).
bool CheckIsDue(TRegProfile& profile, std::int64_t now, int random);

// The background check. One per owner; Stop cancels a running request and
// joins the thread.
class TVersionCheck {
 public:
  explicit TVersionCheck(TRegProfile& profile, TNetReqDll& dll = NetReqDll);
  ~TVersionCheck();
  TVersionCheck(const TVersionCheck&) = delete;
  TVersionCheck& operator=(const TVersionCheck&) = delete;

  // Steps of the check: skipped when "VupNotify" is 0 and, with the gate,
  // when the time gate says not yet; then copies [Common] "Version" into
  // [Version] "Version" and starts the worker. True when a worker started.
  bool Start(bool gate);
  // Waits for the worker (tests).
  void Join();
  void Stop();

  // The worker's request, run on the calling thread: true when the reply
  // parsed. Writes "VersionLastAccessTime", and on success
  // "VersionNextAccess", "VersionLatest" and "VersionDisp".
  bool RunOnce(std::int64_t now);
  const TVerInfo& Info() const noexcept { return m_info; }

  // The clock (tests).
  std::function<std::int64_t()> Now;

 private:
  TRegProfile& m_profile;
  TNetReqDll& m_dll;
  TNetCancel m_cancel;
  TVerInfo m_info;
  std::thread m_thread;
};

// The notification's decision: the version text to show when the user is to
// be told of a newer version, else nothing.
std::optional<__uxstrW> VersionToNotify(TRegProfile& profile);
// After the dialog: the hidden box writes "VupNotify" = 0; "&Do not ask for
// this version." writes "VersionAckLatest" = shown.
void ApplyNotifyChoice(TRegProfile& profile, std::u16string_view shown, bool suppress, bool doNotAskAgain);
