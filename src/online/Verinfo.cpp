/*
 * Asks the update server for the latest version, stores the answer in the shared settings, and
 * decides from those settings when to ask again and whether to tell the user. TVersionCheck::Start
 * works on the caller's thread and starts a lower-priority thread for RunOnce, which Join awaits
 * and Stop cancels. The settings carry the results onward: RunOnce writes the latest version,
 * VersionToNotify compares it with the running one, and ApplyNotifyChoice records what silences
 * later notices.
 */
#include "online/Verinfo.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "commonLib/debuglog.h"
#include "commonLib/prgcommon.h"
#include "online/Httpxml.h"

#ifndef SIFTER_UPDATE_URL
#define SIFTER_UPDATE_URL ""
#endif
#ifndef SIFTER_DOWNLOAD_URL
#define SIFTER_DOWNLOAD_URL ""
#endif
#ifndef SIFTER_HOME_URL
#define SIFTER_HOME_URL ""
#endif

namespace {

constexpr std::int32_t kMaxInterval = 366 * 24 * 3600;
constexpr std::uint32_t kCheckTimeoutMs = 60000;

std::int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The digits that start a part; stops at anything else.
std::int64_t PartValue(std::u16string_view part) {
  std::int64_t v = 0;
  for (char16_t c : part) {
    if (c < u'0' || c > u'9') break;
    // Capping at each step keeps long digit runs from overflowing; "12b3" gives 12, and a part
    // without leading digits gives 0.
    v = std::min<std::int64_t>(v * 10 + (c - u'0'), INT32_MAX);
  }
  return v;
}

void ReadParts(std::u16string_view text, std::int64_t (&parts)[3]) {
  for (std::int64_t& p : parts) p = 0;
  std::size_t start = 0;
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    std::size_t dot = text.find(u'.', start);
    parts[i] = PartValue(text.substr(start, dot == std::u16string_view::npos ? text.npos : dot - start));
    if (dot == std::u16string_view::npos) break;
    start = dot + 1;
  }
}

std::string Narrow(std::u16string_view text) { return std::string(WideToUtf8(text)); }

}  // namespace

__uxstrW RunningVersion() { return Utf8ToWide(SIFTER_VERSION); }

__uxstrW BuildDateText() {
  std::string date = __DATE__;  // "Mmm dd yyyy", a day below 10 padded with a space
  if (date.size() > 4 && date[4] == ' ') date.erase(4, 1);
  return Utf8ToWide(date);
}

int CompareVersion(std::u16string_view a, std::u16string_view b) {
  std::int64_t pa[3], pb[3];
  ReadParts(a, pa);
  ReadParts(b, pb);
  // The first differing part decides, as numbers and not as text: "5.10" is newer than "5.9.3".
  for (int i = 0; i < 3; ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

__uxstrW UpgradeServerUrl(TRegProfile& profile) {
  return profile.ReadStringShared(kVersionSection, u"UpgradeServerUrl", Utf8ToWide(SIFTER_UPDATE_URL));
}

__uxstrW DownloadServerUrl(TRegProfile& profile) {
  return profile.ReadStringShared(kVersionSection, u"DownloadServerUrl", Utf8ToWide(SIFTER_DOWNLOAD_URL));
}

__uxstrW HomePageUrl(TRegProfile& profile) {
  return profile.ReadStringShared(kVersionSection, u"HomePageUrl", Utf8ToWide(SIFTER_HOME_URL));
}

__uxstrW UpgradePageUrl(TRegProfile& profile) {
  __uxstrW server = UpgradeServerUrl(profile);
  if (server.empty()) return {};
  return __uxstrW(server + u"?server=upgrade&app=" + kProductId + u"&lang=jp");
}

std::string VersionCheckUrl(std::u16string_view server, std::u16string_view version) {
  return Narrow(server) + "?server=verinfo&app=sifter&lang=&version=" + Narrow(version) + "&target=";
}

bool CheckIsDue(TRegProfile& profile, std::int64_t now, int random) {
  if (profile.ReadIntShared(kVersionSection, u"Debug", 0) != 0) return true;
  const std::int64_t next = profile.ReadIntShared(kVersionSection, u"VersionNextAccess", 0);
  // A time planned by the last successful answer outranks the random delay below.
  if (next != 0) return now >= next;
  const std::int64_t last = profile.ReadIntShared(kVersionSection, u"VersionLastAccessTime", 0);
  if (last == 0) return true;
  // Spreads checks over 0 to 48 whole hours after the last try: random 16384 gives 16384 * 48 /
  // 32767 = 24 hours.
  const std::int64_t hours = static_cast<std::int64_t>(random) * 48 / 32767;
  return now >= last + hours * 3600;
}

// ---- TVersionCheck --------------------------------------------------------------

TVersionCheck::TVersionCheck(TRegProfile& profile, TNetReqDll& dll)
    : Now(SystemNow), m_profile(profile), m_dll(dll) {}

TVersionCheck::~TVersionCheck() { Stop(); }

bool TVersionCheck::Start(bool gate) {
  // A finished thread stays joinable until Join or Stop, so a second Start is refused until one of
  // them ran. This also makes the Reset below valid, since no request of this object is using
  // m_cancel.
  if (m_thread.joinable()) return false;
  if (m_profile.ReadIntShared(kVersionSection, u"VupNotify", 1) == 0) return false;
  const std::int64_t now = Now();
  if (gate) {
    std::srand(static_cast<unsigned>(now));
    if (!CheckIsDue(m_profile, now, std::rand() % 32768)) return false;
  }
  // Must precede the thread, because RunOnce builds its URL from this copy.
  m_profile.WriteStringShared(kVersionSection, u"Version", m_profile.ReadStringShared(u"Common", u"Version", u""));
  m_cancel.Reset();
  m_thread = std::thread([this] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);  // below normal, best effort
    RunOnce(Now());
  });
  return true;
}

