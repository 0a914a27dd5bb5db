/*
 * Replaces a text file by writing a side file and renaming it over the target, so that a failed
 * write leaves the old contents. Open returns the stream to write to, and Commit finishes the
 * change; without it the destructor discards the side file.
 */
#include "history/Saferewrite.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<TRewriteFault> g_fault{TRewriteFault::None};

// The file a rename really has to replace: the target of a symbolic link,
// else the path itself.
std::string RealTarget(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string r(real);
      std::free(real);
      return r;
    }
  }
  // Also reached for a link that does not resolve; the rename then replaces the link itself.
  return path;
}

}  // namespace

void SetRewriteFaultForTesting(TRewriteFault fault) { g_fault.store(fault); }

// m_side is built from m_target, so m_target must be declared first in the class.
TFileRewrite::TFileRewrite(std::string target, std::string suffix)
    : m_target(RealTarget(target)), m_side(m_target + suffix) {}

TFileRewrite::~TFileRewrite() { Abandon(); }

TOFileW* TFileRewrite::Open() {
  Abandon();
  if (m_target.empty() || g_fault.load() == TRewriteFault::Create) return nullptr;
  auto out = std::make_unique<TOFileW>();
  if (out->Create(m_side.c_str()) != 0) {
    unlink(m_side.c_str());
    return nullptr;
  }
  // An existing file keeps its permissions.
  struct stat st{};
  if (stat(m_target.c_str(), &st) == 0) (void)fchmod(out->Handle(), st.st_mode & 07777);
  out->SetEncoding(TOFileBase::kUTF16LE);
  out->SetTextMode(true);
  if (out->WriteBOM() != 0) {
    out->Close();
    unlink(m_side.c_str());
    return nullptr;
  }
  m_out = std::move(out);
  return m_out.get();
}

bool TFileRewrite::Commit() {
  if (!m_out) return false;
  bool ok = m_out->Flush() == 0 && !m_out->Error() && g_fault.load() != TRewriteFault::Write;
  // The data must reach the disk before the rename makes it the target's contents.
  ok = ok && fsync(m_out->Handle()) == 0;
  // Close stands first so that it runs even after an earlier failure.
  ok = m_out->Close() == 0 && ok;
  m_out.reset();
  ok = ok && g_fault.load() != TRewriteFault::Rename && rename(m_side.c_str(), m_target.c_str()) == 0;
  if (!ok) unlink(m_side.c_str());
  return ok;
}

void TFileRewrite::Abandon() {
  // After a Commit m_out is null, so the destructor leaves the renamed file alone.
  if (!m_out) return;
  m_out->Close();
  m_out.reset();
  unlink(m_side.c_str());
}
