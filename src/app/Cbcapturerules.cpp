/*
 * Turns raw clipboard text into the text to capture, and decides from a window title and a clock
 * whether a clipboard change counts. CleanCapturedText first narrows a view of the clip to a range
 * and then copies units out of it, so skipping and trimming allocate nothing. TCBTiming keeps two
 * separate times from one injected clock: the start of the ignore window and the last recorded
 * capture. ChangeNoticed and TooSoon are asked before a change is processed, Captured is called
 * after it.
 */
#include "app/Cbcapturerules.h"

#include <algorithm>
#include <chrono>

#include "commonLib/prgcommon.h"
#include "commonLib/regprofile.h"

namespace {

constexpr bool IsBlank(char16_t c) noexcept { return c <= 0x20; }
constexpr bool IsHighSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

TCBText CleanCapturedText(std::u16string_view clip, std::uint32_t mode, std::size_t maxLength) {
  TCBText out;
  if (const std::size_t nul = clip.find(u'\0'); nul != std::u16string_view::npos) clip = clip.substr(0, nul);
  std::size_t begin = 0;
  std::size_t end = clip.size();
  // Runs before the trim: once a word character leads, the trim finds no leading blanks and only
  // the tail is left to cut.
  if ((mode & kCBModeSkipNonWord) && !(mode & kCBModeKeepControl))
    while (begin < end && !IsWordChar(clip[begin])) ++begin;
  if (mode & kCBModeTrim) {
    while (begin < end && IsBlank(clip[begin])) ++begin;
    while (end > begin && IsBlank(clip[end - 1])) --end;
  }
  const bool keepControl = (mode & (kCBModeKeepControl | kCBModeAlternative)) != 0;
  const bool firstLine = (mode & kCBModeFirstLine) != 0;
  // One unit past the limit is enough to decide the cut.
  out.text.reserve(std::min(end - begin, maxLength + 1));
  for (std::size_t i = begin; i < end; ++i) {
    const char16_t c = clip[i];
    if (!keepControl && c < 0x20) {
      if (firstLine && (c == u'\r' || c == u'\n')) {
        std::size_t next = i + 1;
        // CR LF counts as one line end: "ab\r\ncd" gives text "ab" and rest "cd". A lone CR or LF
        // also ends the line.
        if (c == u'\r' && next < end && clip[next] == u'\n') ++next;
        out.multiLine = true;
        out.rest = clip.substr(next, end - next);
        break;
      }
      continue;
    }
    if (out.text.size() > maxLength) {
      // Enough kept; only a line end still matters.
      if (!firstLine || keepControl) break;
      continue;
    }
    out.text.push_back(c);
  }
  if (out.text.size() > maxLength) {
    // With maxLength 4, "abc" plus a surrogate pair arrives here as five units; unit 3 is the high
    // half and unit 4 its low half, so the cut falls back to 3.
    std::size_t n = maxLength;
    if (n > 0 && IsHighSurrogate(out.text[n - 1]) && IsLowSurrogate(out.text[n])) --n;
    out.text.resize(n);
  }
  if (mode & kCBModeLower)
    for (char16_t& c : out.text) c = CharLowerW(c);
  return out;
}

bool ASRestrictionAllows(std::u16string_view restriction, const std::optional<__uxstrW>& title) {
  if (restriction.empty()) return true;
  if (!title) return false;
  std::size_t start = 0;
  // The "<=" admits a last, empty entry after a trailing ";", which is skipped. A restriction of
  // nothing but ";" therefore allows no title.
  while (start <= restriction.size()) {
    std::size_t stop = restriction.find(u';', start);
    if (stop == std::u16string_view::npos) stop = restriction.size();
    const std::u16string_view entry = restriction.substr(start, stop - start);
    if (!entry.empty() && title->find(entry) != std::u16string::npos) return true;
    start = stop + 1;
  }
  return false;
}

TMsClock SystemMsClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

void TCBTiming::IgnoreOwnCopy() {
  m_ignore = true;
  m_ignoreAt = m_clock();
}

bool TCBTiming::ChangeNoticed() {
  if (m_ignore && m_clock() - m_ignoreAt > kCBIgnoreMs) m_ignore = false;
  return !m_ignore;
}

bool TCBTiming::TooSoon() {
  const std::int64_t now = m_clock();
  if (m_lastCapture && now - *m_lastCapture <= kCBRepeatMs) {
    // A refused change also moves the time forward, so changes arriving every 400 ms stay refused
    // until a gap of more than 500 ms.
    m_lastCapture = now;
    return true;
  }
  return false;
}

void TCBTiming::Captured(std::uint32_t mode) {
  if (mode & kCBModeDelayBits) m_lastCapture = m_clock();
}

TCBSettings LoadCBSettings(TRegProfile& profile) {
  TCBSettings s;
  s.mode = static_cast<std::uint32_t>(profile.ReadInt(u"Common", u"CBMode", static_cast<std::int32_t>(kDefaultCBMode)));
  s.restriction = profile.ReadString(u"Common", u"ASRestriction", u"");
  return s;
}

bool SaveCBSettings(TRegProfile& profile, const TCBSettings& settings) {
  // Both writes run before the results are joined; calling them inside "&&" would skip the second
  // when the first fails.
  const bool a = profile.WriteInt(u"Common", u"CBMode", static_cast<std::int32_t>(settings.mode));
  const bool b = profile.WriteString(u"Common", u"ASRestriction", settings.restriction);
  return a && b;
}
