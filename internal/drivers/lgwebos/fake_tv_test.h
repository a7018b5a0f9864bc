#pragma once
// The fake LG TV (tests/lgtv-ssap/tv.js) for the package's tests: its two
// ports reached through a dialer that stands in for 3001 and 3000 of any
// host, and a suite that installs it once and makes clients for it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/lgwebos/ssap.h"
#include "platform/net/tcp.h"
#include "platform/testing/node_fake.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::lgwebos::testing {

using nlohmann::json;
using platform::testing::NodeFake;

inline constexpr const char* kSerial = "2f930e2d2cfe083771f68e4fe7bb07";
inline constexpr const char* kSignature = "c2lnbmF0dXJl.dGVzdA==";

// The fake TV with its two ports, and a dialer that reaches them for ports
// 3001 and 3000 of any host, recording every address dialled.
struct FakeTV {
  std::unique_ptr<NodeFake> fake;
  int tlsPort = 0, plainPort = 0;
  std::mutex mu;
  std::vector<std::string> dialled;

  Dialer Dial() {
    return [this](const platform::Context& ctx, std::string_view network,
                  std::string_view address) -> platform::Result<std::unique_ptr<platform::net::Conn>> {
      EXPECT_EQ(network, "tcp");
      {
        std::lock_guard lk(mu);
        dialled.emplace_back(address);
      }
      const std::string_view port = address.substr(address.rfind(':') + 1);
      int to = 0;
      if (port == "3001") to = tlsPort;
      else if (port == "3000") to = plainPort;
      else to = std::stoi(std::string(port));
      if (to == 0) return platform::Fail(platform::Errorf("dial tcp {}: connection refused", address));
      return platform::net::DialTCP(ctx, "127.0.0.1", static_cast<std::uint16_t>(to));
    };
  }
  std::vector<std::string> Dialled() {
    std::lock_guard lk(mu);
    return dialled;
  }
  // The control frames the TV got of one type. The round trip of a command
  // first makes sure the fake has written every frame it had read.
  std::vector<json> Frames(const std::string& type) {
    fake->Do(json::object());
    std::vector<json> out;
    for (const json& f : fake->Frames()) {
      if (f.value("type", "") == type) out.push_back(f);
    }
    return out;
  }
};

class FakeTVSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new platform::testing::TempDir("lgtv-ssap");
    certA_ = platform::testing::makeCert(dir_->path(), "a", "lgwebostv");
    certB_ = platform::testing::makeCert(dir_->path(), "b", "lgwebostv");
    const std::string src = BRIVANTA_LGTV_SSAP_DIR;
    auto ready = platform::testing::InstallNodePeer(src, BRIVANTA_LGTV_SSAP_BUILD, {src + "/tv.js"}, "ws");
    ASSERT_TRUE(ready) << ready.error().Text();
    if (!*ready) skip_ = "node and npm are not installed: the fake LG TV needs them";
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }

  std::unique_ptr<FakeTV> Start(const std::vector<std::string>& extra = {},
                            const platform::testing::certFiles* cert = nullptr) {
    auto tv = std::make_unique<FakeTV>();
    tv->fake = NodeFake::Start(std::string(BRIVANTA_LGTV_SSAP_BUILD) + "/tv.js", cert ? *cert : certA_, extra);
    EXPECT_TRUE(tv->fake);
    if (!tv->fake) return nullptr;
    tv->tlsPort = tv->fake->Port();
    auto plain = tv->fake->Wait([](const json& j) { return j.contains("plain"); }, "plain");
    if (plain) tv->plainPort = (*plain)["plain"];
    return tv;
  }
  Client::Options Opts(FakeTV& tv, std::string key = {}, std::string pin = {}) {
    return {.Host = "192.168.1.20",
            .Key = std::move(key),
            .Pin = std::move(pin),
            .Saved = {},
            .PinSaved = {},
            .Dial = tv.Dial(),
            .Wait = {},
            .Serial = kSerial,
            .Signature = kSignature};
  }

  static inline platform::testing::TempDir* dir_ = nullptr;
  static inline platform::testing::certFiles certA_, certB_;
  static inline std::string skip_;
};

}  // namespace brivanta::drivers::lgwebos::testing
