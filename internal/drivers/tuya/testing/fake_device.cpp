#include "internal/drivers/tuya/testing/fake_device.h"

#include <utility>

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/json.h"

namespace brivanta::drivers::tuya::testing {

using platform::Fail;
using platform::Result;
using platform::json::Json;

namespace {

Value fakeValueOf(const Json& j) {
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) return j.get<double>();
  if (j.is_string()) return j.get<std::string>();
  return std::monostate{};
}

Bytes fakeBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

void fakePut32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

}  // namespace

Bytes plainReply(std::uint32_t seq, std::uint32_t cmd, std::uint32_t code, const std::string& text) {
  Bytes out{0x00, 0x00, 0x55, 0xAA};
  fakePut32(out, seq);
  fakePut32(out, cmd);
  fakePut32(out, static_cast<std::uint32_t>(4 + text.size() + 8));
  fakePut32(out, code);
  out.insert(out.end(), text.begin(), text.end());
  fakePut32(out, static_cast<std::uint32_t>(::crc32(0, out.data(), static_cast<uInt>(out.size()))));
  out.insert(out.end(), {0x00, 0x00, 0xAA, 0x55});
  return out;
}

namespace {

}  // namespace

FakeDevice::FakeDevice(FakeTuya t) : t_(std::move(t)), points_(t_.Points) {}

void FakeDevice::SetOverride(Override o) {
  std::lock_guard lk(mu_);
  override_ = std::move(o);
}

DPs FakeDevice::Points() const {
  std::lock_guard lk(mu_);
  return points_;
}

Value FakeDevice::DP(const std::string& dp) const {
  std::lock_guard lk(mu_);
  auto it = points_.find(dp);
  return it == points_.end() ? Value{} : it->second;
}

void FakeDevice::SetDP(const std::string& dp, Value v) {
  std::lock_guard lk(mu_);
  points_[dp] = std::move(v);
}

std::vector<FakeRequest> FakeDevice::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<Bytes> FakeDevice::answer(const frame& f, std::span<const std::uint8_t> key) {
  const std::string& v = t_.Version;
  auto reply = [&](std::uint32_t cmd, const std::string& body) {
    auto raw = encode({.seq = f.seq, .cmd = cmd, .code = 0, .hasCode = true, .payload = fakeBytes(body)}, v, key);
    return raw ? std::vector<Bytes>{*raw} : std::vector<Bytes>{};
  };
  const std::string text(f.payload.begin(), f.payload.end());
  if (f.cmd == kStatus33 || f.cmd == kStatus34) {
    const std::string dps = dpsJSON(Points());
    if (v == "3.4") return reply(f.cmd, R"({"protocol":4,"t":1,"data":{"dps":)" + dps + "}}");
    return reply(f.cmd, R"({"devId":")" + t_.ID + R"(","dps":)" + dps + "}");
  }
  if (f.cmd == kControl33 || f.cmd == kControl34) {
    auto j = platform::json::Parse(text);
    if (!j || !j->is_object()) return reply(f.cmd, "");
    const Json* dps = platform::json::Find(*j, "dps");
    if (const Json* data = platform::json::Find(*j, "data"); dps == nullptr && data != nullptr) {
      dps = platform::json::Find(*data, "dps");
    }
    if (dps != nullptr && dps->is_object()) {
      std::lock_guard lk(mu_);
      for (const auto& [k, val] : dps->items()) points_[k] = fakeValueOf(val);
    }
    return reply(f.cmd, "");
  }
  return {};
}

