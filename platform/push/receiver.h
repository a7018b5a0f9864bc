#pragma once
// Receiver takes push messages from Firebase Cloud Messaging for one
// installation: the device check-in, the registrations (older register3
// token, Firebase installation, FCM web-push registration) when it has no
// usable credentials, then the persistent TLS connection to the messaging
// service with its login, heartbeats and acknowledgements, reconnecting
// after failures with a doubling back-off. Messages arrive encrypted to the
// installation's own P-256 key and auth secret and are decrypted before
// they are handed on.
//
//   push::Receiver r(cfg, {.http = transport, .dial = dialTLS, .creds = saved});
//   tasks.Go("push", [&] { r.Run(ctx); });
//   while (auto ev = r.Events().Recv(ctx)) { ... }   // ends after Run returns
//
// Thread-safety: Run is called once, from one task; Events may be read from
// another at the same time.
// Lifetime: Run returns when ctx ends and then closes the event stream; the
// receiver must outlive Run. Every event is queued with Run's context, so a
// reader that stops reading holds Run back.
// Errors: none end Run; each failure is a RetryNotice.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/net/tcp.h"

namespace platform::push {

// What one installation is known by; stored by its owner and handed back
// at the next start.
struct Credentials {
  std::string AppID{};  // the installation's own app instance name
  std::uint64_t AndroidID = 0;
  std::string Endpoint{};  // the web-push endpoint FCM registered
  std::uint64_t SecurityToken = 0;
  std::string Token{};                     // the FCM registration token
  std::vector<std::uint8_t> PrivateKey{};  // P-256 scalar, 32 bytes
  std::vector<std::uint8_t> PublicKey{};   // uncompressed point, 65 bytes
  std::vector<std::uint8_t> AuthSecret{};  // 16 bytes

  bool operator==(const Credentials&) const = default;
};

// The Firebase project and the service's hosts. Every field but
// DefaultVAPID must be set (Missing() names the others): none has a default. URLs are scheme and authority, no
// trailing slash.
struct Config {
  std::string APIKey{};
  std::string ProjectID{};
  std::string AppID{};
  std::string CheckinURL{};        // "/checkin", "/c2dm/register3"
  std::string InstallationsURL{};  // "/v1/projects/<project>/installations"
  std::string RegistrationsURL{};  // "/v1/projects/<project>/registrations"
  std::string SendURL{};           // base of the web-push endpoint given to FCM
  std::string MCSHost{};           // the persistent connection's host
  std::uint16_t MCSPort = 0;
  // The application-server key named in the FCM registration when none is
  // chosen; optional (empty: none is named).
  std::string DefaultVAPID{};

  // The names of the fields left empty, in declaration order.
  [[nodiscard]] std::vector<std::string_view> Missing() const;
};

// Sends one request and gives its answer: the receiver's only road to HTTP.
using Transport = std::function<Result<http::Response>(const Context&, const http::Request&)>;
// Opens the TLS connection to host and port, handshake done.
using Dialer = std::function<Result<std::unique_ptr<net::Conn>>(const Context&, std::string_view host,
                                                                std::uint16_t port)>;

struct Options {
  Transport http;  // required
  Dialer dial;     // required
  std::optional<Credentials> creds;
  // The wait after the first failure, doubled after each further one up to
  // the most; a connection that logged in starts the count again.
  Clock::Duration first_backoff = std::chrono::seconds(5);
  Clock::Duration max_backoff = std::chrono::seconds(300);
  // How often the receiver pings an idle connection, and how long it waits
  // for any answer before it takes the connection for dead.
  Clock::Duration heartbeat = std::chrono::minutes(10);
  Clock::Duration heartbeat_wait = std::chrono::seconds(30);
  Clock* clock = nullptr;  // null: the system clock
};

struct RetryNotice {
  Error cause;
  Clock::Duration wait{};
};
// The service refused the saved credentials; the receiver registers anew.
struct CredentialsRefused {};
struct Connected {};
struct Message {
  std::vector<std::uint8_t> data{};  // decrypted
  std::string persistentID{};
};
struct NewCredentials {
  Credentials creds{};
};
struct Disconnected {
  Error cause;
};
using Event = std::variant<RetryNotice, CredentialsRefused, Connected, Message, NewCredentials, Disconnected>;

class Receiver {
 public:
  Receiver(Config cfg, Options opts);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Runs until ctx ends, then closes Events.
  void Run(const Context& ctx);
  [[nodiscard]] Chan<Event>& Events() { return events_; }

 private:
  struct State;
  const Config cfg_;
  const Options opts_;
  std::unique_ptr<State> st_;
  Chan<Event> events_{16};
};

}  // namespace platform::push
