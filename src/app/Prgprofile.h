// The program's one settings object: knows where the settings file is,
// migrates the predecessor's file, and caches the settings that hot code reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "commonLib/regprofile.h"

// Worker threads for "optimised" threading: processors + 2, at most 32; 2 when
// the number of processors is unknown (0).
int AutoThreadCount(unsigned processors) noexcept;
// The processors this process may run on (its affinity mask), or the
// machine's count when the mask cannot be read; 0 when unknown.
unsigned UsableProcessors() noexcept;

class TPrgProfile : public TRegProfile {
 public:
  static constexpr int kMaxThreads = 32;

  TPrgProfile() = default;

  // Whether the program folder's "config.ini" says [Setup] Portable != 0.
  static bool IsPortable();
  // The settings file: "sifter.ini" beside the program in a portable
  // installation, else in the settings folder.
  static std::string SettingsFilePath();

  // Start-up before any window: finds the settings file (or takes path),
  // copies the predecessor's "Seekprior.ini" from the program folder when the
  // file does not exist yet, opens the root (creating the file with its
  // byte-order mark) and loads the cached settings. False when the file could
  // not be made ready; the program still runs on the defaults.
  bool Start();
  bool Start(const std::string& path);
  // Reads the cached settings again (all but NumCharsDetection).
  void LoadCached();

  // Common/AutoNumThreads, Common/NumThreads and the count they give.
  bool AutoNumThreads() const noexcept { return m_autoNumThreads.load() != 0; }
  int NumThreadsSetting() const noexcept { return m_numThreads.load(); }
  int ThreadCount() const noexcept;
  bool UseMMF() const noexcept { return m_useMMF.load() != 0; }
  bool UseCompl() const noexcept { return m_useCompl.load() != 0; }
  bool SmartCase() const noexcept { return m_smartCase.load() != 0; }
  bool UseBookmark() const noexcept { return m_useBookmark.load() != 0; }
  // Config/AutoShortcut, AutoShortcutTime, ShortcutDelayTime.
  int AutoShortcut() const noexcept { return m_autoShortcut.load(); }
  int AutoShortcutTime() const noexcept { return m_autoShortcutTime.load(); }
  int ShortcutDelayTime() const noexcept { return m_shortcutDelayTime.load(); }
  // Common/NumCharsDetection: read under the lock on first use (any thread),
  // from memory afterwards.
  int NumCharsDetection();

  // Each setter stores the value and writes it only when it changed. False
  // when a write failed (the new value is still used for this run).
  bool SetAutoNumThreads(bool on);
  bool SetNumThreads(int count);
  bool SetUseMMF(bool on);
  bool SetUseCompl(bool on);
  bool SetSmartCase(bool on);
  bool SetUseBookmark(bool on);
  bool SetShortcut(int autoShortcut, int autoShortcutTime, int shortcutDelayTime);
  bool SetNumCharsDetection(int count);

  // The processor count the thread rule uses; tests set it (0 = unknown).
  void SetProcessorCountForTesting(unsigned processors) noexcept { m_processors.store(processors); }

 private:
  bool SetCachedInt(std::atomic<int>& cache, const char16_t* section, const char16_t* key, int value);

  // Read by search threads while the GUI thread may set them: atomics.
  std::atomic<int> m_autoNumThreads{1};
  std::atomic<int> m_numThreads{32};
  std::atomic<int> m_useMMF{1};
  std::atomic<int> m_useCompl{1};
  std::atomic<int> m_smartCase{0};
  std::atomic<int> m_useBookmark{0};
  std::atomic<int> m_autoShortcut{0};
  std::atomic<int> m_autoShortcutTime{1000};
  std::atomic<int> m_shortcutDelayTime{400};
  std::atomic<int> m_numCharsDetection{1000000};
  std::atomic<bool> m_numCharsLoaded{false};
  std::atomic<unsigned> m_processors{~0u};  // ~0: ask the system
};

// The process-wide profile.
extern TPrgProfile PrgProfile;
