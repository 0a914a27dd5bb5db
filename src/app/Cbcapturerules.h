// The window-free rules of clipboard capture: the mode bits, the cleaning and
// 256-unit cut of a captured text, the two time rules (300 ms after our own
// copies, 500 ms between captures in the delayed modes), the title
// restriction and the settings. The watcher over the real clipboard lives in
// the GUI (TCBCapture); it gets its clock and the active window from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "commonLib/uxstr.h"

class TRegProfile;

inline constexpr std::uint32_t kCBModeOn = 0x1;           // capture on
inline constexpr std::uint32_t kCBModeFront = 0x2;        // bring the window to the front
inline constexpr std::uint32_t kCBModeTrim = 0x4;         // drop the blanks around the text
inline constexpr std::uint32_t kCBModeLower = 0x8;        // lower case
inline constexpr std::uint32_t kCBModeSkipNonWord = 0x10; // skip leading non-word characters
inline constexpr std::uint32_t kCBModeKeepControl = 0x20; // keep control characters (disables 0x10)
inline constexpr std::uint32_t kCBModeFirstLine = 0x40;   // first line to the multi-line handler
inline constexpr std::uint32_t kCBModeRemember = 0x200;   // with 0x2: give the focus back after searching
inline constexpr std::uint32_t kCBModeAlternative = 0x400;
// Any of these: changes within 500 ms of a capture are ignored.
inline constexpr std::uint32_t kCBModeDelayBits = ~std::uint32_t{0x7F};

inline constexpr std::uint32_t kDefaultCBMode = 4;
inline constexpr std::size_t kCBMaxLength = 256;  // UTF-16 units
inline constexpr std::int64_t kCBIgnoreMs = 300;
inline constexpr std::int64_t kCBRepeatMs = 500;
inline constexpr int kCBSettleMs = 20;  // the copying program finishes before we read

struct TCBText {
  __uxstrW text;
  bool multiLine = false;       // 0x40 met a line end
  std::u16string_view rest;     // what follows that line end (a view into the clipboard text)
};

// Cleans the clipboard text as the mode says: it ends at its first 0 unit;
// 0x10 without 0x20 skips leading characters other than ASCII letters, digits
// and "_"; 0x4 drops leading blanks and cuts before the trailing blank run
// (blanks: up to U+0020); without 0x20 and 0x400 control characters are
// dropped, and with 0x40 a CR or LF ends the text. The result is cut before
// the first character that would end beyond maxLength units (a surrogate
// pair is never split) and lowered with 0x8.
TCBText CleanCapturedText(std::u16string_view clip, std::uint32_t mode, std::size_t maxLength = kCBMaxLength);

// Whether the restriction ("ASRestriction": ";"-separated title fragments)
// lets a copy from the window titled title be captured. An empty restriction
// allows everything; otherwise the title must contain (case-sensitive) one
// of the non-empty fragments, and an unknown title (nullopt) allows nothing.
bool ASRestrictionAllows(std::u16string_view restriction, const std::optional<__uxstrW>& title);

enum class TCBDispatch { Input, MultiLine, Alternative };
constexpr TCBDispatch CBDispatchKind(std::uint32_t mode) noexcept {
  return (mode & kCBModeAlternative) ? TCBDispatch::Alternative
         : (mode & kCBModeFirstLine) ? TCBDispatch::MultiLine
                                     : TCBDispatch::Input;
}
// The input handler's return-focus flag: 0x2 and 0x200 both set.
constexpr bool CBReturnFocus(std::uint32_t mode) noexcept {
  return (mode & (kCBModeFront | kCBModeRemember)) == (kCBModeFront | kCBModeRemember);
}

// Milliseconds of a monotonic clock; tests inject their own.
using TMsClock = std::function<std::int64_t()>;
TMsClock SystemMsClock();

// The two time rules.
class TCBTiming {
 public:
  explicit TCBTiming(TMsClock clock = SystemMsClock()) : m_clock(std::move(clock)) {}

  // The program copies to the clipboard itself: changes are not looked at
  // for the next 300 ms.
  void IgnoreOwnCopy();
  // A change notification: false while the ignore window lasts (which ends
  // the first time a change comes more than 300 ms after it began).
  bool ChangeNoticed();
  // Before a change is processed: true (and the time recorded) when at most
  // 500 ms have passed since the last recorded time.
  bool TooSoon();
  // After a capture: the delayed modes record the time.
  void Captured(std::uint32_t mode);

 private:
  TMsClock m_clock;
  bool m_ignore = false;
  std::int64_t m_ignoreAt = 0;
  std::optional<std::int64_t> m_lastCapture;
};

// Where the copy came from; the GUI reads it from the platform, tests fake it.
class TForegroundWindowI {
 public:
  virtual ~TForegroundWindowI() = default;
  // Whether the active window belongs to this program.
  virtual bool IsOwnProgram() = 0;
  // The title of the active top-level window; nullopt when the platform
  // cannot tell (Wayland).
  virtual std::optional<__uxstrW> ActiveWindowTitle() = 0;
};

// "CBMode" and "ASRestriction" in section "Common".
struct TCBSettings {
  std::uint32_t mode = kDefaultCBMode;
  __uxstrW restriction;
};
TCBSettings LoadCBSettings(TRegProfile& profile);
bool SaveCBSettings(TRegProfile& profile, const TCBSettings& settings);
