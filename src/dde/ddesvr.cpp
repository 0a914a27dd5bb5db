/*
 * Puts the service on the bus, checks who is calling and translates between D-Bus messages and the
 * core's transactions. Start keeps the connection and runs StartHook, which registers the object
 * and the name; Stop undoes this and makes the core forget its clients. In between, Qt passes
 * calls to handleMessage, which checks the caller, sends unknown members to HandleMore and the
 * others to Core(). The sender's bus name is the key for both the stored verdicts and the
 * conversations, and NameOwnerChanged drops both when the client leaves.
 */
#include "dde/ddesvr.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QThread>

#include "commonLib/tracelog.h"

namespace {

// The view does not own the text: s must stay alive and unchanged while it is used.
std::u16string_view View(const QString& s) {
  return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

// The interface element is left open; introspect adds further methods and the closing tag. The
// argument types must agree with the signatures handleMessage checks: "ssu", "ssuay" and "uuu".
const char kCoreIntrospection[] =
    "  <interface name=\"org.sifter.Sifter\">\n"
    "    <method name=\"Request\">\n"
    "      <arg name=\"topic\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"item\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"format\" type=\"u\" direction=\"in\"/>\n"
    "      <arg name=\"data\" type=\"ay\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Poke\">\n"
    "      <arg name=\"topic\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"item\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"format\" type=\"u\" direction=\"in\"/>\n"
    "      <arg name=\"data\" type=\"ay\" direction=\"in\"/>\n"
    "      <arg name=\"acknowledged\" type=\"b\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Connect\">\n"
    "      <arg name=\"flags\" type=\"u\" direction=\"in\"/>\n"
    "      <arg name=\"codePage\" type=\"u\" direction=\"in\"/>\n"
    "      <arg name=\"security\" type=\"u\" direction=\"in\"/>\n"
    "      <arg name=\"accepted\" type=\"b\" direction=\"out\"/>\n"
    "    </method>\n";

}  // namespace

// UnknownItem, for example, becomes "org.sifter.Sifter.Error.UnknownItem". Refused returns the
// standard D-Bus access error instead, and "Failed" remains for a value outside the cases.
QString DdeErrorName(TDdeStatus status) {
  const char* name = "Failed";
  switch (status) {
    case TDdeStatus::Ok:
    case TDdeStatus::NotAcknowledged: name = "NotAcknowledged"; break;
    case TDdeStatus::UnknownTopic: name = "UnknownTopic"; break;
    case TDdeStatus::UnknownItem: name = "UnknownItem"; break;
    case TDdeStatus::NotSupported: name = "NotSupported"; break;
    case TDdeStatus::BadFormat: name = "BadFormat"; break;
    case TDdeStatus::InvalidData: name = "InvalidData"; break;
    case TDdeStatus::TooLarge: name = "TooLarge"; break;
    case TDdeStatus::Refused: return QDBusError::errorString(QDBusError::AccessDenied);
  }
  return QStringLiteral("org.sifter.Sifter.Error.") + QLatin1String(name);
}

// ---------------------------------------------------------------------------

bool DDE::Start() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    TracePrint("DDE: no session bus (%hs); the service is off", bus.lastError().message().toUtf8().constData());
    return false;
  }
  return Start(bus);
}

bool DDE::Start(const QDBusConnection& bus) {
  // A second start keeps the first connection, even when another one is given.
  if (m_started) return true;
  m_bus = bus;
  if (!m_bus.isConnected()) {
    TracePrint("DDE: no bus connection; the service is off");
    return false;
  }
  // m_started stays false when the hook fails, so Start can be tried again and Stop has nothing to
  // undo.
  if (!StartHook(m_bus)) return false;
  m_started = true;
  return true;
}

void DDE::Stop() {
  if (!m_started) return;
  // Cleared first, so a Stop called from within the hook returns at once.
  m_started = false;
  StopHook(m_bus);
}

