// A TLS listener on 127.0.0.1 with a self-signed certificate made at start,
// which no client should trust. It completes handshakes when it can and
// answers every request with 200.
#pragma once

#include <atomic>
#include <thread>

class TTlsServer {
 public:
  TTlsServer();
  ~TTlsServer();
  TTlsServer(const TTlsServer&) = delete;
  TTlsServer& operator=(const TTlsServer&) = delete;

  int Port() const { return port_; }
  // Connections whose handshake completed (a client that trusted the certificate).
  int Handshakes() const { return handshakes_.load(); }

 private:
  void Loop();

  void* ctx_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::thread thread_;
};
