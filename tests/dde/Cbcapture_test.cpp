// Clipboard capture on the real QClipboard (offscreen platform), with the
// clock and the active window faked.
#include "dde/Cbcapture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>
#include <optional>

#include "FakeWindow.h"
#include "app/Prgprofile.h"
#include "commonLib/appfolders.h"
#include "commonLib/inifile.h"
#include "dde/Activewindow.h"

namespace {

// Replaces the system's active window. Tests set own and title directly, and titleReads lets them
// prove that the title was not asked for.
class TFakeForeground : public TForegroundWindowI {
 public:
  bool IsOwnProgram() override { return own; }
  std::optional<__uxstrW> ActiveWindowTitle() override {
    ++titleReads;
    return title;
  }
  bool own = false;
  std::optional<__uxstrW> title = __uxstrW(u"notes.txt - Editor");
  int titleReads = 0;
};

// Passes the size along, so the conversion does not rely on a terminating NUL.
QString Q(const __uxstrW& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each of them and
// each data row. Copy stands outside the slots section, so it is not run as a test. The clipboard
// is shared by all tests, while the capture object is made anew.
class CBCaptureTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init();
  void cleanup();
  void modeBits_data();
  void modeBits();
  void cutNeverSplitsAPair();
  void hugeTextsAndImages();
  void ownProgramAndSuspension();
  void ownCopiesAreIgnoredFor300Ms();
  void delayedModesSkipChangesWithin500Ms();
  void titleRestriction();
  void listenersHearTheSwitch();
  void settings();
  void platformWithoutTitles();

 private:
  // Copies text as another program would and waits until the change has been looked at.
  bool Copy(const QString& text);

  // The fake clock in milliseconds. It and the two fakes are declared before m_capture, which
  // refers to them, so they are destroyed after it.
  std::int64_t m_now = 100'000;
  TFakeWindow m_window;
  TFakeForeground m_foreground;
  std::unique_ptr<TCBCaptureImpl> m_capture;
};

// Assigning new fakes clears the recorded words and counters. The capture reads the time through a
// lambda, so a test lets time pass just by adding to m_now. Mode 0x5 is capture on (0x1) with
// outer blanks trimmed (0x4).
void CBCaptureTest::init() {
  m_window = TFakeWindow();
  m_foreground = TFakeForeground();
  m_now += 10'000;
  m_capture = std::make_unique<TCBCaptureImpl>(m_window, QGuiApplication::clipboard(), &m_foreground,
                                               [this] { return m_now; });
  m_capture->SetMode(0x5);
}

void CBCaptureTest::cleanup() { m_capture.reset(); }

// The spy must exist before the text is set, or the signal could be missed. True means exactly one
// Processed signal carrying true; false means a refused change or no such signal within 5 seconds.
bool CBCaptureTest::Copy(const QString& text) {
  QSignalSpy spy(m_capture.get(), &TCBCapture::Processed);
  QGuiApplication::clipboard()->setText(text);
  return spy.wait(5000) && spy.count() == 1 && spy.at(0).at(0).toBool();
}

// An empty word means that the window must receive none, even where captured is true: the
// multi-line and alternative handlers take the text without passing a word.
void CBCaptureTest::modeBits_data() {
  QTest::addColumn<uint>("mode");
  QTest::addColumn<QString>("clip");
  QTest::addColumn<bool>("captured");
  QTest::addColumn<QString>("word");
  QTest::addColumn<bool>("remember");
  QTest::addColumn<int>("activations");
  QTest::newRow("0x5 trims the outer blanks") << 0x5u << "  two words  " << true << "two words" << false << 0;
  QTest::newRow("0x1 keeps them") << 0x1u << " two " << true << " two " << false << 0;
  QTest::newRow("off") << 0x4u << "word" << false << "" << false << 0;
  QTest::newRow("0x2 brings to front") << 0x7u << "word" << true << "word" << false << 1;
  QTest::newRow("0x202 remembers") << 0x207u << "word" << true << "word" << true << 1;
  // Remembering needs 0x200 and 0x2 together: 0x207 has both, 0x205 lacks 0x2.
  QTest::newRow("0x200 alone does not") << 0x205u << "word" << true << "word" << false << 0;
  QTest::newRow("0x8 lowers") << 0xDu << "MiXed ÄÖ" << true << "mixed äö" << false << 0;
  // Only the front is skipped: "--> (" goes, the closing bracket stays.
  QTest::newRow("0x10 skips non-word") << 0x15u << "--> (foo)" << true << "foo)" << false << 0;
  QTest::newRow("control dropped") << 0x5u << "a\tb\r\nc" << true << "abc" << false << 0;
  // 0x35 also contains 0x10, yet "--> " stays in front, so 0x20 switches off that skipping as well
  // as the dropping of control characters.
  QTest::newRow("0x20 keeps control") << 0x35u << "--> a\tb" << true << "--> a\tb" << false << 0;
  QTest::newRow("0x40 goes to the multi-line handler") << 0x45u << "one\r\ntwo" << true << "" << false << 0;
  QTest::newRow("0x40 with 0x2 still comes to front") << 0x47u << "one\r\ntwo" << true << "" << false << 1;
  QTest::newRow("0x400 goes to the alternative handler") << 0x405u << "word" << true << "" << false << 0;
  QTest::newRow("only blanks") << 0x7u << " \t\r\n " << false << "" << false << 0;
  // The length 5 is given explicitly, since otherwise the string would already end at the NUL here
  // and "cd" would never reach the clipboard.
  QTest::newRow("NUL ends the text") << 0x5u << QString::fromUtf16(u"ab\0cd", 5) << true << "ab" << false << 0;
}

void CBCaptureTest::modeBits() {
  QFETCH(uint, mode);
  QFETCH(QString, clip);
  QFETCH(bool, captured);
  QFETCH(QString, word);
  QFETCH(bool, remember);
  QFETCH(int, activations);
  m_capture->SetMode(mode);
  QCOMPARE(Copy(clip), captured);
  if (word.isEmpty()) {
    QVERIFY(m_window.words.empty());
  } else {
    QCOMPARE(m_window.words.size(), size_t{1});
    QCOMPARE(Q(m_window.words[0].first), word);
    QCOMPARE(m_window.words[0].second, remember);
  }
  QCOMPARE(m_window.activations, activations);
}

void CBCaptureTest::cutNeverSplitsAPair() {
  // One character of four UTF-8 bytes, which takes two UTF-16 units.
  const QString pair = QString::fromUtf8("\xF0\xA0\x80\x8B");
  QVERIFY(Copy(QString(300, QLatin1Char('x'))));
  QCOMPARE(Q(m_window.words.back().first), QString(256, QLatin1Char('x')));
  // The pair would fill units 256 and 257, so a cut at 256 would halve it; the word ends after 255
  // instead.
  QVERIFY(Copy(QString(255, QLatin1Char('y')) + pair + "tail"));
  QCOMPARE(Q(m_window.words.back().first), QString(255, QLatin1Char('y')));
  // Here 254 + 2 is exactly 256, so the pair is kept whole.
  QVERIFY(Copy(QString(254, QLatin1Char('z')) + pair + "tail"));
  QCOMPARE(Q(m_window.words.back().first), QString(254, QLatin1Char('z')) + pair);
}

void CBCaptureTest::hugeTextsAndImages() {
  // 100 MB of text: the first 256 units.
  QVERIFY(Copy(QString(50 << 20, QLatin1Char('h'))));
  QCOMPARE(Q(m_window.words.back().first), QString(256, QLatin1Char('h')));
  // Only an image: nothing.
  QSignalSpy spy(m_capture.get(), &TCBCapture::Processed);
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  QGuiApplication::clipboard()->setImage(image);
  QVERIFY(spy.wait(5000));
  QCOMPARE(spy.at(0).at(0).toBool(), false);
  // Still the one word from the text copy above; the image added none.
  QCOMPARE(m_window.words.size(), size_t{1});
}

void CBCaptureTest::ownProgramAndSuspension() {
  m_foreground.own = true;
  QVERIFY(!Copy("inside"));
  m_foreground.own = false;
  m_capture->SetSuspended(true);
  QVERIFY(!Copy("suspended"));
  m_capture->SetSuspended(false);
  QVERIFY(Copy("outside"));
  // One word in all: the refused copies are not made up for once capturing resumes.
  QCOMPARE(m_window.words.size(), size_t{1});
  QCOMPARE(Q(m_window.words[0].first), QStringLiteral("outside"));
}

void CBCaptureTest::ownCopiesAreIgnoredFor300Ms() {
  QSignalSpy spy(m_capture.get(), &TCBCapture::Processed);
  m_capture->IgnoreOwnCopy();
  QGuiApplication::clipboard()->setText("ours");
  // The limit is inclusive: a change at 300 ms is still ignored, one at 301 ms is taken.
  m_now += 300;
  QGuiApplication::clipboard()->setText("still ours");
  m_now += 1;
  QGuiApplication::clipboard()->setText("theirs");
  // Only the last change is looked at: a processing of an ignored one would
  // have come before it.
  QVERIFY(spy.wait(5000));
  QCOMPARE(spy.count(), 1);
  QCOMPARE(m_window.words.size(), size_t{1});
  QCOMPARE(Q(m_window.words[0].first), QStringLiteral("theirs"));
}

void CBCaptureTest::delayedModesSkipChangesWithin500Ms() {
  // 0x85 is the usual 0x5 plus the delay bit 0x80.
  m_capture->SetMode(0x85);
  QVERIFY(Copy("first"));
  m_now += 100;
  QVERIFY(!Copy("second"));
  // The third copy comes 501 ms after the skipped second and 601 ms after the first, so it is
  // beyond the limit counted from either.
  m_now += 501;
  QVERIFY(Copy("third"));
  // Without a delay bit, quick copies are all taken.
  m_capture->SetMode(0x5);
  m_now += 1000;
  QVERIFY(Copy("fourth"));
  m_now += 10;
  QVERIFY(Copy("fifth"));
  QCOMPARE(m_window.words.size(), size_t{4});
  QCOMPARE(Q(m_window.words[1].first), QStringLiteral("third"));
  QCOMPARE(Q(m_window.words[3].first), QStringLiteral("fifth"));
}

void CBCaptureTest::titleRestriction() {
  // Without a restriction the title is not even asked for.
  QVERIFY(Copy("free"));
  QCOMPARE(m_foreground.titleReads, 0);
  // The semicolon separates alternatives, and one of them found in the title is enough.
  m_capture->SetRestriction(u"Editor;Browser");
  m_foreground.title = __uxstrW(u"notes.txt - Editor");
  QVERIFY(Copy("from the editor"));
  m_foreground.title = __uxstrW(u"Web Browser");
  QVERIFY(Copy("from the browser"));
  m_foreground.title = __uxstrW(u"Terminal");
  QVERIFY(!Copy("from the terminal"));
  m_foreground.title = std::nullopt;  // a platform that cannot tell
  QVERIFY(!Copy("from anywhere"));
  QCOMPARE(m_window.words.size(), size_t{3});
  QCOMPARE(Q(m_window.words[2].first), QStringLiteral("from the browser"));
}

// Listeners are called only when bit 0x1 changes. Starting from 0x5, the step to 0x4 calls both,
// 0x6 calls none, and 0x7 calls only the one still registered.
void CBCaptureTest::listenersHearTheSwitch() {
  int heard = 0, other = 0;
  m_capture->AddListener([&] { ++heard; });
  const int id = m_capture->AddListener([&] { ++other; });
  m_capture->SetMode(0x4);  // switched off
  m_capture->SetMode(0x6);  // other bits only
  m_capture->RemoveListener(id);
  m_capture->SetMode(0x7);  // on again
  QCOMPARE(heard, 2);
  QCOMPARE(other, 1);
}

void CBCaptureTest::settings() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // Settings go to a temporary folder. The cache is dropped after the override is set and again
  // after it is cleared, so that neither side sees values read under the other.
  OverrideFolders({dir.path().toStdString(), {}, {}, {}});
  inifile::DropCache();
  {
    TPrgProfile profile;
    QVERIFY(profile.Start());
    m_capture->LoadSettings(profile);
    // With nothing stored the mode is 4: capture off, trimming on.
    QCOMPARE(m_capture->Mode(), 4u);
    QVERIFY(m_capture->Restriction().empty());
    int switched = 0;
    // Added after LoadSettings, so it counts only the switch from 4 to 0x287, which sets bit 0x1.
    m_capture->AddListener([&] { ++switched; });
    m_capture->SetMode(0x287);
    m_capture->SetRestriction(u"Editor");
    QVERIFY(m_capture->SaveSettings(profile));
    QCOMPARE(switched, 1);
  }
  {
    TPrgProfile profile;
    QVERIFY(profile.Start());
    // A new profile and a new capture object, so the values can only come from what SaveSettings
    // stored.
    TCBCaptureImpl again(m_window, QGuiApplication::clipboard(), &m_foreground, [this] { return m_now; });
    again.LoadSettings(profile);
    QCOMPARE(again.Mode(), 0x287u);
    QCOMPARE(Q(again.Restriction()), QStringLiteral("Editor"));
  }
  ClearFolderOverride();
  inifile::DropCache();
}

