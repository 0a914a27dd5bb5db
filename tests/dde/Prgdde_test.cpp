// The service through a real bus (the test runs under dbus-run-session): a
// client connection calls it as another program would.
#include "dde/Prgdde.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "FakeWindow.h"
#include "commonLib/prgcommon.h"

namespace {

// size() counts UTF-16 units, hence the doubling. With the terminator "ab" becomes six bytes, on a
// little-endian machine 61 00 62 00 00 00.
QByteArray Utf16(const QString& s, bool terminated = true) {
  QByteArray out(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
  if (terminated) out.append(2, '\0');
  return out;
}

// The zero is added to the string before its size is taken, so the returned array includes the
// terminator as counted data.
QByteArray Ansi(std::u16string_view s) {
  const std::string bytes = WideToAnsi(s) + '\0';
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Takes the length from the string and does not stop at a zero, so a stray terminator left in a
// received word would make a comparison fail.
QString Q(const __uxstrW& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Two characters of two bytes each. The explicit length leaves out the terminator, and a test that
// wants one appends it.
const QByteArray kSjisWord("\x8C\x9F\x8D\xF5", 4);  // 検索 in CP932

// One caller as the service sees it. Each client opens its own named connection and so gets its
// own unique bus name, which is what keeps conversations apart. Names must differ between clients
// alive at the same time, because connectToBus returns the existing connection for a name already
// in use.
class Client {
 public:
  explicit Client(const QString& name)
      : m_name(name), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
  // This only removes the name from Qt's list. The connection itself closes when its last
  // reference goes, here m_bus, which is destroyed right after this body.
  ~Client() { QDBusConnection::disconnectFromBus(m_name); }

  QDBusMessage Call(const QString& member, const QList<QVariant>& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kSifterDBusService), QLatin1String(kSifterDBusPath),
                                                    QLatin1String(kSifterDBusInterface), member);
    m.setArguments(args);
    // The server lives on this thread: the call must keep the event loop running.
    return m_bus.call(m, QDBus::BlockWithGui, 10000);
  }
  // The format must stay a uint: D-Bus marks signed and unsigned integers with different types,
  // and the argument types are part of the call.
  QDBusMessage Request(const QString& topic, const QString& item, uint format = CF_UNICODETEXT) {
    return Call(QStringLiteral("Request"), {topic, item, format});
  }
  QDBusMessage Poke(const QString& topic, const QString& item, uint format, const QByteArray& data) {
    return Call(QStringLiteral("Poke"), {topic, item, format, data});
  }
  QDBusConnection& Bus() { return m_bus; }

 private:
  QString m_name;
  QDBusConnection m_bus;
};

// An error counts only if it also has a text, so every refusal checked through here must explain
// itself to the caller.
bool IsError(const QDBusMessage& reply, const QString& name) {
  return reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == name && !reply.errorMessage().isEmpty();
}

// A failed call yields a marker instead of an empty array, so that it can't pass for an empty
// answer and shows up in the comparison output.
QByteArray Bytes(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toByteArray() : QByteArray("<error>");
}

}  // namespace

// The tests share one server and one window, and Qt Test runs them in the order declared here.
// That order matters where a test looks at conversations left by earlier ones, and where
// otherUsersAreRefused() takes the server down and must bring it back for the next test.
class PrgDDETest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void everyTopicAndItem_data();
  void everyTopicAndItem();
  void helpText();
  void ansiRulesWithAShiftJisWord();
  void pokesAndEmptyData();
  void refusedContext();
  void conveniences();
  void badInput_data();
  void badInput();
  void wrongCallsAreRefused();
  void introspection();
  void requestStorm();
  void clientsThatLeaveAreForgotten();
  void otherUsersAreRefused();
  void gdbusCommandLine();

 private:
  // The server is built on this window, so the window is declared first and is destroyed last.
  TFakeWindow m_window;
  std::unique_ptr<PrgDDE> m_server;
};

void PrgDDETest::initTestCase() {
  QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
  // In decimal this is 60817415, the text expected from GetMainWindow: 0x3a00000 is 60817408, plus
  // 7.
  m_window.handle = 0x3a00007;
  m_server = std::make_unique<PrgDDE>(m_window);
  QVERIFY(m_server->Start());
  QVERIFY(m_server->IsStarted());
  QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(kSifterDBusService)));
}

