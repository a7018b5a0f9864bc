/*
 * Turns Tuya's UDP announcements into Broadcast records and collects those heard during a limited
 * listen. findTuya derives the key from the seed, opens the ports, then runs one reader per port,
 * each passing its datagrams to ParseBroadcast. The readers share one result under a mutex and
 * stop when the common context ends, by the timer or by the caller. The result is returned only
 * after they have all finished.
 */
#include "internal/drivers/tuya/discover.h"

#include <openssl/evp.h>

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::tuya {

using platform::Fail;
using platform::Result;

const platform::Error errNoBroadcastKey =
    platform::Error::Sentinel("tuya: encrypted announcement, and no broadcast key seed is set");

namespace {

constexpr std::size_t kDatagram = 4096;

constexpr platform::json::Field<Broadcast> kBroadcastFields[] = {
    {"ip", &Broadcast::IP},           {"gwId", &Broadcast::GwID},
    {"active", &Broadcast::Active},   {"ability", &Broadcast::Ability},
    {"mode", &Broadcast::Mode},       {"encrypt", &Broadcast::Encrypt},
    {"productKey", &Broadcast::ProductKey}, {"version", &Broadcast::Version},
};

// The size test guarantees four readable bytes, so a prefix may be at most four bytes long, as
// both callers' are.
bool startsWithBytes(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> p) {
  return b.size() > 3 && std::equal(p.begin(), p.end(), b.begin());
}

}  // namespace

std::optional<Bytes> broadcastKey(std::string_view seed) {
  if (seed.empty()) return std::nullopt;
  // Sized for the largest digest OpenSSL can write, then cut to the length reported, 16 for MD5.
  Bytes d(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (EVP_Digest(seed.data(), seed.size(), d.data(), &n, EVP_md5(), nullptr) != 1) return std::nullopt;
  d.resize(n);
  return d;
}

Result<Broadcast> ParseBroadcast(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> key) {
  Bytes text;
  if (startsWithBytes(datagram, {0x00, 0x00, 0x55, 0xAA})) {
    // Unpacking comes before any look at the key, so a damaged frame reports its own error even
    // when no key is set.
    auto f = unpack(datagram, "3.3", key, Expect::kCode);
    if (!f) return Fail(f.error());
    std::span<const std::uint8_t> body(f->payload);
    // A body that starts with a brace is taken as JSON in the clear and needs no key.
    if (!body.empty() && body[0] == '{') {
      text.assign(body.begin(), body.end());
    } else {
      // The version header stands in front of the ciphertext and is not encrypted, so it must go
      // before decryption.
      if (body.size() >= kVersionHeaderSize && std::equal(body.begin(), body.begin() + 3, "3.3")) {
        body = body.subspan(kVersionHeaderSize);
      }
      if (key.empty()) return Fail(errNoBroadcastKey);
      auto plain = Decrypt(key, body);
      if (!plain) return Fail(plain.error());
      text = std::move(*plain);
    }
  } else if (startsWithBytes(datagram, {0x00, 0x00, 0x66, 0x99})) {
    return Fail(errVersion);
  } else {
    text.assign(datagram.begin(), datagram.end());
  }
  while (!text.empty() && text.back() == 0) text.pop_back();
  auto j = platform::json::ParseOrdered(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!j) return Fail(platform::Wrapf(j.error(), "tuya: broadcast: {}", j.error().Text()));
  auto b = platform::json::DecodeRecord(*j, kBroadcastFields);
  if (!b) return Fail(platform::Wrapf(b.error(), "tuya: broadcast: {}", b.error().Text()));
  // The ID is the one field required here. A missing "ip" is accepted, and findTuya fills it in.
  if (b->GwID.empty()) return Fail("tuya: broadcast without a device id");
  return b;
}

Result<heard> findTuya(const platform::Context& parent, const listenSettings& s) {
  platform::Clock& clock = s.Clock != nullptr ? *s.Clock : platform::SystemClock();
  auto [ctx, end] = platform::WithCancel(parent);
  const std::optional<Bytes> key = broadcastKey(s.Seed);
  const std::span<const std::uint8_t> keySpan = key ? std::span<const std::uint8_t>(*key) : std::span<const std::uint8_t>();

  std::mutex mu;
  heard out;  // guarded by mu
  std::optional<platform::Error> lastErr;
  std::vector<std::unique_ptr<platform::net::UDPConn>> conns;
  for (std::uint16_t port : s.Ports) {
    auto c = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V4Any(), port});
    if (!c) {
      // A later failure replaces an earlier one, so if no port opens the caller gets the last
      // port's error.
      lastErr = c.error();
      continue;
    }
    conns.push_back(std::move(*c));
  }
  if (conns.empty()) {
    end();
    return Fail(lastErr ? *lastErr : platform::Error("tuya: no port to listen on"));
  }
  // The wait starts once both ports listen: what was sent before could not
  // be heard anyway.
  const platform::Clock::Timer budget = clock.AfterFunc(s.Wait, end);
  {
    platform::TaskGroup readers;  // waited for before the list is read
    for (auto& conn : conns) {
      // The task takes this pointer by value because the loop variable is gone before the task
      // ends. conns keeps ownership and is not changed while readers run.
      platform::net::UDPConn* c = conn.get();
      (void)readers.Go(
          "tuya listen",
          [&, c] {
            std::vector<std::uint8_t> buf(kDatagram);
            for (;;) {
              auto got = c->ReadFrom(ctx, buf);
              // Any read error ends this reader, including the one caused by the context ending.
              if (!got) return;
              auto b = ParseBroadcast(std::span<const std::uint8_t>(buf.data(), got->size), keySpan);
              if (!b) {
                // Only a missing key is counted; other unreadable datagrams are dropped and
                // listening goes on.
                if (platform::Is(b.error(), errNoBroadcastKey)) {
                  std::lock_guard lk(mu);
                  ++out.Sealed;
                }
                continue;
              }
              if (b->IP.empty()) b->IP = got->from.ip.Unmap().String();
              {
                std::lock_guard lk(mu);
                out.Found.push_back(*b);
              }
              // Called without holding mu, so a slow callback doesn't block the other reader's
              // list. Both readers may call it at the same time, so it must do its own locking.
              if (s.Heard) s.Heard(*b);
            }
          },
          [c] { (void)c->Close(); });
    }
  }
  end();
  for (auto& c : conns) (void)c->Close();
  // The readers have been waited for, so out needs no lock here.
  return out;
}

}  // namespace brivanta::drivers::tuya
