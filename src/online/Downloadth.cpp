/*
 * Fetches a newer package of the program on its own thread and checks it before reporting it
 * complete. Run goes through fixed steps: an info file that names the package, the package, its
 * MD5 digest, then its signature. The first failure stores an error code in m_model and removes
 * the files fetched so far. Meanwhile progress is published through atomic counters, a locked
 * target path and a done flag, and a cancel request is noticed during a transfer.
 */
#include "online/Downloadth.h"

#include <md5.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/Msgtext.h"
#include "commonLib/debuglog.h"
#include "commonLib/prgcommon.h"
#include "commonLib/safefile.h"
#include "online/Verinfo.h"
#include "text/Fileio.h"

namespace {

constexpr std::uint64_t kSmallFileBytes = 64 * 1024;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name comes from a server reply and becomes part of a local path, so a slash is excluded
// along with everything outside the short list, and the rule on a leading dot excludes "..". At
// most 200 characters leaves room for the suffix ".minisig", 208 in all.
bool SafePackageName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.size() > 200 || !name.ends_with(".tar.gz")) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-' || c == '+'))
      return false;
  return true;
}

}  // namespace

__uxstrW DownloadErrorText(int code) {
  // The position in this table selects the text: 404 is at index 3 and takes message 0x1000001B.
  // The order must therefore follow the message numbers.
  static const int kCodes[] = {400, 401, 403, 404, 407, 408, 500, 503, 504, 800, 801, 802, 803};
  if (code == kDlCreateFailed) return MessageText(0x10000016);
  for (std::size_t i = 0; i < std::size(kCodes); ++i)
    if (code == kCodes[i]) return MessageText(0x10000018 + static_cast<std::int32_t>(i));
  const __uxstrW format = MessageText(0x10000017);
  char16_t buffer[512];
  FormatW(buffer, std::size(buffer), std::string(WideToUtf8(format)).c_str(), code);
  return __uxstrW(buffer);
}

bool IsRefusal(int code) {
  return code == kDlNoKey || code == kDlBadSignature || code == kDlNotNewer || code == kDlNotHttps;
}

std::string DownloadBaseUrl(std::u16string_view server, std::u16string_view version) {
  return std::string(WideToUtf8(server)) + "?file=sifter&version=" + std::string(WideToUtf8(version));
}

