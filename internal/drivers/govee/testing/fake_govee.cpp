#include "internal/drivers/govee/testing/fake_govee.h"

#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/context.h"

namespace brivanta::drivers::govee::testing {

using platform::Fail;
using platform::Result;
using Json = nlohmann::json;

Result<std::unique_ptr<FakeGovee>> FakeGovee::Listen(FakeLight l, const platform::net::IP& at, Ports p) {
  std::unique_ptr<FakeGovee> g(new FakeGovee(std::move(l), p));
  // Bound to every address, so the scan socket hears the group as well.
  auto scan = platform::net::UDPConn::Listen(platform::net::Addr{p.JoinGroup ? platform::net::IP::V4Any() : at, p.Scan},
                                             {.reuse_addr = true});
  if (!scan) return Fail(scan.error());
  if (p.JoinGroup) {
    if (auto j = (*scan)->JoinGroup(*platform::net::IP::Parse(kScanGroup), 0); !j) return Fail(j.error());
  }
  auto control = platform::net::UDPConn::Listen(platform::net::Addr{at, p.Control});
  if (!control) return Fail(control.error());
  g->scan_ = std::move(*scan);
  g->control_ = std::move(*control);
  FakeGovee* self = g.get();
  if (p.App != 0) {
    auto app = platform::net::UDPConn::Listen(platform::net::Addr{at, p.App});
    if (!app) return Fail(app.error());
    g->app_ = std::move(*app);
    (void)g->tasks_.Go("fake govee app", [self] { self->serveApp(); }, [self] { (void)self->app_->Close(); });
  }
  (void)g->tasks_.Go("fake govee scan", [self] { self->serveScan(); }, [self] { (void)self->scan_->Close(); });
  (void)g->tasks_.Go("fake govee control", [self] { self->serveControl(); }, [self] { (void)self->control_->Close(); });
  return g;
}

FakeGovee::~FakeGovee() {
  (void)scan_->Close();
  (void)control_->Close();
  if (app_) (void)app_->Close();
  tasks_.Cancel();
  tasks_.Wait();
}

std::string FakeGovee::statusLocked() const {
  return Json{{"msg",
               {{"cmd", "devStatus"},
                {"data",
                 {{"onOff", st_.OnOff},
                  {"brightness", st_.Brightness},
                  {"color", {{"r", st_.Color.R}, {"g", st_.Color.G}, {"b", st_.Color.B}}},
                  {"colorTemInKelvin", st_.Kelvin}}}}}}
      .dump();
}

Status FakeGovee::State() const {
  std::lock_guard lk(mu_);
  return st_;
}

bool FakeGovee::applyLocked(const std::string& cmd, const std::string& dataText) {
  const Json data = Json::parse(dataText, nullptr, false);
  if (!data.is_object()) return false;
  if (cmd == "turn" && data.contains("value") && data["value"].is_number_integer()) {
    st_.OnOff = data["value"].get<std::int64_t>() == 1 ? 1 : 0;
    return true;
  }
  if (cmd == "brightness" && data.contains("value") && data["value"].is_number_integer()) {
    st_.Brightness = data["value"].get<std::int64_t>();
    return true;
  }
  if (cmd == "colorwc" && data.contains("color") && data["color"].is_object()) {
    const Json& c = data["color"];
    st_.Color = {c.value("r", 0), c.value("g", 0), c.value("b", 0)};
    st_.Kelvin = data.value("colorTemInKelvin", 0);
    return true;
  }
  return false;
}

void FakeGovee::Change(std::string_view msgText) {
  const Json msg = Json::parse(msgText, nullptr, false);
  std::optional<platform::net::IP> to;
  std::string status;
  {
    std::lock_guard lk(mu_);
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) return;
    if (!applyLocked(msg["cmd"].get<std::string>(), msg.value("data", Json::object()).dump())) return;
    to = asker_;
    status = statusLocked();
  }
  if (to) answer(*to, status);
}

