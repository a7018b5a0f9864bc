#pragma once
// A MusicCast receiver for the package's tests: the Extended Control reads
// and zone commands under "/YamahaExtendedControl/v1", on 127.0.0.1 at a
// free port over the platform's test server. Clients reach it through an
// HTTP client routing 192.0.2.50:80 (and any host a test names) to it, and
// 192.0.2.99:80 to a closed port on loopback.
//
// Thread-safety: the fields are guarded by mu; the server answers on its own
// tasks.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::yamaha::testing {

// An RX-V6A's answers, trimmed of the members not read.
inline constexpr const char* kDeviceInfo =
    R"({"response_code":0,"model_name":"RX-V6A","destination":"BG","device_id":"AC44F2853F6B",)"
    R"("system_id":"0B587073","system_version":1.7,"api_version":2.11,"netmodule_version":"1.1.2",)"
    R"("serial_number":"Y123456AB"})";
inline constexpr const char* kFeatures =
    R"({"response_code":0,"system":{"func_list":["wired_lan","wireless_lan"],"zone_num":2,)"
    R"("input_list":[{"id":"hdmi1","distribution_enable":true,"play_info_type":"none"}]},)"
    R"("zone":[{"id":"main","func_list":["power","volume","mute","input"],)"
    R"("input_list":["hdmi1","hdmi2","av1","tuner","net_radio","HDMI3","airplay"],)"
    R"("range_step":[{"id":"volume","min":0,"max":161,"step":1},{"id":"tone_control","min":-12,"max":12,"step":1}]},)"
    R"({"id":"zone2","func_list":["power","volume"],"input_list":["tuner","usb"],)"
    R"("range_step":[{"id":"volume","min":0,"max":121,"step":0.5}]},)"
    R"({"id":"zone5","input_list":["hdmi1"]}]})";
inline constexpr const char* kNameText =
    R"({"response_code":0,"zone_list":[{"id":"main","text":" Living Room "},{"id":"zone2","text":""}],)"
    R"("input_list":[{"id":"hdmi1","text":"Apple TV"},{"id":"tuner","text":"Radio"}]})";

class fakeReceiver {
 public:
  fakeReceiver() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      return answer(r);
    });
    for (const char* z : {"main", "zone2"}) {
      status[z] = {{"response_code", 0}, {"power", "on"},        {"sleep", 0},    {"volume", 80},
                   {"mute", false},      {"max_volume", 161},    {"input", "hdmi1"}, {"sound_program", "straight"}};
    }
  }

  [[nodiscard]] std::string Addr() const { return "127.0.0.1:" + std::to_string(srv_->Port()); }
  [[nodiscard]] std::unique_ptr<platform::http::Client> Routed(std::vector<std::string> hosts = {"192.0.2.50"}) const {
    std::vector<std::string> to{"192.0.2.99:80:127.0.0.1:1"};
    for (const auto& h : hosts) to.push_back(h + ":80:" + Addr());
    return std::make_unique<platform::http::Client>(platform::http::ClientOptions{
        .timeout = std::chrono::seconds(5), .tls = {}, .https_only = false, .max_redirects = 0,
        .proxy = platform::http::Proxy::kNone, .connect_to = std::move(to)});
  }

  // Guarded by mu.
  std::mutex mu;
  std::string deviceInfo = kDeviceInfo;
  std::string features = kFeatures;
  std::string nameText = kNameText;
  std::map<std::string, nlohmann::json> status;
  std::optional<platform::http::ServerResponse> override;   // every answer, when set
  std::optional<platform::http::ServerResponse> commands;   // every command's answer, when set
  std::vector<std::string> sent;                            // each command's target after the base

  [[nodiscard]] std::vector<std::string> Sent() {
    std::lock_guard lk(mu);
    return sent;
  }

 private:
  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    constexpr std::string_view base = "/YamahaExtendedControl/v1";
    std::lock_guard lk(mu);
    if (override) return *override;
    if (r.method != "GET" || !r.target.starts_with(base)) return {404, {}, "Not Found"};
    const std::string target = r.target.substr(base.size());
    if (target == "/system/getDeviceInfo") return {200, {}, deviceInfo};
    if (target == "/system/getFeatures") return {200, {}, features};
    if (target == "/system/getNameText") return {200, {}, nameText};
    const auto slash = target.find('/', 1);
    if (slash == std::string::npos) return {404, {}, "Not Found"};
    const std::string zone = target.substr(1, slash - 1), command = r.path.substr(base.size() + slash + 1);
    if (!status.contains(zone)) return {200, {}, R"({"response_code":3})"};
    if (command == "getStatus") return {200, {}, status[zone].dump()};
    sent.push_back(target);
    if (commands) return *commands;
    return {200, {}, R"({"response_code":0})"};
  }

  std::unique_ptr<platform::http::testing::TestServer> srv_;  // last: stops before the fields go
};

}  // namespace brivanta::drivers::yamaha::testing
