// brivanta-fake-reolink-camera: a cabled Reolink camera fresh from the box on
// the local network, for the add card's end-to-end test. On its address it
// answers the binary protocol on TCP port 9000 (admin signs in with the empty
// password; its version and the ports it is asked to turn on) and the web
// API over plain HTTP on port 80 (sign-in, the password change, its model,
// serial and link). It has no Wi-Fi radio.
//
//   brivanta-fake-reolink-camera IP MODEL SERIAL
//
// Prints "listening on ..." once both sockets are open, then one line per
// request (command names and numbers, never a password), and runs until
// SIGTERM or SIGINT. Tests only.
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/reolink/testing/fake_camera.h"
#include "platform/http/server.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/task_group.h"

namespace {

namespace rlt = brivanta::reolink::testing;
using platform::http::ServerRequest;
using platform::http::ServerResponse;

void said(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

ServerResponse apiAnswer(const std::string& body) {
  ServerResponse r = ServerResponse::Text(200, body);
  r.SetHeader("Content-Type", "application/json");
  return r;
}

// The camera's web API: the password it has now, and the one token it hands out.
class webAPI {
 public:
  webAPI(std::string model, std::string serial) : model_(std::move(model)), serial_(std::move(serial)) {}

  ServerResponse answer(const ServerRequest& r) {
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    const std::string cmd = r.Query("cmd");
    if (r.path != "/api.cgi" || body.is_discarded() || !body.is_array() || body.empty()) {
      return ServerResponse::Text(400, "bad request");
    }
    said("api " + cmd);
    const nlohmann::json& p = body[0]["param"];
    std::lock_guard lk(mu_);
    if (cmd == "Login") {
      if (p["User"]["password"] != password_) {
        return apiAnswer(R"([{"cmd":"Login","code":1,"error":{"detail":"login failed","rspCode":-7}}])");
      }
      return apiAnswer(R"([{"cmd":"Login","code":0,"value":{"Token":{"name":"tok-1"}}}])");
    }
    if (r.Query("token") != "tok-1") return apiAnswer(R"([{"cmd":"x","code":1}])");
    if (cmd == "ModifyUser") {
      if (p["User"]["oldPassword"] != password_) return apiAnswer(R"([{"cmd":"ModifyUser","code":1}])");
      password_ = p["User"]["newPassword"];
      return apiAnswer(R"([{"cmd":"ModifyUser","code":0}])");
    }
    if (cmd == "GetDevInfo") {
      nlohmann::json info = {{"model", model_}, {"name", ""}, {"serial", serial_}, {"wifi", 0}};
      return apiAnswer(nlohmann::json::array({{{"cmd", cmd}, {"code", 0}, {"value", {{"DevInfo", info}}}}}).dump());
    }
    if (cmd == "GetLocalLink") {
      return apiAnswer(
          R"([{"cmd":"GetLocalLink","code":0,"value":{"LocalLink":{"mac":"EC:71:DB:0A:0B:0C","activeLink":"LAN"}}}])");
    }
    if (cmd == "Logout") return apiAnswer(R"([{"cmd":"Logout","code":0}])");
    return ServerResponse::Text(500, "");
  }

 private:
  const std::string model_, serial_;
  std::mutex mu_;
  std::string password_;  // guarded by mu_
};

int fakeCameraUsage() {
  std::fprintf(stderr, "usage: brivanta-fake-reolink-camera IP MODEL SERIAL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fakeCameraUsage();
  const auto ip = platform::net::IP::Parse(argv[1]);
  if (!ip) return fakeCameraUsage();
  const std::string model = argv[2], serial = argv[3];

  // Blocked before any task starts, so every task inherits the mask and the
  // signals wait for sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  rlt::FakeOptions opts;
  opts.password = "";  // fresh from the box
  const std::string version = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<DevInfo version=\"1.1\">\n<type>{}</type>\n"
      "<name>Camera1</name>\n<serialNumber>{}</serialNumber>\n<firmwareVersion>v3.1.0</firmwareVersion>\n"
      "</DevInfo>\n</body>\n",
      model, serial);
  rlt::FakeCamera cam(opts, [&version](rlt::Session& s, const rlt::Request& r) {
    said(fmt::format("binary {}", r.msg.cmd));
    if (r.msg.cmd == 80) {
      s.Send(80, r.msg.id, 200, version);
      return;
    }
    // The ports it is asked to turn on, and anything else: taken.
    s.Send(r.msg.cmd, r.msg.id, r.msg.cmd == 36 ? 200 : 400, "");
  });

  auto binary = platform::net::ListenTCP(platform::net::Addr{*ip, 9000});
  if (!binary) {
    std::fprintf(stderr, "brivanta-fake-reolink-camera: %s\n", binary.error().Text().c_str());
    return 1;
  }
  std::unique_ptr<platform::net::Listener> listener = std::move(*binary);
  webAPI api(model, serial);
  auto web = platform::http::Server::Listen(platform::net::Addr{*ip, 80}.String(),
                                            [&api](const ServerRequest& r) { return api.answer(r); });
  if (!web) {
    std::fprintf(stderr, "brivanta-fake-reolink-camera: %s\n", web.error().Text().c_str());
    return 1;
  }
  platform::TaskGroup tasks;
  (void)tasks.Go(
      "fake camera accept",
      [&] {
        for (;;) {
          auto c = listener->Accept(platform::Context::Background());
          if (!c) return;
          cam.Serve(std::move(*c));
        }
      },
      [&] { (void)listener->Close(); });
  said(fmt::format("listening on {} ports 9000 and 80", ip->String()));
  int sig = 0;
  sigwait(&stop, &sig);
  tasks.Cancel();
  tasks.Wait();
  return 0;
}
