#include "internal/drivers/samsungtv/status.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/http/test_server.h"

namespace brivanta::drivers::samsungtv {
namespace {

const platform::Context statusBg = platform::Context::Background();

TEST(SamsungStatus, Answers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool on;
  };
  const std::vector<Case> cases = {
      {"on", 200, R"({"device":{"PowerState":"on","name":"TV"},"id":"x"})", true},
      {"no power state", 200, R"({"device":{"name":"TV"}})", true},
      {"no device", 200, R"({"id":"x"})", true},
      {"empty power state", 200, R"({"device":{"PowerState":""}})", true},
      {"standby", 200, R"({"device":{"PowerState":"standby"}})", false},
      {"On in capitals", 200, R"({"device":{"PowerState":"On"}})", false},
      {"not found", 404, R"({"device":{"PowerState":"on"}})", false},
      {"not JSON", 200, "<html>", false},
      {"a power state that is no text", 200, R"({"device":{"PowerState":1}})", false},
      {"past the limit", 200, R"({"device":{"PowerState":"on","pad":")" + std::string(70000, 'x') + R"("}})", false},
  };
  std::mutex mu;
  std::vector<std::string> seen;
  const Case* current = nullptr;
  auto srv = platform::http::testing::TestServer::Start([&](const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    seen.push_back(r.method + " " + r.target + " " + std::to_string(r.body.size()));
    return platform::http::ServerResponse{current->status, {}, current->body};
  });
  for (const char* host : {"192.168.1.40", "fd00::40"}) {
    const std::string from = std::string(host).find(':') != std::string::npos ? fmt::format("[{}]", host) : host;
    platform::http::Client client(
        {.timeout = std::chrono::seconds(3),
         .proxy = platform::http::Proxy::kNone,
         .connect_to = {fmt::format("{}:8001:127.0.0.1:{}", from, srv->Port())}});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(host) + ": " + c.name);
      {
        std::lock_guard lk(mu);
        current = &c;
        seen.clear();
      }
      EXPECT_EQ(On(statusBg, &client, host), c.on);
      std::lock_guard lk(mu);
      EXPECT_EQ(seen, std::vector<std::string>{"GET /api/v2/ 0"});
    }
  }
}

TEST(SamsungStatus, NoAnswerIsOff) {
  auto srv = platform::http::testing::TestServer::Start(
      [](const platform::http::ServerRequest&) { return platform::http::ServerResponse{200, {}, "{}"}; });
  const int port = srv->Port();
  srv.reset();
  platform::http::Client client({.timeout = std::chrono::seconds(3),
                                 .proxy = platform::http::Proxy::kNone,
                                 .connect_to = {fmt::format("192.168.1.40:8001:127.0.0.1:{}", port)}});
  EXPECT_FALSE(On(statusBg, &client, "192.168.1.40"));
}

}  // namespace
}  // namespace brivanta::drivers::samsungtv
