// Signature checks, the download sequence and the install step, and the
// whole upgrade from a check to the restarted new version, over HTTPS on
// 127.0.0.1 with a throwaway certificate and a throwaway signing key.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "LoopServer.h"
#include "OnlineTestUtil.h"
#include "commonLib/appfolders.h"
#include "commonLib/prgcommon.h"
#include "commonLib/regkey.h"
#include "commonLib/regprofile.h"
#include "online/Downloadth.h"
#include "online/Minisign.h"
#include "online/Upgrade.h"
#include "online/Verinfo.h"

namespace {

using namespace std::chrono_literals;
using namespace onlinetest;

// Directory iteration has no defined order, so the names are sorted to compare with a fixed list.
// Subfolders are listed but not entered.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- minisign -------------------------------------------------------------------

TEST(Minisign, VerifiesOnlyTheSignedFileWithTheKeyItNames) {
  TScratch scratch;
  // Each key draws its own random id. A signature by the second key therefore names an id that
  // does not match, and is reported as WrongKey, not as BadSignature.
  TTestKey key, other;
  const std::string file = scratch / "pkg.tar.gz";
  WriteFile(file, "package bytes");
  const auto pub = ParseMinisignKey(key.PublicText());
  ASSERT_TRUE(pub.has_value());
  // The bare key line and the two-line public key file with its comment must both parse, so a user
  // may paste either into the settings.
  EXPECT_TRUE(ParseMinisignKey("untrusted comment: minisign public key\n" + key.PublicText() + "\n").has_value());
  // The rejected texts cover no key at all, a plausible beginning that is too short, characters
  // outside base64, and a comment line with no key after it.
  for (const char* bad : {"", "RWQ", "not base64 !!", "untrusted comment: only"})
    EXPECT_FALSE(ParseMinisignKey(bad).has_value()) << bad;

  const std::string good = key.Sign("package bytes", "version:9.0.0 file:pkg.tar.gz");
  std::string comment;
  ASSERT_EQ(VerifyMinisign(file, good, *pub, &comment), TSignatureCheck::Valid);
  EXPECT_EQ(comment, "version:9.0.0 file:pkg.tar.gz");
  EXPECT_EQ(TrustedCommentValue(comment, "version"), "9.0.0");
  EXPECT_EQ(TrustedCommentValue(comment, "file"), "pkg.tar.gz");
  // A name has to match whole: "ver" is only the beginning of "version" and must find nothing.
  EXPECT_EQ(TrustedCommentValue(comment, "ver"), "");

  // A changed trusted comment, another file, another key, the legacy form.
  std::string forged = good;
  // Both texts are 13 characters long, so only the version changes. The signature over the file
  // still fits; it is the second signature, over the trusted comment, that fails.
  forged.replace(forged.find("version:9.0.0"), 13, "version:9.9.9");
  EXPECT_EQ(VerifyMinisign(file, forged, *pub), TSignatureCheck::BadSignature);
  EXPECT_EQ(VerifyMinisign(file, key.Sign("other bytes", "version:9.0.0"), *pub), TSignatureCheck::BadSignature);
  EXPECT_EQ(VerifyMinisign(file, other.Sign("package bytes", "version:9.0.0"), *pub), TSignatureCheck::WrongKey);
  // This signature is correct for the file, but its algorithm letters are "Ed" in place of "ED".
  // The legacy form is turned down as Malformed, however good the signature is.
  EXPECT_EQ(VerifyMinisign(file, key.Sign("package bytes", "version:9.0.0", 'd'), *pub), TSignatureCheck::Malformed);
  EXPECT_EQ(VerifyMinisign(file, "untrusted comment: x\n", *pub), TSignatureCheck::Malformed);
  // A missing file has its own result, so callers can tell a read problem from a failed signature.
  EXPECT_EQ(VerifyMinisign(scratch / "missing", good, *pub), TSignatureCheck::Unreadable);
}

TEST(Download, DigestAndInfoFiles) {
  TScratch scratch;
  const std::string file = scratch / "p";
  WriteFile(file, std::string(10000, 'z'));
  // The digest is followed by two spaces and a file name, as md5sum writes it; the check must use
  // the hex digits and ignore the rest of the line.
  WriteFile(scratch / "upper.md5", Md5Hex(std::string(10000, 'z'), true) + "  p\n");
  WriteFile(scratch / "wrong.md5", Md5Hex("other") + "\n");
  // Three characters are too short for a digest. The file is readable, so this counts as a
  // mismatch; kDlUnreadable is kept for files that are not there.
  WriteFile(scratch / "short.md5", "abc\n");
  EXPECT_EQ(CheckMd5(file, scratch / "upper.md5"), 0);  // upper-case hex matches
  EXPECT_EQ(CheckMd5(file, scratch / "wrong.md5"), kDlDigestMismatch);
  EXPECT_EQ(CheckMd5(file, scratch / "short.md5"), kDlDigestMismatch);
  EXPECT_EQ(CheckMd5(file, scratch / "none.md5"), kDlUnreadable);
  EXPECT_EQ(CheckMd5(scratch / "none", scratch / "upper.md5"), kDlUnreadable);

  struct Case {
    const char* info;
    const char* name;
  };
  // The name is the last path part of the location, with a trailing carriage return dropped. It
  // becomes a file in the download folder, so "..", a leading dot, a space and an ending other
  // than .tar.gz all give an empty name.
  const Case cases[] = {
      {"Status: 302\nLocation: https://dl.invalid/files/sifter-9.0.0.tar.gz\n", "sifter-9.0.0.tar.gz"},
      {"Location: sifter.tar.gz\r\n", "sifter.tar.gz"},
      {"Content-Type: text/plain\n", ""},  // no location: error 803
      {"Location: https://dl.invalid/x/../..\n", ""},
      {"Location: https://dl.invalid/.hidden.tar.gz\n", ""},
      {"Location: https://dl.invalid/setup.sh\n", ""},
      {"Location: https://dl.invalid/a b.tar.gz\n", ""},
  };
  for (const Case& c : cases) {
    WriteFile(scratch / "info.txt", c.info);
    EXPECT_EQ(PackageNameFromInfo(scratch / "info.txt"), c.name) << c.info;
  }
  // Some codes have their own sentence, such as 1, 404 and 803; a code without one, such as 805,
  // falls back to a general text that includes the number.
  EXPECT_EQ(DownloadErrorText(1), u"The file could not be created.");
  EXPECT_EQ(DownloadErrorText(404), u"Not found (404).");
  EXPECT_EQ(DownloadErrorText(803), u"The download location was not found.");
  EXPECT_EQ(DownloadErrorText(805), u"The download failed (error 805).");
}

// ---- the download sequence against an HTTPS server -------------------------------------

// An update server: the info file, the package, its digest and its signature.
struct TUpdateServer {
  // Package, digest and signature are stored separately and not derived from each other. Changing
  // one leaves the others stale until a test recomputes them, which is how the cases build a
  // mismatch.
  std::string package;
  // The client learns this name only from the Location line of the info reply.
  std::string name = "sifter-9.0.0.tar.gz";
  std::string md5;
  std::string signature;
  // Replaces the reply to one of "info", "package", "md5", "sig". Set it
  // through SetOverride: a previous case's connection may still be served.
  std::function<std::optional<Reply>(const std::string& what)> override;
  // A std::mutex cannot be copied; holding it through a shared_ptr keeps the struct copyable,
  // which the refusal test needs to save its state.
  std::shared_ptr<std::mutex> overrideLock = std::make_shared<std::mutex>();  // copies share it

