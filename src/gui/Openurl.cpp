/*
 * Opens a URL through a replaceable opener held in one function-local static, and falls back to
 * QDesktopServices when none is installed.
 */
#include "gui/Openurl.h"

#include <QDesktopServices>

namespace {

TUrlOpener& Opener() {
  static TUrlOpener opener;
  return opener;
}

}  // namespace

bool OpenUrl(const QUrl& url) {
  if (!url.isValid() || url.isEmpty()) return false;
  if (const TUrlOpener& opener = Opener()) return opener(url);
  return QDesktopServices::openUrl(url);
}

TUrlOpener SetUrlOpener(TUrlOpener opener) {
  TUrlOpener previous = std::move(Opener());
  Opener() = std::move(opener);
  return previous;
}
