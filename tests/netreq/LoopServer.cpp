#include "LoopServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

namespace {

// The size test comes first because std::equal takes its length from `a` alone. The unsigned char
// casts matter because std::tolower is undefined for negative values other than EOF.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Statuses not listed still give a well-formed status line: 503 becomes "HTTP/1.1 503 Status".
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// One accepted connection, plain or TLS.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  // Failures and orderly closes from SSL_read both become -1, so callers need just one test, n <=
  // 0, for plain and TLS alike.
  ssize_t Recv(char* data, std::size_t n) {
    if (!ssl) return recv(fd, data, n, 0);
    int r = SSL_read(ssl, data, static_cast<int>(n));
    return r > 0 ? r : -1;
  }
  ssize_t Send(const char* data, std::size_t n) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE.
    if (!ssl) return send(fd, data, n, MSG_NOSIGNAL);
    int r = SSL_write(ssl, data, static_cast<int>(n));
    return r > 0 ? r : -1;
  }
  bool Pending() const { return ssl && SSL_pending(ssl) > 0; }
};

// Reads from a connection into `buffer`; false on close, error or stop.
bool ReadMore(Conn& c, std::string& buffer, const std::atomic<bool>& stopping) {
  char chunk[65536];
  for (;;) {
    if (stopping.load()) return false;
    // OpenSSL may already hold decrypted bytes from an earlier record. The socket would then look
    // idle to poll although data is ready, so the poll is skipped.
    if (!c.Pending()) {
      pollfd p{c.fd, POLLIN, 0};
      // The 100 ms timeout bounds how long an idle connection takes to notice the stop flag; a
      // timeout just loops back to that check.
      int r = poll(&p, 1, 100);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) continue;
    }
    ssize_t n = c.Recv(chunk, sizeof(chunk));
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Repeats after short writes until all bytes are out. A stop midway returns false because `sent`
// is still below `size`; a size of 0 succeeds without sending.
bool SendAll(Conn& c, const char* data, std::size_t size, const std::atomic<bool>& stopping) {
  std::size_t sent = 0;
  while (sent < size && !stopping.load()) {
    ssize_t n = c.Send(data + sent, size - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return sent == size;
}

}  // namespace

// Returns the first match. A missing header and one with an empty value both give an empty string;
// HasHeader tells them apart.
std::string SeenRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualsNoCase(key, name)) return value;
  return {};
}

bool SeenRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return EqualsNoCase(h.first, name); });
}

// `headers` must be empty or whole lines that each end in CRLF, since the blank line that closes
// the head follows it directly. A body of "hi" yields "Content-Length: 2".
std::string MakeResponse(int status, std::string_view body, std::string_view headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  out += headers;
  out += "\r\n";
  out += body;
  return out;
}

// Writes each piece as one chunk with its size in hex, so a 26-byte piece starts with "1a". Pieces
// must not be empty: a zero size marks the end of the body, and a client would stop reading there.
std::string MakeChunkedResponse(int status, const std::vector<std::string>& pieces) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  char size[32];
  for (const std::string& piece : pieces) {
    std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
    out += size;
    out += piece;
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

TTlsIdentity::TTlsIdentity() {
  // OpenSSL writes to its socket without MSG_NOSIGNAL: a client that goes
  // away must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!ctx || !key || !cert) throw std::runtime_error("tls identity");
  ctx_ = ctx;
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions such as
  // the alternative name below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 2);
  // Starting a minute in the past tolerates small clock differences; the certificate lasts one day
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject, together with signing by its own key, makes the certificate
  // self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // Clients that check the host match an IP address against this extension, so it must name the
  // address that Url() uses.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
  if (!san) throw std::runtime_error("san");
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  // Signing comes after all fields and extensions are set, because the signature covers them.
  X509_sign(cert, key, EVP_sha256());
  if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
    throw std::runtime_error("certificate");
  std::string pattern = "/tmp/tls-identity-XXXXXX";
  // mkdtemp replaces the X characters in place, so `pattern` then holds the real directory name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  pemPath_ = dir_ + "/cert.pem";
  FILE* f = std::fopen(pemPath_.c_str(), "w");
  if (!f || PEM_write_X509(f, cert) != 1) throw std::runtime_error("pem");
  std::fclose(f);
  // The context holds its own references to the certificate and key, so the local ones can be
  // released.
  X509_free(cert);
  EVP_PKEY_free(key);
}

TTlsIdentity::~TTlsIdentity() {
  // The file goes first because rmdir removes only an empty directory.
  std::remove(pemPath_.c_str());
  rmdir(dir_.c_str());
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// Keeps the `tls` pointer without copying the identity; null means plain HTTP.
TLoopServer::TLoopServer(Handler handler, const TTlsIdentity* tls)
    : handler_(std::move(handler)), tls_(tls) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below, so parallel tests
  // do not collide.
  addr.sin_port = 0;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listenFd_, 16) != 0)
    throw std::runtime_error("bind");
  socklen_t len = sizeof(addr);
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket is listening and the port is known.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TLoopServer::~TLoopServer() {
  // The flag is set before the listener is shut down, so that when accept4 fails the accept loop
  // sees a stop. Joining that thread first means no new workers can appear while the list is
  // taken.
  stopping_.store(true);
  shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  close(listenFd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Wakes workers blocked in socket calls. The descriptors are not closed here, since each
    // worker closes its own.
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  changed_.notify_all();
  // Joined without the lock, because Serve needs it to finish. Taking the lock after setting the
  // flag also ensures that a worker about to wait either sees the flag or gets the notification.
  for (std::thread& w : workers) w.join();
}

std::string TLoopServer::Url(std::string_view pathAndQuery) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(pathAndQuery);
}

