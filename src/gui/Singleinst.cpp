/*
 * Keeps one instance per user and passes short messages to it. TakeInstanceLock decides who is
 * first through a file lock; the holder then runs TInstanceServer, while a later start calls
 * SendToInstance, which blocks on a plain socket until the answer comes or the time is up. Both
 * ends build and read the same frame with PutU32 and GetU32. The server collects bytes for each
 * connection until the frame is complete, emits the matching signal, answers and disconnects.
 * Listen relies on the lock being held, since it may remove an existing socket file.
 */
#include "gui/Singleinst.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "commonLib/appfolders.h"

namespace {

// The descriptor is the lock: it stays open while the lock is held, and -1 means not held.
int g_lockFd = -1;

void PutU32(QByteArray& out, std::uint32_t v) {
  // Lowest byte first whatever the machine's own order: 65536 is written as 00 00 01 00.
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(const char* p) {
  std::uint32_t v = 0;
  // Starts at the highest byte. The unsigned cast matters: a plain char of 0xFF could be
  // sign-extended and set all the upper bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Compares the user id the kernel recorded for the peer with our own. A missing descriptor or a
// failed query counts as another user.
bool SameUser(QLocalSocket* socket) {
  struct ucred cred{};
  socklen_t len = sizeof cred;
  const int fd = static_cast<int>(socket->socketDescriptor());
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// Text up to the first NUL.
QString TextOf(const QByteArray& bytes) {
  QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
  const qsizetype nul = text.indexOf(QChar(0));
  if (nul >= 0) text.truncate(nul);
  return text;
}

}  // namespace

std::string InstanceSocketPath() {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return {};
  return folder + "/sifter_2019";
}

bool TakeInstanceLock() {
  // Repeated calls succeed but are not counted, so one ReleaseInstanceLock ends them all.
  if (g_lockFd >= 0) return true;
  const std::string path = InstanceSocketPath();
  if (path.empty()) return false;
  // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
  // the lock after this process ends. O_NOFOLLOW makes the open fail if the name is a symbolic
  // link.
  const int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // LOCK_NB returns at once when another process holds the lock instead of waiting for it to exit.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  g_lockFd = fd;
  return true;
}

void ReleaseInstanceLock() {
  if (g_lockFd < 0) return;
  flock(g_lockFd, LOCK_UN);
  close(g_lockFd);
  g_lockFd = -1;
}

int SendToInstance(std::uint32_t kind, const QString& text, int timeoutMs) {
  const std::string path = InstanceSocketPath();
  sockaddr_un addr{};
  // The path must leave room for its final NUL in sun_path, which the memcpy below copies too.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  QByteArray payload(reinterpret_cast<const char*>(text.utf16()), (text.size() + 1) * 2);  // with the NUL
  // The limit is even, so a cut never splits a 16-bit unit. It does drop the NUL, which TextOf can
  // do without.
  if (payload.size() > static_cast<qsizetype>(kMaxHandOverBytes)) payload.truncate(kMaxHandOverBytes);
  QByteArray message;
  PutU32(message, kind);
  PutU32(message, static_cast<std::uint32_t>(payload.size()));
  message += payload;
  // Fixed before sending, so time spent there shortens the wait for the answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto remaining = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Held at 0 or above because poll takes a negative timeout as waiting forever.
    return static_cast<int>(std::max<long long>(0, left.count()));
  };
  qsizetype sent = 0;
  while (sent < message.size()) {
    // May take only part of the message, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of a SIGPIPE that would end the program.
    const ssize_t n = send(fd, message.constData() + sent, static_cast<std::size_t>(message.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    sent += n;
  }
  char answer[4];
  std::size_t got = 0;
  // The four bytes may arrive in pieces. A timeout, an error or a closed connection leaves got
  // short, which becomes -1 below.
  while (got < sizeof answer) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, remaining());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got < sizeof answer) return -1;
  return static_cast<int>(GetU32(answer));
}

TInstanceServer::TInstanceServer(QObject* parent) : QObject(parent) {
  m_server.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&m_server, &QLocalServer::newConnection, this, [this] { Accept(); });
}

TInstanceServer::~TInstanceServer() { m_server.close(); }

bool TInstanceServer::Listen(const QString& pathIn) {
  const QString path = pathIn.isEmpty() ? QString::fromStdString(InstanceSocketPath()) : pathIn;
  if (path.isEmpty()) return false;
  if (m_server.listen(path)) return true;
  // Reached when the name is taken, for instance by the file of an instance that crashed. Without
  // the lock this could remove the socket of a live one.
  QLocalServer::removeServer(path);
  return m_server.listen(path);
}

void TInstanceServer::Accept() {
  while (QLocalSocket* socket = m_server.nextPendingConnection()) {
    if (!SameUser(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // On the heap because connect copies the lambda below, and all copies must append to the same
    // bytes. It is freed when the socket is destroyed.
    auto* buffer = new QByteArray;
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
    // Covers the time from accepting to a complete message, and is shorter than the sender's
    // default wait of 5000 ms.
    timer->start(3000);
    QPointer<QLocalSocket> guard(socket);
    auto read = [this, socket, buffer, timer] {
      buffer->append(socket->readAll());
      if (buffer->size() < 8) return;
      const std::uint32_t kind = GetU32(buffer->constData());
      const std::uint32_t length = GetU32(buffer->constData() + 4);
      // For "ab" the sender gives length 6, so 14 bytes are complete, 10 wait for more and 15 are
      // dropped.
      if (length > kMaxHandOverBytes || (length & 1) != 0 ||
          static_cast<std::uint64_t>(buffer->size()) > 8ull + length) {
        socket->abort();  // malformed or too large: dropped
        return;
      }
      if (static_cast<std::uint64_t>(buffer->size()) < 8ull + length) return;
      timer->stop();
      const QString text = TextOf(buffer->mid(8));
      std::uint32_t result = 0;
      switch (kind) {
        // Only a ping answers 1; words, command lines and unknown kinds answer 0. Directly
        // connected handlers run before the answer is written, so a slow one uses up the sender's
        // waiting time.
        case kCopyDataPing:
          result = 1;
          emit pingReceived();
          break;
        case kCopyDataWord: emit wordReceived(text); break;
        case kCopyDataCommandLine: emit commandLineReceived(text); break;
        default: break;
      }
      QByteArray answer;
      PutU32(answer, result);
      if (socket->state() == QLocalSocket::ConnectedState) {
        socket->write(answer);
        socket->flush();
        socket->disconnectFromServer();
      }
    };
    connect(socket, &QLocalSocket::readyRead, socket, read);
    // Bytes that came before the connect above may not raise readyRead again, so they are read
    // here.
    if (socket->bytesAvailable() > 0) read();
  }
}
