#include "internal/drivers/hue/light/fake_bridge.h"

namespace brivanta::drivers::hue::light::testing {

using platform::http::testing::ServerOptions;
using platform::http::testing::ServerRequest;
using platform::http::testing::ServerResponse;
using platform::http::testing::TestServer;

FakeBridge::FakeBridge() {
  ServerOptions so;
  so.tls = true;
  so.common_name = "001788fffe000001";
  so.dns_names = {"001788fffe000001"};
  srv_ = TestServer::Start([this](const ServerRequest& r) { return Answer(r); }, so);
}

void FakeBridge::Report(int channel, bool changing) {
  std::lock_guard lk(mu);
  zigbee = fmt::format(R"({{"errors":[],"data":[{{"id":"zc-1","channel":{{"status":"{}","value":"channel_{}"}}}}]}})",
                       changing ? "changing" : "set", channel);
}

std::size_t FakeBridge::Puts() const {
  std::size_t n = 0;
  for (const auto& r : Requests()) n += r.method == "PUT";
  return n;
}

std::shared_ptr<const platform::http::Client> FakeBridge::Transport(const std::string& ip) const {
  platform::http::ClientOptions o;
  o.tls.ca_pem = srv_->CertPEM();
  o.tls.server_name = "001788fffe000001";
  o.proxy = platform::http::Proxy::kNone;
  const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  o.connect_to = {host + ":443:127.0.0.1:" + std::to_string(srv_->Port())};
  return std::make_shared<const platform::http::Client>(o);
}

Hue FakeBridge::Client(const std::string& ip, const std::string& id) const {
  Hue h;
  h.BridgeIP = ip;
  h.BridgeID = id;
  h.AppKey = kKey;
  h.Transport = Transport(ip);
  return h;
}

ServerResponse FakeBridge::Answer(const ServerRequest& r) {
  std::lock_guard lk(mu);
  if (r.target == "/api/config") {
    return {200, {}, R"({"name":"Hue","bridgeid":")" + bridgeid + R"(","modelid":"BSB002","swversion":"1","apiversion":"1.60.0"})"};
  }
  if (r.Header("hue-application-key") != kKey) return {403, {}, R"({"errors":[{"description":"unauthorized user"}]})"};
  if (r.method == "GET" && r.target == "/clip/v2/resource/zigbee_connectivity") return {zigbee_status, {}, zigbee};
  if (r.method == "PUT") return {put_status, {}, put_answer};
  return {404, {}, "not found"};
}

}  // namespace brivanta::drivers::hue::light::testing
