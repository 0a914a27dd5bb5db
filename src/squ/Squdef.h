// What the tabs and views know of the main window: the callback object the
// window gives them (its slots in the order the window serves them).
#pragma once

#include <QString>

#include "app/Tabstate.h"

class TSquIF;

class TSquUIMain {
 public:
  virtual ~TSquUIMain() = default;
  // tab null or the current tab; the rest is ignored.
  virtual void ShowStatus(TSquIF* tab, const QString& text, int lapseMs, int hitLines, int hitFiles, int totalFiles,
                          int speed) = 0;
  virtual void ShowWarning(TSquIF* tab, const QString& text) = 0;
  virtual void ShowFileInfo(TSquIF* tab, const QString& text) = 0;
  virtual void SearchWord(const QString& text, bool remember) = 0;
  virtual QString GetPattern() = 0;
  virtual void SpecialSearch() = 0;
  virtual void ReadInputs(TSearchParams& params) = 0;
  virtual void WriteInputs(const TSearchParams& params) = 0;
  virtual void TabActivated() = 0;
  virtual void SearchFinished(bool flag, TSquIF* tab) = 0;
  virtual void PushPatternHistory() = 0;
  virtual void EnterShortcutMode(int tool) = 0;
  virtual void LeaveShortcutMode() = 0;
  virtual bool IsShortcutDelayRunning() = 0;
  virtual bool IsPatternDroppedDown() = 0;
  // Results are waiting in some tab: run the idle pump soon. GUI thread.
  virtual void RequestIdle() = 0;
  // No editor or tool is set: the settings dialog, on the page that sets them.
  virtual void ShowEditorSettings() {}
};

// UTF-16 text between the engine's strings and Qt's.
inline QString ToQ(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
inline __uxstrW FromQ(const QString& s) {
  return __uxstrW(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}
