#pragma once
// A deCONZ gateway for the package's tests, on 127.0.0.1 at a free port over
// the platform's test server: "/api/config", pairing (POST "/api", which
// answers error 101 while locked), "/api/<key>/lights" and "/sensors"
// (error 1 for any other key) and a light's state change, which it applies
// as a gateway would. Each change's path and body are kept for the test.
//
// Thread-safety: the fields are guarded by mu; the server answers on its own
// tasks.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/test_server.h"

namespace brivanta::drivers::deconz::testing {

inline constexpr const char* kKey = "A1B2C3D4E5";

// A gateway's lights and sensors, shortened from real answers.
inline nlohmann::ordered_json defaultLights() {
  return nlohmann::ordered_json::parse(R"({
    "1": {"name": "Lamp", "type": "Extended color light", "uniqueid": "00:17:88:01:00:aa:bb:01-0b",
          "manufacturername": "Philips", "modelid": "LCT015", "swversion": "1.50.2", "ctmin": 153, "ctmax": 500,
          "state": {"on": true, "bri": 127, "hue": 32768, "sat": 127, "ct": 300, "reachable": true, "alert": "none"}},
    "2": {"name": "Plug", "type": "Smart plug", "uniqueid": "00:0d:6f:00:11:22:33:44-01",
          "state": {"on": false, "reachable": true}},
    "3": {"name": "Blind", "type": "Window covering device", "uniqueid": "00:15:8d:00:aa:aa:aa:aa-01",
          "state": {"lift": 30, "open": true, "reachable": true}},
    "4": {"name": "Configuration tool 1", "type": "Configuration tool", "uniqueid": "00:21:2e:ff:ff:00:00:01-01",
          "state": {"reachable": true}}
  })");
}
inline nlohmann::ordered_json defaultSensors() {
  return nlohmann::ordered_json::parse(R"({
    "5": {"name": "Hall", "type": "ZHAPresence", "uniqueid": "00:15:8d:00:01:02:03:04-01-0406",
          "state": {"presence": false, "lastupdated": "2026-12-19T10:00:00"},
          "config": {"on": true, "reachable": true, "battery": 87}},
    "6": {"name": "Hall temperature", "type": "ZHATemperature", "uniqueid": "00:15:8d:00:01:02:03:05-01-0402",
          "state": {"temperature": 2150}, "config": {"on": true, "reachable": true}},
    "1": {"name": "Daylight", "type": "Daylight", "uniqueid": "00:21:2e:ff:ff:00:00:01-01",
          "state": {"daylight": true}, "config": {"on": true}}
  })");
}

class fakeGateway {
 public:
  fakeGateway() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      return answer(r);
    });
  }

  // "127.0.0.1:PORT", a client's Host.
  [[nodiscard]] std::string Host() const { return "127.0.0.1:" + std::to_string(srv_->Port()); }
  [[nodiscard]] int Port() const { return srv_->Port(); }
  [[nodiscard]] std::size_t RequestCount() const { return srv_->Requests().size(); }

  struct change {
    std::string path;
    nlohmann::ordered_json body;
  };

  // Guarded by mu.
  std::mutex mu;
  nlohmann::ordered_json config = {{"bridgeid", "00212EFFFF012345"}, {"name", "Phoscon-GW"},
                                   {"swversion", "2.19.3"}, {"modelid", "deCONZ"}, {"mac", "b8:27:eb:01:02:03"}};
  nlohmann::ordered_json lights = defaultLights(), sensors = defaultSensors();
  bool locked = false;
  std::string key = kKey;                                  // the key the gateway takes and hands out
  std::optional<platform::http::ServerResponse> override;  // every answer, when set
  std::vector<change> changes;

  [[nodiscard]] std::vector<change> Changes() {
    std::lock_guard lk(mu);
    return changes;
  }

 private:
  static platform::http::ServerResponse error(int status, int type, const std::string& address,
                                              const std::string& description) {
    nlohmann::ordered_json e = nlohmann::ordered_json::array(
        {{{"error", {{"type", type}, {"address", address}, {"description", description}}}}});
    return {status, {{"Content-Type", "application/json"}}, e.dump()};
  }
  static platform::http::ServerResponse ok(const nlohmann::ordered_json& j) {
    return {200, {{"Content-Type", "application/json"}}, j.dump()};
  }

  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    if (override) return *override;
    if (r.method == "GET" && r.path == "/api/config") return ok(config);
    if (r.method == "POST" && r.path == "/api") {
      if (locked) return error(403, 101, "/", "link button not pressed");
      return ok(nlohmann::ordered_json::array({{{"success", {{"username", key}}}}}));
    }
    const std::string prefix = "/api/" + key + "/";
    if (r.path.rfind("/api/", 0) == 0 && r.path.rfind(prefix, 0) != 0) {
      return error(403, 1, r.path.substr(r.path.find('/', 5)), "unauthorized user");
    }
    const std::string rest = r.path.substr(prefix.size() - 1);
    if (r.method == "GET" && rest == "/lights") return ok(lights);
    if (r.method == "GET" && rest == "/sensors") return ok(sensors);
    if (r.method == "PUT" && rest.rfind("/lights/", 0) == 0 && rest.size() > 14 &&
        rest.substr(rest.size() - 6) == "/state" && r.Header("Content-Type") == "application/json") {
      const std::string id = rest.substr(8, rest.size() - 14);
      if (!lights.contains(id)) return error(404, 3, "/lights/" + id, "resource, /lights/" + id + ", not available");
      auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
      if (!body.is_object()) return error(400, 2, "/lights/" + id + "/state", "body contains invalid JSON");
      changes.push_back({rest, body});
      nlohmann::ordered_json done = nlohmann::ordered_json::array();
      for (const auto& [k, v] : body.items()) {
        lights[id]["state"][k] = v;
        done.push_back({{"success", {{"/lights/" + id + "/state/" + k, v}}}});
      }
      return ok(done);
    }
    return error(404, 3, rest, "resource, " + rest + ", not available");
  }

  std::unique_ptr<platform::http::testing::TestServer> srv_;  // last: stops before the fields go
};

}  // namespace brivanta::drivers::deconz::testing
