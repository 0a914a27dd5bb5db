/*
 * Answers the script calls that the base server does not know itself. DDEServer calls HandleMore
 * once the caller's user has been checked; the signature and the refused contexts are checked
 * here, then m_topics does the work and its result becomes the reply.
 */
#include "dde/Prgdde.h"

#include <QDBusError>

namespace {

std::u16string_view View(const QString& s) {
  return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

}  // namespace

PrgDDE::PrgDDE(TWordTargetI& window, QObject* parent)
    : DDEServer(QLatin1String(kSifterDBusService), parent), m_topics(window) {}

// Stops while m_topics still exists: the stop hook calls the virtual Core(), which the base
// destructor could no longer reach.
PrgDDE::~PrgDDE() { Stop(); }

bool PrgDDE::HandleMore(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString member = message.member();
  const bool input = member == QLatin1String("InputWord");
  const bool top = member == QLatin1String("MoveToTop");
  const bool version = member == QLatin1String("GetVersion");
  if (!input && !top && !version) return false;
  // Empty for the calls without arguments. InputWord sent with an integer has signature "i" and is
  // answered "InputWord takes (s), not (i)".
  const QString signature = input ? QStringLiteral("s") : QString();
  if (message.signature() != signature) {
    connection.send(message.createErrorReply(
        QDBusError::InvalidArgs,
        QStringLiteral("%1 takes (%2), not (%3)").arg(member, signature, message.signature())));
    // True means answered, even with an error; false would make the base send a second reply.
    return true;
  }
  if (m_topics.IsRefused(message.service().toStdString())) {
    ReplyError(message, connection, TDdeStatus::Refused, "the conversation context was refused");
    return true;
  }
  if (version) {
    const __uxstrW v = m_topics.Version();
    connection.send(message.createReply(QString::fromUtf16(v.data(), static_cast<qsizetype>(v.size()))));
    return true;
  }
  TDdeResult r;
  if (input) {
    // Kept in a variable because View points into its buffer.
    const QString word = message.arguments().value(0).toString();
    r = m_topics.InputWord(View(word));
  } else {
    r = m_topics.MoveToTop();
  }
  if (r.Ok())
    connection.send(message.createReply());
  else
    ReplyError(message, connection, r.status, r.message);
  return true;
}

QString PrgDDE::MoreIntrospection() const {
  return QStringLiteral(
      "    <method name=\"InputWord\">\n"
      "      <arg name=\"word\" type=\"s\" direction=\"in\"/>\n"
      "    </method>\n"
      "    <method name=\"MoveToTop\"/>\n"
      "    <method name=\"GetVersion\">\n"
      "      <arg name=\"version\" type=\"s\" direction=\"out\"/>\n"
      "    </method>\n");
}