void PrgDDETest::cleanupTestCase() {
  // Stop() must give the name back by itself; the server object is still alive when the bus is
  // asked.
  m_server->Stop();
  QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(kSifterDBusService)));
  m_server.reset();
}

// Runs before each test and before each data row, so counts of words and activations start from
// zero. The handle is left as it was set at the start.
void PrgDDETest::init() {
  m_window.words.clear();
  m_window.activations = 0;
}

// Each row gives the expected text without its terminator. The last column tells whether a CF_TEXT
// request brings single-byte text or still UTF-16.
void PrgDDETest::everyTopicAndItem_data() {
  QTest::addColumn<QString>("topic");
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<bool>("ansiForCfText");
  QTest::newRow("Topics") << "System"
                          << "Topics"
                          << "Simulate\tSifter" << false;
  QTest::newRow("SysItems") << "System"
                            << "SysItems"
                            << "Topics\tSysItems\tReturnMessage\tStatus\tFormats\tHelp" << false;
  // An item with nothing to say is still answered: the reply holds just the two zero bytes of the
  // terminator and is no error.
  QTest::newRow("ReturnMessage") << "System"
                                 << "ReturnMessage"
                                 << "" << false;
  QTest::newRow("Status") << "System"
                          << "Status"
                          << "Ready" << false;
  QTest::newRow("Formats") << "System"
                           << "Formats"
                           << "13" << false;
  QTest::newRow("Simulate items") << "Simulate"
                                  << "TopicItemList"
                                  << "TopicItemList\tSetAnsi\tInputWord\tMoveToTop" << false;
  QTest::newRow("Sifter items") << "Sifter"
                                << "TopicItemList"
                                << "TopicItemList\tSetAnsi\tGetVersion\tGetMainWindow" << false;
  // The expected text comes from the same function the program uses, so a new version number does
  // not break this row.
  QTest::newRow("GetVersion") << "Sifter"
                              << "GetVersion" << Q(DdeVersionText()) << true;
  QTest::newRow("GetMainWindow") << "Sifter"
                                 << "GetMainWindow"
                                 << "60817415" << true;
}

// Asks for the same item in both formats. Only the version and the window handle follow CF_TEXT:
// the handle is then 9 bytes, eight digits and a zero, against 18 bytes in UTF-16. The lists and
// the status ignore the format.
void PrgDDETest::everyTopicAndItem() {
  QFETCH(QString, topic);
  QFETCH(QString, item);
  QFETCH(QString, answer);
  QFETCH(bool, ansiForCfText);
  Client client(QStringLiteral("items"));
  QCOMPARE(Bytes(client.Request(topic, item, CF_UNICODETEXT)), Utf16(answer));
  const QByteArray asText = Bytes(client.Request(topic, item, CF_TEXT));
  if (ansiForCfText)
    QCOMPARE(asText, QByteArray(answer.toLatin1()).append('\0'));
  else
    QCOMPARE(asText, Utf16(answer));
}

void PrgDDETest::helpText() {
  Client client(QStringLiteral("help"));
  // No length is passed, so the conversion runs to the first zero unit and depends on the
  // terminator in the answer.
  const QString help =
      QString::fromUtf16(reinterpret_cast<const char16_t*>(Bytes(client.Request("System", "Help")).constData()));
  QVERIFY(help.startsWith("The supported topics are:\r\nSystem: Generic DDE server services.\r\n\n"));
  QVERIFY(help.endsWith("TopicItemList: Get an item list for this topic.\r\n"));
  QCOMPARE(help, Q(DdeHelpText()));
}

