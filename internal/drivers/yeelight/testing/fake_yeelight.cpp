#include "internal/drivers/yeelight/testing/fake_yeelight.h"

#include <chrono>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/stream.h"

namespace brivanta::drivers::yeelight::testing {

using platform::Fail;
using platform::Result;
using Json = nlohmann::ordered_json;

FakeYeelight::FakeYeelight(FakeBulb b) : b_(std::move(b)) {}

std::optional<std::vector<std::string>> FakeYeelight::applyLocked(const std::string& method,
                                                                  const std::string& params) {
  const Json p = Json::parse(params, nullptr, false);
  auto num = [&](std::size_t i) -> std::optional<std::int64_t> {
    if (!p.is_array() || p.size() <= i || !p[i].is_number_integer()) return std::nullopt;
    return p[i].get<std::int64_t>();
  };
  const std::vector<std::string> ok = {"ok"};
  if (method == "get_prop") {
    std::vector<std::string> out;
    for (const auto& name : p.is_array() ? p : Json::array()) {
      const std::string n = name.is_string() ? name.get<std::string>() : "";
      if (n == "power") {
        out.push_back(on_ ? "on" : "off");
      } else if (n == "bright") {
        out.push_back(std::to_string(bright_));
      } else if (n == "ct") {
        out.push_back(std::to_string(ct_));
      } else if (n == "rgb") {
        out.push_back(std::to_string(rgb_));
      } else if (n == "hue") {
        out.push_back(std::to_string(hue_));
      } else if (n == "sat") {
        out.push_back(std::to_string(sat_));
      } else if (n == "color_mode") {
        out.push_back(std::to_string(mode_));
      } else if (n == "name") {
        out.push_back(b_.Name);
      } else {
        out.emplace_back();  // a property the bulb doesn't have is empty
      }
    }
    return out;
  }
  if (method == "set_power" && p.is_array() && !p.empty() && p[0].is_string()) {
    on_ = p[0].get<std::string>() == "on";
    return ok;
  }
  if (method == "set_bright" && num(0)) {
    bright_ = *num(0);
    return ok;
  }
  if (method == "set_ct_abx" && num(0)) {
    ct_ = *num(0);
    mode_ = 2;
    return ok;
  }
  if (method == "set_rgb" && num(0)) {
    rgb_ = *num(0);
    mode_ = 1;
    return ok;
  }
  if (method == "set_hsv" && num(0) && num(1)) {
    hue_ = *num(0);
    sat_ = *num(1);
    mode_ = 3;
    return ok;
  }
  return std::nullopt;
}

std::optional<std::string> FakeYeelight::Answer(std::string_view request) {
  const Json req = Json::parse(request, nullptr, false);
  std::lock_guard lk(mu_);
  requests_.emplace_back(request);
  cv_.notify_all();
  if (silent_ || !req.is_object() || !req.contains("id") || !req.contains("method") || !req["method"].is_string()) {
    return std::nullopt;
  }
  const std::string method = req["method"].get<std::string>();
  const std::string params = req.contains("params") ? req["params"].dump() : "[]";
  commands_.push_back(method + " " + params);
  Json answer = {{"id", req["id"]}};
  if (refuse_ != 0) {
    answer["error"] = {{"code", refuse_}, {"message", refuseMsg_}};
    return answer.dump();
  }
  auto result = applyLocked(method, params);
  if (!result) {
    answer["error"] = {{"code", -1}, {"message", "method not supported"}};
  } else {
    answer["result"] = *result;
  }
  return answer.dump();
}

void FakeYeelight::Apply(std::string_view request) {
  const Json req = Json::parse(request, nullptr, false);
  if (!req.is_object() || !req.contains("method") || !req["method"].is_string()) return;
  std::lock_guard lk(mu_);
  (void)applyLocked(req["method"].get<std::string>(), req.contains("params") ? req["params"].dump() : "[]");
}

std::string FakeYeelight::SearchReply(std::string_view location) const {
  std::lock_guard lk(mu_);
  return fmt::format(
      "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nDate: \r\nExt: \r\nLocation: yeelight://{}\r\n"
      "Server: POSIX UPnP/1.0 YGLC/1\r\nid: {}\r\nmodel: {}\r\nfw_ver: {}\r\nsupport: {}\r\npower: {}\r\n"
      "bright: {}\r\ncolor_mode: {}\r\nct: {}\r\nrgb: {}\r\nhue: {}\r\nsat: {}\r\nname: {}\r\n\r\n",
      location, b_.ID, b_.Model, b_.Firmware, b_.Support, on_ ? "on" : "off", bright_, mode_, ct_, rgb_, hue_, sat_,
      b_.Name);
}

void FakeYeelight::Refuse(std::int64_t code, std::string msg) {
  std::lock_guard lk(mu_);
  refuse_ = code;
  refuseMsg_ = std::move(msg);
}

void FakeYeelight::Silence(bool on) {
  std::lock_guard lk(mu_);
  silent_ = on;
}

void FakeYeelight::HangUp(bool on) {
  std::lock_guard lk(mu_);
  hangUp_ = on;
}

bool FakeYeelight::hangingUp() const {
  std::lock_guard lk(mu_);
  return hangUp_;
}

void FakeYeelight::SetRaw(std::function<std::vector<std::string>(std::string_view)> raw) {
  std::lock_guard lk(mu_);
  raw_ = std::move(raw);
}

std::vector<std::string> FakeYeelight::rawFor(std::string_view request) const {
  std::function<std::vector<std::string>(std::string_view)> raw;
  {
    std::lock_guard lk(mu_);
    raw = raw_;
  }
  return raw ? raw(request) : std::vector<std::string>{};
}

std::vector<std::string> FakeYeelight::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<std::string> FakeYeelight::Commands() const {
  std::lock_guard lk(mu_);
  return commands_;
}

bool FakeYeelight::WaitForRequests(std::size_t n) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
}

