#pragma once
// FakeCamera stands in for a camera in tests: a TCP server on 127.0.0.1 that
// speaks the camera's binary protocol. It signs clients in with a nonce
// itself (XOR for the sign-in, AES after it) and hands every later request,
// deciphered, to the test's handler, which answers through the Session.
// Tests only.
//
// Thread-safety: the handler runs on one task per connection; Session's
// methods may be called from any task while the connection is open.
// Lifetime: the destructor stops accepting, closes every connection and
// joins the tasks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/reolink/conn.h"
#include "internal/reolink/wire.h"
#include "platform/clock.h"
#include "platform/net/tcp.h"
#include "platform/stream.h"
#include "platform/task_group.h"

namespace brivanta::reolink::testing {

class Session {
 public:
  explicit Session(std::unique_ptr<platform::Stream> c) : c_(std::move(c)) {}
  // A 24-byte-header message; body AES-enciphered once signed in (else as
  // given), payload sent as given after it.
  void Send(std::uint32_t cmd, std::uint32_t id, std::uint16_t status, std::string_view body,
            std::span<const std::uint8_t> payload = {});
  void SendRaw(std::span<const std::uint8_t> bytes);
  // AES with this session's key (payloads of an enciphering camera).
  [[nodiscard]] Bytes Encrypt(std::span<const std::uint8_t> b) const;
  [[nodiscard]] bool SignedIn() const { return !key_.empty(); }
  void Close();

 private:
  friend class FakeCamera;
  std::unique_ptr<platform::Stream> c_;
  std::mutex write_mu_;
  Bytes key_;
};

// One request after sign-in; payload deciphered.
struct Request {
  detail::message msg;
  std::string ext;      // the extension document (a framed request's part before the payload)
  std::string payload;  // the deciphered payload, or the sign-in-time body for host requests
};

struct FakeOptions {
  std::string password = "secret-pass1";
  std::string nonce = "0123456789abcdef";
  bool cloudOnly = false;      // answer the first sign-in with sigVer v3
  bool keepAliveFirst = false;  // send a keep-alive before answering each request
};

class FakeCamera {
 public:
  using Handler = std::function<void(Session&, const Request&)>;
  FakeCamera(FakeOptions opts, Handler h);
  ~FakeCamera();

  [[nodiscard]] std::uint16_t Port() const { return port_; }
  // Serves one more connection, such as the stream of a fake battery camera.
  void Serve(std::unique_ptr<platform::Stream> c);
  // Bytes of the first message of the first connection, as received.
  [[nodiscard]] Bytes FirstMessage() const;
  // Keep-alive answers received (command 234 from the client).
  [[nodiscard]] int KeepAliveAnswers() const { return keepAliveAnswers_.load(); }
  // Every request's command, in order, over all connections.
  [[nodiscard]] std::vector<std::uint32_t> Commands() const;
  // Every deciphered request, in order.
  [[nodiscard]] std::vector<Request> Requests() const;

 private:
  void serve(std::shared_ptr<Session> s);

  const FakeOptions opts_;
  const Handler handler_;
  std::unique_ptr<platform::net::Listener> listener_;
  std::uint16_t port_ = 0;
  std::atomic<int> keepAliveAnswers_{0};

  mutable std::mutex mu_;
  // Guarded by mu_.
  Bytes first_;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<Session>> sessions_;

  // The acceptor and one task per connection; cancelling closes the listener
  // and the sessions they block on.
  platform::TaskGroup tasks_;
};

// A connection to the fake whose deadlines run on clock (null: the
// system's), and one signed in as "admin" with the fake's default password;
// null when the dial or the sign-in failed.
[[nodiscard]] std::unique_ptr<Conn> Dial(const FakeCamera& cam, platform::Clock* clock = nullptr);
[[nodiscard]] std::unique_ptr<Conn> DialSignedIn(const FakeCamera& cam, platform::Clock* clock = nullptr);

}  // namespace brivanta::reolink::testing
