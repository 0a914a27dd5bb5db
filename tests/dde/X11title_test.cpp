// The active window's title read through X11. Runs on a virtual X server
// (xvfb-run) with the xcb platform; a second connection plays the window
// manager and the other program.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dde/Activewindow.h"

namespace {

QString Q(const __uxstrW& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

class OtherProgram {
 public:
  OtherProgram() : m_c(xcb_connect(nullptr, nullptr)) {
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
  }
  ~OtherProgram() { xcb_disconnect(m_c); }
  bool Ok() const { return m_c && !xcb_connection_has_error(m_c); }

  xcb_window_t Window() {
    const xcb_window_t w = xcb_generate_id(m_c);
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    return w;
  }
  void SetText(xcb_window_t w, const char* property, const char* type, const std::string& text) {
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, Atom(property), Atom(type), 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
  }
  // What a window manager announces.
  void SetActive(xcb_window_t w) {
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_root, Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &w);
    free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));  // round trip: the server has it all
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
};

}  // namespace

class X11TitleTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server (xvfb-run)");
  }

  void titleOfTheActiveWindow() {
    OtherProgram other;
    QVERIFY(other.Ok());
    const xcb_window_t editor = other.Window();
    other.SetText(editor, "_NET_WM_NAME", "UTF8_STRING", "メモ.txt - Editor");
    other.SetText(editor, "WM_NAME", "STRING", "old name");
    other.SetActive(editor);
    std::optional<__uxstrW> title = X11ActiveWindowTitle();
    QVERIFY(title.has_value());
    QCOMPARE(Q(*title), QStringLiteral("メモ.txt - Editor"));

    // An old client with WM_NAME only, in Latin-1.
    const xcb_window_t old = other.Window();
    other.SetText(old, "WM_NAME", "STRING", "Caf\xE9 Browser");
    other.SetActive(old);
    title = X11ActiveWindowTitle();
    QVERIFY(title.has_value());
    QCOMPARE(Q(*title), QStringLiteral("Café Browser"));

    // A window without any name has an empty title; no active window, none.
    other.SetActive(other.Window());
    title = X11ActiveWindowTitle();
    QVERIFY(title.has_value());
    QVERIFY(title->empty());
    other.SetActive(XCB_WINDOW_NONE);
    QVERIFY(!X11ActiveWindowTitle().has_value());
    TPlatformForeground platform;
    QVERIFY(!platform.ActiveWindowTitle().has_value());
  }

  void windowIdIsTheX11Id() {
    QWindow window;
    window.create();
    QVERIFY(PlatformWindowId(&window) != 0);
    QCOMPARE(PlatformWindowId(&window), static_cast<std::uint64_t>(window.winId()));
  }
};

QTEST_MAIN(X11TitleTest)
#include "X11title_test.moc"