Result<std::unique_ptr<FakeYeelightServer>> FakeYeelightServer::Listen(FakeYeelight& b,
                                                                       const platform::net::Addr& at) {
  auto l = platform::net::ListenTCP(at);
  if (!l) return Fail(l.error());
  std::unique_ptr<FakeYeelightServer> s(new FakeYeelightServer(b, std::move(*l)));
  (void)s->tasks_.Go("fake yeelight", [p = s.get()] { p->accept(); }, [p = s.get()] { (void)p->l_->Close(); });
  return s;
}

Result<void> FakeYeelightServer::AnswerSearch(const platform::net::Addr& at, std::string location) {
  auto u = platform::net::UDPConn::Listen(at, {.reuse_addr = true});
  if (!u) return Fail(u.error());
  if (auto j = (*u)->JoinGroup(platform::net::IP::V4(239, 255, 255, 250), 0); !j) return Fail(j.error());
  udp_ = std::move(*u);
  (void)tasks_.Go("fake yeelight search", [this, location] { search(location); }, [this] { (void)udp_->Close(); });
  return {};
}

FakeYeelightServer::~FakeYeelightServer() {
  tasks_.Cancel();
  {
    std::lock_guard lk(mu_);
    for (auto& c : conns_) (void)c->Close();
  }
  tasks_.Wait();
}

void FakeYeelightServer::accept() {
  for (;;) {
    auto c = l_->Accept(platform::Context::Background());
    if (!c) return;
    std::shared_ptr<platform::net::Conn> conn = std::move(*c);
    {
      std::lock_guard lk(mu_);
      conns_.push_back(conn);
    }
    if (!tasks_.Go("fake yeelight conn", [this, conn] { serve(*conn); }, [conn] { (void)conn->Close(); })) {
      (void)conn->Close();
      return;
    }
  }
}

void FakeYeelightServer::serve(platform::net::Conn& c) {
  const auto ctx = platform::Context::Background();
  std::string buf;
  std::uint8_t chunk[4096];
  for (;;) {
    auto n = c.Read(ctx, chunk);
    if (!n) break;
    buf.append(reinterpret_cast<const char*>(chunk), *n);
    for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (b_.hangingUp()) {
        (void)b_.Answer(line);
        break;
      }
      std::vector<std::string> out = b_.rawFor(line);
      if (out.empty()) {
        if (auto a = b_.Answer(line)) out.push_back(*a);
      } else {
        std::lock_guard lk(b_.mu_);
        b_.requests_.push_back(line);
        b_.cv_.notify_all();
      }
      for (const std::string& o : out) {
        const std::string text = o + "\r\n";
        if (!c.Write(ctx, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
          (void)c.Close();
          return;
        }
      }
    }
    if (b_.hangingUp()) break;
  }
  (void)c.Close();
}

void FakeYeelightServer::search(std::string location) {
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto got = udp_->ReadFrom(platform::Context::Background(), buf);
    if (!got) return;
    const std::string_view text(reinterpret_cast<const char*>(buf.data()), got->size);
    if (text.find("M-SEARCH") != 0 || text.find("wifi_bulb") == std::string_view::npos) continue;
    const std::string reply = b_.SearchReply(location);
    (void)udp_->WriteTo(platform::Context::Background(),
                        std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()), got->from);
  }
}

}  // namespace brivanta::drivers::yeelight::testing
