#pragma once
// An Android TV's pairing service on a loopback port, in process: TLS with
// its own RSA certificate, a client certificate required, the four steps of
// the exchange checked, the code it "shows" kept for the test to read, and
// the secret checked against both keys before the last reply.
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "internal/drivers/androidtv/identity.h"
#include "internal/drivers/androidtv/pair.h"
#include "internal/drivers/androidtv/pairing.h"
#include "internal/webtls/cert.h"
#include "internal/webtls/tls_conn.h"
#include "platform/buffered_reader.h"
#include "platform/hex.h"
#include "platform/net/tcp.h"

namespace brivanta::drivers::androidtv::testing {

class FakePairingTV {
 public:
  FakePairingTV() {
    tv_ = NewIdentity("fake-tv").value();
    webtls::Cert cert;
    cert.TLS.cert_pem = tv_.CertPEM();
    cert.TLS.key_pem = tv_.KeyPEM();
    cfg_.emplace(cert.Config().value());
    listener_ = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0")).value();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePairingTV() {
    (void)listener_->Close();
    thread_.join();
  }

  // Routes every dial to this TV.
  Dialer Dial() {
    return [port = listener_->Addr().port](const platform::Context& ctx, const std::string&, std::uint16_t) {
      return platform::net::DialTCP(ctx, "127.0.0.1", port);
    };
  }

  // The code it shows after the third step (waits for it).
  std::string Code() { return code_.get_future().get(); }
  const Identity& TV() const { return tv_; }

  std::atomic<std::uint64_t> secretStatus{200};  // the answer to a right secret
  // What it saw: the client's name, the client certificate's DER, the steps.
  std::string clientName;
  Bytes clientCert;
  std::atomic<int> steps{0};
  std::atomic<bool> secretRight{false};

 private:
  void serve() {
    auto ctx = platform::Context::Background();
    auto tcp = listener_->Accept(ctx);
    if (!tcp) return;
    auto conn = webtls::ServerTLSWantingCert(std::move(*tcp), *cfg_);
    (void)exchange(ctx, *conn);
    (void)conn->Close();
  }

  platform::Result<void> reply(const platform::Context& ctx, platform::net::Conn& c, std::uint64_t status,
                               std::uint64_t field) {
    Message m;
    m.Int(1, 2).Int(2, status);
    if (field != 0) m.Msg(field, Message());
    return writeFrame(ctx, c, m.Data());
  }

  platform::Result<void> exchange(const platform::Context& ctx, platform::net::Conn& c) {
    platform::BufferedReader in(ctx, c);
    const std::uint64_t wanted[] = {10, 20, 30, 40};
    const std::uint64_t answer[] = {11, 20, 31, 41};
    for (int i = 0; i < 4; i++) {
      auto body = readFrame(in);
      if (!body) return platform::Fail(body.error());
      clientCert = webtls::PeerCertificate(c);
      auto f = parse(*body);
      if (!f || f->num(1) != 2 || f->num(2) != 200 || !f->has(wanted[i])) return reply(ctx, c, 400, 0);
      steps++;
      if (i == 0) clientName = f->msg(10).str(2);
      if (i == 2) {
        // Shows a code that fits both keys: its first byte is the digest's.
        const Bytes tail = {0x5e, 0x0f};
        auto client = rsaPublicOf(clientCert).value();
        for (int first = 0; first < 256; first++) {
          const std::uint8_t b = static_cast<std::uint8_t>(first);
          std::string code = platform::HexEncode(std::span(&b, 1)) + platform::HexEncode(tail);
          if (auto s = secretFor(client, tv_.Public(), code)) {
            secret_ = Bytes(s->begin(), s->end());
            code_.set_value(code);
            break;
          }
        }
      }
      if (i == 3) {
        secretRight = f->msg(40).raw(1) == secret_;
        if (auto r = reply(ctx, c, secretRight ? secretStatus.load() : 402, answer[i]); !r) return r;
        continue;
      }
      if (auto r = reply(ctx, c, 200, answer[i]); !r) return r;
    }
    return {};
  }

  Identity tv_;
  std::optional<webtls::ServerConfig> cfg_;
  std::unique_ptr<platform::net::Listener> listener_;
  std::thread thread_;
  std::promise<std::string> code_;
  Bytes secret_;
};

}  // namespace brivanta::drivers::androidtv::testing
