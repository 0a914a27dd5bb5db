// One running instance per user: a lock file held for the program's life and
// a local socket, both named from "sifter_2019" in the per-user runtime
// folder. A second start hands its command line to the first over the socket.
//
// A message: kind (32-bit little-endian), byte count (32-bit little-endian),
// then that many bytes of UTF-16LE text; the answer is one 32-bit result.
// Kinds: 1 ping (answer 1), 2 a word to search, 3 a command line, program
// first. Peers must run as the same user; messages over 64 KiB, with an odd
// byte count or not complete within a few seconds are dropped.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <string>

inline constexpr std::uint32_t kCopyDataPing = 1;
inline constexpr std::uint32_t kCopyDataWord = 2;
inline constexpr std::uint32_t kCopyDataCommandLine = 3;
inline constexpr std::uint32_t kMaxHandOverBytes = 64 * 1024;

// "<runtime folder>/sifter_2019" (socket) and ".lock"; empty without a
// private runtime folder.
std::string InstanceSocketPath();

// Takes the instance lock; false when another process holds it (or it cannot
// be made). The lock lasts until ReleaseInstanceLock or the process ends.
bool TakeInstanceLock();
void ReleaseInstanceLock();

// Sends one message to the running instance; the answer, or -1 when there is
// no instance or it did not answer within timeoutMs.
int SendToInstance(std::uint32_t kind, const QString& text, int timeoutMs = 5000);

// The receiving end, on the GUI thread.
class TInstanceServer : public QObject {
  Q_OBJECT
 public:
  explicit TInstanceServer(QObject* parent = nullptr);
  ~TInstanceServer() override;
  // Listens at path (InstanceSocketPath() when empty); a stale socket left by
  // a dead instance is replaced (the caller holds the lock).
  bool Listen(const QString& path = QString());
  QString Path() const { return m_server.fullServerName(); }

 signals:
  void wordReceived(const QString& word);
  void commandLineReceived(const QString& commandLine);
  void pingReceived();

 private:
  void Accept();
  QLocalServer m_server;
};
