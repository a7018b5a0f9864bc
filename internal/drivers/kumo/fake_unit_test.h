#pragma once
// A Kumo indoor unit's local API for the package's tests, on 127.0.0.1 at a
// free port over the platform's test server: it checks each request's
// token with the test key, answers its status, and applies and keeps the
// changes written.
//
// Thread-safety: the fields are guarded by mu; the server answers on its own
// tasks.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/kumo/local.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::kumo::testing {

// The test key: the bytes 0 to 31 (never a real unit's).
inline std::vector<std::uint8_t> testKey() {
  std::vector<std::uint8_t> k(32);
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}
inline constexpr const char* kTestKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

class fakeUnit {
 public:
  fakeUnit() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      return answer(r);
    });
  }
  [[nodiscard]] std::string Address() const { return "127.0.0.1:" + std::to_string(srv_->Port()); }
  [[nodiscard]] kumo::Unit Unit() const { return {"9123", "Den", Address(), "c2VjcmV0", "0102030405060708090a"}; }
  [[nodiscard]] std::vector<nlohmann::json> Writes() {
    std::lock_guard lk(mu);
    return writes;
  }

  std::mutex mu;
  // Guarded by mu.
  nlohmann::json status = {{"mode", "heat"}, {"roomTemp", 20.5}, {"spCool", 24}, {"spHeat", 21},
                           {"fanSpeed", "low"}, {"defrost", false}, {"standby", false}};
  std::optional<int> code;            // every answer's status, when set
  std::optional<std::string> body;    // every answer's body, when set
  std::vector<nlohmann::json> writes;
  int reads = 0;
  int badTokens = 0;

 private:
  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    if (code) return {*code, {}, body.value_or("")};
    const kumo::Unit u = this->Unit();
    auto want = token(r.body, u.Password, u.CryptoSerial, testKey());
    const std::string got = r.raw_query.starts_with("m=") ? r.raw_query.substr(2) : "";
    if (r.method != "PUT" || r.path != "/api" || !want || got != *want) {
      ++badTokens;
      return {403, {}, "{}"};
    }
    if (body) return {200, {}, *body};
    const auto req = nlohmann::json::parse(r.body);
    const auto& changes = req["c"]["indoorUnit"]["status"];
    if (changes.empty()) {
      ++reads;
    } else {
      writes.push_back(changes);
      for (const auto& [k, v] : changes.items()) status[k] = v;
    }
    return {200, {}, nlohmann::json{{"r", {{"indoorUnit", {{"status", status}}}}}}.dump()};
  }

  std::unique_ptr<platform::http::testing::TestServer> srv_;  // last
};

}  // namespace brivanta::drivers::kumo::testing
