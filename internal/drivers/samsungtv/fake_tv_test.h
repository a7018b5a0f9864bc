#pragma once
// An in-process Samsung TV's remote channel for the package's tests: a
// listener on 127.0.0.1 serving the WebSocket over TLS (or plain), reached
// through the Remote's Route or Dial for port 8002 of any host. Each
// connection gets the upgrade (or a refusal), the scripted messages, and then
// has every text frame it sends recorded until it closes.
//
// Thread-safety: the fields read by tests are guarded by mu_.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/drivers/samsungtv/remote.h"
#include "internal/webtls/cert.h"
#include "internal/webtls/tcp.h"
#include "internal/webtls/tls_conn.h"
#include "internal/ws/frame.h"
#include "platform/net/ip.h"
#include "platform/task_group.h"

namespace brivanta::drivers::samsungtv::testing {

// A certificate of the TV's own making.
inline webtls::Cert tvCert() {
  auto pem = webtls::generate("samsungtv.test", std::chrono::system_clock::now());
  EXPECT_TRUE(pem);
  auto c = webtls::parse(*pem);
  EXPECT_TRUE(c);
  return *c;
}

// A frame as the TV writes it: final, unmasked, short or 16-bit length.
inline std::string tvFrame(std::uint8_t opcode, std::string_view payload) {
  std::string f(1, static_cast<char>(0x80 | opcode));
  if (payload.size() <= 125) {
    f += static_cast<char>(payload.size());
  } else {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  }
  return f + std::string(payload);
}

class connSource final : public ws::Source {
 public:
  explicit connSource(platform::net::Conn& c) : c_(c) {}
  platform::Result<void> ReadFull(const platform::Context& ctx, std::span<std::uint8_t> buf) override {
    std::size_t got = 0;
    while (got < buf.size()) {
      auto n = c_.Read(ctx, buf.subspan(got));
      if (!n) return platform::Fail(got == 0 ? n.error() : platform::ErrUnexpectedEOF);
      got += *n;
    }
    return {};
  }

 private:
  platform::net::Conn& c_;
};

class FakeTV {
 public:
  // What one connection is sent after the request head: an upgrade and
  // these frames, or, when refuse is set, that reply and nothing else.
  struct Script {
    std::vector<std::string> frames;  // whole frames (tvFrame)
    std::string refuse;               // a reply head instead of the upgrade
  };

  // tls: the certificate to serve; none: plain WebSocket.
  explicit FakeTV(std::optional<webtls::Cert> tls) {
    if (tls) {
      auto cfg = tls->Config();
      EXPECT_TRUE(cfg);
      cfg_ = *cfg;
    }
    auto ln = webtls::ListenTCP({*platform::net::IP::Parse("127.0.0.1"), 0});
    EXPECT_TRUE(ln);
    ln_ = std::move(*ln);
    tasks_.Go("fake samsung tv", [this] { serve(); });
  }
  ~FakeTV() {
    (void)ln_->Close();
    tasks_.Wait();
  }

  void Next(Script s) {
    std::lock_guard lk(mu_);
    script_ = std::move(s);
  }

  // Reaches the fake for any address, recording it.
  Dialer Route() {
    return [this](const platform::Context& ctx, std::string_view network,
                  std::string_view address) -> platform::Result<std::unique_ptr<platform::net::Conn>> {
      {
        std::lock_guard lk(mu_);
        dialled_.emplace_back(std::string(network) + " " + std::string(address));
      }
      return platform::net::DialTCP(ctx, "127.0.0.1", ln_->Addr().port);
    };
  }

  // Waits until n connections have ended.
  bool WaitDone(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return done_ >= n; });
  }
  std::vector<std::string> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  std::vector<std::string> Texts() {
    std::lock_guard lk(mu_);
    return texts_;
  }
  std::vector<std::string> Closes() {
    std::lock_guard lk(mu_);
    return closes_;
  }
  std::vector<std::string> Dialled() {
    std::lock_guard lk(mu_);
    return dialled_;
  }

 private:
  void serve() {
    for (;;) {
      auto c = ln_->Accept(platform::Context::Background());
      if (!c) return;
      std::unique_ptr<platform::net::Conn> conn = std::move(*c);
      if (cfg_) conn = webtls::ServerTLS(std::move(conn), *cfg_);
      one(*conn);
      (void)conn->Close();
      std::lock_guard lk(mu_);
      ++done_;
      cv_.notify_all();
    }
  }
  void one(platform::net::Conn& c) {
    const auto bg = platform::Context::Background();
    std::string head;
    std::uint8_t b = 0;
    while (!head.ends_with("\r\n\r\n")) {
      auto n = c.Read(bg, std::span(&b, 1));
      if (!n) return;
      head += static_cast<char>(b);
    }
    Script s;
    {
      std::lock_guard lk(mu_);
      s = script_;
      requests_.push_back(head.substr(0, head.find("\r\n")));
    }
    auto send = [&](const std::string& bytes) {
      return static_cast<bool>(
          c.Write(bg, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    };
    if (!s.refuse.empty()) {
      (void)send(s.refuse);
      return;
    }
    std::string key;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
      const std::size_t end = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, end - at - 2);
      if (line.starts_with("Sec-WebSocket-Key: ")) key = line.substr(19);
      at = end;
    }
    std::string out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + ws::Accept(key) + "\r\n\r\n";
    for (const std::string& f : s.frames) out += f;
    if (!send(out)) return;
    connSource src(c);
    for (;;) {
      auto f = ws::ReadFrame(bg, src, 1 << 20);
      if (!f) return;
      const std::string payload(f->Payload.begin(), f->Payload.end());
      std::lock_guard lk(mu_);
      if (f->Opcode == ws::kText) texts_.push_back(payload);
      if (f->Opcode == ws::kClose) {
        closes_.push_back(payload);
        return;
      }
    }
  }

  std::optional<webtls::ServerConfig> cfg_;
  std::unique_ptr<platform::net::Listener> ln_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  Script script_;
  std::vector<std::string> requests_, texts_, closes_, dialled_;
  std::size_t done_ = 0;
  platform::TaskGroup tasks_;  // last: waited for before the rest goes
};

}  // namespace brivanta::drivers::samsungtv::testing
