/*
 * Composes the plain text of a log report and posts it as one form field. ComposeSendLogText joins
 * the mail, memo and settings lines without sending anything, so its result can be shown before
 * PostSendLog takes it. PostSendLog returns early when the address is not https or the library
 * does not load.
 */
#include "online/Sendlog.h"

#include "app/Prgprofile.h"
#include "commonLib/prgcommon.h"
#include "text/Fileio.h"

namespace {

void AppendLine(__uxstrW& out, std::u16string_view line) {
  if (line.empty()) {
    out += u".\n";
    return;
  }
  // A lone "." stands for an empty line, so a memo line "." goes out as ".." and stays distinct.
  if (line.front() == u'.') out += u'.';
  out += line;
  out += u'\n';
}

}  // namespace

__uxstrW ComposeSendLogText(std::u16string_view mail, const std::vector<__uxstrW>& messageLines,
                            bool withSettings, const std::string& settingsPath) {
  __uxstrW text;
  if (!mail.empty()) {
    text += u"Mail: ";
    text += mail;
    text += u'\n';
  }
  if (!messageLines.empty()) {
    text += u"Message: ";
    for (const __uxstrW& line : messageLines) AppendLine(text, line);
  }
  if (withSettings && !settingsPath.empty()) {
    TIFile in;
    if (in.Open(settingsPath.c_str()) == 0) {
      __uxstrW line;
      while (in.ReadLine(line) >= 0) AppendLine(text, line);
    }
  }
  return text;
}

__uxstrW SendLogServerUrl(TRegProfile& profile) { return profile.ReadStringShared(u"SendLog", u"ServerUrl", u""); }

int PostSendLog(std::u16string_view serverUrl, std::u16string_view text, TNetReqDll& dll, TNetCancel* cancel) {
  // The text may hold the whole settings file: never in the clear.
  if (!serverUrl.starts_with(u"https://")) return kSendLogNoServer;
  // Held until return: EncodeForm gives an empty text when the library is not loaded.
  TNetReqUse use(dll);
  if (!use.Ok()) return kSendLogNoLibrary;
  const std::string body = "text=" + dll.EncodeForm(std::string(WideToUtf8(text)));
  const std::string url(WideToUtf8(serverUrl));
  TNetLimits limits;
  limits.totalTimeoutMs = 60000;
  std::string reply;
  return dll.HttpRequest(url.c_str(), body.c_str(), &reply, nullptr, true, nullptr, nullptr, cancel, limits);
}
