#pragma once
// FakeCloud is Ring's cloud on loopback HTTPS for tests: the sign-in host
// (password grant, a code asked for with 412, the wrong code, the limit on
// codes, the refresh grant rotating the refresh token), the API host
// (profile, client session, the device list and the camera, location and
// intercom operations) and the location API host (modes), each its own
// server with a certificate of its own, all trusted through Cloud().RootsPEM.
// Answers follow a small model of one account; a test may queue one-off
// answers (Script) or route a path to a handler of its own (Route), and reads
// back every request with its headers (Requests).
//
//   auto cloud = ring::testing::FakeCloud::Start();
//   cloud->SetAccount({.Email = "a@b.c", .Password = "pw", .Code = "123456"});
//   auto c = cloud->NewClient(ring::NewHardwareID(), "");
//   c->Login(ctx, "a@b.c", "pw", "");   // ErrNeed2FA, then with "123456"
//
// Tokens: refresh tokens "rt-<n>" and access tokens "at-<n>", numbered in
// the order the fake issues them. A refresh token works once: its grant
// rotates it (unless KeepOldRefresh), as Ring's do.
//
// Thread-safety: every method may be called from any task while requests
// are served. Lifetime: the destructor stops the servers and waits for them.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/drivers/ring/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::ring::testing {

using platform::http::ServerRequest;
using platform::http::ServerResponse;

enum class Host { kSignIn, kAPI, kLocation };

struct FakeAccount {
  std::string Email = "user@example.com";
  std::string Password = "secret";
  // The verification code the account wants; empty: none is asked for.
  std::string Code;
  std::string TsvState = "sms";  // "tsv_state" of the 412 reply
  std::string Phone = "xxx-xxx-1234";
  // Codes Ring sends before it answers "too many requests from dependency
  // service".
  int CodeLimit = 10;
};

// One request as the fake received it.
struct Seen {
  Host host = Host::kAPI;
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // percent-decoded
  platform::http::Headers headers;
  std::string body;

  [[nodiscard]] std::string Header(std::string_view name) const;
};

class FakeCloud {
 public:
  [[nodiscard]] static std::unique_ptr<FakeCloud> Start();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // The fake's endpoints, its certificates as the trusted roots.
  [[nodiscard]] Endpoints Cloud() const;
  // A client of this cloud with a 30-second HTTP client (as cloudHTTP).
  [[nodiscard]] std::shared_ptr<Client> NewClient(std::string hardwareID, std::string refresh,
                                                  platform::Clock* clock = nullptr) const;

  void SetAccount(FakeAccount a);
  // A refresh token the sign-in host takes, as if from an earlier sign-in.
  [[nodiscard]] std::string IssueRefresh();
  // The "expires_in" of later grants; 0 leaves the key out.
  void SetAccessLife(std::int64_t seconds);
  // Old refresh tokens keep working after their rotation.
  void KeepOldRefresh(bool keep);
  // Every access token issued so far is refused with 401 from now on.
  void ExpireAccessTokens();
  // The API host answers 404 naming the installation until a session was
  // made for it (the default), or not.
  void RequireSession(bool require);
  [[nodiscard]] int Grants(std::string_view grantType) const;
  [[nodiscard]] std::string LatestRefresh() const;

  // The device list's JSON text (default: no devices).
  void SetDevices(std::string json);
  void SetMotionDetection(std::int64_t id, bool on);
  // The location list (user_locations) and a location's mode.
  void SetLocations(std::string json);
  void SetMode(const std::string& locationID, std::string mode, bool readOnly = false);
  [[nodiscard]] std::string Mode(const std::string& locationID) const;
  // The live view's signalling ticket, answered to every POST of
  // "/api/v1/clap/ticket/request/signalsocket" (default "signal-ticket-1";
  // empty: an answer without one).
  void SetSignalTicket(std::string ticket);

  // The next request of that host, method and decoded path gets this answer
  // instead of the model's (once per call; queued in order).
  void Script(Host host, std::string method, std::string path, ServerResponse answer);
  // Requests of that host whose decoded path begins with prefix (and whose
  // method matches, when given) go to handler, for as long as the fake runs.
  void Route(Host host, std::string method, std::string prefix, std::function<ServerResponse(const ServerRequest&)> handler);

  [[nodiscard]] std::vector<Seen> Requests() const;
  // The requests of one host and decoded path.
  [[nodiscard]] std::vector<Seen> Requests(Host host, std::string_view path) const;

 private:
  FakeCloud() = default;
  ServerResponse serve(Host host, const ServerRequest& r);
  ServerResponse signIn(const ServerRequest& r);
  ServerResponse api(const ServerRequest& r);
  ServerResponse location(const ServerRequest& r);
  // Guarded by mu_.
  ServerResponse grantLocked(const std::string& refresh, const std::string& grantType);
  bool authorizedLocked(const ServerRequest& r) const;

  mutable std::mutex mu_;
  // Guarded by mu_.
  FakeAccount account_;
  int issued_ = 0;
  int codesSent_ = 0;
  std::int64_t life_ = 3600;
  bool keepOld_ = false;
  bool requireSession_ = true;
  std::set<std::string> refresh_, access_, sessions_;
  std::string latestRefresh_;
  std::map<std::string, int> grants_;
  std::string devices_ = "{}";
  std::string locations_ = R"({"user_locations":[]})";
  std::map<std::int64_t, bool> motion_;
  struct mode {
    std::string mode;
    bool readOnly = false;
  };
  std::map<std::string, mode> modes_;
  std::string signalTicket_ = "signal-ticket-1";
  struct scripted {
    Host host;
    std::string method, path;
    ServerResponse answer;
  };
  std::deque<scripted> scripts_;
  struct route {
    Host host;
    std::string method, prefix;
    std::function<ServerResponse(const ServerRequest&)> handler;
  };
  std::vector<route> routes_;
  std::vector<Seen> seen_;

  // Last: their connection tasks use the state above.
  std::unique_ptr<platform::http::testing::TestServer> signIn_, api_, location_;
};

}  // namespace brivanta::drivers::ring::testing
