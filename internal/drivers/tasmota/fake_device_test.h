#pragma once
// An in-process Tasmota device for the package's tests: the /cm endpoint on
// loopback, answering each command with what the test set for it, and
// recording every request. Tests only.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/http/test_server.h"

namespace brivanta::drivers::tasmota::testing {

using platform::http::ServerRequest;
using platform::http::ServerResponse;

// A "Status 0" in the shape a colour bulb with one relay answers it.
inline constexpr const char* kStatus0 =
    R"j({"Status":{"Module":0,"DeviceName":"Desk","FriendlyName":["Desk"],"Topic":"tasmota_5B0D1E","Power":1},)j"
    R"j("StatusFWR":{"Version":"14.2.0(release-tasmota)","Hardware":"ESP8266EX"},)j"
    R"j("StatusNET":{"Hostname":"tasmota-5B0D1E","IPAddress":"192.168.1.20","Mac":"A4:CF:12:5B:0D:1E"},)j"
    R"j("StatusSTS":{"Time":"2024-01-01T00:00:00","POWER":"ON","Dimmer":40,"Color":"FF8000","HSBColor":"30,100,40","CT":250}})j";

class fakeDevice {
 public:
  fakeDevice() {
    server_ = platform::http::testing::TestServer::Start([this](const ServerRequest& r) { return serve(r); });
  }
  std::string Host() const { return fmt::format("127.0.0.1:{}", server_->Port()); }
  std::vector<ServerRequest> Requests() const { return server_->Requests(); }
  // The answer to the command (as the device reads it from cmnd).
  void Answer(const std::string& command, int status, std::string body) {
    std::lock_guard lk(mu_);
    answers_[command] = {status, std::move(body)};
  }

 private:
  ServerResponse serve(const ServerRequest& r) {
    std::lock_guard lk(mu_);
    const std::string cmnd = r.Query("cmnd");
    auto it = answers_.find(cmnd);
    ServerResponse resp;
    if (it != answers_.end()) {
      resp.status = it->second.first;
      resp.body = it->second.second;
    } else {
      resp.body = R"({"POWER1":"ON"})";
    }
    resp.SetHeader("Content-Type", "application/json");
    return resp;
  }

  mutable std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;  // guarded by mu_
  std::unique_ptr<platform::http::testing::TestServer> server_;  // last
};

}  // namespace brivanta::drivers::tasmota::testing
