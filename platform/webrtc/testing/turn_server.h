#pragma once
// A TURN server for the tests of the WebRTC layer and its users.
//
// Thread-safety: granted and relayed may be read from any task; the server
// answers on a task of its own, each relay on one more.
// Lifetime: the destructor stops those tasks and closes the sockets.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/net/udp.h"
#include "platform/task.h"

namespace platform::testing {

// A TURN server as RFC 5766 has it. A request without credentials is asked
// for them (401 with realm and nonce); one whose long-term credential
// checks out is granted. By default it listens on loopback and grants one
// made-up relayed address (198.51.100.9:50000) without relaying anything;
// it counts the allocations it granted.
//
// Made with Relaying, it listens on the address given and relays for real:
// each allocation gets a socket of its own on relay_ip, permissions,
// refreshes and channels are granted, and data goes both ways (Send and
// Data indications, ChannelData). It counts the datagrams it relayed to
// peers.
class TurnServer {
 public:
  struct Relaying {
    net::IP listen;
    net::IP relay_ip;
  };
  TurnServer(std::string user, std::string pass) : user_(std::move(user)), pass_(std::move(pass)) {
    open(net::IP::V4(127, 0, 0, 1));
  }
  TurnServer(std::string user, std::string pass, Relaying r)
      : user_(std::move(user)), pass_(std::move(pass)), relaying_(std::move(r)) {
    open(relaying_->listen);
  }
  ~TurnServer() {
    if (cancel_) cancel_();
    if (task_.joinable()) task_.join();
    std::map<std::string, std::unique_ptr<relay>> gone;
    {
      std::lock_guard l(mu_);
      gone = std::move(relays_);
    }
    gone.clear();  // each joins its task, which may want mu_ on its way out
  }
  std::uint16_t Port() const { return conn_->LocalAddr().port; }
  std::atomic<int> granted{0};
  std::atomic<int> relayed{0};

 private:
  static constexpr std::string_view kRealm = "brivanta.test";
  static constexpr std::string_view kNonce = "0123456789abcdef";

  using Bytes = std::vector<std::uint8_t>;

  // One allocation: its relay socket and what its client allowed.
  struct relay {
    std::unique_ptr<net::UDPConn> conn;
    net::Addr client;
    std::map<std::uint16_t, net::Addr> channels;  // guarded by the server's mu_
    std::jthread task;                            // last: joins before conn goes
  };

  void open(const net::IP& at) {
    auto c = net::UDPConn::Listen(net::Addr{at, 0});
    if (!c) {
      ADD_FAILURE() << c.error().Text();
      return;
    }
    conn_ = std::move(*c);
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    ctx_ = ctx;
    task_ = platform::Go("test turn server", [this, ctx = ctx] { serve(ctx); });
  }

