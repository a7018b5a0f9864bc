#pragma once
// A WLED controller for the package's tests: "/json/info", "/json/state" and
// posts to it, on 127.0.0.1 at a free port, over the platform's test server.
// Posts change the state as a controller would (on, bri and the first
// segment's colour) and are kept for the test to read.
//
// Thread-safety: the fields are guarded by mu; the server answers on its own
// tasks.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/test_server.h"

namespace brivanta::drivers::wled::testing {

// A real controller's answers (an ESP32 with 30 LEDs), trimmed of nothing
// but the trailing line end.
inline constexpr const char* kInfo =
    R"({"ver":"0.14.4","vid":2405180,"leds":{"count":30,"pwr":0,"fps":1,"maxpwr":850,"maxseg":32,"seglc":[1],)"
    R"("lc":1,"rgbw":false,"wv":0,"cct":0},"str":false,"name":"Desk strip","udpport":21324,"live":false,"lm":"",)"
    R"("lip":"","ws":0,"fxcount":187,"palcount":71,"cpalcount":0,"maps":[{"id":0}],"wifi":{"bssid":)"
    R"("00:00:00:00:00:00","rssi":-60,"signal":80,"channel":6},"fs":{"u":12,"t":983,"pmt":0},"ndc":0,)"
    R"("arch":"esp32","core":"v3.3.6-16-gcc5440f6a2","lwip":0,"freeheap":161012,"uptime":3600,)"
    R"("time":"2024-5-1, 12:00:00","opt":79,"brand":"WLED","product":"FOSS","mac":"a1b2c3d4e5f6",)"
    R"("ip":"192.168.1.20"})";
inline constexpr const char* kState =
    R"({"on":true,"bri":128,"transition":7,"ps":-1,"pl":-1,"nl":{"on":false,"dur":60,"mode":1,"tbri":0,)"
    R"("rem":-1},"udpn":{"send":false,"recv":true,"sgrp":1,"rgrp":1},"lor":0,"mainseg":0,"seg":[{"id":0,)"
    R"("start":0,"stop":30,"len":30,"grp":1,"spc":0,"of":0,"on":true,"frz":false,"bri":255,"cct":127,"set":0,)"
    R"("col":[[255,160,0],[0,0,0],[0,0,0]],"fx":0,"sx":128,"ix":128,"pal":0,"c1":128,"c2":128,"c3":16,)"
    R"("sel":true,"rev":false,"mi":false,"o1":false,"o2":false,"o3":false,"si":0,"m12":0}]})";

class fakeController {
 public:
  fakeController() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      return answer(r);
    });
  }

  // "127.0.0.1:PORT", a client's Host.
  [[nodiscard]] std::string Host() const { return "127.0.0.1:" + std::to_string(srv_->Port()); }

  // Guarded by mu.
  std::mutex mu;
  nlohmann::json info = nlohmann::json::parse(kInfo);
  nlohmann::json state = nlohmann::json::parse(kState);
  std::optional<platform::http::ServerResponse> override;  // every answer, when set
  std::string setAnswer = R"({"success":true})";
  std::vector<nlohmann::json> posts;

  [[nodiscard]] std::vector<nlohmann::json> Posts() {
    std::lock_guard lk(mu);
    return posts;
  }

 private:
  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    if (override) return *override;
    if (r.method == "GET" && r.path == "/json/info") return {200, {}, info.dump()};
    if (r.method == "GET" && r.path == "/json/state") return {200, {}, state.dump()};
    if (r.method == "POST" && r.path == "/json/state" && r.Header("Content-Type") == "application/json") {
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object()) return {400, {}, R"({"error":9})"};
      posts.push_back(body);
      for (const char* k : {"on", "bri"}) {
        if (body.contains(k)) state[k] = body[k];
      }
      if (body.contains("seg") && body["seg"][0].contains("col")) state["seg"][0]["col"] = body["seg"][0]["col"];
      return {200, {}, setAnswer};
    }
    return {404, {}, "Not Found"};
  }

  std::unique_ptr<platform::http::testing::TestServer> srv_;  // last: stops before the fields go
};

}  // namespace brivanta::drivers::wled::testing