std::vector<SeenRequest> TLoopServer::Requests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return requests_;
}

// `count` is the total since the server started, not the number of new requests. Returns false if
// the limit passes first. Requests are recorded before the handler runs, so true does not mean a
// reply was sent.
bool TLoopServer::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void TLoopServer::AcceptLoop() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_.load()) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_.load()) {
      close(fd);
      return;
    }
    // Registered under the same lock that covers the thread's creation, so the worker cannot try
    // to remove its descriptor before it is listed.
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TLoopServer::Serve(int fd) {
  Conn conn;
  conn.fd = fd;
  std::string buffer;
  std::size_t headerEnd;
  bool ok = true;
  if (tls_) {
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(tls_->Context()));
    SSL_set_fd(conn.ssl, fd);
    // The handshake does not go through ReadMore and its polling, so a receive timeout of 5
    // seconds keeps a silent client from blocking it for good.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ok = SSL_accept(conn.ssl) == 1;
  }
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos && ok)
    ok = ReadMore(conn, buffer, stopping_);
  SeenRequest request;
  if (ok) {
    std::string head = buffer.substr(0, headerEnd);
    // Body bytes may arrive in the same read as the head; they are kept here as the start of the
    // body.
    std::string rest = buffer.substr(headerEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // The target lies between the first and last space. For "GET /a?b=1 HTTP/1.1", s1 is 3 and s2
    // is 10, so 6 characters from index 4 give "/a?b=1".
    std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
    request.method = first.substr(0, s1);
    request.target = first.substr(s1 + 1, s2 - s1 - 1);
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::size_t v = line.find_first_not_of(' ', colon + 1);
        request.headers.emplace_back(line.substr(0, colon),
                                     v == std::string::npos ? "" : line.substr(v));
      }
      pos = end + 2;
    }
    if (EqualsNoCase(request.Header("Transfer-Encoding"), "chunked")) {
      request.chunked = true;
      for (;;) {
        std::size_t eol;
        while ((eol = rest.find("\r\n")) == std::string::npos && ok) ok = ReadMore(conn, rest, stopping_);
        if (!ok) break;
        // With "5\r\nhello\r\n", eol is 1 and size is 5, so 1 + 2 + 5 + 2 = 10 bytes must be
        // present before the chunk is taken and erased. The size line is parsed as hex.
        std::size_t size = std::stoul(rest.substr(0, eol), nullptr, 16);
        while (rest.size() < eol + 2 + size + 2 && ok) ok = ReadMore(conn, rest, stopping_);
        if (!ok) break;
        request.body += rest.substr(eol + 2, size);
        rest.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
    } else {
      std::string lengthText = request.Header("Content-Length");
      std::size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
      while (rest.size() < length && ok) ok = ReadMore(conn, rest, stopping_);
      request.body = rest.substr(0, length);
    }
  }
  if (ok) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      requests_.push_back(request);
    }
    changed_.notify_all();
    // Called without the lock, so handlers for different connections can run at the same time and
    // may call Requests().
    Reply reply = handler_(request);
    if (reply.hang) {
      std::unique_lock<std::mutex> lock(lock_);
      // Keeps the connection open and unanswered until the server is destroyed.
      changed_.wait(lock, [&] { return stopping_.load(); });
    } else {
      bool sent = true;
      if (reply.gap.count() > 0) {
        for (std::size_t i = 0; i < reply.raw.size() && sent && !stopping_.load(); ++i) {
          sent = SendAll(conn, reply.raw.data() + i, 1, stopping_);
          std::unique_lock<std::mutex> lock(lock_);
          // The predicate keeps notifications about other requests from cutting the gap short;
          // only a stop does.
          changed_.wait_for(lock, reply.gap, [&] { return stopping_.load(); });
        }
      } else {
        sent = SendAll(conn, reply.raw.data(), reply.raw.size(), stopping_);
      }
      const std::string block(65536, 'x');
      // Sends `fill` filler bytes after the raw reply without holding them all in memory: 100000
      // goes out as 65536 and then 34464.
      for (std::uint64_t left = reply.fill; sent && left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        sent = SendAll(conn, block.data(), n, stopping_);
        left -= n;
      }
      if (reply.reset) {
        // Lingering with a zero timeout makes the close below send a reset instead of an orderly
        // end.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
      } else {
        if (conn.ssl) SSL_shutdown(conn.ssl);
        shutdown(fd, SHUT_WR);
        // Drain until the client closes, so that the close does not reset it.
        std::string ignored;
        // Draining also ends once about 1 MiB has been read, so a client that keeps sending cannot
        // hold the worker.
        while (ReadMore(conn, ignored, stopping_) && ignored.size() < (1u << 20)) {
        }
      }
    }
  }
  if (conn.ssl) SSL_free(conn.ssl);
  std::lock_guard<std::mutex> lock(lock_);
  // Removed and closed under one lock: otherwise the destructor could shut down a descriptor
  // number that had already been reused.
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  close(fd);
}