void FakeGovee::Silence(bool on) {
  std::lock_guard lk(mu_);
  silent_ = on;
}

std::vector<std::string> FakeGovee::Received() const {
  std::lock_guard lk(mu_);
  return received_;
}

int FakeGovee::Scans() const {
  std::lock_guard lk(mu_);
  return scans_;
}

void FakeGovee::answer(const platform::net::IP& to, const std::string& msg) {
  (void)control_->WriteTo(platform::Context::Background(),
                          std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()),
                          platform::net::Addr{to, p_.Answer});
}

void FakeGovee::serveScan() {
  std::vector<std::uint8_t> buf(2048);
  for (;;) {
    auto got = scan_->ReadFrom(platform::Context::Background(), buf);
    if (!got) {
      if (platform::Is(got.error(), platform::net::ErrClosed)) return;
      continue;
    }
    const Json req = Json::parse(std::string_view(reinterpret_cast<const char*>(buf.data()), got->size), nullptr, false);
    if (!req.is_object() || req.value("/msg/cmd"_json_pointer, "") != "scan") continue;
    Json data = {{"device", l_.Device},        {"sku", l_.SKU},
                 {"bleVersionHard", "3.01.01"}, {"bleVersionSoft", "1.03.01"},
                 {"wifiVersionHard", "1.00.10"}, {"wifiVersionSoft", "1.02.03"}};
    if (l_.NamesIP) data["ip"] = control_->LocalAddr().ip.String();
    {
      std::lock_guard lk(mu_);
      if (silent_) continue;
    }
    answer(got->from.ip.Unmap(), Json{{"msg", {{"cmd", "scan"}, {"data", data}}}}.dump());
    // Counted once sent, so a test that sees the count and then asks on the
    // control socket gets its answer after this one.
    std::lock_guard lk(mu_);
    ++scans_;
  }
}

void FakeGovee::serveControl() {
  std::vector<std::uint8_t> buf(2048);
  for (;;) {
    auto got = control_->ReadFrom(platform::Context::Background(), buf);
    if (!got) {
      if (platform::Is(got.error(), platform::net::ErrClosed)) return;
      continue;
    }
    const std::string text(reinterpret_cast<const char*>(buf.data()), got->size);
    const Json req = Json::parse(text, nullptr, false);
    if (!req.is_object() || !req.contains("msg") || !req["msg"].is_object()) continue;
    const Json& msg = req["msg"];
    const std::string cmd = msg.contains("cmd") && msg["cmd"].is_string() ? msg["cmd"].get<std::string>() : "";
    std::string status;
    {
      std::lock_guard lk(mu_);
      received_.push_back(text);
      if (silent_) continue;
      if (cmd == "devStatus") {
        asker_ = got->from.ip.Unmap();
        status = statusLocked();
      } else {
        (void)applyLocked(cmd, msg.value("data", Json::object()).dump());
      }
    }
    // A light answers status requests only; commands go unanswered.
    if (!status.empty()) answer(got->from.ip.Unmap(), status);
  }
}

void FakeGovee::serveApp() {
  std::vector<std::uint8_t> buf(2048);
  for (;;) {
    auto got = app_->ReadFrom(platform::Context::Background(), buf);
    if (!got) {
      if (platform::Is(got.error(), platform::net::ErrClosed)) return;
      continue;
    }
    const std::string text(reinterpret_cast<const char*>(buf.data()), got->size);
    const Json msg = Json::parse(text, nullptr, false);
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) continue;
    if (msg["cmd"] != "devStatus") {
      Change(text);
      continue;
    }
    std::string status;
    {
      std::lock_guard lk(mu_);
      status = statusLocked();
    }
    (void)app_->WriteTo(platform::Context::Background(),
                        std::span(reinterpret_cast<const std::uint8_t*>(status.data()), status.size()), got->from);
  }
}

}  // namespace brivanta::drivers::govee::testing