// SetAnsi is remembered per conversation, so two clients are needed: one that sets the mark and
// one that must not feel it. The words are collected over four pokes and compared together at the
// end, in the order they were sent.
void PrgDDETest::ansiRulesWithAShiftJisWord() {
  Client client(QStringLiteral("ansi"));
  Client other(QStringLiteral("unicode"));
  // CF_TEXT bytes of a Shift_JIS word become the right wide word.
  QDBusMessage r = client.Poke("Simulate", "InputWord", CF_TEXT, kSjisWord + '\0');
  QCOMPARE(r.arguments().value(0).toBool(), true);
  // After SetAnsi the same conversation's Unicode-format data is read as CP932 ...
  QCOMPARE(client.Poke("Sifter", "SetAnsi", CF_UNICODETEXT, {}).arguments().value(0).toBool(), true);
  // The word goes without a terminator here, so the end of the data must also end the text.
  QVERIFY(client.Poke("Simulate", "InputWord", CF_UNICODETEXT, kSjisWord).arguments().value(0).toBool());
  // The bytes are 61 00 62 00 00 00. Read as CP932 the text ends at the first zero byte, which is
  // why the third word below is just "a".
  QVERIFY(client.Poke("Simulate", "InputWord", CF_UNICODETEXT, Utf16("ab")).arguments().value(0).toBool());
  // ... while another conversation still sends UTF-16.
  QVERIFY(other.Poke("Simulate", "InputWord", CF_UNICODETEXT, Utf16("ab")).arguments().value(0).toBool());
  QCOMPARE(m_window.words.size(), size_t{4});
  QCOMPARE(Q(m_window.words[0].first), QStringLiteral("検索"));
  // A poked word arrives with the remember flag set.
  QVERIFY(m_window.words[0].second);
  QCOMPARE(Q(m_window.words[1].first), QStringLiteral("検索"));
  QCOMPARE(Q(m_window.words[2].first), QStringLiteral("a"));
  QCOMPARE(Q(m_window.words[3].first), QStringLiteral("ab"));
  // Version and window id come back in CP932 to the marked conversation.
  QCOMPARE(Bytes(client.Request("Sifter", "GetVersion", CF_UNICODETEXT)), Ansi(DdeVersionText()));
  // Nine bytes: eight digits and the terminator.
  QCOMPARE(Bytes(client.Request("Sifter", "GetMainWindow", CF_UNICODETEXT)), QByteArray("60817415", 9));
  QCOMPARE(Bytes(other.Request("Sifter", "GetMainWindow", CF_UNICODETEXT)), Utf16("60817415"));
  // Lists stay UTF-16 for it.
  QCOMPARE(Bytes(client.Request("System", "Status", CF_TEXT)), Utf16("Ready"));
}

// Whether empty data is accepted depends on the item. MoveToTop needs none and is acknowledged,
// while InputWord with only a terminator is answered with false, as a normal reply and not as an
// error, and the window is not called.
void PrgDDETest::pokesAndEmptyData() {
  Client client(QStringLiteral("pokes"));
  QVERIFY(client.Poke("Simulate", "MoveToTop", CF_UNICODETEXT, {}).arguments().value(0).toBool());
  QCOMPARE(m_window.activations, 1);
  // Empty data is not acknowledged.
  const QDBusMessage r = client.Poke("Simulate", "InputWord", CF_UNICODETEXT, QByteArray(2, '\0'));
  QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
  QCOMPARE(r.arguments().value(0).toBool(), false);
  QVERIFY(m_window.words.empty());
  // Surrogate pairs pass whole.
  QVERIFY(client.Poke("Simulate", "InputWord", CF_UNICODETEXT, Utf16(QString::fromUtf8("\xF0\xA0\x80\x8B")))
              .arguments()
              .value(0)
              .toBool());
  // This character is U+2000B, two units in UTF-16: D840 and DC0B. A check that looked at units
  // one by one would refuse it or cut it in half.
  QCOMPARE(Q(m_window.words.at(0).first), QString::fromUtf8("\xF0\xA0\x80\x8B"));
}

