// Opening addresses in the user's browser. Tests replace the opener to see
// what would be opened without starting a browser.
#pragma once

#include <QUrl>
#include <functional>

using TUrlOpener = std::function<bool(const QUrl&)>;

// Opens url with the installed opener (QDesktopServices by default).
bool OpenUrl(const QUrl& url);
// An empty opener brings back the default; returns the previous one.
TUrlOpener SetUrlOpener(TUrlOpener opener);
