#include "internal/drivers/dyson/hap.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"
#include "platform/task_group.h"

namespace brivanta::drivers::dyson {

namespace hap = pellow::hap;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kDialLimit = std::chrono::seconds(15);
constexpr auto kKeepAlive = std::chrono::seconds(30);
constexpr auto kReadLimit = 2 * kKeepAlive + std::chrono::seconds(10);
constexpr auto kFirstPause = std::chrono::seconds(5);
constexpr auto kLongestPause = std::chrono::minutes(5);

// A written value as a whole number, any other kind 0.
std::int64_t writtenWhole(const hap::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v); d && std::isfinite(*d)) {
    return static_cast<std::int64_t>(std::clamp(*d, -9.2e18, 9.2e18));
  }
  return 0;
}

double writtenReal(const hap::Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return 0;
}

hap::CharPtr uint8Char(std::string type, std::int64_t max, std::vector<std::string> perms) {
  hap::CharPtr c = hap::NewChar(std::move(type), "uint8", std::move(perms), std::int64_t{0});
  c->Min = 0;
  c->Max = static_cast<double>(max);
  c->Step = 1;
  return c;
}

hap::CharPtr density(std::string type) {
  hap::CharPtr c = hap::NewChar(std::move(type), "float", {"pr", "ev"}, 0.0);
  c->Min = 0;
  c->Max = 1000;
  c->Step = 1;
  return c;
}

// The characteristic of a service by type.
hap::Characteristic* charOf(const hap::Service& s, std::string_view type) {
  for (const auto& c : s.Chars) {
    if (c->Type == type) return c.get();
  }
  return nullptr;
}

void setIf(const hap::Service& s, std::string_view type, const hap::Input& v) {
  if (auto* c = charOf(s, type)) c->SetValue(v);
}

}  // namespace

std::string fanAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, kPort);
  return fmt::format("{}:{}", host, kPort);
}

Device::Device(Config cfg, Dialer dial, platform::LogFunc logf, platform::Clock& clock)
    : cfg_(std::move(cfg)),
      dial_(std::move(dial)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock) {
  if (!dial_) {
    dial_ = [](const platform::Context& ctx, std::string_view address) -> Result<std::unique_ptr<platform::net::Conn>> {
      const auto colon = address.rfind(':');
      std::string host(address.substr(0, colon));
      if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
      return platform::net::DialTCP(ctx, host, kPort);
    };
  }
}

std::string Device::topic(std::string_view suffix) const {
  return fmt::format("{}/{}/{}", cfg_.Product, cfg_.Serial, suffix);
}

State Device::state() const {
  std::lock_guard lk(mu_);
  return state_;
}

void Device::Update() {
  State s;
  bool connected = false;
  {
    std::lock_guard lk(mu_);
    s = state_;
    connected = conn_ != nullptr;
  }
  if (s.Known) {
    setIf(*purifier, "B0", std::int64_t{s.Power ? 1 : 0});
    setIf(*purifier, "A9", std::int64_t{s.Power ? 2 : 0});
    setIf(*purifier, "A8", std::int64_t{s.Auto ? 1 : 0});
    setIf(*purifier, "B6", std::int64_t{s.Swing ? 1 : 0});
    if (s.Speed > 0) setIf(*purifier, "29", static_cast<double>(s.Speed * 10));
  }
  const Sensors& r = s.Sensor;
  setIf(*temp, "77", std::int64_t{!connected || !r.TempOK ? 1 : 0});
  if (r.TempOK) setIf(*temp, "11", r.Celsius);
  setIf(*hum, "77", std::int64_t{!connected || !r.HumOK ? 1 : 0});
  if (r.HumOK) setIf(*hum, "10", r.Humidity);
  setIf(*air, "77", std::int64_t{!connected || !r.QualityOK ? 1 : 0});
  setIf(*air, "95", std::int64_t{r.Quality()});
  if (r.QualityOK && !isLinkModel(cfg_.Product)) {
    setIf(*air, "C6", static_cast<double>(r.PM25));
    setIf(*air, "C7", static_cast<double>(r.PM10));
    setIf(*air, "C8", static_cast<double>(r.VOC));
    setIf(*air, "C4", static_cast<double>(r.NO2));
  }
}