// A refused Connect is itself a normal reply holding false. What follows on the same connection
// fails with AccessDenied, until a later Connect is accepted.
void PrgDDETest::refusedContext() {
  Client client(QStringLiteral("context"));
  QDBusMessage r = client.Call("Connect", {0u, 932u, 0u});
  QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
  QCOMPARE(r.arguments().value(0).toBool(), false);
  // Nothing of the refused conversation gets through.
  QVERIFY(IsError(client.Request("System", "Status"), "org.freedesktop.DBus.Error.AccessDenied"));
  QVERIFY(IsError(client.Poke("Simulate", "InputWord", CF_TEXT, kSjisWord), "org.freedesktop.DBus.Error.AccessDenied"));
  QVERIFY(IsError(client.Call("InputWord", {QStringLiteral("x")}), "org.freedesktop.DBus.Error.AccessDenied"));
  QVERIFY(m_window.words.empty());
  // Others are served.
  Client other(QStringLiteral("context2"));
  QCOMPARE(Bytes(other.Request("System", "Status")), Utf16("Ready"));
  // The code pages that pass: 1200 and 1004.
  QCOMPARE(client.Call("Connect", {0u, 1004u, 0u}).arguments().value(0).toBool(), true);
  QCOMPARE(Bytes(client.Request("System", "Status")), Utf16("Ready"));
  // The code page 1200 is not enough: a nonzero first or third value also refuses the
  // conversation. The last call has both at zero and passes.
  QCOMPARE(client.Call("Connect", {1u, 1200u, 0u}).arguments().value(0).toBool(), false);
  QCOMPARE(client.Call("Connect", {0u, 1200u, 5u}).arguments().value(0).toBool(), false);
  QCOMPARE(client.Call("Connect", {0u, 1200u, 0u}).arguments().value(0).toBool(), true);
}

// These methods take and return plain D-Bus strings, so no format or terminator is involved.
// InputWord still reaches the window with the remember flag set, just as a poke does.
void PrgDDETest::conveniences() {
  Client client(QStringLiteral("scripts"));
  QDBusMessage r = client.Call("InputWord", {QStringLiteral("検索")});
  QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
  QCOMPARE(m_window.words.size(), size_t{1});
  QCOMPARE(Q(m_window.words[0].first), QStringLiteral("検索"));
  QVERIFY(m_window.words[0].second);
  QCOMPARE(client.Call("MoveToTop").type(), QDBusMessage::ReplyMessage);
  QCOMPARE(m_window.activations, 1);
  r = client.Call("GetVersion");
  QCOMPARE(r.arguments().value(0).toString(), Q(DdeVersionText()));
  // A null QString travels as an empty string. Where Poke answers false for an empty word, this
  // method reports an error.
  QVERIFY(IsError(client.Call("InputWord", {QString()}), "org.sifter.Sifter.Error.NotAcknowledged"));
  QVERIFY(IsError(client.Call("InputWord", {QString(40000, QLatin1Char('a'))}), "org.sifter.Sifter.Error.TooLarge"));
  // Still the one word from the start of the test: neither the empty nor the oversized one got
  // through to the window.
  QCOMPARE(m_window.words.size(), size_t{1});
}

// Each row is wrong in one respect and otherwise well formed, so the error name shows which check
// refused it.
void PrgDDETest::badInput_data() {
  QTest::addColumn<QString>("topic");
  QTest::addColumn<QString>("item");
  QTest::addColumn<uint>("format");
  QTest::addColumn<QByteArray>("data");
  QTest::addColumn<QString>("error");
  const QString e = QStringLiteral("org.sifter.Sifter.Error.");
  QTest::newRow("odd byte count") << "Simulate"
                                  << "InputWord" << 13u << QByteArray("abc") << e + "InvalidData";
  // The units are 0061 and D800. The high surrogate is the last one, with no low surrogate after
  // it.
  QTest::newRow("lone high surrogate") << "Simulate"
                                       << "InputWord" << 13u << QByteArray("a\0\x00\xD8", 4) << e + "InvalidData";
  // DC00 comes first with no high surrogate before it. The literal is split because a hex escape
  // takes in all hex digits that follow, and the letter a is one of them.
  QTest::newRow("lone low surrogate") << "Simulate"
                                      << "InputWord" << 13u
                                      << QByteArray(
                                             "\x00\xDC"
                                             "a\0",
                                             4)
                                      << e + "InvalidData";
  // Both bytes of the pair are there, but CP932 has no character for it.
  QTest::newRow("invalid CP932") << "Simulate"
                                 << "InputWord" << 1u << QByteArray("\x85\x40", 2) << e + "InvalidData";
  // 8C is the first byte of a two-byte character and the second is missing.
  QTest::newRow("cut CP932") << "Simulate"
                             << "InputWord" << 1u << QByteArray("ab\x8C", 3) << e + "InvalidData";
  // 10 << 20 is 10485760 bytes, an even count, and each pair 61 61 is a valid unit, so the size
  // alone is wrong.
  QTest::newRow("10 MB") << "Simulate"
                         << "InputWord" << 13u << QByteArray(10 << 20, 'a') << e + "TooLarge";
  QTest::newRow("unknown topic") << "Nothing"
                                 << "InputWord" << 13u << Utf16("a") << e + "UnknownTopic";
  QTest::newRow("unknown item") << "Simulate"
                                << "Nothing" << 13u << Utf16("a") << e + "UnknownItem";
  // The item exists but can only be read, which is told apart from an item that is not known at
  // all.
  QTest::newRow("request-only item") << "Sifter"
                                     << "GetVersion" << 13u << Utf16("a") << e + "NotSupported";
  QTest::newRow("unknown format") << "Simulate"
                                  << "InputWord" << 2u << Utf16("a") << e + "BadFormat";
}