  void SetOverride(std::function<std::optional<Reply>(const std::string& what)> f) {
    std::lock_guard lock(*overrideLock);
    override = std::move(f);
  }

  // Runs on the server's side while the test goes on. The steps differ only in the end of their
  // query, and a request without a known ending is the one for the package.
  Reply Answer(const SeenRequest& r) {
    std::string what = "package";
    if (r.target.ends_with("&form=mh")) what = "info";
    else if (r.target.ends_with("&md5=1")) what = "md5";
    else if (r.target.ends_with("&sig=1")) what = "sig";
    std::function<std::optional<Reply>(const std::string& what)> answer;
    {
      // The function is copied under the lock and called after it is released, so a slow answer
      // cannot hold up SetOverride. The copy also keeps it alive if the test replaces it
      // meanwhile.
      std::lock_guard lock(*overrideLock);
      answer = override;
    }
    // An override that returns nullopt leaves the request to the default replies below, so a case
    // needs to handle only the step it disturbs.
    if (answer)
      if (auto reply = answer(what)) return *reply;
    // The host in this location is not contacted: the package is requested from the update server
    // itself, as the request list in the first download test shows.
    if (what == "info") return Reply{MakeResponse(200, "Location: https://cdn.invalid/files/" + name + "\n")};
    if (what == "md5") return Reply{MakeResponse(200, md5 + "\n")};
    if (what == "sig") return Reply{MakeResponse(200, signature)};
    return Reply{MakeResponse(200, package)};
  }
};

class DownloadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_.SetLibraryPath(NETREQ_LIBRARY);
    fs::create_directories(folder_);
    // The digest and the signature are made from the finished archive bytes, so the package has to
    // be built first. The server starts last because its handler reads all of these.
    update_.package = MakeTarGz({{"sifter", {"#!/bin/sh\n", 0755}}, {"VERSION", {"new"}}});
    update_.md5 = Md5Hex(update_.package);
    update_.signature = key_.Sign(update_.package, "version:9.0.0 file:sifter-9.0.0.tar.gz");
    server_ = std::make_unique<TLoopServer>([this](const SeenRequest& r) { return update_.Answer(r); }, &identity_);
  }

  std::unique_ptr<TAutoDownloadThread> Thread(const std::string& url) {
    // The running version is 0.1.0, so the signed 9.0.0 counts as newer. The timeouts are cut to 3
    // seconds so that a stalled transfer ends the test soon.
    auto t = std::make_unique<TAutoDownloadThread>(url, u"0.1.0", *ParseMinisignKey(key_.PublicText()),
                                                   folder_.string(), dll_);
    t->smallTimeoutMs = 3000;
    t->packageTimeoutMs = 3000;
    return t;
  }
  // Runs the sequence; returns the error (0 when all four steps passed).
  int Download(const std::string& url = {}) {
    auto t = Thread(url.empty() ? server_->Url("/dl") : url);
    // Run does the whole sequence on the calling thread, so the model can be read straight
    // afterwards without a join.
    t->Run();
    if (t->Model().error == 0) {
      EXPECT_EQ(t->Model().step, 4);
    }
    return t->Model().error;
  }

  TScratch scratch_;
  fs::path folder_ = scratch_.Path() / "downloads";
  TNetReqDll dll_;
  TTestKey key_;
  TTlsIdentity identity_;
  // Needs identity_ to be built already, since it passes on the path of its certificate file.
  TEnv trust_{"SSL_CERT_FILE", identity_.PemPath().c_str()};
  TUpdateServer update_;
  // Declared last and so destroyed first: the server is gone before update_ and identity_, which
  // its handler and its connections use.
  std::unique_ptr<TLoopServer> server_;
};