Result<void> Device::send(const std::map<std::string, std::string>& data) {
  std::shared_ptr<mqttConn> c;
  {
    std::lock_guard lk(mu_);
    c = conn_;
  }
  if (!c) return Fail("dyson: the fan isn't connected");
  const Bytes req = request(kStateSet, &data, clock_.Wall());
  return c->publish(topic("command"), req);
}

Result<void> Device::SetPower(bool on) {
  if (isLinkModel(cfg_.Product)) {
    if (!on) return send({{"fmod", "OFF"}});
    return send({{"fmod", state().Auto ? "AUTO" : "FAN"}});
  }
  return send({{"fpwr", on ? "ON" : "OFF"}});
}

Result<void> Device::SetAuto(bool on) { return send({{"auto", on ? "ON" : "OFF"}, {"fmod", on ? "AUTO" : "FAN"}}); }

Result<void> Device::SetSwing(bool on) { return send({{"oson", on ? "ON" : "OFF"}}); }

Result<void> Device::SetSpeed(double percent) {
  if (!(percent > 0)) return {};
  return send({{"fnsp", SpeedCode(percent)}});
}

Result<void> Device::requestAll(mqttConn& c) {
  if (auto w = c.publish(topic("command"), request(kRequestState, nullptr, clock_.Wall())); !w) return w;
  return c.publish(topic("command"), request(kRequestSensors, nullptr, clock_.Wall()));
}

platform::Error Device::session(const platform::Context& ctx) {
  if (cfg_.Serial.empty() || cfg_.Product.empty() || cfg_.Host.empty()) {
    return platform::Error("dyson: serial, product type and address are all needed");
  }
  std::unique_ptr<platform::net::Conn> raw;
  {
    auto [dctx, cancel] = platform::WithTimeout(ctx, kDialLimit);
    auto c = dial_(dctx, fanAddress(cfg_.Host));
    cancel();
    if (!c) return platform::Wrapf(c.error(), "dyson: connect: {}", c.error().Text());
    raw = std::move(*c);
  }
  // The end of the context ends the session: a cancelled read fails.
  auto [sctx, stop] = platform::WithCancel(ctx);
  struct stopper {
    platform::CancelFunc& f;
    ~stopper() { f(); }
  } stopOnReturn{stop};
  std::shared_ptr<mqttConn> conn;
  {
    auto [hctx, cancel] = platform::WithTimeout(sctx, kDialLimit);
    auto c = mqttConnect(hctx, std::move(raw), "brivanta-" + cfg_.Serial, cfg_.Serial, cfg_.Password, kKeepAlive);
    cancel();
    if (!c) return c.error();
    conn = std::move(*c);
  }
  if (auto w = conn->subscribe(topic("status/current")); !w) return w.error();
  if (auto w = requestAll(*conn); !w) return w.error();
  {
    std::lock_guard lk(mu_);
    conn_ = conn;
  }
  if (Report) Report(std::nullopt);

  platform::Error lost("dyson: connection lost");
  {
    auto [kctx, endKeepAlive] = platform::WithCancel(sctx);
    platform::TaskGroup keepAlive;
    (void)keepAlive.Go("dyson keep-alive " + cfg_.Serial, [this, conn, kctx] {
      for (;;) {
        if (!clock_.Sleep(kctx, kKeepAlive)) return;
        if (!conn->ping() || !requestAll(*conn)) {
          conn->close();
          return;
        }
      }
    });
    for (;;) {
      auto [rctx, cancel] = platform::WithTimeout(sctx, kReadLimit);
      auto m = conn->next(rctx);
      cancel();
      if (!m) {
        lost = platform::Wrapf(m.error(), "dyson: connection lost: {}", m.error().Text());
        break;
      }
      Result<void> applied;
      {
        std::lock_guard lk(mu_);
        applied = state_.Apply(m->Payload);
      }
      if (!applied) {
        logf_(fmt::format("dyson {}: {}", cfg_.Serial, applied.error().Text()));
        continue;
      }
      Update();
    }
    endKeepAlive();
    keepAlive.Wait();
  }
  {
    std::lock_guard lk(mu_);
    conn_.reset();
  }
  Update();
  conn->close();
  return lost;
}