  static void put16(Bytes& b, std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
  static void attr(Bytes& b, std::uint16_t type, const Bytes& v) {
    put16(b, type);
    put16(b, static_cast<std::uint16_t>(v.size()));
    b.insert(b.end(), v.begin(), v.end());
    while (b.size() % 4 != 0) b.push_back(0);
  }
  static Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
  static Bytes xorAddress(std::uint16_t port, std::array<std::uint8_t, 4> ip) {
    return {0, 0x01, std::uint8_t((port ^ 0x2112) >> 8), std::uint8_t(port ^ 0x2112), std::uint8_t(ip[0] ^ 0x21),
            std::uint8_t(ip[1] ^ 0x12), std::uint8_t(ip[2] ^ 0xA4), std::uint8_t(ip[3] ^ 0x42)};
  }
  static Bytes xorAddress(const net::Addr& a) {
    const auto b = a.ip.Bytes();
    return xorAddress(a.port, {b[0], b[1], b[2], b[3]});
  }
  static std::optional<net::Addr> fromXorAddress(std::span<const std::uint8_t> v) {
    if (v.size() != 8 || v[1] != 0x01) return std::nullopt;
    const auto port = static_cast<std::uint16_t>((v[2] << 8 | v[3]) ^ 0x2112);
    return net::Addr{net::IP::V4(v[4] ^ 0x21, v[5] ^ 0x12, v[6] ^ 0xA4, v[7] ^ 0x42), port};
  }
  // The attributes of a message, by type (the last of a type wins), and
  // where MESSAGE-INTEGRITY begins.
  static std::map<std::uint16_t, std::span<const std::uint8_t>> attrs(std::span<const std::uint8_t> m,
                                                                       std::optional<std::size_t>& mi) {
    std::map<std::uint16_t, std::span<const std::uint8_t>> out;
    for (std::size_t at = 20; at + 4 <= m.size();) {
      const std::uint16_t type = std::uint16_t(m[at] << 8 | m[at + 1]);
      const std::size_t len = std::size_t(m[at + 2] << 8 | m[at + 3]);
      if (at + 4 + len > m.size()) break;
      if (type == 0x0008 && len == 20) mi = at;
      out[type] = m.subspan(at + 4, len);
      at += 4 + (len + 3) / 4 * 4;
    }
    return out;
  }
  // HMAC-SHA1 over msg[0, end) with the header's length as if the
  // integrity attribute ended the message.
  Bytes integrity(Bytes msg, std::size_t end) const {
    msg.resize(end);
    const auto len = static_cast<std::uint16_t>(end - 20 + 24);
    msg[2] = std::uint8_t(len >> 8);
    msg[3] = std::uint8_t(len);
    const std::string keyText = user_ + ":" + std::string(kRealm) + ":" + pass_;
    unsigned char key[EVP_MAX_MD_SIZE];
    unsigned int keyLen = 0;
    EVP_Digest(keyText.data(), keyText.size(), key, &keyLen, EVP_md5(), nullptr);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    HMAC(EVP_sha1(), key, static_cast<int>(keyLen), msg.data(), msg.size(), mac, &macLen);
    return Bytes(mac, mac + macLen);
  }
  Bytes reply(std::uint16_t type, const Bytes& request, const std::vector<std::pair<std::uint16_t, Bytes>>& attrs,
              bool sign) const {
    Bytes out;
    put16(out, type);
    put16(out, 0);
    out.insert(out.end(), request.begin() + 4, request.begin() + 20);
    for (const auto& [t, v] : attrs) attr(out, t, v);
    if (sign) attr(out, 0x0008, integrity(out, out.size()));
    const auto len = static_cast<std::uint16_t>(out.size() - 20);
    out[2] = std::uint8_t(len >> 8);
    out[3] = std::uint8_t(len);
    return out;
  }

  relay* relayOf(const net::Addr& client) {
    auto it = relays_.find(client.String());
    return it == relays_.end() ? nullptr : it->second.get();
  }

  // An allocation's relay socket and the task that hands what peers send
  // it to the client.
  std::optional<net::Addr> allocate(const net::Addr& client) {
    std::lock_guard l(mu_);
    if (relay* r = relayOf(client)) return r->conn->LocalAddr();
    auto c = net::UDPConn::Listen(net::Addr{relaying_->relay_ip, 0});
    if (!c) return std::nullopt;
    auto r = std::make_unique<relay>();
    r->conn = std::move(*c);
    r->client = client;
    relay* raw = r.get();
    r->task = platform::Go("test turn relay", [this, raw, ctx = ctx_] { fromPeers(ctx, *raw); });
    const net::Addr at = raw->conn->LocalAddr();
    relays_[client.String()] = std::move(r);
    return at;
  }

  void fromPeers(const Context& ctx, relay& r) {
    std::uint8_t buf[1600];
    while (true) {
      auto got = r.conn->ReadFrom(ctx, buf);
      if (!got) return;
      const std::span<const std::uint8_t> data(buf, got->size);
      std::optional<std::uint16_t> channel;
      {
        std::lock_guard l(mu_);
        for (const auto& [n, peer] : r.channels) {
          if (peer == got->from) channel = n;
        }
      }
      Bytes out;
      if (channel) {
        put16(out, *channel);
        put16(out, static_cast<std::uint16_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
      } else {
        Bytes tid(16);
        tid[0] = 0x21, tid[1] = 0x12, tid[2] = 0xA4, tid[3] = 0x42;
        for (std::size_t i = 4; i < 16; ++i) tid[i] = static_cast<std::uint8_t>(i * 7 + got->size);
        put16(out, 0x0017);
        put16(out, 0);
        out.insert(out.end(), tid.begin(), tid.end());
        attr(out, 0x0012, xorAddress(got->from));
        attr(out, 0x0013, Bytes(data.begin(), data.end()));
        const auto len = static_cast<std::uint16_t>(out.size() - 20);
        out[2] = std::uint8_t(len >> 8);
        out[3] = std::uint8_t(len);
      }
      (void)conn_->WriteTo(ctx, out, r.client);
    }
  }

  void toPeer(const Context& ctx, const net::Addr& client, const net::Addr& peer, std::span<const std::uint8_t> d) {
    net::UDPConn* c = nullptr;
    {
      std::lock_guard l(mu_);
      if (relay* r = relayOf(client)) c = r->conn.get();
    }
    if (c != nullptr && c->WriteTo(ctx, d, peer)) ++relayed;
  }

  void serve(const Context& ctx) {
    std::uint8_t buf[1600];
    while (true) {
      auto got = conn_->ReadFrom(ctx, buf);
      if (!got) return;
      const std::span<const std::uint8_t> m(buf, got->size);
      if (relaying_ && m.size() >= 4 && (m[0] & 0xC0) == 0x40) {  // ChannelData
        const std::uint16_t n = std::uint16_t(m[0] << 8 | m[1]);
        const std::size_t len = std::size_t(m[2] << 8 | m[3]);
        if (len > m.size() - 4) continue;
        std::optional<net::Addr> peer;
        {
          std::lock_guard l(mu_);
          if (relay* r = relayOf(got->from); r != nullptr && r->channels.contains(n)) peer = r->channels[n];
        }
        if (peer) toPeer(ctx, got->from, *peer, m.subspan(4, len));
        continue;
      }
      if (m.size() < 20) continue;
      const std::uint16_t type = std::uint16_t(m[0] << 8 | m[1]);
      const Bytes req(m.begin(), m.end());
      std::optional<std::size_t> mi;
      auto a = attrs(m, mi);
      if (relaying_ && type == 0x0016) {  // Send indication
        auto peer = a.contains(0x0012) ? fromXorAddress(a[0x0012]) : std::nullopt;
        if (peer && a.contains(0x0013)) toPeer(ctx, got->from, *peer, a[0x0013]);
        continue;
      }
      const bool known = type == 0x0003 || (relaying_ && (type == 0x0004 || type == 0x0008 || type == 0x0009));
      if (!known) continue;
      const bool signed_ok = mi && a.contains(0x0006) &&
                             std::string(a[0x0006].begin(), a[0x0006].end()) == user_ &&
                             integrity(req, *mi) == Bytes(req.begin() + *mi + 4, req.begin() + *mi + 24);
      Bytes out;
      if (!signed_ok) {
        out = reply(static_cast<std::uint16_t>(type | 0x0110), req,
                    {{0x0009, {0, 0, 4, 1, 'U', 'n', 'a', 'u'}}, {0x0014, text(kRealm)}, {0x0015, text(kNonce)}},
                    false);
      } else if (type == 0x0003) {
        net::Addr relayed_at{net::IP::V4(198, 51, 100, 9), 50000};
        net::Addr mapped{net::IP::V4(203, 0, 113, 7), 40000};
        if (relaying_) {
          auto at = allocate(got->from);
          if (!at) continue;
          relayed_at = *at;
          mapped = got->from;
        }
        out = reply(0x0103, req, {{0x0016, xorAddress(relayed_at)}, {0x0020, xorAddress(mapped)},
                                  {0x000D, {0, 0, 0x02, 0x58}}},
                    true);
        ++granted;
      } else if (type == 0x0009) {  // ChannelBind
        auto peer = a.contains(0x0012) ? fromXorAddress(a[0x0012]) : std::nullopt;
        if (!peer || !a.contains(0x000C) || a[0x000C].size() < 2) continue;
        const std::uint16_t n = std::uint16_t(a[0x000C][0] << 8 | a[0x000C][1]);
        {
          std::lock_guard l(mu_);
          if (relay* r = relayOf(got->from)) r->channels[n] = *peer;
        }
        out = reply(0x0109, req, {}, true);
      } else {  // Refresh, CreatePermission: every peer is allowed
        out = reply(static_cast<std::uint16_t>(type | 0x0100), req,
                    type == 0x0004 ? std::vector<std::pair<std::uint16_t, Bytes>>{{0x000D, {0, 0, 0x02, 0x58}}}
                                   : std::vector<std::pair<std::uint16_t, Bytes>>{},
                    true);
      }
      (void)conn_->WriteTo(ctx, out, got->from);
    }
  }

  const std::string user_, pass_;
  const std::optional<Relaying> relaying_;
  std::unique_ptr<net::UDPConn> conn_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<relay>> relays_;  // by client address; guarded by mu_
  std::jthread task_;  // last: joins before conn_ goes
};

}  // namespace platform::testing