void FakeDevice::Serve(platform::net::Conn& c) {
  const auto ctx = platform::Context::Background();
  Bytes key = keyBytes(t_.Key);
  Bytes localNonce, remoteNonce(16, 0x5A);
  for (;;) {
    auto raw = readRaw(readerOf(ctx, c));
    if (!raw) return;
    auto f = unpack(*raw, t_.Version, key, Expect::kNoCode);
    if (f && !decodePayload(*f, t_.Version, key)) f = Fail(errPadding);
    if (!f) {
      // A frame under another key: a 3.3 device answers in plain text, as
      // the real ones do; a 3.4 one hangs up.
      if (t_.Version == "3.4") {
        // Its session answer then proves a key the peer doesn't have.
        if (raw->size() >= 12 && (*raw)[11] == kSessionStart) {
          Bytes body(48, 0x33);
          auto out = encode({.seq = 1, .cmd = kSessionAnswer, .hasCode = true, .payload = body}, "3.4", key);
          if (out && c.Write(ctx, *out)) continue;
        }
        return;
      }
      auto bad = unpack(*raw, "3.3", key, Expect::kNoCode);
      if (!bad) return;
      if (!c.Write(ctx, plainReply(bad->seq, bad->cmd, 1, "data format error"))) return;
      continue;
    }
    Override o;
    {
      std::lock_guard lk(mu_);
      requests_.push_back({f->seq, f->cmd, std::string(f->payload.begin(), f->payload.end())});
      o = override_;
    }
    std::vector<Bytes> out;
    if (auto mine = o ? o(*f, key) : std::nullopt) {
      out = std::move(*mine);
    } else if (f->cmd == kSessionStart) {
      localNonce = f->payload;
      Bytes body = remoteNonce;
      const Bytes proof = mac(key, localNonce);
      body.insert(body.end(), proof.begin(), proof.end());
      out.push_back(*encode({.seq = f->seq, .cmd = kSessionAnswer, .code = 0, .hasCode = true, .payload = body}, "3.4",
                            key));
    } else if (f->cmd == kSessionFinish) {
      if (f->payload != mac(key, remoteNonce)) return;
      auto k = SessionKey(key, localNonce, remoteNonce);
      if (!k) return;
      key = std::move(*k);
    } else {
      out = answer(*f, key);
    }
    for (const Bytes& b : out) {
      if (!c.Write(ctx, b)) return;
    }
  }
}

Result<std::unique_ptr<FakeServer>> FakeServer::Listen(FakeDevice& d, const platform::net::Addr& at) {
  auto l = platform::net::ListenTCP(at);
  if (!l) return Fail(l.error());
  std::unique_ptr<FakeServer> s(new FakeServer(d, std::move(*l)));
  FakeServer* self = s.get();
  (void)s->tasks_.Go(
      "fake tuya accept",
      [self] {
        for (;;) {
          auto c = self->l_->Accept(platform::Context::Background());
          if (!c) return;
          std::shared_ptr<platform::net::Conn> conn(std::move(*c));
          {
            std::lock_guard lk(self->mu_);
            ++self->conns_;
            self->most_ = std::max(self->most_, ++self->open_);
          }
          (void)self->tasks_.Go(
              "fake tuya conn",
              [self, conn] {
                self->d_.Serve(*conn);
                (void)conn->Close();
                std::lock_guard lk(self->mu_);
                --self->open_;
              },
              [conn] { (void)conn->Close(); });
        }
      },
      [self] { (void)self->l_->Close(); });
  return s;
}

FakeServer::~FakeServer() {
  (void)l_->Close();
  tasks_.Cancel();
  tasks_.Wait();
}

int FakeServer::Connections() const {
  std::lock_guard lk(mu_);
  return conns_;
}

int FakeServer::MostAtOnce() const {
  std::lock_guard lk(mu_);
  return most_;
}

std::string announcementJSON(const std::string& gwId, const std::string& ip, const std::string& version) {
  Json j{{"gwId", gwId}, {"active", 2}, {"ability", 0}, {"mode", 0}, {"encrypt", true}, {"productKey", "keyfake"}};
  if (!ip.empty()) j["ip"] = ip;
  if (!version.empty()) j["version"] = version;
  return platform::json::Marshal(j);
}

Bytes framedAnnouncement(const std::string& json, std::span<const std::uint8_t> key) {
  auto raw = encode({.seq = 0, .cmd = 19, .code = 0, .hasCode = true, .payload = fakeBytes(json)}, "3.3", key);
  return raw ? *raw : Bytes{};
}

}  // namespace brivanta::drivers::tuya::testing
