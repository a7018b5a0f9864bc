#pragma once
// A receiver for the tests: a line server on a loopback port standing in for
// the control port (reached through the client's Dialer) and an HTTP server
// standing in for the goform pages (reached through an HTTP client that
// routes port 80 of the receiver's address to it). Commands change its state
// and it announces each change as the receiver does; a query ("PW?")
// announces the current value. Tests only.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <span>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/drivers/denon/client.h"
#include "platform/http/client.h"
#include "platform/http/test_server.h"
#include "platform/net/tcp.h"

namespace brivanta::drivers::denon::testing {

struct Received {
  std::string command;
  std::chrono::steady_clock::time_point at;
};

// The client's end of a control connection, noting when each write began,
// so spacing is measured where the client makes it rather than where the
// bytes arrive.
class StampedConn : public platform::net::Conn {
 public:
  StampedConn(std::unique_ptr<platform::net::Conn> inner, std::function<void()> stamp)
      : inner_(std::move(inner)), stamp_(std::move(stamp)) {}
  platform::Result<std::size_t> Read(const platform::Context& ctx, std::span<std::uint8_t> buf) override {
    return inner_->Read(ctx, buf);
  }
  platform::Result<std::size_t> Write(const platform::Context& ctx, std::span<const std::uint8_t> data) override {
    stamp_();
    return inner_->Write(ctx, data);
  }
  platform::Result<void> Close() override { return inner_->Close(); }
  platform::Result<void> Shutdown() override { return inner_->Shutdown(); }
  [[nodiscard]] platform::net::Addr LocalAddr() const override { return inner_->LocalAddr(); }
  [[nodiscard]] platform::net::Addr RemoteAddr() const override { return inner_->RemoteAddr(); }

 private:
  std::unique_ptr<platform::net::Conn> inner_;
  std::function<void()> stamp_;
};

class FakeReceiver {
 public:
  FakeReceiver() {
    listener_ = std::move(*platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0")));
    accept_ = std::thread([this] { serve(); });
    http_ = platform::http::testing::TestServer::Start(
        [this](const platform::http::ServerRequest& r) { return answer(r); });
    platform::http::ClientOptions o;
    o.timeout = std::chrono::seconds(5);
    o.proxy = platform::http::Proxy::kNone;
    o.connect_to = {fmt::format("127.0.0.1:80:127.0.0.1:{}", http_->Port())};
    client_ = std::make_unique<platform::http::Client>(o);
  }
  ~FakeReceiver() {
    (void)listener_->Close();
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) (void)c->Shutdown();
    }
    accept_.join();
    for (auto& t : readers_) t.join();
  }

  // Dials the fake's control port whatever address is asked, noting it;
  // while refused, fails as a receiver that won't take a connection.
  Dialer dialer() {
    return [this](const platform::Context& ctx, const std::string& network,
                  const std::string& address) -> platform::Result<std::unique_ptr<platform::net::Conn>> {
      {
        std::lock_guard lock(mu_);
        dialed_.push_back(network + " " + address);
        if (refuse_) return platform::Fail(platform::Error("dial tcp " + address + ": connection refused"));
      }
      auto c = platform::net::DialTCPAddress(ctx, listener_->Addr().String());
      if (!c) return c;
      return std::unique_ptr<platform::net::Conn>(std::make_unique<StampedConn>(std::move(*c), [this] {
        std::lock_guard lock(mu_);
        writes_.push_back(std::chrono::steady_clock::now());
      }));
    };
  }
  // When each write of the client's control connections began.
  std::vector<std::chrono::steady_clock::time_point> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  const platform::http::Client* http() const { return client_.get(); }
  void configure(Client& c) {
    c.Host = "127.0.0.1";
    c.Dial = dialer();
    c.HTTP = http();
  }