TEST_F(DownloadFixture, AllFourStepsVerifyAndLeaveThePackageAndItsSignature) {
  auto t = Thread(server_->Url("/dl"));
  t->Start();
  t->Join();
  ASSERT_EQ(t->Model().error, 0);
  EXPECT_EQ(t->Model().step, 4);
  EXPECT_EQ(ReadFile(t->Model().packagePath), update_.package);
  // The digest and signature files stay beside the package; the install step reads the signature
  // again under the package name plus ".minisig". The info file is gone, as are temporary names.
  EXPECT_EQ(Listing(folder_), (std::vector<std::string>{"sifter-9.0.0.tar.gz", "sifter-9.0.0.tar.gz.md5",
                                                          "sifter-9.0.0.tar.gz.minisig"}));
  // Received covers the current transfer and not the sum of the four, so at the end it equals the
  // size of the signature file.
  EXPECT_EQ(t->Received(), 0u + ReadFile(t->Model().signaturePath).size());
  const auto requests = server_->Requests();
  // One request for each step, in the order info, package, digest, signature; a retry or a skipped
  // step would change the count.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/dl?file=sifter&version=0.1.0&form=mh");
  EXPECT_EQ(requests[1].target, "/dl?file=sifter&version=0.1.0");
  EXPECT_EQ(requests[2].target, "/dl?file=sifter&version=0.1.0&md5=1");
  EXPECT_EQ(requests[3].target, "/dl?file=sifter&version=0.1.0&sig=1");
}

