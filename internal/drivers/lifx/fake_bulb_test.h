#pragma once
// An in-process LIFX bulb on a loopback UDP port for the package's tests: it
// answers the messages the driver sends from a state the test sets and
// reads, records every packet it takes, and can stay silent, refuse a
// message (StateUnhandled) or put stray datagrams before its answer.
//
// Thread-safety: the test touches the fields under mu; the bulb's task does
// the same.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/drivers/lifx/proto.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::lifx::testing {

class FakeBulb {
 public:
  struct taken {
    PacketHeader header;
    std::vector<std::uint8_t> payload;
  };

  explicit FakeBulb(Target mac = {0xd0, 0x73, 0xd5, 0x00, 0x00, 0x1a},
                    platform::net::IP at = platform::net::IP::V4(127, 0, 0, 1))
      : mac_(mac) {
    auto c = platform::net::UDPConn::Listen(platform::net::Addr{at, 0});
    if (!c) throw std::runtime_error(c.error().Text());
    conn_ = std::move(*c);
    (void)tasks_.Go("fake lifx bulb", [this] { serve(); }, [this] { (void)conn_->Close(); });
  }
  ~FakeBulb() {
    tasks_.Cancel();
    tasks_.Wait();
  }

  [[nodiscard]] int Port() const { return conn_->LocalAddr().port; }

  std::mutex mu;
  // Guarded by mu.
  State state{{0, 0, 65535, 3500}, 65535, "Desk"};
  Version version{1, 27};
  HostFirmware firmware{1600000000, 3, 70};
  std::vector<taken> got;
  bool silent = false;                  // answer nothing
  int dropFirst = 0;                    // leave this many requests unanswered first
  std::set<std::uint16_t> unhandled;    // answer these with StateUnhandled
  bool strays = false;                  // before each answer: an ack, a wrong sequence, a short packet
  int announcedPort = -1;               // StateService's port; -1: the bulb's own

  // Packets of type taken so far.
  [[nodiscard]] std::vector<taken> Taken(std::uint16_t type) {
    std::lock_guard lk(mu);
    std::vector<taken> out;
    std::copy_if(got.begin(), got.end(), std::back_inserter(out), [&](const taken& t) { return t.header.Type == type; });
    return out;
  }

 private:
  static void put16(std::vector<std::uint8_t>& p, std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  static std::uint16_t get16(const std::vector<std::uint8_t>& p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | p[at + 1] << 8);
  }

  std::vector<std::uint8_t> lightState() const {  // under mu
    std::vector<std::uint8_t> p(52, 0);
    put16(p, 0, state.Color.Hue);
    put16(p, 2, state.Color.Saturation);
    put16(p, 4, state.Color.Brightness);
    put16(p, 6, state.Color.Kelvin);
    put16(p, 10, state.Power);
    std::copy_n(state.Label.begin(), std::min<std::size_t>(state.Label.size(), 32), p.begin() + 12);
    return p;
  }

  // The answer to one request, or none; under mu.
  bool answer(const PacketHeader& h, const std::vector<std::uint8_t>& in, std::uint16_t& type,
              std::vector<std::uint8_t>& out) {
    if (unhandled.count(h.Type) != 0) {
      type = kStateUnhandled;
      out = {static_cast<std::uint8_t>(h.Type), static_cast<std::uint8_t>(h.Type >> 8)};
      return true;
    }
    switch (h.Type) {
      case kGetService: {
        type = kStateService;
        const auto port = static_cast<std::uint32_t>(announcedPort >= 0 ? announcedPort : Port());
        out = {1, static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8),
               static_cast<std::uint8_t>(port >> 16), static_cast<std::uint8_t>(port >> 24)};
        return true;
      }
      case kGetColor:
        type = kLightState;
        out = lightState();
        return true;
      case kSetColor:
        if (in.size() < 13) return false;
        state.Color = {get16(in, 1), get16(in, 3), get16(in, 5), get16(in, 7)};
        type = kLightState;
        out = lightState();
        return true;
      case kSetLightPower:
        if (in.size() < 6) return false;
        state.Power = get16(in, 0);
        type = kStateLightPower;
        out = {static_cast<std::uint8_t>(state.Power), static_cast<std::uint8_t>(state.Power >> 8)};
        return true;
      case kGetLabel:
        type = kStateLabel;
        out.assign(32, 0);
        std::copy_n(state.Label.begin(), std::min<std::size_t>(state.Label.size(), 32), out.begin());
        return true;
      case kGetVersion:
        type = kStateVersion;
        out.assign(12, 0);
        for (int i = 0; i < 4; ++i) {
          out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(version.Vendor >> (8 * i));
          out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(version.Product >> (8 * i));
        }
        return true;
      case kGetHostFirmware:
        type = kStateHostFirmware;
        out.assign(20, 0);
        for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(firmware.Build >> (8 * i));
        put16(out, 16, firmware.Minor);
        put16(out, 18, firmware.Major);
        return true;
      default:
        type = kStateUnhandled;
        out = {};
        return true;
    }
  }

  void serve() {
    std::vector<std::uint8_t> buf(4096);
    const auto ctx = platform::Context::Background();
    for (;;) {
      auto d = conn_->ReadFrom(ctx, buf);
      if (!d) return;
      auto p = Decode(std::span<const std::uint8_t>(buf.data(), d->size));
      if (!p) continue;
      const PacketHeader h = p->Header;
      std::vector<std::uint8_t> in(p->Payload.begin(), p->Payload.end());
      std::uint16_t type = 0;
      std::vector<std::uint8_t> out;
      bool stray = false;
      {
        std::lock_guard lk(mu);
        got.push_back({h, in});
        if (silent) continue;
        if (dropFirst > 0) {
          --dropFirst;
          continue;
        }
        if (!answer(h, in, type, out)) continue;
        stray = strays;
      }
      PacketHeader r{.Tagged = false, .Source = h.Source, .Target = mac_, .Sequence = h.Sequence, .Type = type};
      if (stray) {
        PacketHeader ack = r;
        ack.Type = 45;  // an acknowledgement: right source and sequence, another type
        (void)conn_->WriteTo(ctx, Packet(ack, {}), d->from);
        PacketHeader old = r;
        old.Sequence = static_cast<std::uint8_t>(h.Sequence - 1);
        (void)conn_->WriteTo(ctx, Packet(old, out), d->from);
        const std::vector<std::uint8_t> shortOne(20, 0);
        (void)conn_->WriteTo(ctx, shortOne, d->from);
      }
      (void)conn_->WriteTo(ctx, Packet(r, out), d->from);
    }
  }

  const Target mac_;
  std::unique_ptr<platform::net::UDPConn> conn_;
  platform::TaskGroup tasks_;  // last: stopped first
};

}  // namespace brivanta::drivers::lifx::testing
