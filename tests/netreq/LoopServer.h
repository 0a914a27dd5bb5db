// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, run on its own
// threads inside the test process. Every reply closes its connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;

  // The value of a header (names compared without case), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct Reply {
  std::string raw;    // sent as is, then the connection closes
  bool hang = false;  // say nothing and keep the connection until the server stops
  // Sends raw one byte at a time with this pause between bytes.
  std::chrono::milliseconds gap{0};
  // After raw, this many more 'x' bytes (until the client goes away).
  std::uint64_t fill = 0;
  // Ends with a reset instead of an orderly close.
  bool reset = false;
};

// A self-signed certificate for 127.0.0.1 (in its subject alternative name)
// and its key, made at construction; PemPath is a file holding the
// certificate for a client to trust.
class TTlsIdentity {
 public:
  TTlsIdentity();
  ~TTlsIdentity();
  TTlsIdentity(const TTlsIdentity&) = delete;
  TTlsIdentity& operator=(const TTlsIdentity&) = delete;
  const std::string& PemPath() const { return pemPath_; }
  void* Context() const { return ctx_; }  // SSL_CTX

 private:
  void* ctx_ = nullptr;
  std::string dir_;
  std::string pemPath_;
};

// "HTTP/1.1 status" with Content-Length and Connection: close.
std::string MakeResponse(int status, std::string_view body, std::string_view headers = {});
// The same body in chunked transfer coding, one chunk per piece.
std::string MakeChunkedResponse(int status, const std::vector<std::string>& pieces);

class TLoopServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  // With an identity the server speaks HTTPS.
  explicit TLoopServer(Handler handler, const TTlsIdentity* tls = nullptr);
  ~TLoopServer();
  TLoopServer(const TLoopServer&) = delete;
  TLoopServer& operator=(const TLoopServer&) = delete;

  int Port() const { return port_; }
  // "http://" or "https://" (with an identity), 127.0.0.1, the port, then this.
  std::string Url(std::string_view pathAndQuery) const;
  std::vector<SeenRequest> Requests() const;
  // Waits until `count` requests have arrived; false after `limit`.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  const TTlsIdentity* tls_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<SeenRequest> requests_;  // guarded by lock_
  std::vector<int> openFds_;           // guarded by lock_
  std::vector<std::thread> workers_;   // guarded by lock_
  std::thread acceptor_;
};
