// The main window as the channels of other programs see it (the bus service
// and clipboard capture): they hand it a word, bring it to the front and ask
// for its window id. The window implements it; tests give a fake.
#pragma once

#include <cstdint>

#include "commonLib/uxstr.h"

class TWordTargetI {
 public:
  virtual ~TWordTargetI() = default;
  // SearchFromWord: an empty word does nothing; remember gives the focus back
  // to the previous window after searching.
  virtual void SearchWord(const __uxstrW& word, bool remember) = 0;
  // Restores the window when minimised and brings it to the front.
  virtual void ActivateMainWindow() = 0;
  // The platform's id of the main window (an X11 window id), 0 when the
  // platform gives none (Wayland).
  virtual std::uint64_t MainWindowHandle() = 0;
};
