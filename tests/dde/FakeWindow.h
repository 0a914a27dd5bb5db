// The main window as the service and the capture see it, recording calls.
#pragma once

#include <utility>
#include <vector>

#include "app/Wordtarget.h"

class TFakeWindow : public TWordTargetI {
 public:
  void SearchWord(const __uxstrW& word, bool remember) override { words.emplace_back(word, remember); }
  void ActivateMainWindow() override { ++activations; }
  std::uint64_t MainWindowHandle() override { return handle; }

  std::vector<std::pair<__uxstrW, bool>> words;
  int activations = 0;
  std::uint64_t handle = 0;
};