std::string PackageNameFromInfo(const std::string& infoPath) {
  TIFile in;
  if (in.Open(infoPath.c_str()) != 0) return {};
  __uxstrW line;
  while (in.ReadLine(line) >= 0) {
    if (!line.starts_with(u"Location:")) continue;
    const std::size_t slash = line.find_last_of(u'/');
    // Without a slash the name starts after the 9 characters of "Location:". "Location:
    // /pub/x-1.2.tar.gz" gives "x-1.2.tar.gz". The first such line decides, even when its name is
    // rejected.
    std::u16string_view name = std::u16string_view(line).substr(slash == __uxstrW::npos ? 9 : slash + 1);
    while (!name.empty() && (name.front() == u' ' || name.front() == u'\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == u' ' || name.back() == u'\t')) name.remove_suffix(1);
    const std::string narrow(WideToUtf8(name));
    return SafePackageName(narrow) ? narrow : std::string();
  }
  return {};
}

int CheckMd5(const std::string& file, const std::string& digestFile) {
  std::string digestText;
  if (!ReadWholeFile(digestFile, digestText)) {
    DebugPrint("Open error??: %hs", digestFile.c_str());
    return kDlUnreadable;
  }
  std::uint8_t expected[16];
  for (int i = 0; i < 16; ++i) {
    // Reads the first 32 characters as hex, "1f" giving 1 * 16 + 15 = 31, and ignores what
    // follows. The bound covers both digits of a pair, so a digest that is too short counts as a
    // mismatch.
    const int hi = 2 * i + 1 < static_cast<int>(digestText.size()) ? HexValue(digestText[2 * i]) : -1;
    const int lo = hi >= 0 ? HexValue(digestText[2 * i + 1]) : -1;
    if (hi < 0 || lo < 0) return kDlDigestMismatch;
    expected[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  std::FILE* f = std::fopen(file.c_str(), "rbe");
  if (!f) {
    DebugPrint("Open error??: %hs", file.c_str());
    return kDlUnreadable;
  }
  MD5_CTX ctx;
  MD5Init(&ctx);
  std::uint8_t piece[4096];
  std::size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) MD5Update(&ctx, piece, n);
  // fread returns 0 at the end and on an error alike; ferror must be asked before the file is
  // closed.
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) return kDlUnreadable;
  std::uint8_t actual[16];
  MD5Final(actual, &ctx);
  return std::memcmp(actual, expected, 16) == 0 ? 0 : kDlDigestMismatch;
}

// ---- TAutoDownloadThread ---------------------------------------------------------

TAutoDownloadThread::TAutoDownloadThread(std::string server, std::u16string_view runningVersion, TMinisignKey key,
                                         std::string folder, TNetReqDll& dll)
    : m_dll(dll), m_server(std::move(server)), m_version(runningVersion), m_key(key), m_folder(std::move(folder)) {}

// The thread works on this object's members, and destroying a joinable std::thread ends the
// program, so it is stopped and waited for first.
TAutoDownloadThread::~TAutoDownloadThread() {
  Cancel();
  Join();
}

void TAutoDownloadThread::Start() {
  // A finished thread stays joinable until Join, so a second Start before that does nothing.
  if (m_thread.joinable()) return;
  m_thread = std::thread([this] { Run(); });
}

void TAutoDownloadThread::Cancel() { m_cancel.Cancel(); }

void TAutoDownloadThread::Join() {
  if (m_thread.joinable()) m_thread.join();
}

std::string TAutoDownloadThread::TargetPath() const {
  // Returns a copy, since the worker replaces m_target at each fetch.
  std::lock_guard<std::mutex> lock(m_targetLock);
  return m_target;
}

int TAutoDownloadThread::Fetch(const std::string& url, const std::string& path, std::uint64_t maxBytes,
                               std::uint32_t totalMs) {
  {
    std::lock_guard<std::mutex> lock(m_targetLock);
    m_target = path;
  }
  m_received.store(0);
  m_total.store(0);
  m_progress.store(true);
  const std::size_t q = url.find('?');
  const std::string base = url.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : url.substr(q + 1);
  TNetLimits limits;
  limits.totalTimeoutMs = totalMs;
  limits.sameOrigin = true;
  auto progress = [this](std::uint64_t received, std::uint64_t total) {
    m_received.store(received);
    m_total.store(total);
    m_progress.store(true);
    return !m_cancel.Cancelled();
  };
  const int rc = m_dll.DownloadToFile(base.c_str(), query.c_str(), path, progress, &m_cancel, limits, maxBytes);
  // Asked before rc, so a cancelled transfer reports cancellation whatever the download returned,
  // success included.
  if (m_cancel.Cancelled()) return kDlCancelled;
  switch (rc) {
    case 0: return 0;
    case TNetReqDll::kCreateFailed:
    case TNetReqDll::kWriteFailed: return kDlCreateFailed;
    case TNetReqDll::kTooLarge: return kDlTooLarge;
    case TNetReqDll::kLongerThanAnnounced: return NETREQ_ERROR_BASE + 18;  // partial or broken transfer
    case TNetReqDll::kNotLoaded: return kDlCreateFailed;
    default: return rc;
  }
}

void TAutoDownloadThread::Fail(int code) {
  m_model.error = code;
  RemoveFiles();
}

// Each path is stored before its fetch, so a partly written file is removed too; steps not reached
// have empty paths.
void TAutoDownloadThread::RemoveFiles() {
  for (const std::string* p : {&m_model.infoPath, &m_model.packagePath, &m_model.digestPath, &m_model.signaturePath})
    if (!p->empty()) ::unlink(p->c_str());
}

void TAutoDownloadThread::Run() {
  // Sets the flag on each way out. Declared first, it is destroyed last, when m_model is final and
  // use is released, so a thread that sees m_done set can read the result.
  struct DoneMark {
    std::atomic<bool>& done;
    ~DoneMark() { done.store(true); }
  } mark{m_done};
  m_model = TDownloadModel{};
  if (!m_server.starts_with("https://")) return Fail(kDlNotHttps);
  if (m_folder.empty()) return Fail(kDlCreateFailed);
  TNetReqUse use(m_dll);
  if (!use.Ok()) return Fail(kDlCreateFailed);
  m_model.baseUrl = DownloadBaseUrl(Utf8ToWide(m_server), m_version);
  m_model.infoPath = m_folder + "/sifter_info.txt";

  if (int rc = Fetch(m_model.baseUrl + "&form=mh", m_model.infoPath, kSmallFileBytes, smallTimeoutMs)) return Fail(rc);
  const std::string name = PackageNameFromInfo(m_model.infoPath);
  if (name.empty()) return Fail(kDlNoLocation);
  m_model.step = 1;

  m_model.packagePath = m_folder + "/" + name;
  if (int rc = Fetch(m_model.baseUrl, m_model.packagePath, maxPackageBytes, packageTimeoutMs)) return Fail(rc);
  m_model.step = 2;

  m_model.digestPath = m_model.packagePath + ".md5";
  if (int rc = Fetch(m_model.baseUrl + "&md5=1", m_model.digestPath, kSmallFileBytes, smallTimeoutMs))
    return Fail(rc);
  // The digest shows whether the transfer was damaged; it comes from the same server, so the
  // signature below decides about the package.
  if (int rc = CheckMd5(m_model.packagePath, m_model.digestPath)) return Fail(rc);
  m_model.step = 3;

  m_model.signaturePath = m_model.packagePath + ".minisig";
  if (int rc = Fetch(m_model.baseUrl + "&sig=1", m_model.signaturePath, kSmallFileBytes, smallTimeoutMs))
    return Fail(rc);
  std::string signature, comment;
  if (!ReadWholeFile(m_model.signaturePath, signature)) return Fail(kDlUnreadable);
  switch (VerifyMinisign(m_model.packagePath, signature, m_key, &comment)) {
    case TSignatureCheck::Valid: break;
    case TSignatureCheck::Unreadable: return Fail(kDlUnreadable);
    case TSignatureCheck::NoKey: return Fail(kDlNoKey);
    default: return Fail(kDlBadSignature);
  }
  // The comment is used only once the signature is valid. A file name given there must match the
  // downloaded one, so a signature for another package is refused. A version must be present and
  // newer than the running one; an equal version is refused.
  const std::string version = TrustedCommentValue(comment, "version");
  const std::string file = TrustedCommentValue(comment, "file");
  if (!file.empty() && file != name) return Fail(kDlBadSignature);
  if (version.empty() || CompareVersion(Utf8ToWide(version), m_version) <= 0) return Fail(kDlNotNewer);
  ::unlink(m_model.infoPath.c_str());
  // Reached only when each check has passed; package, digest and signature stay on disk.
  m_model.step = 4;
}
