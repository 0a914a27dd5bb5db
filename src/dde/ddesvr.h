// The service through which other programs drive the main window, on the
// D-Bus session bus: the service "org.sifter.Sifter" with the object
// "/Sifter" and one interface "org.sifter.Sifter":
//
//   Request(s topic, s item, u format) -> ay     an item's answer
//   Poke(s topic, s item, u format, ay data) -> b whether the item took it
//   Connect(u flags, u codePage, u security) -> b the conversation context
//
// and, from PrgDDE, the calls for scripts InputWord(s), MoveToTop() and
// GetVersion() -> s. Failures are error replies "org.sifter.Sifter.Error.*"
// with the reason; callers of another user get AccessDenied.
//
// DDE is the connection to the bus; DDEServer the object on it that checks
// the caller and hands transactions to the item tables (TDdeServerCore);
// PrgDDE the program's topics. Every call runs on the GUI thread.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QString>

#include <cstddef>

#include "app/Ddetopics.h"

inline constexpr char kSifterDBusService[] = "org.sifter.Sifter";
inline constexpr char kSifterDBusPath[] = "/Sifter";
inline constexpr char kSifterDBusInterface[] = "org.sifter.Sifter";

// The error name a failed transaction is answered with.
QString DdeErrorName(TDdeStatus status);

class DDE {
 public:
  DDE() = default;
  virtual ~DDE() = default;
  DDE(const DDE&) = delete;
  DDE& operator=(const DDE&) = delete;

  // Connects to the session bus and runs the start hook. False, with the
  // service off and one line in the trace log, when there is no session bus
  // or the service cannot be registered.
  bool Start();
  // The same on a given connection (tests use their own bus).
  bool Start(const QDBusConnection& bus);
  // Runs the stop hook; nothing when not started.
  void Stop();
  bool IsStarted() const noexcept { return m_started; }

 protected:
  virtual bool StartHook(QDBusConnection& bus) = 0;
  virtual void StopHook(QDBusConnection& bus) = 0;
  QDBusConnection& Bus() noexcept { return m_bus; }

 private:
  QDBusConnection m_bus{QString()};
  bool m_started = false;
};

class DDEServer : public QDBusVirtualObject, public DDE {
  Q_OBJECT
 public:
  explicit DDEServer(QString serviceName, QObject* parent = nullptr);
  ~DDEServer() override;

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  const QString& ServiceName() const noexcept { return m_service; }
  // Clients the server keeps something for (caller checks, contexts, sessions).
  std::size_t ConversationCount();
  // Callers must run as this user (the server's own by default).
  void SetOwnerUid(uint uid) noexcept { m_uid = uid; }

 protected:
  virtual TDdeServerCore& Core() = 0;
  // Further methods of the interface: true when the message was one of them
  // (and has been answered).
  virtual bool HandleMore(const QDBusMessage& message, const QDBusConnection& connection);
  // Their introspection elements.
  virtual QString MoreIntrospection() const { return {}; }
  bool StartHook(QDBusConnection& bus) override;
  void StopHook(QDBusConnection& bus) override;

  static void ReplyError(const QDBusMessage& message, const QDBusConnection& connection, TDdeStatus status,
                         const std::string& why);

 private Q_SLOTS:
  void NameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

 private:
  bool CallerAllowed(const QDBusMessage& message, const QDBusConnection& connection);
  void Unregister(QDBusConnection& bus);

  QString m_service;
  uint m_uid;
  QHash<QString, bool> m_callerChecked;  // unique names whose uid was checked, and the verdict
  bool m_registered = false;
};