// Three things must hold for each row: the exact error, no word at the window, and a service that
// still answers the same client afterwards.
void PrgDDETest::badInput() {
  QFETCH(QString, topic);
  QFETCH(QString, item);
  QFETCH(uint, format);
  QFETCH(QByteArray, data);
  QFETCH(QString, error);
  Client client(QStringLiteral("bad"));
  const QDBusMessage r = client.Poke(topic, item, format, data);
  QVERIFY2(IsError(r, error), qPrintable(r.errorName() + ": " + r.errorMessage()));
  QVERIFY(m_window.words.empty());
  // The service still answers.
  QCOMPARE(Bytes(client.Request("System", "Status")), Utf16("Ready"));
}

void PrgDDETest::wrongCallsAreRefused() {
  Client client(QStringLiteral("wrong"));
  QVERIFY(IsError(client.Request("Nothing", "Topics"), "org.sifter.Sifter.Error.UnknownTopic"));
  QVERIFY(IsError(client.Request("System", "Nothing"), "org.sifter.Sifter.Error.UnknownItem"));
  // The reverse of the request-only row above: InputWord can be poked but not requested.
  QVERIFY(IsError(client.Request("Simulate", "InputWord"), "org.sifter.Sifter.Error.NotSupported"));
  // The format is left out. Missing arguments, and below them arguments of the wrong type, give
  // the standard D-Bus error and not one of the service's own.
  QVERIFY(IsError(client.Call("Request", {QStringLiteral("System"), QStringLiteral("Topics")}),
                  "org.freedesktop.DBus.Error.InvalidArgs"));
  QVERIFY(IsError(client.Call("Poke", {QStringLiteral("Simulate"), QStringLiteral("InputWord"), 13u,
                                       QStringLiteral("text, not bytes")}),
                  "org.freedesktop.DBus.Error.InvalidArgs"));
  QVERIFY(IsError(client.Call("InputWord", {42}), "org.freedesktop.DBus.Error.InvalidArgs"));
  QVERIFY(IsError(client.Call("Execute", {QStringLiteral("x")}), "org.freedesktop.DBus.Error.UnknownMethod"));
  QVERIFY(m_window.words.empty());
}

void PrgDDETest::introspection() {
  Client client(QStringLiteral("introspect"));
  // Built by hand because Client::Call() fixes the interface to the service's own, and
  // introspection belongs to a standard one.
  QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kSifterDBusService), QLatin1String(kSifterDBusPath),
                                                  QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                  QStringLiteral("Introspect"));
  const QString xml = client.Bus().call(m, QDBus::BlockWithGui).arguments().value(0).toString();
  for (const char* method : {"Request", "Poke", "Connect", "InputWord", "MoveToTop", "GetVersion"})
    QVERIFY2(xml.contains(QStringLiteral("<method name=\"%1\"").arg(QLatin1String(method))), method);
  QVERIFY(xml.contains("<interface name=\"org.sifter.Sifter\">"));
}