TEST_F(DownloadFixture, EveryRefusalLeavesNothingBehind) {
  TTestKey stranger;
  struct Case {
    const char* name;
    std::function<void(TUpdateServer&)> change;
    int error;
  };
  // Each case leaves the other checks satisfied, so its error has one cause. The tampered package
  // gets a matching new digest, which leaves only the signature to refuse it. An equal version is
  // refused like an older one, as is a signature without a version. A genuine signature that names
  // a different file counts as a bad signature.
  const std::vector<Case> cases = {
      {"digest", [](TUpdateServer& u) { u.md5 = Md5Hex("tampered"); }, kDlDigestMismatch},
      {"tampered package",
       [&](TUpdateServer& u) {
         u.package += "x";
         u.md5 = Md5Hex(u.package);
       },
       kDlBadSignature},
      {"other key", [&](TUpdateServer& u) { u.signature = stranger.Sign(u.package, "version:9.0.0"); }, kDlBadSignature},
      {"unsigned", [](TUpdateServer& u) { u.signature = "no signature"; }, kDlBadSignature},
      {"same version", [&](TUpdateServer& u) { u.signature = key_.Sign(u.package, "version:0.1.0"); }, kDlNotNewer},
      {"older", [&](TUpdateServer& u) { u.signature = key_.Sign(u.package, "version:0.0.9"); }, kDlNotNewer},
      {"no version", [&](TUpdateServer& u) { u.signature = key_.Sign(u.package, "timestamp:1"); }, kDlNotNewer},
      {"renamed",
       [&](TUpdateServer& u) { u.signature = key_.Sign(u.package, "version:9.0.0 file:sifter-8.0.0.tar.gz"); },
       kDlBadSignature},
      {"no location",
       [](TUpdateServer& u) {
         u.SetOverride([](const std::string& w) -> std::optional<Reply> {
           if (w == "info") return Reply{MakeResponse(200, "nothing here\n")};
           return std::nullopt;
         });
       },
       kDlNoLocation},
      {"missing package",
       [](TUpdateServer& u) {
         u.SetOverride([](const std::string& w) -> std::optional<Reply> {
           if (w == "package") return Reply{MakeResponse(404, "gone")};
           return std::nullopt;
         });
       },
       404},
  };
  for (const Case& c : cases) {
    const TUpdateServer saved = update_;
    c.change(update_);
    EXPECT_EQ(Download(), c.error) << c.name;
    // A refusal must also remove what earlier steps had stored, since a package left in the folder
    // could be mistaken for a verified one.
    EXPECT_TRUE(fs::is_empty(folder_)) << c.name;
    // The parts are put back one by one and the override through SetOverride; assigning the whole
    // struct would write the function without its lock.
    update_.package = saved.package;
    update_.name = saved.name;
    update_.md5 = saved.md5;
    update_.signature = saved.signature;
    update_.SetOverride(saved.override);
  }
  // With everything restored the download must pass again, which shows that the errors above came
  // from the changes and not from a server or folder left in a bad state.
  EXPECT_EQ(Download(), 0);
}

