// The main window's channels to other programs: the bus service (PrgDDE) and
// clipboard capture (TCBCaptureImpl), with the main window seen through
// TWordTargetI. The window starts the service when it is built, the capture
// at its first show, and stops them in the opposite order when it closes.
#pragma once

#include <QPointer>

#include <memory>

#include "app/Wordtarget.h"

class QAction;
class PrgDDE;
class TCBCaptureImpl;
class TQuarryMainForm;
class TRegProfile;

class TOtherPrograms : public TWordTargetI {
 public:
  explicit TOtherPrograms(TQuarryMainForm& form);
  ~TOtherPrograms() override;

  // The service on the session bus; without one it stays off (one line in
  // the trace log).
  void StartService();
  void StopService();
  bool IsServiceOn() const;

  // Creates the capture, loads its settings and lets toggle ("Use Clipboard
  // Capture") show and switch mode bit 0x1.
  void StartCapture(TRegProfile& profile, QAction* toggle);
  // Saves the settings and frees the capture.
  void StopCapture(TRegProfile& profile);
  TCBCaptureImpl* Capture() const noexcept { return m_capture.get(); }
  // The program copies to the clipboard itself.
  void IgnoreOwnCopy();

  void SearchWord(const __uxstrW& word, bool remember) override;
  void ActivateMainWindow() override;
  std::uint64_t MainWindowHandle() override;

 private:
  TQuarryMainForm& m_form;
  std::unique_ptr<PrgDDE> m_service;
  std::unique_ptr<TCBCaptureImpl> m_capture;
  QPointer<QAction> m_toggle;
  int m_listener = 0;
};
