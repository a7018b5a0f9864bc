#pragma once
// FakeCloud is SimpliSafe's authorisation service, API and media service on
// loopback HTTPS for tests, each its own server with a certificate of its
// own, all trusted through Cloud().RootsPEM. The media service answers as
// "media.simplisafe.test" (the fake's domain), reached through the route in
// Cloud().ConnectTo, and serves what SetMedia put under a path. The authorisation service hands out a code for a
// PKCE challenge at "/authorize" (a redirect to the app's callback address)
// and checks the verifier at "/oauth/token"; the API answers from a small
// model of one user's systems, applies arming and locking to it, and logs
// every request. A test may put its own answer in front of the model (Hook);
// a script changes a system's record with a POST of a JSON patch to
// "/test/system/<sid>" on the API host.
//
//   auto cloud = simplisafe::testing::FakeCloud::Start();
//   cloud->AddSystem(1001, "ABCD1234", R"([{"serial":"s1","type":5,"name":"Door"}])");
//   std::string code = cloud->Authorize(simplisafe::Challenge(verifier));
//
// Tokens: access tokens "at-<n>" and refresh tokens "rt-<n>", numbered in
// the order issued. Every access token lives AccessLife seconds by its reply;
// the fake itself refuses only those expired by ExpireAccessTokens.
//
// Thread-safety: every method may be called from any task while requests are
// served. Lifetime: the destructor stops the servers and waits for them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/simplisafe/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::simplisafe::testing {

using platform::http::ServerRequest;
using platform::http::ServerResponse;

enum class Host { kAuth, kAPI, kMedia };

struct Seen {
  Host host = Host::kAPI;
  std::string method;
  std::string target;
  std::string body;
  std::string auth;  // the Authorization header
  std::string userAgent;
  std::string auth0Client;
};

class FakeCloud {
 public:
  [[nodiscard]] static std::unique_ptr<FakeCloud> Start(std::int64_t userID = 4242);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  [[nodiscard]] Endpoints Cloud() const;
  // A client of this cloud over a client trusting its roots.
  [[nodiscard]] std::shared_ptr<Client> NewClient(platform::Clock* clock = nullptr) const;

  // A code for the challenge, as the sign-in page would give it.
  [[nodiscard]] std::string Authorize(const std::string& challenge);
  // A refresh token the authorisation service takes.
  [[nodiscard]] std::string IssueRefresh();
  // Refresh grants are answered with this status (0: granted).
  void RefuseRefresh(int status);
  // Refresh replies leave out "refresh_token".
  void OmitRefreshToken(bool omit);
  void SetAccessLife(std::int64_t seconds);
  void ExpireAccessTokens();
  [[nodiscard]] int Grants(const std::string& grantType) const;

  // A system: its subscription record and its sensor list (JSON text).
  void AddSystem(std::int64_t sid, std::string serial, std::string sensorsJSON = "[]", int version = 3, int status = 10,
                 std::string account = "", std::int64_t activated = 1);
  // Changes the system's record: the members of patch replace those of
  // "location"."system".
  void PatchSystem(std::int64_t sid, const nlohmann::json& patch);
  void SetSensors(std::int64_t sid, std::string sensorsJSON);
  // The system's event list (a JSON array of events), newest first.
  void SetEvents(std::int64_t sid, nlohmann::json events);
  // What the media service answers for a path (without the query) to a
  // request with a current token; 404 for other paths.
  void SetMedia(const std::string& path, int status, std::string body, std::string type = "image/jpeg");
  // "https://media.simplisafe.test:PORT", for picture links.
  [[nodiscard]] std::string MediaURL() const;
  [[nodiscard]] std::string AlarmState(std::int64_t sid) const;
  [[nodiscard]] std::string LockState(std::int64_t sid, const std::string& serial) const;

  // Runs before the model for every request; an answer replaces the model's.
  void Hook(std::function<std::optional<ServerResponse>(Host, const ServerRequest&)> hook);

  [[nodiscard]] std::vector<Seen> Requests() const;
  // The API requests whose target starts with prefix, "METHOD target" each.
  [[nodiscard]] std::vector<std::string> Calls(const std::string& prefix = "/v1/") const;

 private:
  FakeCloud() = default;
  ServerResponse serve(Host host, const ServerRequest& r);
  ServerResponse auth(const ServerRequest& r);
  ServerResponse api(const ServerRequest& r);
  ServerResponse media(const ServerRequest& r);
  ServerResponse grantLocked(bool withRefresh);

  std::int64_t user_ = 0;
  mutable std::mutex mu_;
  // Guarded by mu_.
  int issued_ = 0;
  std::int64_t life_ = 3600;
  int refuseRefresh_ = 0;
  bool omitRefresh_ = false;
  std::map<std::string, std::string> codes_;  // code → challenge
  std::set<std::string> refresh_, access_;
  std::map<std::string, int> grants_;
  struct system {
    nlohmann::json sub;
    nlohmann::json sensors;
    nlohmann::json events = nlohmann::json::array();
  };
  std::map<std::string, ServerResponse> media_;
  std::map<std::int64_t, system> systems_;
  std::vector<std::int64_t> order_;
  std::map<std::pair<std::int64_t, std::string>, std::string> locks_;
  std::function<std::optional<ServerResponse>(Host, const ServerRequest&)> hook_;
  std::vector<Seen> seen_;

  // Last: their connection tasks use the state above.
  std::unique_ptr<platform::http::testing::TestServer> auth_, api_, mediaHost_;
};

}  // namespace brivanta::drivers::simplisafe::testing
