// Clipboard capture: text the user copies in another program becomes the
// main window's search word. TCBCapture watches QClipboard::dataChanged, reads
// the new text 20 ms later (the copying program has finished by then), cleans
// it as the mode says and hands it to its handlers; TCBCaptureImpl binds the
// handlers to the main window. The rules themselves are in
// app/Cbcapturerules.h.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "app/Cbcapturerules.h"
#include "app/Wordtarget.h"
#include "commonLib/uxstr.h"

class QClipboard;
class TRegProfile;

class TCBCapture : public QObject {
  Q_OBJECT
 public:
  using TEventCallback = std::function<void()>;

  // clipboard: QGuiApplication's when null. foreground: the platform's when
  // null (else it must outlive the object). clock: the steady clock when empty.
  explicit TCBCapture(QClipboard* clipboard = nullptr, TForegroundWindowI* foreground = nullptr, TMsClock clock = {},
                      QObject* parent = nullptr);
  ~TCBCapture() override;

  std::uint32_t Mode() const noexcept { return m_mode; }
  // Stores the mode; when the capture switch (0x1) changed, calls every listener.
  void SetMode(std::uint32_t mode);
  const __uxstrW& Restriction() const noexcept { return m_restriction; }
  void SetRestriction(__uxstrW restriction) { m_restriction = std::move(restriction); }

  // "CBMode" and "ASRestriction" of section "Common".
  void LoadSettings(TRegProfile& profile);
  bool SaveSettings(TRegProfile& profile) const;

  void SetSuspended(bool suspended) noexcept { m_suspended = suspended; }
  bool IsSuspended() const noexcept { return m_suspended; }
  // Call before the program copies to the clipboard itself.
  void IgnoreOwnCopy() { m_timing.IgnoreOwnCopy(); }

  // Listeners of the capture switch; the id removes one again.
  int AddListener(TEventCallback callback);
  void RemoveListener(int id);

 Q_SIGNALS:
  // After each change has been looked at; captured tells whether a text was
  // handed on.
  void Processed(bool captured);

 public Q_SLOTS:
  // The clipboard changed: unless our own copy is being ignored, the text is
  // read a moment later.
  void OnClipboardChange();
  void ProcessClipboard();

 protected:
  // The handlers; the base keeps them empty (or answering true / false).
  virtual void TakeRest(std::u16string_view rest);
  virtual bool CanCapture();
  virtual void MultiLine(const __uxstrW& text, std::u16string_view rest);
  virtual bool Alternative(const __uxstrW& text, const std::optional<__uxstrW>& foregroundTitle);
  virtual void Input(const __uxstrW& text, bool returnFocus);
  virtual void BringToFront();

 private:
  bool Capture();

  QClipboard* m_clipboard;
  std::unique_ptr<TForegroundWindowI> m_ownForeground;
  TForegroundWindowI* m_foreground;
  TCBTiming m_timing;
  std::uint32_t m_mode = kDefaultCBMode;
  __uxstrW m_restriction;
  bool m_suspended = false;
  bool m_inCapture = false;
  std::map<int, TEventCallback> m_listeners;
  int m_nextListener = 1;
};

class TCBCaptureImpl : public TCBCapture {
  Q_OBJECT
 public:
  // window must outlive the object.
  explicit TCBCaptureImpl(TWordTargetI& window, QClipboard* clipboard = nullptr,
                          TForegroundWindowI* foreground = nullptr, TMsClock clock = {}, QObject* parent = nullptr);

 protected:
  void Input(const __uxstrW& text, bool returnFocus) override;
  void BringToFront() override;

 private:
  TWordTargetI& m_window;
};
