#pragma once
// TestServer is a small HTTP/1.1 server on 127.0.0.1 for tests of clients of
// outside services: one request per connection (or as many as the client
// sends, when asked to keep connections alive), answered by a handler, over
// plain TCP or TLS with a fresh self-signed certificate. Tests only.
//
// Thread-safety: the handler runs on one task per connection, so it may be
// called concurrently; Requests may be called from any task.
// Lifetime: the destructor stops accepting, unblocks open connections and
// waits for every connection task; a handler that blocks must be released
// before.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/task_group.h"

namespace platform::http::testing {

// Requests are read and answers written by the program's own server code.
using platform::http::Handler;
using platform::http::ServerRequest;
using platform::http::ServerResponse;

struct ServerOptions {
  bool tls = false;
  // Names in the certificate, besides the addresses 127.0.0.1 and ::1.
  std::string common_name = "localhost";
  std::vector<std::string> dns_names = {"localhost"};
  // With TLS: speak no version newer than 1.2 (an older peer).
  bool tls12_only = false;
  // A certificate and key of the test's own (PEM; any key type) in place of
  // a fresh ECDSA one.
  std::string cert_pem, key_pem;
  // An old device's TLS: the highest version it speaks (0x0301 for TLS 1.0;
  // 0: the library's) and its OpenSSL cipher list ("AES128-SHA:@SECLEVEL=0").
  int max_version = 0;
  std::string cipher_list;
  // Keeps each connection open for the client's next request until the
  // client closes it.
  bool keep_alive = false;
};

class TestServer {
 public:
  [[nodiscard]] static std::unique_ptr<TestServer> Start(Handler handler, ServerOptions opts = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  [[nodiscard]] std::string URL() const;
  [[nodiscard]] int Port() const { return port_; }
  // The certificate (PEM) and its pin, with TLS.
  [[nodiscard]] const std::string& CertPEM() const { return cert_pem_; }
  [[nodiscard]] const std::string& Pin() const { return pin_; }
  // Presents this certificate and key (PEM) from the next connection on.
  void SetCertificate(const std::string& cert_pem, const std::string& key_pem);
  // Every request received so far.
  [[nodiscard]] std::vector<ServerRequest> Requests() const;
  // Connections accepted so far, and open now.
  [[nodiscard]] int Accepted() const;
  [[nodiscard]] int Open() const;
  // Waits, on real time for at most limit, until n connections are open.
  [[nodiscard]] bool WaitOpen(int n, std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) const;
  // The same, until at most n are open.
  [[nodiscard]] bool WaitOpenAtMost(int n,
                                    std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) const;

 private:
  TestServer() = default;
  void Serve();
  void Handle(int fd);

  Handler handler_;
  bool tls_ = false;
  bool keep_alive_ = false;
  int max_version_ = 0;
  std::string cipher_list_;
  // Guarded by mu_ once serving.
  void* ssl_ctx_ = nullptr;  // SSL_CTX*
  std::string cert_pem_;
  std::string pin_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // open_ changed
  // Guarded by mu_.
  std::vector<ServerRequest> requests_;
  std::vector<int> open_;
  int accepted_ = 0;
  bool stopping_ = false;

  // Last, so that its tasks end before what they use goes: the accepting task
  // and one task per connection.
  TaskGroup tasks_;
};

}  // namespace platform::http::testing
