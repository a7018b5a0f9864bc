#include "internal/drivers/kasa/testing/fake_device.h"

#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/kasa/proto.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/stream.h"

namespace brivanta::drivers::kasa::testing {

using platform::Fail;
using platform::Result;
using platform::json::Json;

namespace {

std::string fakeModel(const FakePlug& s) {
  if (!s.Model.empty()) return s.Model;
  if (s.Kind == "switch") return "HS200(US)";
  if (s.Kind == "dimmer") return "HS220(US)";
  if (s.Kind == "strip") return "KP303(UK)";
  if (s.Kind == "bulb") return "KL130(EU)";
  return "HS103(US)";
}

Json fakeOK() { return Json{{"err_code", 0}}; }

}  // namespace

FakeDevice::FakeDevice(FakePlug plug) : plug_(std::move(plug)), sockets_(plug_.Sockets.size(), false) {}

std::string FakeDevice::childID(std::size_t i) const {
  const std::string shortID = fmt::format("{:02}", i);
  return plug_.FullChildIDs ? plug_.DeviceID + shortID : shortID;
}

std::string FakeDevice::SysInfoJSON() const {
  std::lock_guard lk(mu_);
  Json info{{"sw_ver", "1.0.6 Build 200630 Rel.085833"},
            {"hw_ver", "1.0"},
            {"model", fakeModel(plug_)},
            {"deviceId", plug_.DeviceID},
            {"alias", plug_.Alias},
            {"mac", "50:C7:BF:00:00:01"},
            {"err_code", 0}};
  if (plug_.Kind == "bulb") {
    info["mic_type"] = "IOT.SMARTBULB";
    info["mic_mac"] = "50C7BF000002";
    info.erase("mac");
    info["light_state"] = Json{{"on_off", relay_ ? 1 : 0}};
  } else {
    info["type"] = "IOT.SMARTPLUGSWITCH";
    info["relay_state"] = relay_ ? 1 : 0;
  }
  if (plug_.Kind == "dimmer") info["brightness"] = brightness_;
  if (plug_.Kind == "strip") {
    Json children = Json::array();
    for (std::size_t i = 0; i < sockets_.size(); ++i) {
      children.push_back(Json{{"id", childID(i)}, {"alias", plug_.Sockets[i]}, {"state", sockets_[i] ? 1 : 0}});
    }
    info["children"] = std::move(children);
    info["child_num"] = sockets_.size();
  }
  return platform::json::Marshal(Json{{"system", {{"get_sysinfo", info}}}});
}

std::string FakeDevice::Answer(std::string_view request) {
  auto j = platform::json::Parse(request);
  std::int64_t refuse = 0;
  std::string msg;
  {
    std::lock_guard lk(mu_);
    requests_.emplace_back(request);
    refuse = refuse_;
    msg = refuseMsg_;
  }
  if (!j || !j->is_object()) return R"({"err_code":-1,"err_msg":"module not support"})";
  const Json refused{{"err_code", refuse}, {"err_msg", msg}};
  Json reply = Json::object();
  if (const Json* system = platform::json::Find(*j, "system")) {
    if (platform::json::Find(*system, "get_sysinfo") != nullptr) {
      if (refuse != 0) return platform::json::Marshal(Json{{"system", {{"get_sysinfo", refused}}}});
      return SysInfoJSON();
    }
    if (const Json* set = platform::json::Find(*system, "set_relay_state")) {
      if (refuse != 0) return platform::json::Marshal(Json{{"system", {{"set_relay_state", refused}}}});
      const bool on = set->value("state", 0) == 1;
      const Json* ctx = platform::json::Find(*j, "context");
      std::lock_guard lk(mu_);
      if (ctx != nullptr && ctx->contains("child_ids")) {
        for (const auto& id : (*ctx)["child_ids"]) {
          for (std::size_t i = 0; i < sockets_.size(); ++i) {
            if (id == plug_.DeviceID + fmt::format("{:02}", i)) sockets_[i] = on;
          }
        }
      } else if (plug_.Kind == "strip") {
        for (std::size_t i = 0; i < sockets_.size(); ++i) sockets_[i] = on;
      } else {
        relay_ = on;
      }
      reply["system"] = Json{{"set_relay_state", fakeOK()}};
      return platform::json::Marshal(reply);
    }
  }
  if (const Json* dimmer = platform::json::Find(*j, "smartlife.iot.dimmer")) {
    if (const Json* set = platform::json::Find(*dimmer, "set_brightness"); set != nullptr && plug_.Kind == "dimmer") {
      if (refuse != 0) return platform::json::Marshal(Json{{"smartlife.iot.dimmer", {{"set_brightness", refused}}}});
      std::lock_guard lk(mu_);
      brightness_ = set->value("brightness", brightness_);
      reply["smartlife.iot.dimmer"] = Json{{"set_brightness", fakeOK()}};
      return platform::json::Marshal(reply);
    }
  }
  return R"({"err_code":-1,"err_msg":"module not support"})";
}

bool FakeDevice::Relay() const {
  std::lock_guard lk(mu_);
  return relay_;
}
bool FakeDevice::SocketOn(std::size_t i) const {
  std::lock_guard lk(mu_);
  return i < sockets_.size() && sockets_[i];
}
std::int64_t FakeDevice::Brightness() const {
  std::lock_guard lk(mu_);
  return brightness_;
}
void FakeDevice::SetRelay(bool on) {
  std::lock_guard lk(mu_);
  relay_ = on;
}
void FakeDevice::SetSocket(std::size_t i, bool on) {
  std::lock_guard lk(mu_);
  if (i < sockets_.size()) sockets_[i] = on;
}
void FakeDevice::SetBrightness(std::int64_t b) {
  std::lock_guard lk(mu_);
  brightness_ = b;
}
void FakeDevice::Refuse(std::int64_t code, std::string msg) {
  std::lock_guard lk(mu_);
  refuse_ = code;
  refuseMsg_ = std::move(msg);
}
std::vector<std::string> FakeDevice::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

Result<std::unique_ptr<FakeServer>> FakeServer::Listen(FakeDevice& d, const platform::net::Addr& at) {
  auto l = platform::net::ListenTCP(at);
  if (!l) return Fail(l.error());
  std::unique_ptr<FakeServer> s(new FakeServer(d, std::move(*l)));
  FakeServer* self = s.get();
  (void)s->tasks_.Go(
      "fake kasa accept",
      [self] {
        for (;;) {
          auto c = self->l_->Accept(platform::Context::Background());
          if (!c) return;
          {
            std::lock_guard lk(self->mu_);
            ++self->conns_;
          }
          std::shared_ptr<platform::net::Conn> conn(std::move(*c));
          (void)self->tasks_.Go(
              "fake kasa conn",
              [self, conn] {
                std::array<std::uint8_t, 4> h{};
                const auto ctx = platform::Context::Background();
                if (!platform::ReadFull(ctx, *conn, h)) return;
                const std::uint32_t n = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                                        (std::uint32_t{h[2]} << 8) | std::uint32_t{h[3]};
                if (n > kMaxReply) return;
                std::vector<std::uint8_t> body(n);
                if (!platform::ReadFull(ctx, *conn, body)) return;
                const std::string request = Unscramble(body);
                std::function<std::vector<std::uint8_t>(std::string_view)> raw;
                {
                  std::lock_guard lk(self->mu_);
                  raw = self->raw_;
                }
                const auto out = raw ? raw(request) : Frame(self->d_.Answer(request));
                if (!out.empty()) (void)conn->Write(ctx, out);
                (void)conn->Close();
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

void FakeServer::SetRaw(std::function<std::vector<std::uint8_t>(std::string_view)> raw) {
  std::lock_guard lk(mu_);
  raw_ = std::move(raw);
}

int FakeServer::Connections() const {
  std::lock_guard lk(mu_);
  return conns_;
}

Result<std::unique_ptr<FakeResponder>> FakeResponder::Listen(const platform::net::Addr& at,
                                                             std::vector<Member> members) {
  std::unique_ptr<FakeResponder> r(new FakeResponder());
  auto conn = platform::net::UDPConn::Listen(at, {.reuse_addr = true});
  if (!conn) return Fail(conn.error());
  r->conn_ = std::move(*conn);
  for (const Member& m : members) {
    auto s = platform::net::UDPConn::Listen(platform::net::Addr{m.from, 0});
    if (!s) return Fail(s.error());
    r->senders_.push_back(std::move(*s));
  }
  r->members_ = std::move(members);
  FakeResponder* self = r.get();
  (void)r->tasks_.Go("fake kasa discovery", [self] { self->serve(); }, [self] { (void)self->conn_->Close(); });
  return r;
}

void FakeResponder::serve() {
  std::vector<std::uint8_t> buf(65536);
  const auto ctx = platform::Context::Background();
  for (;;) {
    auto got = conn_->ReadFrom(ctx, buf);
    if (!got) return;
    const std::string request = Unscramble(std::span<const std::uint8_t>(buf.data(), got->size));
    if (request.find("get_sysinfo") == std::string::npos) continue;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      (void)senders_[i]->WriteTo(ctx, Scramble(members_[i].device->Answer(request)), got->from);
    }
    std::vector<std::vector<std::uint8_t>> extra;
    {
      std::lock_guard lk(mu_);
      extra = extra_;
    }
    for (const auto& e : extra) {
      if (!senders_.empty()) (void)senders_[0]->WriteTo(ctx, e, got->from);
    }
  }
}

void FakeResponder::SetExtra(std::vector<std::vector<std::uint8_t>> extra) {
  std::lock_guard lk(mu_);
  extra_ = std::move(extra);
}

FakeResponder::~FakeResponder() {
  (void)conn_->Close();
  tasks_.Cancel();
  tasks_.Wait();
}

}  // namespace brivanta::drivers::kasa::testing