// ---------------------------------------------------------------------------

DDEServer::DDEServer(QString serviceName, QObject* parent)
    : QDBusVirtualObject(parent), m_service(std::move(serviceName)), m_uid(::getuid()) {}

DDEServer::~DDEServer() {
  // The derived server has stopped already; this only covers a base used alone.
  Unregister(Bus());
}

bool DDEServer::StartHook(QDBusConnection& bus) {
  // The object comes before the name: a client that sees the name appear already finds the object.
  // SingleNode covers this path alone, not paths below it.
  if (!bus.registerVirtualObject(QLatin1String(kSifterDBusPath), this, QDBusConnection::SingleNode)) {
    TracePrint("DDE: the object %hs cannot be registered; the service is off", kSifterDBusPath);
    return false;
  }
  if (!bus.registerService(m_service)) {
    TracePrint("DDE: the name %hs cannot be registered (%hs); the service is off", m_service.toUtf8().constData(),
               bus.lastError().message().toUtf8().constData());
    // Takes back the first step, so a failed start leaves no object behind.
    bus.unregisterObject(QLatin1String(kSifterDBusPath));
    return false;
  }
  // One match for every name that leaves the bus: what was kept for a client
  // goes with it.
  bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
              SLOT(NameOwnerChanged(QString, QString, QString)));
  m_registered = true;
  return true;
}

void DDEServer::Unregister(QDBusConnection& bus) {
  // StopHook and the destructor both come here; the flag makes the second call do nothing.
  if (!m_registered) return;
  m_registered = false;
  bus.disconnect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                 SLOT(NameOwnerChanged(QString, QString, QString)));
  bus.unregisterService(m_service);
  bus.unregisterObject(QLatin1String(kSifterDBusPath));
  m_callerChecked.clear();
}

void DDEServer::StopHook(QDBusConnection& bus) {
  Unregister(bus);
  // Needs the derived object alive, as Core() is pure virtual here; the destructor therefore calls
  // Unregister alone.
  Core().ForgetAll();
}

std::size_t DDEServer::ConversationCount() {
  // Refused callers count too, because their verdict is kept as well.
  return static_cast<std::size_t>(m_callerChecked.size()) + Core().ConversationCount();
}

void DDEServer::NameOwnerChanged(const QString& name, const QString& /*oldOwner*/, const QString& newOwner) {
  // An empty new owner means the name was given up, and a leading ':' marks a unique name such as
  // ":1.42". A client that merely releases a well-known name is still connected and keeps its
  // entries.
  if (!newOwner.isEmpty() || !name.startsWith(QLatin1Char(':'))) return;
  m_callerChecked.remove(name);
  Core().ForgetConversation(name.toStdString());
}

bool DDEServer::CallerAllowed(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString sender = message.service();
  // Asking the daemon is a blocking round trip, so it is done once for a client and the verdict,
  // good or bad, is reused until the client leaves.
  if (const auto it = m_callerChecked.constFind(sender); it != m_callerChecked.constEnd()) return it.value();
  // The bus daemon knows who is on the other end.
  QDBusConnectionInterface* daemon = connection.interface();
  // Without an answer about the user the call is refused, but nothing is stored, so a later call
  // asks again.
  if (!daemon) return false;
  const QDBusReply<uint> uid = daemon->serviceUid(sender);
  if (!uid.isValid()) return false;  // gone already: nothing to keep
  const bool allowed = uid.value() == m_uid;
  if (!allowed) TracePrint("DDE: refused a caller of uid %u", uid.value());
  m_callerChecked.insert(sender, allowed);
  return allowed;
}

void DDEServer::ReplyError(const QDBusMessage& message, const QDBusConnection& connection, TDdeStatus status,
                           const std::string& why) {
  connection.send(message.createErrorReply(DdeErrorName(status), QString::fromStdString(why)));
}

bool DDEServer::HandleMore(const QDBusMessage&, const QDBusConnection&) { return false; }