// Sends all calls before the event loop gets a turn. The server lives on this thread, so the
// requests pile up and are answered only while the wait below runs the loop.
void PrgDDETest::requestStorm() {
  Client client(QStringLiteral("storm"));
  constexpr int kCalls = 2000;
  QList<QDBusPendingCall> calls;
  calls.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kSifterDBusService), QLatin1String(kSifterDBusPath),
                                                    QLatin1String(kSifterDBusInterface), QStringLiteral("Request"));
    m.setArguments({QStringLiteral("Sifter"), QStringLiteral("GetVersion"), 13u});
    calls.push_back(client.Bus().asyncCall(m, 30000));
  }
  QTRY_VERIFY_WITH_TIMEOUT(
      std::all_of(calls.begin(), calls.end(), [](const QDBusPendingCall& c) { return c.isFinished(); }), 60000);
  // Finished also covers calls that failed or timed out, so each one is checked for an error as
  // well.
  for (const QDBusPendingCall& c : calls) QVERIFY(!c.isError());
  // One client, one checked caller; nothing grew with the calls.
  QVERIFY(m_server->ConversationCount() <= 1);
  QCOMPARE(Bytes(client.Request("System", "Status")), Utf16("Ready"));
}

// The service learns from the bus that a client has gone, which takes a while, so the counts are
// polled and not read once.
void PrgDDETest::clientsThatLeaveAreForgotten() {
  QTRY_COMPARE(m_server->ConversationCount(), size_t{0});  // the earlier tests' clients have left
  for (int i = 0; i < 20; ++i) {
    Client client(QStringLiteral("short%1").arg(i));
    // Each client leaves both kinds of trace, the ANSI mark and a refused Connect, so that
    // forgetting is tested for both.
    QVERIFY(client.Poke("Sifter", "SetAnsi", CF_TEXT, {}).arguments().value(0).toBool());
    QCOMPARE(client.Call("Connect", {0u, 932u, 0u}).arguments().value(0).toBool(), false);
  }
  QTRY_COMPARE(m_server->ConversationCount(), size_t{0});
  QVERIFY(m_server->Topics().Sessions().empty());
}

void PrgDDETest::otherUsersAreRefused() {
  // A server that belongs to another user: this process's calls come from a stranger.
  m_server->Stop();
  // A window of its own, so that a call getting through to it can't be confused with the shared
  // one.
  TFakeWindow window;
  PrgDDE foreign(window);
  // The owner is set before Start(), so no call is served under the real user id. One more than
  // this process's id is enough to make its calls foreign.
  foreign.SetOwnerUid(::getuid() + 1);
  QVERIFY(foreign.Start());
  {
    Client client(QStringLiteral("stranger"));
    QVERIFY(IsError(client.Call("InputWord", {QStringLiteral("x")}), "org.freedesktop.DBus.Error.AccessDenied"));
    QVERIFY(IsError(client.Request("System", "Status"), "org.freedesktop.DBus.Error.AccessDenied"));
    QVERIFY(IsError(client.Poke("Simulate", "MoveToTop", 13u, {}), "org.freedesktop.DBus.Error.AccessDenied"));
  }
  QVERIFY(window.words.empty());
  QCOMPARE(window.activations, 0);
  foreign.Stop();
  // The shared server takes the name back; the test after this one calls it.
  QVERIFY(m_server->Start());
}

void PrgDDETest::gdbusCommandLine() {
  // What the README tells users to type.
  const QString gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
  if (gdbus.isEmpty()) QSKIP("gdbus is not installed");
  QProcess process;
  process.start(gdbus, {"call", "--session", "--dest", "org.sifter.Sifter", "--object-path", "/Sifter", "--method",
                        "org.sifter.Sifter.InputWord", QStringLiteral("検索")});
  // Waits by running the event loop. QProcess::waitForFinished() would block this thread, the
  // server could not answer, and gdbus would wait in vain.
  QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
  QCOMPARE(process.exitCode(), 0);
  QCOMPARE(m_window.words.size(), size_t{1});
  QCOMPARE(Q(m_window.words[0].first), QStringLiteral("検索"));

  process.start(gdbus, {"call", "--session", "--dest", "org.sifter.Sifter", "--object-path", "/Sifter", "--method",
                        "org.sifter.Sifter.GetVersion"});
  QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
  // gdbus prints the reply as a tuple, so a single string appears in quotes with a comma after it,
  // inside parentheses. trimmed() removes the line end.
  QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
           QStringLiteral("('%1',)").arg(Q(DdeVersionText())));
}

QTEST_GUILESS_MAIN(PrgDDETest)
#include "Prgdde_test.moc"
