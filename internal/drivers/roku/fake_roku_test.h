#pragma once
// A Roku for the package's tests: "/query/device-info", "/query/apps",
// "/query/active-app", key presses and launches, on 127.0.0.1 at a free
// port over the platform's test server. Clients reach it through an HTTP
// client routing 192.0.2.40:8060 (and any Host a test names) to it; that
// client sends 192.0.2.99 to a closed port on loopback, a Roku that is not
// there, so nothing leaves the machine.
//
// Thread-safety: the fields are guarded by mu; the server answers on its own
// tasks.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::roku::testing {

// A Roku TV's answers, as one sends them (trimmed of the members not read).
inline constexpr const char* kDeviceInfo = R"(<?xml version="1.0" encoding="UTF-8" ?>
<device-info>
	<udn>29380007-0800-1025-80a4-d83134a6e6b7</udn>
	<serial-number>X01900ABCDEF</serial-number>
	<device-id>S0A123456789</device-id>
	<vendor-name>TCL</vendor-name>
	<model-name>55S425</model-name>
	<friendly-device-name>55" TCL Roku TV</friendly-device-name>
	<user-device-name>Living Room</user-device-name>
	<software-version>11.5.0</software-version>
	<is-tv>true</is-tv>
	<power-mode>PowerOn</power-mode>
</device-info>
)";
inline constexpr const char* kApps = R"(<?xml version="1.0" encoding="UTF-8" ?>
<apps>
	<app id="tvinput.hdmi2" type="tvin" version="1.0.0">Apple TV</app>
	<app id="tvinput.dtv" type="tvin" version="1.0.0">Live TV</app>
	<app id="12" type="appl" version="5.1.9"> Netflix </app>
	<app id="562859" type="menu" version="1.0">Home</app>
	<app id="" type="appl" version="1.0">No ID</app>
</apps>
)";

class fakeRoku {
 public:
  fakeRoku() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      return answer(r);
    });
  }

  // "127.0.0.1:PORT".
  [[nodiscard]] std::string Addr() const { return "127.0.0.1:" + std::to_string(srv_->Port()); }
  // A client sending each host's port 8060 here.
  [[nodiscard]] std::unique_ptr<platform::http::Client> Routed(std::vector<std::string> hosts = {"192.0.2.40"}) const {
    std::vector<std::string> to{"192.0.2.99:8060:127.0.0.1:1"};
    for (const auto& h : hosts) to.push_back(h + ":8060:" + Addr());
    return std::make_unique<platform::http::Client>(platform::http::ClientOptions{
        .timeout = std::chrono::seconds(5), .tls = {}, .https_only = false, .max_redirects = 0,
        .proxy = platform::http::Proxy::kNone, .connect_to = std::move(to)});
  }

  // Guarded by mu.
  std::mutex mu;
  std::string deviceInfo = kDeviceInfo;
  std::string apps = kApps;
  std::string activeApp = R"(<active-app><app id="12">Netflix</app></active-app>)";
  std::optional<platform::http::ServerResponse> override;  // every answer, when set
  std::optional<platform::http::ServerResponse> posts;     // every POST's answer, when set
  std::vector<std::string> sent;                           // "POST <path>" of each key press and launch

  [[nodiscard]] std::vector<std::string> Sent() {
    std::lock_guard lk(mu);
    return sent;
  }

 private:
  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    if (override) return *override;
    if (r.method == "GET" && r.path == "/query/device-info") return {200, {}, deviceInfo};
    if (r.method == "GET" && r.path == "/query/apps") return {200, {}, apps};
    if (r.method == "GET" && r.path == "/query/active-app") return {200, {}, activeApp};
    if (r.method == "POST" && (r.path.starts_with("/keypress/") || r.path.starts_with("/launch/"))) {
      if (posts) return *posts;
      sent.push_back("POST " + r.target);
      return {200, {}, ""};
    }
    return {404, {}, "Not Found"};
  }

  std::unique_ptr<platform::http::testing::TestServer> srv_;  // last: stops before the fields go
};

}  // namespace brivanta::drivers::roku::testing
