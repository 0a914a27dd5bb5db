// Log sending: the text the user confirms, and its delivery.
#pragma once

#include <string>
#include <vector>

#include "commonLib/regprofile.h"
#include "commonLib/uxstr.h"
#include "online/Netreqloader.h"

// "Mail: " line, "Message: " with the memo lines, then the settings file's
// lines when withSettings and the path is not empty; lines end with LF, an
// empty line is written as ".", a line starting with "." gets one more.
__uxstrW ComposeSendLogText(std::u16string_view mail, const std::vector<__uxstrW>& messageLines,
                            bool withSettings, const std::string& settingsPath);

// [SendLog] "ServerUrl": where a confirmed text goes; empty by default.
__uxstrW SendLogServerUrl(TRegProfile& profile);

enum : int {
  kSendLogNoServer = -10,  // no server set, or not https
  kSendLogNoLibrary = -11,
};
// Posts the text as the form field "text" (UTF-8) to an https server: 0 when
// it answered 200, else a status or error number, or one of the codes above.
int PostSendLog(std::u16string_view serverUrl, std::u16string_view text, TNetReqDll& dll = NetReqDll,
                TNetCancel* cancel = nullptr);
