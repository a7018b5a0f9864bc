#pragma once
// FakePush is the push service on loopback for tests: the check-in, the
// register3 token, the Firebase installation and the FCM registration over
// HTTPS, and the persistent TLS connection (login, heartbeats, selective
// acknowledgements). Send encrypts a payload to the keys a registration
// named and delivers it over that installation's open connection. Answers
// can be scripted (register3 errors, refused logins) and every request,
// login and acknowledgement read back.
//
//   auto fake = push::testing::FakePush::Start();
//   push::Receiver r(fake->Config(), {.http = fake->Transport(), .dial = fake->Dialer()});
//   ... fake->WaitLogins(1); fake->Send(token, R"({"x":1})");
//
// Thread-safety: every method may be called from any task.
// Lifetime: the destructor closes the servers and every connection and
// waits for their tasks.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/test_server.h"
#include "platform/net/tcp.h"
#include "platform/push/mcs.h"
#include "platform/push/receiver.h"
#include "platform/task_group.h"

namespace platform::push::testing {

struct Registration {
  std::string token{};  // the FCM token handed out
  std::string body{};   // the registration request's body as sent
  std::vector<std::uint8_t> p256dh{};
  std::vector<std::uint8_t> auth{};
};

// The Firebase project a fake serves: its installations and registrations
// answer only requests made with these.
struct Project {
  std::string APIKey = "fake-api-key";
  std::string ProjectID = "fake-project";
  std::string AppID = "1:424242:android:fake";
};

class FakePush {
 public:
  [[nodiscard]] static std::unique_ptr<FakePush> Start(Project project = {});
  ~FakePush();
  FakePush(const FakePush&) = delete;
  FakePush& operator=(const FakePush&) = delete;

  // The receiver's configuration for this fake.
  [[nodiscard]] push::Config Config() const;
  // The certificates of both servers, PEM.
  [[nodiscard]] std::string RootsPEM() const;
  // A transport over a client trusting RootsPEM, and a dialer of TLS
  // connections trusting it.
  [[nodiscard]] push::Transport Transport() const;
  [[nodiscard]] push::Dialer Dialer() const;

  // The next register3 requests are answered with these bodies (such as
  // "Error=PHONE_REGISTRATION_ERROR"), one each; or with this status.
  void ScriptRegister3(std::vector<std::string> bodies);
  void ScriptRegister3Status(int status);
  // Logins are refused (with an error code) while set.
  void RefuseLogins(bool on);
  // Pings from installations go unanswered while set.
  void IgnorePings(bool on);
  // Forgets every device: saved credentials no longer check in.
  void ForgetDevices();

  // Encrypts payload to the registration of token and sends it on its
  // device's open connection with that persistent ID. False when no
  // connection of that device is open.
  bool Send(const std::string& token, std::string_view payload, const std::string& persistentID);
  // Sends a heartbeat ping from the service on every open connection.
  void Ping();
  // Closes every open connection.
  void Drop();

  [[nodiscard]] std::vector<http::ServerRequest> Requests() const;
  [[nodiscard]] std::vector<Registration> Registrations() const;
  [[nodiscard]] std::vector<mcs::LoginRequest> Logins() const;
  [[nodiscard]] std::vector<std::string> Acked() const;
  [[nodiscard]] int PingsSeen() const;
  [[nodiscard]] int AcksSeen() const;  // heartbeat acks

  // Waits, on real time for at most 10 s, until n logins were answered with
  // success (or pings, acknowledgements, connections) were seen.
  [[nodiscard]] bool WaitLogins(std::size_t n) const;
  [[nodiscard]] bool WaitPings(int n) const;
  [[nodiscard]] bool WaitAcked(std::size_t n) const;
  [[nodiscard]] bool WaitHeartbeatAcks(int n) const;
  [[nodiscard]] bool WaitConnections(std::size_t open) const;

 private:
  struct Conn;
  FakePush() = default;
  http::ServerResponse handle(const http::ServerRequest& req);
  void accept();
  void serve(std::shared_ptr<Conn> c);
  template <typename Pred>
  bool waitFor(Pred p) const;

  Project project_;
  std::unique_ptr<http::testing::TestServer> http_;
  std::unique_ptr<net::Listener> mcs_;
  std::string mcsPEM_;
  std::shared_ptr<void> tls_;  // webtls::ServerConfig

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  // Guarded by mu_.
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::uint64_t> devices_;  // android ID → security token
  std::map<std::string, Registration> regs_;        // by FCM token
  std::map<std::string, std::uint64_t> tokenDevice_;
  std::map<std::string, std::uint64_t> gcmDevice_;  // register3 token → android ID
  std::deque<std::string> register3_;
  int register3Status_ = 200;
  bool refuse_ = false;
  bool ignorePings_ = false;
  std::vector<Registration> regList_;
  std::vector<mcs::LoginRequest> logins_;
  std::size_t goodLogins_ = 0;
  std::vector<std::string> acked_;
  int pings_ = 0;
  int acks_ = 0;
  std::vector<std::shared_ptr<Conn>> conns_;

  TaskGroup tasks_;  // last: waits for every task first
};

}  // namespace platform::push::testing
