/*
 * Runs a one-thread HTTPS responder whose certificate is signed by its own key, so a client that
 * verifies certificates should give up during the handshake. The constructor prepares the context,
 * binds and learns the port before it starts Loop, which serves one connection at a time. The
 * destructor wakes Loop, joins it and only then frees the socket and context that Loop uses.
 */
#include "TlsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

// An EC key and a one-day self-signed certificate for 127.0.0.1.
void UseSelfSigned(SSL_CTX* ctx) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("key");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-signed; signing comes last because the
  // signature covers the fields set above.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
    throw std::runtime_error("certificate");
  // The context holds its own references by now, so these calls drop only the local ones.
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

TTlsServer::TTlsServer() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("SSL_CTX_new");
  ctx_ = ctx;
  UseSelfSigned(ctx);
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listenFd_, 4) != 0)
    throw std::runtime_error("bind");
  // The zero port in bind let the system choose a free one; reading the address back tells which.
  socklen_t len = sizeof(addr);
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

TTlsServer::~TTlsServer() {
  // Set before shutdown makes accept4 fail, so Loop sees the flag and returns.
  stopping_.store(true);
  shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  close(listenFd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TTlsServer::Loop() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_.load()) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Five seconds limits each wait on a silent client, which would otherwise hold up later
    // connections and the join in the destructor.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      ++handshakes_;
      char buffer[4096];
      SSL_read(ssl, buffer, sizeof(buffer));
      static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      SSL_write(ssl, kReply, sizeof(kReply) - 1);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }
}
