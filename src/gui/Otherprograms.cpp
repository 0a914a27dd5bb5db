/*
 * Forwards calls from the bus service and the clipboard capture to the main window, and owns both.
 * Each is given *this as its target, so neither may outlive this object. The capture is optional:
 * IgnoreOwnCopy() does nothing before StartCapture() and after StopCapture().
 */
#include "gui/Otherprograms.h"

#include <QAction>

#include "dde/Activewindow.h"
#include "dde/Cbcapture.h"
#include "dde/Prgdde.h"
#include "gui/Mainfrm.h"

TOtherPrograms::TOtherPrograms(TQuarryMainForm& form) : m_form(form) {}

TOtherPrograms::~TOtherPrograms() {
  m_capture.reset();
  StopService();
}

void TOtherPrograms::StartService() {
  if (!m_service) m_service = std::make_unique<PrgDDE>(*this);
  m_service->Start();
}

void TOtherPrograms::StopService() {
  if (m_service) m_service->Stop();
  m_service.reset();
}

bool TOtherPrograms::IsServiceOn() const { return m_service && m_service->IsStarted(); }

void TOtherPrograms::StartCapture(TRegProfile& profile, QAction* toggle) {
  m_capture = std::make_unique<TCBCaptureImpl>(*this);
  m_capture->LoadSettings(profile);
  m_toggle = toggle;
  if (!toggle) return;
  toggle->setCheckable(true);
  toggle->setChecked((m_capture->Mode() & kCBModeOn) != 0);
  m_listener = m_capture->AddListener([this] {
    if (m_toggle && m_capture) m_toggle->setChecked((m_capture->Mode() & kCBModeOn) != 0);
  });
  // triggered follows a user's action and is not raised by setChecked(), so the listener's update
  // above does not come back here as a mode change. Only the on bit changes: 0x5 unchecked becomes
  // 0x4.
  QObject::connect(toggle, &QAction::triggered, m_capture.get(), [this](bool checked) {
    const std::uint32_t mode = m_capture->Mode();
    m_capture->SetMode(checked ? mode | kCBModeOn : mode & ~kCBModeOn);
  });
}

void TOtherPrograms::StopCapture(TRegProfile& profile) {
  if (!m_capture) return;
  m_capture->SaveSettings(profile);
  m_capture->RemoveListener(m_listener);
  m_capture.reset();  // also disconnects the toggle
}

void TOtherPrograms::IgnoreOwnCopy() {
  if (m_capture) m_capture->IgnoreOwnCopy();
}

void TOtherPrograms::SearchWord(const __uxstrW& word, bool remember) {
  m_form.SearchFromWord(QString::fromUtf16(word.data(), static_cast<qsizetype>(word.size())), remember);
}

void TOtherPrograms::ActivateMainWindow() { m_form.BringToFront(); }

std::uint64_t TOtherPrograms::MainWindowHandle() { return PlatformWindowId(m_form.windowHandle()); }