void TVersionCheck::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void TVersionCheck::Stop() {
  if (!m_thread.joinable()) return;
  // Cancel ends a running request at once, so the join does not wait for the 60-second limit.
  m_cancel.Cancel();
  m_thread.join();
}

bool TVersionCheck::RunOnce(std::int64_t now) {
  const __uxstrW server = UpgradeServerUrl(m_profile);
  if (server.empty()) return false;
  const std::string url =
      VersionCheckUrl(server, m_profile.ReadStringShared(kVersionSection, u"Version", u""));
  // Written before the request, so a failed try also counts as the last access; VersionNextAccess
  // changes only after success.
  m_profile.WriteIntShared(kVersionSection, u"VersionLastAccessTime", static_cast<std::int32_t>(now));
  THttpXml xml(m_dll);
  TVerInfo info;
  xml.Register("Version", &info.Version);
  xml.Register("Interval", &info.Interval);
  xml.Register("DispVersion", &info.DispVersion);
  xml.Register("UpgradeKey", &info.UpgradeKey);
  xml.Register("Name", &info.Name);
  TNetLimits limits;
  limits.totalTimeoutMs = kCheckTimeoutMs;
  if (!xml.Request(url, false, &m_cancel, limits)) {
    DebugPrint("version check failed: %d", xml.Status());
    return false;
  }
  m_info = info;
  // An interval that is missing or does not start with a digit becomes 0, which makes the next
  // check due at once; a huge one is held to 366 days.
  const std::int64_t interval = std::clamp<std::int64_t>(PartValue(info.Interval), 0, kMaxInterval);
  m_profile.WriteIntShared(kVersionSection, u"VersionNextAccess", static_cast<std::int32_t>(now + interval));
  if (!info.Version.empty()) {
    m_profile.WriteStringShared(kVersionSection, u"VersionLatest", info.Version);
    m_profile.WriteStringShared(kVersionSection, u"VersionDisp", info.DispVersion);
  }
  return true;
}

// ---- notification -----------------------------------------------------------------

std::optional<__uxstrW> VersionToNotify(TRegProfile& profile) {
  if (profile.ReadIntShared(kVersionSection, u"VupNotify", 1) == 0) return std::nullopt;
  const __uxstrW running = profile.ReadStringShared(u"Common", u"Version", u"");
  const __uxstrW latest = profile.ReadStringShared(kVersionSection, u"VersionLatest", u"");
  if (running.empty() || latest.empty() || CompareVersion(running, latest) >= 0) return std::nullopt;
  __uxstrW shown = profile.ReadStringShared(kVersionSection, u"VersionDisp", u"");
  if (shown.empty()) shown = latest;
  const __uxstrW ack = profile.ReadStringShared(kVersionSection, u"VersionAckLatest", u"");
  // An acknowledged version silences itself and older ones; a newer one is shown again.
  // ApplyNotifyChoice stores the displayed text, so the comparison is with shown and not with
  // latest.
  if (!ack.empty() && CompareVersion(ack, shown) >= 0) return std::nullopt;
  return shown;
}

void ApplyNotifyChoice(TRegProfile& profile, std::u16string_view shown, bool suppress, bool doNotAskAgain) {
  // The two choices are independent: suppress switches off checks as well as notices, since Start
  // reads VupNotify too, while doNotAskAgain reaches no further than the version shown.
  if (suppress) profile.WriteIntShared(kVersionSection, u"VupNotify", 0);
  if (doNotAskAgain) profile.WriteStringShared(kVersionSection, u"VersionAckLatest", shown);
}
