#pragma once
// An Awair monitor's Local API for the package's tests, on 127.0.0.1 at a
// free port over the platform's test server.
//
// Thread-safety: the fields are guarded by mu; the server answers on its own
// tasks.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http/test_server.h"

namespace brivanta::drivers::awair::testing {

// A real Element's answers, shortened.
inline constexpr const char* kSettings =
    R"({"device_uuid":"awair-element_1234","wifi_mac":"70:88:6b:12:34:56","ssid":"home","ip":"192.168.1.30",)"
    R"("netmask":"255.255.255.0","gateway":"none","fw_version":"1.2.8","timezone":"America/Los_Angeles"})";
inline constexpr const char* kLatest =
    R"({"timestamp":"2024-05-01T12:00:00.000Z","score":91,"dew_point":9.9,"temp":21.3,"humid":48.2,)"
    R"("abs_humid":9.1,"co2":612,"co2_est":400,"voc":120,"voc_baseline":37,"pm25":3,"pm10_est":4})";

class fakeMonitor {
 public:
  fakeMonitor() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      std::lock_guard lk(mu);
      if (status) return platform::http::ServerResponse{*status, {}, "nope"};
      if (r.path == "/settings/config/data") return platform::http::ServerResponse{200, {}, settings};
      if (r.path == "/air-data/latest") return platform::http::ServerResponse{200, {}, latest};
      return platform::http::ServerResponse{404, {}, "Not Found"};
    });
  }
  // "127.0.0.1:PORT": where a route sends port 80.
  [[nodiscard]] std::string Host() const { return "127.0.0.1:" + std::to_string(srv_->Port()); }
  void answer(std::string body) {
    std::lock_guard lk(mu);
    latest = std::move(body);
  }

  std::mutex mu;
  std::string settings = kSettings;  // guarded by mu
  std::string latest = kLatest;      // guarded by mu
  std::optional<int> status;         // guarded by mu

 private:
  std::unique_ptr<platform::http::testing::TestServer> srv_;  // last
};

}  // namespace brivanta::drivers::awair::testing