void CBCaptureTest::platformWithoutTitles() {
  // The offscreen platform, like Wayland, gives no titles and no window ids.
  TPlatformForeground platform;
  QVERIFY(!platform.ActiveWindowTitle().has_value());
  QWindow window;
  QCOMPARE(PlatformWindowId(&window), std::uint64_t{0});
  // A restriction then captures nothing; without one the copy is taken.
  m_capture.reset();
  // No fake foreground is passed, so its preset "notes.txt - Editor" title cannot satisfy the
  // restriction below.
  TCBCaptureImpl capture(m_window, QGuiApplication::clipboard(), nullptr, [this] { return m_now; });
  capture.SetMode(0x5);
  QVERIFY(!platform.IsOwnProgram());
  QSignalSpy spy(&capture, &TCBCapture::Processed);
  capture.SetRestriction(u"Editor");
  QGuiApplication::clipboard()->setText("restricted");
  QVERIFY(spy.wait(5000));
  // takeFirst also empties the spy, so the check after the second copy reads that copy's own
  // signal.
  QCOMPARE(spy.takeFirst().at(0).toBool(), false);
  capture.SetRestriction({});
  QGuiApplication::clipboard()->setText("free");
  QVERIFY(spy.wait(5000));
  QCOMPARE(spy.takeFirst().at(0).toBool(), true);
  QCOMPARE(m_window.words.size(), size_t{1});
}

// Supplies main with the application object that the clipboard needs. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(CBCaptureTest)
#include "Cbcapture_test.moc"
