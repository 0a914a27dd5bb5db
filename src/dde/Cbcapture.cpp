/*
 * Turns a clipboard change into at most one dispatch to the handlers. OnClipboardChange arms a
 * single-shot timer, ProcessClipboard runs when it fires, and Capture checks the conditions,
 * cleans the text and calls the virtual handlers that a derived class overrides. m_timing is asked
 * when a change arrives and again before the read, and is told of each successful capture.
 */
#include "dde/Cbcapture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "dde/Activewindow.h"

// m_ownForeground is declared before m_foreground and so is built first; m_foreground can then
// take its pointer when no foreground object was passed in.
TCBCapture::TCBCapture(QClipboard* clipboard, TForegroundWindowI* foreground, TMsClock clock, QObject* parent)
    : QObject(parent),
      m_clipboard(clipboard ? clipboard : QGuiApplication::clipboard()),
      m_ownForeground(foreground ? nullptr : std::make_unique<TPlatformForeground>()),
      m_foreground(foreground ? foreground : m_ownForeground.get()),
      m_timing(clock ? std::move(clock) : SystemMsClock()) {
  if (m_clipboard) connect(m_clipboard, &QClipboard::dataChanged, this, &TCBCapture::OnClipboardChange);
}

TCBCapture::~TCBCapture() {
  // Cut here, because ~QObject would do it only after the members used by the slot are gone.
  if (m_clipboard) disconnect(m_clipboard, nullptr, this, nullptr);
  m_listeners.clear();
}

void TCBCapture::SetMode(std::uint32_t mode) {
  // XOR keeps the bits that differ: going from 0x1 to 0x3 gives 0x2, which the mask 0x1 turns into
  // 0, so no listener is called.
  const bool switched = ((mode ^ m_mode) & kCBModeOn) != 0;
  m_mode = mode;
  if (!switched) return;
  // A listener may remove itself: call a copy.
  const auto listeners = m_listeners;
  // m_mode is already stored, so a listener that asks Mode() gets the new value. A listener
  // removed by another during this round is still called from the copy.
  for (const auto& [id, callback] : listeners)
    if (callback) callback();
}

void TCBCapture::LoadSettings(TRegProfile& profile) {
  const TCBSettings s = LoadCBSettings(profile);
  // Set before SetMode, whose listeners may read the restriction.
  m_restriction = s.restriction;
  SetMode(s.mode);
}

bool TCBCapture::SaveSettings(TRegProfile& profile) const { return SaveCBSettings(profile, {m_mode, m_restriction}); }

int TCBCapture::AddListener(TEventCallback callback) {
  // Ids count up from 1 and are not reused, so a stale id cannot remove a later listener.
  const int id = m_nextListener++;
  m_listeners.emplace(id, std::move(callback));
  return id;
}

void TCBCapture::RemoveListener(int id) { m_listeners.erase(id); }

void TCBCapture::OnClipboardChange() {
  // this is the timer's context: if the object is destroyed first, the call is dropped.
  if (m_timing.ChangeNoticed()) QTimer::singleShot(kCBSettleMs, this, &TCBCapture::ProcessClipboard);
}

void TCBCapture::ProcessClipboard() {
  // Reading the clipboard may run the event loop; a change that comes in
  // meanwhile is not processed inside this one.
  if (m_inCapture) {
    emit Processed(false);
    return;
  }
  m_inCapture = true;
  bool captured = false;
  if (!m_timing.TooSoon()) {
    captured = Capture();
    if (captured) m_timing.Captured(m_mode);
  }
  // Cleared before the signal, so a slot that calls ProcessClipboard again is not turned away as
  // nested.
  m_inCapture = false;
  emit Processed(captured);
}

bool TCBCapture::Capture() {
  // Read once: a SetMode while the clipboard is being read cannot mix two modes in one capture.
  const std::uint32_t mode = m_mode;
  if (!(mode & kCBModeOn) || m_suspended || !m_clipboard || !CanCapture()) return false;
  if (m_foreground->IsOwnProgram()) return false;
  const QMimeData* data = m_clipboard->mimeData(QClipboard::Clipboard);
  if (!data || !data->hasText()) return false;
  std::optional<__uxstrW> title;
  // The title is looked up only when the restriction or the alternative dispatch needs it;
  // otherwise it stays nullopt.
  if (!m_restriction.empty() || (mode & kCBModeAlternative)) title = m_foreground->ActiveWindowTitle();
  if (!ASRestrictionAllows(m_restriction, title)) return false;

  const QString clip = data->text();
  const TCBText t = CleanCapturedText(
      std::u16string_view(reinterpret_cast<const char16_t*>(clip.utf16()), static_cast<std::size_t>(clip.size())),
      mode);
  if (t.text.empty()) return false;
  // Handed over before the dispatch, whichever kind the mode then selects.
  if (t.multiLine) TakeRest(t.rest);

  switch (CBDispatchKind(mode)) {
    case TCBDispatch::Input:
      Input(t.text, CBReturnFocus(mode));
      if (mode & kCBModeFront) BringToFront();
      break;
    case TCBDispatch::MultiLine:
      if (mode & kCBModeFront) BringToFront();
      MultiLine(t.text, t.rest);
      break;
    case TCBDispatch::Alternative:
      Alternative(t.text, title);
      break;
  }
  return true;
}

// With these empty defaults a text that passes the checks still counts as captured, since Capture
// does not depend on what a handler does.
void TCBCapture::TakeRest(std::u16string_view) {}
bool TCBCapture::CanCapture() { return true; }
void TCBCapture::MultiLine(const __uxstrW&, std::u16string_view) {}
bool TCBCapture::Alternative(const __uxstrW&, const std::optional<__uxstrW>&) { return false; }
void TCBCapture::Input(const __uxstrW&, bool) {}
void TCBCapture::BringToFront() {}

// ---------------------------------------------------------------------------

TCBCaptureImpl::TCBCaptureImpl(TWordTargetI& window, QClipboard* clipboard, TForegroundWindowI* foreground,
                               TMsClock clock, QObject* parent)
    : TCBCapture(clipboard, foreground, std::move(clock), parent), m_window(window) {}

void TCBCaptureImpl::Input(const __uxstrW& text, bool returnFocus) { m_window.SearchWord(text, returnFocus); }

void TCBCaptureImpl::BringToFront() { m_window.ActivateMainWindow(); }
