#include "internal/drivers/wiz/testing/fake_wiz.h"

#include <chrono>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/context.h"

namespace brivanta::drivers::wiz::testing {

using platform::Fail;
using platform::Result;
using Json = nlohmann::ordered_json;

FakeWiz::FakeWiz(FakeDevice d) : d_(std::move(d)) {}

void FakeWiz::changeLocked(const std::string& params) {
  const Json p = Json::parse(params, nullptr, false);
  if (!p.is_object()) return;
  if (p.contains("state") && p["state"].is_boolean()) on_ = p["state"].get<bool>();
  if (p.contains("dimming") && p["dimming"].is_number_integer()) dimming_ = p["dimming"].get<std::int64_t>();
  if (p.contains("temp") && p["temp"].is_number_integer()) {
    temp_ = p["temp"].get<std::int64_t>();
    r_ = g_ = b_ = std::nullopt;
  }
  if (p.contains("r") && p.contains("g") && p.contains("b")) {
    r_ = p["r"].get<std::int64_t>();
    g_ = p["g"].get<std::int64_t>();
    b_ = p["b"].get<std::int64_t>();
    temp_ = std::nullopt;
  }
}

void FakeWiz::Change(std::string_view params) {
  std::lock_guard lk(mu_);
  changeLocked(std::string(params));
}

std::string FakeWiz::PilotJSON() const {
  std::lock_guard lk(mu_);
  Json p = {{"mac", d_.MAC}, {"rssi", -61}, {"src", ""}, {"state", on_}, {"sceneId", 0}};
  if (temp_) p["temp"] = *temp_;
  if (r_) {
    p["r"] = *r_;
    p["g"] = *g_;
    p["b"] = *b_;
    p["c"] = 0;
    p["w"] = 0;
  }
  // A plug has no brightness.
  if (d_.Module.find("SOCKET") == std::string::npos) p["dimming"] = dimming_;
  return p.dump();
}

std::optional<std::string> FakeWiz::Answer(std::string_view request) {
  const Json req = Json::parse(request, nullptr, false);
  std::unique_lock lk(mu_);
  requests_.emplace_back(request);
  cv_.notify_all();
  if (silent_) return std::nullopt;
  if (!req.is_object() || !req.contains("method") || !req["method"].is_string()) return std::nullopt;
  const std::string method = req["method"].get<std::string>();
  Json reply = {{"method", method}, {"env", "pro"}};
  if (refuse_ != 0) {
    reply["error"] = {{"code", refuse_}, {"message", refuseMsg_}};
    return reply.dump();
  }
  if (method == "getPilot") {
    lk.unlock();
    reply["result"] = Json::parse(PilotJSON());
  } else if (method == "setPilot") {
    const std::string params = req.contains("params") ? req["params"].dump() : "{}";
    sets_.push_back(params);
    changeLocked(params);
    reply["result"] = {{"success", true}};
  } else if (method == "getSystemConfig") {
    reply["result"] = {{"mac", d_.MAC}, {"homeId", 4185021}, {"roomId", 1027712}, {"moduleName", d_.Module},
                       {"fwVersion", d_.Firmware}, {"groupId", 0}, {"ping", 0}};
  } else if (method == "registration") {
    reply["result"] = {{"mac", d_.MAC}, {"success", true}};
  } else {
    reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
  }
  return reply.dump();
}

void FakeWiz::Refuse(std::int64_t code, std::string msg) {
  std::lock_guard lk(mu_);
  refuse_ = code;
  refuseMsg_ = std::move(msg);
}

void FakeWiz::Silence(bool on) {
  std::lock_guard lk(mu_);
  silent_ = on;
}

void FakeWiz::SetRaw(std::function<std::vector<std::string>(std::string_view)> raw) {
  std::lock_guard lk(mu_);
  raw_ = std::move(raw);
}

std::vector<std::string> FakeWiz::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

bool FakeWiz::WaitForRequests(std::size_t n) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
}

std::vector<std::string> FakeWiz::Sets() const {
  std::lock_guard lk(mu_);
  return sets_;
}

Result<std::unique_ptr<FakeWizServer>> FakeWizServer::Listen(FakeWiz& d, const platform::net::Addr& at) {
  std::unique_ptr<FakeWizServer> s(new FakeWizServer(d));
  FakeWizServer* self = s.get();
  auto srv = platform::net::AnswerServer::Listen(
      at, [self](std::span<const std::uint8_t> request) { return self->answer(request); }, {.reuse_addr = true});
  if (!srv) return Fail(srv.error());
  s->srv_ = std::move(*srv);
  return s;
}

std::vector<std::vector<std::uint8_t>> FakeWizServer::answer(std::span<const std::uint8_t> bytes) {
  const std::string request(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::function<std::vector<std::string>(std::string_view)> raw;
  {
    std::lock_guard lk(d_.mu_);
    raw = d_.raw_;
  }
  std::vector<std::string> out;
  if (raw) {
    {
      std::lock_guard lk(d_.mu_);
      d_.requests_.push_back(request);
      d_.cv_.notify_all();
    }
    out = raw(request);
  } else if (auto a = d_.Answer(request)) {
    out.push_back(std::move(*a));
  }
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (const std::string& o : out) datagrams.emplace_back(o.begin(), o.end());
  return datagrams;
}

}  // namespace brivanta::drivers::wiz::testing
