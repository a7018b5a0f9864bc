#pragma once
// A Wemo for the package's tests: "/setup.xml" and the basicevent SOAP
// actions GetBinaryState and SetBinaryState, on 127.0.0.1 at a free port,
// over the platform's test server. SetBinaryState changes the state as a
// Wemo would; each action's body is kept for the test to read.
//
// Thread-safety: the fields are guarded by mu; the server answers on its own
// tasks.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/http/test_server.h"

namespace brivanta::drivers::wemo::testing {

// A Wemo Mini's description as it serves it, its service and icon lists
// shortened.
inline constexpr const char* kSetupXML = R"(<?xml version="1.0"?>
<root xmlns="urn:Belkin:device-1-0">
  <specVersion>
    <major>1</major>
    <minor>0</minor>
  </specVersion>
  <device>
<deviceType>urn:Belkin:device:controllee:1</deviceType>
<friendlyName>Kitchen</friendlyName>
    <manufacturer>Belkin International Inc.</manufacturer>
    <manufacturerURL>http://www.belkin.com</manufacturerURL>
    <modelDescription>Belkin Plugin Socket 1.0</modelDescription>
    <modelName>Socket</modelName>
    <modelNumber>1.0</modelNumber>
    <modelURL>http://www.belkin.com/plugin/</modelURL>
<serialNumber>221617K0101234</serialNumber>
<UDN>uuid:Socket-1_0-221617K0101234</UDN>
    <UPC>123456789</UPC>
<macAddress>24F5A2C0FFEE</macAddress>
<firmwareVersion>WeMo_WW_2.00.11057.PVT-OWRT-SNSV2</firmwareVersion>
<iconVersion>0|49153</iconVersion>
<binaryState>0</binaryState>
    <serviceList>
      <service>
        <serviceType>urn:Belkin:service:basicevent:1</serviceType>
        <serviceId>urn:Belkin:serviceId:basicevent1</serviceId>
        <controlURL>/upnp/control/basicevent1</controlURL>
        <eventSubURL>/upnp/event/basicevent1</eventSubURL>
        <SCPDURL>/eventservice.xml</SCPDURL>
      </service>
    </serviceList>
   <presentationURL>/pluginpres.html</presentationURL>
</device>
</root>
)";

// A GetBinaryState answer with the state and, for a dimmer, the brightness.
inline std::string stateReply(const std::string& state, const std::string& brightness = "") {
  return fmt::format(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>\n"
      "<u:GetBinaryStateResponse xmlns:u=\"urn:Belkin:service:basicevent:1\">\n"
      "<BinaryState>{}</BinaryState>\n{}"
      "</u:GetBinaryStateResponse>\n"
      "</s:Body> </s:Envelope>",
      state, brightness.empty() ? "" : "<brightness>" + brightness + "</brightness>\n");
}

class fakeWemo {
 public:
  fakeWemo() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      return answer(r);
    });
  }

  // "127.0.0.1:PORT", a client's Host.
  [[nodiscard]] std::string Host() const { return "127.0.0.1:" + std::to_string(srv_->Port()); }
  [[nodiscard]] int Port() const { return srv_->Port(); }

  // Guarded by mu.
  std::mutex mu;
  std::string setup = kSetupXML;
  std::string state = "0";
  std::string brightness;                                  // none when empty
  std::optional<platform::http::ServerResponse> override;  // every answer, when set
  std::vector<std::string> sets;                           // the SetBinaryState bodies

  [[nodiscard]] std::vector<std::string> Sets() {
    std::lock_guard lk(mu);
    return sets;
  }

 private:
  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    if (override) return *override;
    if (r.method == "GET" && r.path == "/setup.xml") return {200, {}, setup};
    if (r.method != "POST" || r.path != "/upnp/control/basicevent1" ||
        r.Header("Content-Type") != "text/xml; charset=\"utf-8\"") {
      return {404, {}, "Not Found"};
    }
    const std::string action = r.Header("SOAPACTION");
    if (action == "\"urn:Belkin:service:basicevent:1#GetBinaryState\"") return {200, {}, stateReply(state, brightness)};
    if (action == "\"urn:Belkin:service:basicevent:1#SetBinaryState\"") {
      sets.push_back(r.body);
      state = r.body.find("<BinaryState>1</BinaryState>") != std::string::npos ? "1" : "0";
      if (const auto b = r.body.find("<brightness>"); b != std::string::npos) {
        brightness = r.body.substr(b + 12, r.body.find("</brightness>") - b - 12);
      }
      return {200, {}, "<s:Envelope><s:Body><u:SetBinaryStateResponse><BinaryState>" + state +
                           "</BinaryState></u:SetBinaryStateResponse></s:Body></s:Envelope>"};
    }
    return {500, {}, "Internal Server Error"};
  }

  std::unique_ptr<platform::http::testing::TestServer> srv_;  // last: stops before the fields go
};

}  // namespace brivanta::drivers::wemo::testing
