// The callback object the tab frame and the views reach the main window by.
#pragma once

#include "squ/Squdef.h"

// Declares the TSquUIMain implementation that is tied to one TQuarryMainForm at construction; the
// form is only forward-declared, so including this header does not pull in its definition.
class TQuarryMainForm;

class TUIMain final : public TSquUIMain {
 public:
  explicit TUIMain(TQuarryMainForm* form) : m_form(form) {}
  void ShowStatus(TSquIF* tab, const QString& text, int lapseMs, int hitLines, int hitFiles, int totalFiles,
                  int speed) override;
  void ShowWarning(TSquIF* tab, const QString& text) override;
  void ShowFileInfo(TSquIF* tab, const QString& text) override;
  void SearchWord(const QString& text, bool remember) override;
  QString GetPattern() override;
  void SpecialSearch() override;
  void ReadInputs(TSearchParams& params) override;
  void WriteInputs(const TSearchParams& params) override;
  void TabActivated() override;
  void SearchFinished(bool flag, TSquIF* tab) override;
  void PushPatternHistory() override;
  void EnterShortcutMode(int tool) override;
  void LeaveShortcutMode() override;
  bool IsShortcutDelayRunning() override;
  bool IsPatternDroppedDown() override;
  void RequestIdle() override;
  void ShowEditorSettings() override;

 private:
  // Not owned: destroying this object leaves the form alone. The constructor takes the pointer
  // without a null check, and the form must outlive the callbacks that use it.
  TQuarryMainForm* m_form;
};
