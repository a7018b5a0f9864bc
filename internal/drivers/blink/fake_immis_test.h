#pragma once
// A fake live-view server for the package's tests: TLS on 127.0.0.1 with a
// certificate for kImmisHost, one connection at a time. It reads the
// authentication header, then sends the frames it was given and keeps the
// connection open until the view closes it (or closes it itself when told
// to), and keeps every byte the latest view sent.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/drivers/blink/live.h"
#include "internal/webtls/cert.h"
#include "internal/webtls/tls_conn.h"
#include "platform/net/tcp.h"
#include "platform/task.h"
#include "platform/x509.h"

namespace brivanta::drivers::blink::testing {

inline constexpr const char* kImmisHost = "immis.blink.test";

// A self-signed certificate and key for a host name.
inline platform::PemPair certFor(const std::string& host) {
  platform::SelfSignedParams p;
  p.common_name = host;
  p.dns_names = {host};
  p.not_before = std::chrono::system_clock::now() - std::chrono::hours(1);
  p.not_after = std::chrono::system_clock::now() + std::chrono::hours(24);
  p.serial = {7};
  return platform::MakeSelfSigned(p).value();
}

// One media frame of the live-view server around a payload.
inline std::vector<std::uint8_t> mediaFrame(std::span<const std::uint8_t> payload, std::uint8_t type = 0) {
  std::vector<std::uint8_t> f(9 + payload.size());
  f[0] = type;
  const auto n = static_cast<std::uint32_t>(payload.size());
  f[5] = static_cast<std::uint8_t>(n >> 24);
  f[6] = static_cast<std::uint8_t>(n >> 16);
  f[7] = static_cast<std::uint8_t>(n >> 8);
  f[8] = static_cast<std::uint8_t>(n);
  std::copy(payload.begin(), payload.end(), f.begin() + 9);
  return f;
}

class FakeImmis {
 public:
  explicit FakeImmis(std::vector<std::uint8_t> send = {}, bool hangUp = false)
      : pair_(certFor(kImmisHost)), send_(std::move(send)), hangUp_(hangUp) {
    webtls::Cert c;
    c.TLS.cert_pem = pair_.cert;
    c.TLS.key_pem = pair_.key;
    cfg_ = std::make_unique<webtls::ServerConfig>(c.Config().value());
    ln_ = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0")).value();
    serving_ = platform::Go("fake immis", [this] { serve(); });
  }
  ~FakeImmis() {
    (void)ln_->Close();
    serving_.join();
  }

  [[nodiscard]] std::uint16_t Port() const { return ln_->Addr().port; }
  [[nodiscard]] const std::string& CertPEM() const { return pair_.cert; }
  // "immis://kImmisHost:<port>/<path>?client_id=<id>".
  [[nodiscard]] std::string Address(std::string_view path = "conn1234__x", std::uint32_t client = 77) const {
    return fmt::format("immis://{}:{}/{}?client_id={}", kImmisHost, Port(), path, client);
  }
  // A dialer that reaches this server at kImmisHost, checking its
  // certificate against roots (its own by default).
  [[nodiscard]] Dialer Dial(std::string roots = {}) const {
    return immisDialer({.RootsPEM = roots.empty() ? pair_.cert : roots,
                        .Lookup = [](const platform::Context&, std::string_view)
                            -> platform::Result<std::vector<platform::net::IP>> {
                          return std::vector<platform::net::IP>{platform::net::IP::V4(127, 0, 0, 1)};
                        },
                        .Allowed = [](const platform::net::IP&) { return true; }});
  }

  // Waits until the view has sent at least n bytes (header included), or
  // its connection ended; what it sent.
  std::vector<std::uint8_t> Got(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(20), [&] { return got_.size() >= n || ended_; });
    return got_;
  }
  // Waits until the view's connection ended.
  bool Ended() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return ended_; });
  }

 private:
  void serve() {
    std::vector<std::jthread> views;
    for (;;) {
      auto c = ln_->Accept(platform::Context::Background());
      if (!c) break;
      std::shared_ptr<platform::net::Conn> conn = webtls::ServerTLS(std::move(*c), *cfg_);
      {
        std::lock_guard lk(mu_);
        if (conn_) (void)conn_->Close();  // one view at a time
        conn_ = conn;
        got_.clear();
        ended_ = false;
      }
      views.push_back(platform::Go("fake immis view", [this, conn] { handle(conn); }));
    }
    std::lock_guard lk(mu_);
    if (conn_) (void)conn_->Close();
  }

  void handle(const std::shared_ptr<platform::net::Conn>& conn) {
    // The header first: the handshake is then over, and the writer need not
    // wait for it behind a reader that waits for the view.
    std::vector<std::uint8_t> header(kAuthHeaderSize);
    if (platform::ReadFull(platform::Context::Background(), *conn, header)) {
      std::lock_guard lk(mu_);
      got_ = header;
      cv_.notify_all();
    }
    std::jthread writer = platform::Go("fake immis writer", [this, conn] {
      std::size_t at = 0;
      while (at < send_.size()) {
        const std::size_t n = std::min<std::size_t>(16384, send_.size() - at);
        if (!conn->Write(platform::Context::Background(), std::span(send_).subspan(at, n))) return;
        at += n;
      }
      if (hangUp_) (void)conn->Close();
    });
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
      auto r = conn->Read(platform::Context::Background(), buf);
      if (!r) break;
      std::lock_guard lk(mu_);
      if (conn_ != conn) break;
      got_.insert(got_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r));
      cv_.notify_all();
    }
    (void)conn->Close();
    writer.join();
    std::lock_guard lk(mu_);
    if (conn_ == conn) ended_ = true;
    cv_.notify_all();
  }

  platform::PemPair pair_;
  std::unique_ptr<webtls::ServerConfig> cfg_;
  std::unique_ptr<platform::net::Listener> ln_;
  const std::vector<std::uint8_t> send_;
  const bool hangUp_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<platform::net::Conn> conn_;
  std::vector<std::uint8_t> got_;
  bool ended_ = false;

  std::jthread serving_;
};

}  // namespace brivanta::drivers::blink::testing
