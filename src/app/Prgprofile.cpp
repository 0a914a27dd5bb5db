/*
 * Settles where the settings file lives, brings an older file over, and caches settings in atomics
 * for other threads. Start must run first: it picks the path, copies the old file, opens the root
 * and then calls LoadCached. The inline getters read the atomics without a lock, while loads and
 * setters hold the profile's lock, so no setter can slip between a read of the file and its store.
 * NumCharsDetection is loaded separately, on first use.
 */
#include "app/Prgprofile.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "commonLib/appfolders.h"
#include "commonLib/debuglog.h"
#include "commonLib/safefile.h"

TPrgProfile PrgProfile;

namespace {
constexpr const char16_t* kCommon = u"Common";
constexpr const char16_t* kConfig = u"Config";

bool FileExists(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a link with a missing target still counts as an existing file.
  return lstat(path.c_str(), &st) == 0;
}
}  // namespace

unsigned UsableProcessors() noexcept {
  // The processors this process may run on (taskset, a container's cpuset),
  // not all the machine has: more workers than that only wait for a turn.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // Reached when the mask cannot be read, for instance because it does not fit in cpu_set_t. The
  // result may be 0, which AutoThreadCount turns into 2 threads.
  return std::thread::hardware_concurrency();
}

int AutoThreadCount(unsigned processors) noexcept {
  if (processors == 0) return 2;
  // Capping before the addition keeps the sum within kMaxThreads: 8 processors give 10 threads, 30
  // give 32, and 64 also give 32.
  return static_cast<int>(std::min<unsigned>(processors, TPrgProfile::kMaxThreads - 2) + 2);
}

bool TPrgProfile::IsPortable() {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return false;
  TRegKeyIni setup(folder + "/config.ini", u"Setup");
  return setup.ReadInt(u"Portable", 0) != 0;
}

std::string TPrgProfile::SettingsFilePath() {
  if (IsPortable()) {
    const std::string folder = ProgramFolder();
    return folder.empty() ? std::string() : folder + "/sifter.ini";
  }
  const std::string folder = SettingsFolder();
  return folder.empty() ? std::string() : folder + "/sifter.ini";
}

bool TPrgProfile::Start() {
  if (!IsPortable()) (void)EnsureFolder(SettingsFolder());
  return Start(SettingsFilePath());
}

bool TPrgProfile::Start(const std::string& path) {
  // This must come before OpenSection, which creates the file: afterwards the old settings would
  // never be copied. A failed copy is only logged and the start goes on.
  if (!path.empty() && !FileExists(path)) {
    const std::string folder = ProgramFolder();
    const std::string old = folder.empty() ? std::string() : folder + "/Seekprior.ini";
    if (!old.empty() && FileExists(old) && !CopyFileNoReplace(old, path)) DebugPrint("Copy old ini file failed");
  }
  SetIniPath(path);
  const bool ready = OpenSection(nullptr, true);
  LoadCached();
  return ready;
}

void TPrgProfile::LoadCached() {
  std::lock_guard lock(Lock());
  TRegKey* common = Section(kCommon);
  // Without the section the atomics keep what they hold: the initial values, or those of an
  // earlier load.
  if (common) {
    m_autoNumThreads.store(common->ReadInt(u"AutoNumThreads", 1));
    m_numThreads.store(common->ReadInt(u"NumThreads", 32));
    m_useMMF.store(common->ReadInt(u"UseMMF", 1));
    m_useCompl.store(common->ReadInt(u"UseCompl", 1));
    m_smartCase.store(common->ReadInt(u"SmartCase", 0));
    m_useBookmark.store(common->ReadInt(u"UseBookmark", 0));
  }
  if (TRegKey* config = Section(kConfig)) {
    m_autoShortcut.store(config->ReadInt(u"AutoShortcut", 0));
    m_autoShortcutTime.store(config->ReadInt(u"AutoShortcutTime", 1000));
    m_shortcutDelayTime.store(config->ReadInt(u"ShortcutDelayTime", 400));
  }
}

int TPrgProfile::ThreadCount() const noexcept {
  if (AutoNumThreads()) {
    unsigned n = m_processors.load();
    // With no count set by a test the system is asked on every call, so a changed affinity takes
    // effect at the next one.
    if (n == ~0u) n = UsableProcessors();
    return AutoThreadCount(n);
  }
  // A hand-edited value outside what the settings dialog offers is clamped.
  return std::clamp(m_numThreads.load(), 1, kMaxThreads);
}

int TPrgProfile::NumCharsDetection() {
  if (m_numCharsLoaded.load(std::memory_order_acquire)) return m_numCharsDetection.load();
  std::lock_guard lock(Lock());
  // Tested again because another thread may have loaded the value while this one waited for the
  // lock.
  if (!m_numCharsLoaded.load()) {
    m_numCharsDetection.store(ReadIntShared(kCommon, u"NumCharsDetection", 1000000));
    // Set after the value, so a thread that sees the flag through the acquire load also sees the
    // value.
    m_numCharsLoaded.store(true, std::memory_order_release);
  }
  return m_numCharsDetection.load();
}

bool TPrgProfile::SetCachedInt(std::atomic<int>& cache, const char16_t* section, const char16_t* key, int value) {
  std::lock_guard lock(Lock());
  if (cache.load() == value) return true;
  cache.store(value);
  return WriteIntShared(section, key, value);
}

bool TPrgProfile::SetAutoNumThreads(bool on) { return SetCachedInt(m_autoNumThreads, kCommon, u"AutoNumThreads", on); }
bool TPrgProfile::SetNumThreads(int count) { return SetCachedInt(m_numThreads, kCommon, u"NumThreads", count); }
bool TPrgProfile::SetUseMMF(bool on) { return SetCachedInt(m_useMMF, kCommon, u"UseMMF", on); }
bool TPrgProfile::SetUseCompl(bool on) { return SetCachedInt(m_useCompl, kCommon, u"UseCompl", on); }
bool TPrgProfile::SetSmartCase(bool on) { return SetCachedInt(m_smartCase, kCommon, u"SmartCase", on); }
bool TPrgProfile::SetUseBookmark(bool on) { return SetCachedInt(m_useBookmark, kCommon, u"UseBookmark", on); }

bool TPrgProfile::SetShortcut(int autoShortcut, int autoShortcutTime, int shortcutDelayTime) {
  std::lock_guard lock(Lock());
  if (m_autoShortcut.load() == autoShortcut && m_autoShortcutTime.load() == autoShortcutTime &&
      m_shortcutDelayTime.load() == shortcutDelayTime)
    return true;
  m_autoShortcut.store(autoShortcut);
  m_autoShortcutTime.store(autoShortcutTime);
  m_shortcutDelayTime.store(shortcutDelayTime);
  // The three are written together.
  bool ok = WriteIntShared(kConfig, u"AutoShortcut", autoShortcut);
  // The call stands left of && so that it runs even after an earlier write failed.
  ok = WriteIntShared(kConfig, u"AutoShortcutTime", autoShortcutTime) && ok;
  return WriteIntShared(kConfig, u"ShortcutDelayTime", shortcutDelayTime) && ok;
}

bool TPrgProfile::SetNumCharsDetection(int count) {
  // Loading first makes SetCachedInt compare with the file's value. Otherwise setting 1000000 over
  // a stored 500000 would look unchanged and not be written. The nested calls take the lock again,
  // so it must be recursive.
  std::lock_guard lock(Lock());
  (void)NumCharsDetection();
  return SetCachedInt(m_numCharsDetection, kCommon, u"NumCharsDetection", count);
}