  void setRefuse(bool r) {
    std::lock_guard lock(mu_);
    refuse_ = r;
  }
  // Ends every open control connection.
  void hangUp() {
    std::lock_guard lock(mu_);
    for (auto& c : conns_) (void)c->Shutdown();
  }
  void setStatusBody(std::string body) {
    std::lock_guard lock(mu_);
    status_body_ = std::move(body);
  }
  void setDeviceInfo(std::string body) {
    std::lock_guard lock(mu_);
    info_body_ = std::move(body);
  }
  // The HTTP side answers every request with this status (0: normally).
  void setHTTPStatus(int status) {
    std::lock_guard lock(mu_);
    http_status_ = status;
  }
  // A change made at the receiver itself, announced as a line.
  void announce(const std::string& line) {
    std::lock_guard lock(mu_);
    for (auto& c : conns_) (void)c->Write(platform::Context::Background(), bytes(line + "\r"));
  }
  State state() {
    std::lock_guard lock(mu_);
    return st_;
  }
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::vector<std::string> dialed() {
    std::lock_guard lock(mu_);
    return dialed_;
  }
  // The raw query of every command that came over HTTP.
  std::vector<std::string> httpCommands() {
    std::vector<std::string> out;
    for (const auto& r : http_->Requests()) {
      if (r.path == "/goform/formiPhoneAppDirect.xml") out.push_back(r.raw_query);
    }
    return out;
  }
  std::vector<platform::http::ServerRequest> httpRequests() { return http_->Requests(); }
  // Waits until at least n commands came over the control port.
  bool waitReceived(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return received_.size() >= n; });
  }
  bool waitConnections(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return accepted_ >= n; });
  }

 private:
  static std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  void serve() {
    for (;;) {
      auto c = listener_->Accept(platform::Context::Background());
      if (!c) return;
      std::shared_ptr<platform::net::Conn> conn(std::move(*c));
      {
        std::lock_guard lock(mu_);
        conns_.push_back(conn);
        ++accepted_;
      }
      cv_.notify_all();
      readers_.emplace_back([this, conn] {
        (void)Lines(platform::Context::Background(), *conn, [&](std::string_view line) { command(*conn, line); });
      });
    }
  }

  // Applies one command and gives what it announces (or, for a query, the
  // current value), as the receiver would; the caller holds the lock.
  std::string take(std::string_view cmd) {
    if (cmd == "PW?") return st_.Power ? "PWON" : "PWSTANDBY";
    if (cmd == "MU?") return st_.Mute ? "MUON" : "MUOFF";
    if (cmd == "SI?") return "SI" + st_.Input;
    if (cmd == "MV?") return fmt::format("MV{:02d}", st_.Volume);
    std::string line(cmd);
    if (cmd == "MVUP") line = fmt::format("MV{:02d}", std::min(st_.Volume + 1, 98));
    if (cmd == "MVDOWN") line = fmt::format("MV{:02d}", std::max(st_.Volume - 1, 0));
    if (!st_.apply(line)) return "";
    return line;
  }
  // The reply is written before the command counts as received, and under
  // the lock announce takes: a test that waits for a query and then
  // announces a change gets the reply first, as from a real receiver.
  void command(platform::net::Conn& conn, std::string_view cmd) {
    {
      std::lock_guard lock(mu_);
      const std::string reply = take(cmd);
      if (!reply.empty()) (void)conn.Write(platform::Context::Background(), bytes(reply + "\r"));
      received_.push_back({std::string(cmd), std::chrono::steady_clock::now()});
    }
    cv_.notify_all();
  }

  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lock(mu_);
    if (http_status_ != 0) return platform::http::ServerResponse::Text(http_status_, "no");
    if (r.path == "/goform/formiPhoneAppDirect.xml") {
      std::string cmd;
      for (std::size_t i = 0; i < r.raw_query.size(); ++i) {
        if (r.raw_query.compare(i, 3, "%20") == 0) {
          cmd += ' ';
          i += 2;
        } else {
          cmd += r.raw_query[i];
        }
      }
      (void)take(cmd);
      return platform::http::ServerResponse::Text(200, "");
    }
    if (r.path == "/goform/formMainZone_MainZoneXmlStatus.xml") {
      if (!status_body_.empty()) return platform::http::ServerResponse::Text(200, status_body_);
      return platform::http::ServerResponse::Text(
          200, fmt::format("<?xml version=\"1.0\"?><item><ZonePower><value>{}</value></ZonePower>"
                           "<InputFuncSelect><value>{}</value></InputFuncSelect>"
                           "<MasterVolume><value>{:.1f}</value></MasterVolume><Mute><value>{}</value></Mute></item>",
                           st_.Power ? "ON" : "OFF", st_.Input, st_.Volume - 80.0, st_.Mute ? "on" : "off"));
    }
    if (r.path == "/goform/Deviceinfo.xml" && !info_body_.empty()) {
      return platform::http::ServerResponse::Text(200, info_body_);
    }
    return platform::http::ServerResponse::Text(404, "not found");
  }

  std::unique_ptr<platform::net::Listener> listener_;
  std::thread accept_;
  std::vector<std::thread> readers_;  // the accept task only, then the destructor
  std::unique_ptr<platform::http::testing::TestServer> http_;
  std::unique_ptr<platform::http::Client> client_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<platform::net::Conn>> conns_;
  std::size_t accepted_ = 0;
  std::vector<Received> received_;
  std::vector<std::chrono::steady_clock::time_point> writes_;
  std::vector<std::string> dialed_;
  bool refuse_ = false;
  int http_status_ = 0;
  std::string status_body_, info_body_;
  State st_;
};

}  // namespace brivanta::drivers::denon::testing
