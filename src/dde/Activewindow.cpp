/*
 * Finds the title of the window that is active on the desktop, asking the X server through Qt's
 * own connection. The path goes from a root window's active-window property to that window, then
 * to its UTF-8 title or the older WM_NAME. No value means the active window could not be
 * determined; an empty string means it was found but gave no title. Without XCB support in the
 * build, the lookup gives no value.
 */
#include "dde/Activewindow.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "commonLib/prgcommon.h"

#if defined(SIFTER_HAVE_XCB)
#include <xcb/xcb.h>
#include <xcb/xproto.h>
#endif

bool TPlatformForeground::IsOwnProgram() {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

std::optional<__uxstrW> TPlatformForeground::ActiveWindowTitle() { return X11ActiveWindowTitle(); }

namespace {

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

}  // namespace

// Zero stands for no X11 window: on other platforms winId is not an X window id.
std::uint64_t PlatformWindowId(const QWindow* window) {
  if (!window || !OnX11()) return 0;
  return static_cast<std::uint64_t>(window->winId());
}

#if defined(SIFTER_HAVE_XCB) && QT_CONFIG(xcb)

namespace {

// XCB replies are allocated with malloc and must be released with free, not delete.
struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Titles longer than this are cut: a fragment match needs no more.
constexpr std::uint32_t kMaxTitleLongs = 1024;

// The 1 asks only for an existing atom, so a name nobody has registered gives XCB_ATOM_NONE
// instead of being created.
xcb_atom_t Atom(xcb_connection_t* c, std::string_view name) {
  const XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

XcbReply<xcb_get_property_reply_t> Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                            xcb_atom_t type, std::uint32_t longs) {
  return XcbReply<xcb_get_property_reply_t>(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, longs), nullptr));
}

// The view points into the reply, which must outlive it; a format other than 8-bit gives an empty
// view.
std::string_view Bytes(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

}  // namespace

std::optional<__uxstrW> X11ActiveWindowTitle() {
  if (!OnX11()) return std::nullopt;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return std::nullopt;
  const xcb_atom_t active = Atom(c, "_NET_ACTIVE_WINDOW");
  if (active == XCB_ATOM_NONE) return std::nullopt;
  xcb_window_t window = XCB_WINDOW_NONE;
  // Screens are tried in order until one names a window.
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem && window == XCB_WINDOW_NONE;
       xcb_screen_next(&it)) {
    const auto reply = Property(c, it.data->root, active, XCB_ATOM_WINDOW, 1);
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4)
      window = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  }
  if (window == XCB_WINDOW_NONE) return std::nullopt;
  const xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
  if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
    const auto reply = Property(c, window, netName, utf8, kMaxTitleLongs);
    // A window without this property answers with type NONE, which leads on to WM_NAME.
    if (reply && reply->type == utf8) return Utf8ToWide(Bytes(reply.get()));
  }
  // Old clients: WM_NAME in Latin-1 (STRING) or, rarely, UTF-8.
  const auto reply = Property(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kMaxTitleLongs);
  if (!reply || reply->type == XCB_ATOM_NONE) return __uxstrW();
  const std::string_view bytes = Bytes(reply.get());
  if (reply->type == XCB_ATOM_STRING) {
    __uxstrW title;
    // Latin-1 bytes equal their code points; unsigned char keeps a byte such as 0xE9 from turning
    // negative.
    for (unsigned char b : bytes) title.push_back(b);
    return title;
  }
  return Utf8ToWide(bytes);
}

#else

std::optional<__uxstrW> X11ActiveWindowTitle() { return std::nullopt; }

#endif