TEST_F(DownloadFixture, BadServersAndTransfersFailCleanly) {
  TLoopServer plain([this](const SeenRequest& r) { return update_.Answer(r); });
  // The scheme is checked before a connection is made, so the plain server sees no request at all.
  EXPECT_EQ(Download(plain.Url("/dl")), kDlNotHttps);  // never asked
  EXPECT_TRUE(plain.Requests().empty());

  // Serves the same files with the same certificate; just its port differs. A refused redirect to
  // it can therefore not be put down to TLS or to wrong content.
  TLoopServer elsewhere([this](const SeenRequest& r) { return update_.Answer(r); }, &identity_);
  struct Case {
    const char* name;
    std::function<std::optional<Reply>(const std::string&)> reply;
    int error;
  };
  const std::string http = plain.Url("/dl?file=sifter&version=0.1.0");
  const std::string other = elsewhere.Url("/dl?file=sifter&version=0.1.0");
  // Stall and trickle must end with the same error: data arriving every 20 ms does not extend the
  // time limit, which covers the whole transfer. A body longer than its announced 10 bytes is cut
  // at that length, so its digest no longer matches. The size limit has to hold both for an
  // announced length and for a body that announces none.
  const std::vector<Case> cases = {
      {"stall", [](const std::string& w) -> std::optional<Reply> {
         if (w == "package") return Reply{"", true};
         return std::nullopt;
       }, NETREQ_ERROR_BASE + 28},
      {"trickle", [&](const std::string& w) -> std::optional<Reply> {
         if (w != "package") return std::nullopt;
         Reply r{MakeResponse(200, update_.package)};
         r.gap = 20ms;
         return r;
       }, NETREQ_ERROR_BASE + 28},
      {"reset", [](const std::string& w) -> std::optional<Reply> {
         if (w != "package") return std::nullopt;
         Reply r{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc"};
         r.reset = true;
         return r;
       }, -1},
      {"redirect to http", [&](const std::string& w) -> std::optional<Reply> {
         if (w != "package") return std::nullopt;
         return Reply{MakeResponse(302, "", "Location: " + http + "\r\n")};
       }, NETREQ_ERROR_BASE + 47},
      {"redirect to another host", [&](const std::string& w) -> std::optional<Reply> {
         if (w != "package") return std::nullopt;
         return Reply{MakeResponse(302, "", "Location: " + other + "\r\n")};
       }, NETREQ_ERROR_BASE + 47},
      {"longer than announced", [&](const std::string& w) -> std::optional<Reply> {
         if (w != "package") return std::nullopt;
         return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" + update_.package};
       }, kDlDigestMismatch},
      {"3 GB announced", [](const std::string& w) -> std::optional<Reply> {
         if (w != "package") return std::nullopt;
         Reply r{"HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\nConnection: close\r\n\r\n"};
         r.fill = 3221225472ull;
         return r;
       }, kDlTooLarge},
      {"endless without a length", [](const std::string& w) -> std::optional<Reply> {
         if (w != "package") return std::nullopt;
         Reply r{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
         r.fill = 3221225472ull;
         return r;
       }, kDlTooLarge},
  };
  for (const Case& c : cases) {
    update_.SetOverride(c.reply);
    auto t = Thread(server_->Url("/dl"));
    // The limit becomes 1048576 bytes, far below the announced 3221225472, a size that also
    // exceeds a signed 32-bit integer. The ordinary test package stays well under it.
    t->maxPackageBytes = 1 << 20;
    t->packageTimeoutMs = 1500;
    t->Run();
    // -1 is a marker of this table, not an error code: a broken connection may be reported with
    // different transfer errors, so a value above the base is enough.
    if (c.error == -1) {
      EXPECT_GT(t->Model().error, NETREQ_ERROR_BASE) << c.name;
    } else {
      EXPECT_EQ(t->Model().error, c.error) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(folder_)) << c.name;
  }
  // A refused redirect must not be followed even once, so the other server has seen nothing by the
  // end.
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST_F(DownloadFixture, AFullDiskFailsTheDownloadAndRemovesThePartialFile) {
  // At 300000 bytes the package is larger than the limit set below. Its digest and signature can
  // stay stale, because the write fails before they are checked.
  update_.package = std::string(300000, 'p');
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it turns
  // into a failed write that the download code can handle.
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered. The process may raise it again up to the hard limit, which it
  // could not do without privileges if that had been lowered too.
  small.rlim_cur = 100000;  // writes past this fail as on a full disk
  setrlimit(RLIMIT_FSIZE, &small);
  const int error = Download();
  // The limit applies to the whole process, so it is lifted before the expectations run, and the
  // signal handler is restored after it.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(error, kDlCreateFailed);
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(DownloadFixture, CancelEndsEveryStepAtOnce) {
  // Listed in the order in which the client asks, so the index is also the number of steps
  // completed before the stall.
  const char* steps[] = {"info", "package", "md5", "sig"};
  for (std::size_t index = 0; index < std::size(steps); ++index) {
    const std::string step = steps[index];
    // The step is captured by value because the server may still call the function when this pass
    // of the loop has ended.
    update_.SetOverride([step](const std::string& w) -> std::optional<Reply> {
      if (w == step) return Reply{"", true};
      return std::nullopt;
    });
    auto t = Thread(server_->Url("/dl"));
    // The timeouts are far longer than the 5 seconds allowed below, so only Cancel can end the
    // step in time.
    t->smallTimeoutMs = 60000;
    t->packageTimeoutMs = 60000;
    // The server's list grows over the whole loop: before is 0, 1, 3 and 6 in the four passes. In
    // the second pass the stalled package request is number 1 + 1 + 1 = 3.
    const std::size_t before = server_->Requests().size();
    t->Start();
    // The steps run one after the other: the stalled one is request index + 1.
    ASSERT_TRUE(server_->WaitForRequests(before + index + 1, 10s)) << step;
    t->Cancel();
    // The join runs on another thread so that a slow cancel fails the test at the time limit
    // instead of passing late.
    auto joined = std::async(std::launch::async, [&] { t->Join(); });
    ASSERT_EQ(joined.wait_for(5s), std::future_status::ready) << step;
    EXPECT_EQ(t->Model().error, kDlCancelled) << step;
    // The step stays at the number of completed ones: stalled on "md5", index 2, the model still
    // shows 2.
    EXPECT_EQ(t->Model().step, static_cast<int>(index)) << step;
    EXPECT_TRUE(fs::is_empty(folder_)) << step;
  }
}

// ---- the install step ---------------------------------------------------------------------

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program gets a parent folder of its own, so a listing of "opt" shows what the install
    // step leaves beside it.
    fs::create_directories(program_);
    WriteFile((program_ / "sifter").string(), "old program");
    fs::permissions(program_ / "sifter", fs::perms::owner_all);
    WriteFile((program_ / "VERSION").string(), "old");
    // The settings live inside the folder that gets replaced, so the install step has to carry
    // them over.
    WriteFile((program_ / "sifter.ini").string(), "the user's settings");
    key_ = *ParseMinisignKey(signer_.PublicText());
  }
  // Signs the bytes it has just written, so a package made here passes the signature check
  // whatever its entries are; a refusal then comes from the entries or the version.
  void Package(const std::map<std::string, TEntry>& entries, const std::string& trusted = "version:9.0.0") {
    const std::string data = MakeTarGz(entries);
    WriteFile(package_, data);
    WriteFile(package_ + ".minisig", signer_.Sign(data, trusted));
  }

  TScratch scratch_;
  fs::path program_ = scratch_.Path() / "opt" / "sifter";
  // Kept outside "opt", so the package and its signature do not appear in the listings there.
  std::string package_ = (scratch_.Path() / "sifter-9.0.0.tar.gz").string();
  TTestKey signer_;
  TMinisignKey key_;
};

TEST_F(InstallFixture, SwapsInTheNewFolderAndKeepsTheOldOneAndTheSettings) {
  // The package has no settings file and no separate entry for "dict". The settings must come from
  // the old folder, and the parent folder of "words" has to be created on the way.
  Package({{"sifter", {"new program", 0755}}, {"VERSION", {"new"}}, {"dict/words", {"w"}}});
  ASSERT_EQ(InstallPackage(package_, program_.string(), key_, u"0.1.0"), kInstallOk);
  EXPECT_EQ(ReadFile((program_ / "sifter").string()), "new program");
  EXPECT_EQ(ReadFile((program_ / "dict" / "words").string()), "w");
  EXPECT_EQ(ReadFile((program_ / "sifter.ini").string()), "the user's settings");
  // The old installation stays whole under the ".old" name until the new program has started and
  // calls FinishUpgrade.
  EXPECT_EQ(ReadFile((program_.string() + ".old/VERSION")), "old");
  EXPECT_EQ(fs::status(program_ / "sifter").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The listing also shows that no temporary unpack folder is left over.
  EXPECT_EQ(Listing(program_.parent_path()), (std::vector<std::string>{"sifter", "sifter.old"}));
  // The first call removes the old folder and reports it; the second finds nothing to remove and
  // returns false, so an ordinary start can call it too.
  EXPECT_TRUE(FinishUpgrade(program_.string()));
  EXPECT_FALSE(fs::exists(program_.string() + ".old"));
  EXPECT_FALSE(FinishUpgrade(program_.string()));
}

TEST_F(InstallFixture, RefusedPackagesLeaveTheInstallationAsItWas) {
  TTestKey stranger;
  struct Case {
    const char* name;
    std::function<void()> make;
    int result;
  };
  // The first four packages carry a valid signature and a newer version, so their content alone
  // must cause the refusal. The garbage file is validly signed as well and fails only when it is
  // unpacked. For the other key, the good signature is overwritten after the package is made.
  const std::vector<Case> cases = {
      {"parent path", [&] { Package({{"sifter", {"x", 0755}}, {"../escape", {"x"}}}); }, kInstallBadPackage},
      {"absolute path", [&] { Package({{"sifter", {"x", 0755}}, {"/tmp/abs", {"x"}}}); }, kInstallBadPackage},
      {"symlink", [&] { Package({{"sifter", {"x", 0755}}, {"lib", TEntry::SymlinkTo("/etc")}}); },
       kInstallBadPackage},
      {"no program", [&] { Package({{"VERSION", {"new"}}}); }, kInstallBadPackage},
      {"not newer", [&] { Package({{"sifter", {"x", 0755}}}, "version:0.1.0"); }, kInstallNotNewer},
      {"other key",
       [&] {
         Package({{"sifter", {"x", 0755}}});
         WriteFile(package_ + ".minisig", stranger.Sign(ReadFile(package_), "version:9.0.0"));
       },
       kInstallBadSignature},
      {"no signature",
       [&] {
         Package({{"sifter", {"x", 0755}}});
         fs::remove(package_ + ".minisig");
       },
       kInstallBadSignature},
      {"not a tar",
       [&] {
         WriteFile(package_, "garbage");
         WriteFile(package_ + ".minisig", signer_.Sign("garbage", "version:9.0.0"));
       },
       kInstallBadPackage},
  };
  for (const Case& c : cases) {
    c.make();
    EXPECT_EQ(InstallPackage(package_, program_.string(), key_, u"0.1.0"), c.result) << c.name;
    EXPECT_EQ(ReadFile((program_ / "sifter").string()), "old program") << c.name;
    // Neither a half-unpacked folder nor an ".old" one may remain. This listing would also show an
    // entry that climbed from a folder in "opt" into "opt"; the next check looks one level higher.
    EXPECT_EQ(Listing(program_.parent_path()), std::vector<std::string>{"sifter"}) << c.name;
    EXPECT_FALSE(fs::exists(scratch_.Path() / "escape")) << c.name;
  }
}

TEST(UpgradeRoute, WebPageUnlessKeyHttpsAndAWritableFolderOfOurOwn) {
  TScratch scratch;
  TRegProfile profile(scratch / "sifter.ini");
  const std::string folder = scratch / "prog";
  fs::create_directories(folder);
  // The conditions are met one at a time from here on. Key and server are both missing now, and
  // the key is reported first.
  EXPECT_EQ(DecideUpgradeRoute(profile, folder), TUpgradeRoute::NoKey);  // empty by default
  TTestKey key;
  profile.WriteStringShared(kVersionSection, u"UpgradePublicKey", Utf8ToWide(key.PublicText()));
  profile.WriteStringShared(kVersionSection, u"DownloadServerUrl", u"http://dl.invalid/get.cgi");
  // A plain http address counts as no server, even with a valid key.
  EXPECT_EQ(DecideUpgradeRoute(profile, folder), TUpgradeRoute::NoServer);
  profile.WriteStringShared(kVersionSection, u"DownloadServerUrl", u"https://dl.invalid/get.cgi");
  EXPECT_EQ(DecideUpgradeRoute(profile, folder), TUpgradeRoute::SelfUpgrade);
  // A folder of the package manager, or one this user cannot rename.
  EXPECT_EQ(DecideUpgradeRoute(profile, "/usr/bin"), TUpgradeRoute::PackageManaged);
  // Permission bits do not stop root, so this part would fail for it. Renaming a folder needs
  // write permission on its parent, which is why the parent is changed and not the folder itself.
  if (geteuid() != 0) {
    fs::permissions(scratch.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(DecideUpgradeRoute(profile, folder), TUpgradeRoute::PackageManaged);
    // Write permission has to come back, or the scratch folder could not be removed at the end.
    fs::permissions(scratch.Path(), fs::perms::owner_all);
  }
  // The web page is chosen in order: the home page if one is set, otherwise the upgrade server
  // with its query, otherwise an empty text.
  EXPECT_EQ(UpgradeWebPage(profile), u"");
  profile.WriteStringShared(kVersionSection, u"UpgradeServerUrl", u"https://u.invalid/v.cgi");
  EXPECT_EQ(UpgradeWebPage(profile), u"https://u.invalid/v.cgi?server=upgrade&app=sifter&lang=jp");
  profile.WriteStringShared(kVersionSection, u"HomePageUrl", u"https://home.invalid/");
  EXPECT_EQ(UpgradeWebPage(profile), u"https://home.invalid/");
  // Runs only where dpkg is installed; elsewhere there is no such package database to ask.
  if (fs::exists("/usr/bin/dpkg-query")) {
    EXPECT_TRUE(OwnedByPackageManager("/usr/bin"));
  }
  EXPECT_FALSE(OwnedByPackageManager(folder));
}

TEST(UpgradeStatus, TheRelauncherResultIsReadOnce) {
  {
    // The inner scope ends this override before the next begins. Its destructor puts back the
    // state from before the test, even though TakeUpgradeStatus has removed the variable in
    // between.
    TEnv status("SIFTER_UPGRADE_STATUS", "3");
    EXPECT_EQ(TakeUpgradeStatus(), 3);
    EXPECT_EQ(TakeUpgradeStatus(), -1);  // removed: children never see it
  }
  // A null value removes the variable, so a status in the environment of the test run cannot leak
  // in.
  TEnv none("SIFTER_UPGRADE_STATUS", nullptr);
  EXPECT_EQ(TakeUpgradeStatus(), -1);
  // Both paths contain a space followed by a dash. Quoting each word keeps that from being read as
  // the start of the last part, which is itself introduced by a dash.
  EXPECT_EQ(RelauncherCommandLine("/opt/my -dir/sifter", "/c/p -x.tar.gz"),
            "\"/opt/my -dir/sifter\" \"--install-package\" \"/c/p -x.tar.gz\" -\"/opt/my -dir/sifter\"");
  // A path with a quote character cannot be written in this quoted form, so the result is an empty
  // line instead of a wrongly split one.
  EXPECT_EQ(RelauncherCommandLine("/opt/a\"b/sifter", "/p"), "");
}

// ---- end to end ----------------------------------------------------------------------------

TEST_F(DownloadFixture, CheckNotifyDownloadVerifySwapAndRestart) {
  // A portable installation owned by this user: the fake program, the
  // relauncher, the marker and the settings (with the upgrade key).
  const fs::path program = scratch_.Path() / "home" / "sifter";
  fs::create_directories(program);
  // copy_file takes the permissions along, so both programs stay executable in the new folder.
  fs::copy_file(FAKE_SIFTER, program / "sifter");
  fs::copy_file(SWAPRUN_BINARY, program / "swaprun");
  WriteFile((program / "VERSION").string(), "old");
  TRegKeyIni((program / "config.ini").string(), u"Setup").WriteInt(u"Portable", 1);
  TRegProfile settings((program / "sifter.ini").string());
  settings.WriteStringShared(u"Common", u"Version", u"0.1.0");
  settings.WriteStringShared(kVersionSection, u"UpgradePublicKey", Utf8ToWide(key_.PublicText()));
  settings.WriteStringShared(kVersionSection, u"DownloadServerUrl", Utf8ToWide(server_->Url("/dl")));
  settings.WriteStringShared(kVersionSection, u"UpgradeServerUrl", Utf8ToWide(server_->Url("/update.cgi")));
  // The same file is opened again below as profile; closing first ends this object's hold on it.
  settings.Close();

  // The new version: the same fake program, another VERSION file.
  update_.package = MakeTarGz({{"sifter", {ReadFile(FAKE_SIFTER), 0755}},
                               {"swaprun", {ReadFile(SWAPRUN_BINARY), 0755}},
                               {"VERSION", {"new"}}});
  // SetUp made its digest and signature for a smaller package; both must be computed again for
  // this one or the download would refuse it.
  update_.md5 = Md5Hex(update_.package);
  update_.signature = key_.Sign(update_.package, "version:9.0.0 file:sifter-9.0.0.tar.gz");
  update_.SetOverride(nullptr);
  TLoopServer check([](const SeenRequest&) {
    return Reply{MakeResponse(200, "<verinfo><Version>9.0.0</Version><Interval>3600</Interval></verinfo>")};
  }, &identity_);

  TRegProfile profile((program / "sifter.ini").string());
  // Version checks go to a server of their own, replacing the address written above, while
  // downloads still go to server_.
  profile.WriteStringShared(kVersionSection, u"UpgradeServerUrl", Utf8ToWide(check.Url("/update.cgi")));
  TVersionCheck versionCheck(profile, dll_);
  ASSERT_TRUE(versionCheck.RunOnce(1700000000));
  auto shown = VersionToNotify(profile);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown, u"9.0.0");
  ASSERT_EQ(DecideUpgradeRoute(profile, program.string()), TUpgradeRoute::SelfUpgrade);

  // The address comes from the settings this time, and the timeouts keep their defaults because
  // the package contains two real programs.
  auto t = std::make_unique<TAutoDownloadThread>(std::string(WideToUtf8(DownloadServerUrl(profile))), u"0.1.0",
                                                 *ParseMinisignKey(key_.PublicText()), folder_.string(), dll_);
  t->Start();
  t->Join();
  ASSERT_EQ(t->Model().error, 0);
  // The settings file lies in the folder that is about to be renamed, so it is closed before the
  // relauncher starts.
  profile.Close();

  TFolderPaths paths;
  // Sends the cache to the scratch folder, so the relauncher's working copy lands where the last
  // check can look for it and the user's real cache is left alone.
  paths.cache = (scratch_.Path() / "cache").string();
  OverrideFolders(paths);
  EXPECT_EQ(UpgradeDownloadFolder(), paths.cache + "/download");
  int pid = 0;
  ASSERT_TRUE(StartRelauncher(program.string(), t->Model().packagePath, &pid));
  ClearFolderOverride();
  int status = -1;
  // The relauncher is a child of the test and has to be reaped here. Its exit code 0 says that the
  // swap and the start went through, not that the new program has finished.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The restarted program runs on in its own session: wait for its report.
  const fs::path report = program / "started.txt";
  // Waits up to 200 × 50 ms, 10 seconds. The fake program writes to "started.tmp" and renames it,
  // so the report is complete as soon as it exists.
  for (int i = 0; i < 200 && !fs::exists(report); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(report));
  // Each part proves one stage: "new" is read from the swapped-in VERSION file, status 0 was
  // handed over by the relauncher, and "yes" means FinishUpgrade removed the old folder. The
  // report is written after that removal, so the check for ".old" below cannot run too early.
  EXPECT_EQ(ReadFile(report.string()), "new status=0 removed-old=yes");
  EXPECT_EQ(ReadFile((program / "sifter.ini").string()).empty(), false);  // settings carried over
  EXPECT_FALSE(fs::exists(program.string() + ".old"));
  EXPECT_FALSE(fs::exists(scratch_.Path() / "cache" / "swaprun"));  // the relauncher removed its copy
}

}  // namespace