bool DDEServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  // The core and the table of verdicts are used without a lock, which holds only on the object's
  // own thread.
  Q_ASSERT(QThread::currentThread() == thread());
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  const QString iface = message.interface();
  // D-Bus lets a caller leave out the interface; the member name alone then decides.
  const bool ours = iface == QLatin1String(kSifterDBusInterface);
  if (!ours && !iface.isEmpty()) return false;  // Introspectable, Peer, Properties
  const QString member = message.member();
  const bool core = member == QLatin1String("Request") || member == QLatin1String("Poke") ||
                    member == QLatin1String("Connect");

  // Comes before the member is acted on, so HandleMore and the core see callers of the permitted
  // user only.
  if (!CallerAllowed(message, connection)) {
    connection.send(message.createErrorReply(QDBusError::AccessDenied,
                                             QStringLiteral("the service answers callers of its own user only")));
    return true;
  }
  if (!core) {
    if (HandleMore(message, connection)) return true;
    // With no interface named, an unknown member is left to Qt, whose own error then answers it.
    // With ours named, the error is sent here.
    if (!ours) return false;
    connection.send(message.createErrorReply(QDBusError::UnknownMethod,
                                             QStringLiteral("no method \"%1\" in %2").arg(member, iface)));
    return true;
  }

  const std::string sender = message.service().toStdString();
  const QList<QVariant> args = message.arguments();
  // Returns true so that a branch can send the error and leave handleMessage in one statement.
  const auto badArgs = [&](const char* signature) {
    connection.send(message.createErrorReply(
        QDBusError::InvalidArgs,
        QStringLiteral("%1 takes (%2), not (%3)").arg(member, QLatin1String(signature), message.signature())));
    return true;
  };

  if (member == QLatin1String("Connect")) {
    // A matching signature guarantees three unsigned arguments, so the indexing below stays in
    // range.
    if (message.signature() != QLatin1String("uuu")) return badArgs("uuu");
    const TDdeConvContext context{args[0].toUInt(), args[1].toUInt(), args[2].toUInt()};
    const bool accepted = Core().Connect(sender, &context);
    connection.send(message.createReply(accepted));
    return true;
  }

  TDdeTransaction t;
  // Declared outside the branch because t.data only points into it and must stay valid until
  // Dispatch returns.
  QByteArray data;
  if (member == QLatin1String("Request")) {
    if (message.signature() != QLatin1String("ssu")) return badArgs("ssu");
    t.type = TDdeType::Request;
  } else {
    if (message.signature() != QLatin1String("ssuay")) return badArgs("ssuay");
    t.type = TDdeType::Poke;
    data = args[3].toByteArray();
    t.data = std::string_view(data.constData(), static_cast<std::size_t>(data.size()));
  }
  // Named variables for the same reason: t.topic and t.item are views of these strings.
  const QString topic = args[0].toString();
  const QString item = args[1].toString();
  t.topic = View(topic);
  t.item = View(item);
  t.format = args[2].toUInt();
  t.conversation = sender;

  const TDdeResult r = Core().Dispatch(t);
  if (r.status == TDdeStatus::Ok) {
    if (t.type == TDdeType::Request)
      connection.send(message.createReply(QByteArray(r.data.data(), static_cast<qsizetype>(r.data.size()))));
    else
      connection.send(message.createReply(true));
  } else if (r.status == TDdeStatus::NotAcknowledged && t.type == TDdeType::Poke) {
    // A poke that was not taken is a normal answer, false; a request with the same status has no
    // data to return and gets an error reply.
    connection.send(message.createReply(false));
  } else {
    ReplyError(message, connection, r.status, r.message);
  }
  return true;
}

// The path is ignored, since the object is registered for one node only.
QString DDEServer::introspect(const QString& /*path*/) const {
  return QLatin1String(kCoreIntrospection) + MoreIntrospection() + QStringLiteral("  </interface>\n");
}