void Device::Run(const platform::Context& ctx) {
  std::chrono::steady_clock::duration pause = kFirstPause;
  while (!ctx.Err()) {
    const auto began = clock_.Now();
    const platform::Error err = session(ctx);
    if (ctx.Err()) return;
    if (Report) Report(err);
    logf_(fmt::format("dyson {}: {}", cfg_.Serial, err.Text()));
    if (clock_.Now() - began > kLongestPause) pause = kFirstPause;
    if (!clock_.Sleep(ctx, pause)) return;
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, kLongestPause);
  }
}

Result<std::shared_ptr<Device>> NewDevice(bridge::IDs& ids, Dialer dial, platform::LogFunc logf, Config cfg,
                                          platform::Clock* clock) {
  const std::string key = "dyson:" + cfg.Serial;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  std::uint64_t blocks[4];
  const char* names[4] = {"purifier", "air", "temperature", "humidity"};
  for (int i = 0; i < 4; ++i) {
    auto b = ids.Block(key, names[i]);
    if (!b) return Fail(b.error());
    blocks[i] = *b;
  }
  const std::string model = modelName(cfg.Product);
  const std::string name = cfg.Name.empty() ? model : cfg.Name;
  const bool link = isLinkModel(cfg.Product);
  auto d = std::make_shared<Device>(cfg, std::move(dial), std::move(logf),
                                    clock != nullptr ? *clock : platform::SystemClock());
  auto info = hap::NewInfo(
      {.Name = name, .Manufacturer = "Dyson", .Model = model, .Serial = cfg.Serial, .Firmware = "1.0.0", .Identify = nullptr});
  bridge::NumberInfo(*info);

  d->purifier = std::make_shared<hap::Service>();
  d->purifier->Type = "BB";
  d->purifier->Primary = true;
  hap::CharPtr active = hap::Active();
  hap::CharPtr target = uint8Char("A8", 1, {"pr", "pw", "ev"});
  hap::CharPtr swing = uint8Char("B6", 1, {"pr", "pw", "ev"});
  hap::CharPtr speed = hap::RotationSpeed();
  speed->Step = 10;
  d->purifier->Chars = {hap::Name(name), active, uint8Char("A9", 2, {"pr", "ev"}), target, swing, speed};

  d->air = std::make_shared<hap::Service>();
  d->air->Type = "8D";
  d->air->Chars = {hap::Name(name + " Air Quality"), uint8Char("95", 5, {"pr", "ev"}), hap::StatusFault()};
  if (!link) {
    for (const char* t : {"C6", "C7", "C8", "C4"}) d->air->Chars.push_back(density(t));
  }
  d->temp = std::make_shared<hap::Service>();
  d->temp->Type = "8A";
  d->temp->Chars = {hap::Name(name + " Temperature"), hap::CurrentTemperature(), hap::StatusFault()};
  d->hum = std::make_shared<hap::Service>();
  d->hum->Type = "82";
  d->hum->Chars = {hap::Name(name + " Humidity"), hap::CurrentHumidity(), hap::StatusFault()};

  bridge::NumberInBlock(*d->purifier, blocks[0]);
  bridge::NumberInBlock(*d->air, blocks[1]);
  bridge::NumberInBlock(*d->temp, blocks[2]);
  bridge::NumberInBlock(*d->hum, blocks[3]);
  d->Accessory = std::make_shared<hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info), d->purifier, d->air, d->temp, d->hum};

  const std::weak_ptr<Device> weak = d;
  auto on = [weak](std::function<Result<void>(Device&, const hap::Value&)> f) {
    return [weak, f = std::move(f)](const hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      if (!dev) return Fail("dyson: the fan is stopped");
      return f(*dev, v);
    };
  };
  active->OnWrite = on([](Device& dv, const hap::Value& v) { return dv.SetPower(writtenWhole(v) == 1); });
  target->OnWrite = on([](Device& dv, const hap::Value& v) { return dv.SetAuto(writtenWhole(v) == 1); });
  swing->OnWrite = on([](Device& dv, const hap::Value& v) { return dv.SetSwing(writtenWhole(v) == 1); });
  speed->OnWrite = on([](Device& dv, const hap::Value& v) { return dv.SetSpeed(writtenReal(v)); });
  d->Update();
  return d;
}

}  // namespace brivanta::drivers::dyson
