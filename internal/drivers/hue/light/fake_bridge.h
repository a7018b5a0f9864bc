#pragma once
// FakeBridge is a Philips Hue bridge for tests, as far as the identity and
// Zigbee operations see it: HTTPS on 127.0.0.1 with a certificate that names
// the bridge by its ID, /api/config, and the zigbee_connectivity resource
// behind the application key. Tests set its answers; Client gives a Hue that
// reaches it as if it were at a LAN address. Tests only.
//
// Thread-safety: the answers are guarded by mu; the server answers on its own
// tasks.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/drivers/hue/light/hue.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::hue::light::testing {

inline constexpr const char* kBridgeID = "001788FFFE000001";
inline constexpr const char* kKey = "app-key-secret";

class FakeBridge {
 public:
  FakeBridge();

  // The answers. Guarded by mu.
  std::mutex mu;
  std::string bridgeid = kBridgeID;
  int zigbee_status = 200;
  std::string zigbee = R"({"errors":[],"data":[{"id":"zc-1","channel":{"status":"set","value":"channel_15"}}]})";
  int put_status = 200;
  std::string put_answer = R"({"errors":[],"data":[{"rid":"zc-1"}]})";

  // Sets the network the bridge reports.
  void Report(int channel, bool changing);

  [[nodiscard]] std::vector<platform::http::testing::ServerRequest> Requests() const { return srv_->Requests(); }
  [[nodiscard]] std::size_t Puts() const;
  // A transport that reaches this bridge for requests to ip:443 and trusts
  // exactly its certificate.
  [[nodiscard]] std::shared_ptr<const platform::http::Client> Transport(const std::string& ip = "192.168.1.20") const;
  // A client for the bridge at ip, through Transport.
  [[nodiscard]] Hue Client(const std::string& ip = "192.168.1.20", const std::string& id = kBridgeID) const;

 private:
  platform::http::testing::ServerResponse Answer(const platform::http::testing::ServerRequest& r);
  std::unique_ptr<platform::http::testing::TestServer> srv_;
};

}  // namespace brivanta::drivers::hue::light::testing
