// What the platform tells about windows: whether the active window is one of
// ours, the title of the active window of another program (X11 only:
// _NET_ACTIVE_WINDOW on the root, then its _NET_WM_NAME or WM_NAME), and the
// id other programs know the main window by.
#pragma once

#include <cstdint>
#include <optional>

#include "app/Cbcapturerules.h"
#include "commonLib/uxstr.h"

class QWindow;

class TPlatformForeground : public TForegroundWindowI {
 public:
  bool IsOwnProgram() override;
  std::optional<__uxstrW> ActiveWindowTitle() override;
};

// The title of the window the X11 root names active; nullopt when the program
// does not run on X11 or no window is active.
std::optional<__uxstrW> X11ActiveWindowTitle();

// The X11 window id of window, 0 where the platform has no such id (Wayland,
// offscreen).
std::uint64_t PlatformWindowId(const QWindow* window);
