/*
 * Turns a saved entry into accessories and carries values both ways between their characteristics
 * and the device's data points. NewDevice builds the services and their write handlers, and
 * Device::add numbers them and files the part that polls later update. Inbound, Poll reads a
 * status and showPlug or showLight copies it into the characteristics; outbound, a handler reaches
 * writePlug or writeLight, and both send through set. A light also needs a schema to name its data
 * points: it comes from the entry or from the first status that either path reads, and is shared
 * under mu_.
 */
#include "internal/drivers/tuya/hap.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/service.h"
#include "pellow/hap/status.h"
#include "platform/json_record.h"

namespace brivanta::drivers::tuya {

using platform::Fail;
using platform::Result;
using platform::json::OrderedJson;

namespace {

namespace json = platform::json;

constexpr json::Field<Config> kConfigFields[] = {
    {"id", &Config::ID},
    {"name", &Config::Name, json::Opt::kYes},
    {"host", &Config::Host},
    {"key", &Config::Key},
    {"version", &Config::Version, json::Opt::kYes},
    {"kind", &Config::Kind},
    {"switches", &Config::Switches, json::Opt::kYes},
    {"schema", &Config::Schema, json::Opt::kYes},
    {"temp", &Config::Temp, json::Opt::kYes},
};

// Positional, in dpSet's order: on, mode, bri, temp, lo, hi, tempMax.
constexpr dpSet kV1{"1", "2", "3", "4", 25, 255, 255};
constexpr dpSet kV2{"20", "21", "22", "23", 10, 1000, 1000};

// Rounds halves away from zero.
std::int64_t roundAway(double x) { return static_cast<std::int64_t>(std::lround(x)); }

// A written number as a whole one: integers as they are, fractions rounded,
// anything else (or NaN) 0.
std::int64_t writtenInt(const pellow::hap::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v); d != nullptr && std::isfinite(*d)) {
    // The clamp comes first because lround's result is unspecified when the value does not fit a
    // long.
    return roundAway(std::clamp(*d, -1e9, 1e9));
  }
  return 0;
}

bool writtenBool(const pellow::hap::Value& v) {
  const bool* b = std::get_if<bool>(&v);
  return b != nullptr && *b;
}

// Null stands for both a missing point and one of another type. The pointer aims into m and lives
// no longer than that entry.
const bool* boolAt(const DPs& m, const std::string& dp) {
  auto it = m.find(dp);
  return it == m.end() ? nullptr : std::get_if<bool>(&it->second);
}

}  // namespace

Result<Config> Config::fromJSON(const OrderedJson& j) { return json::DecodeRecord(j, kConfigFields); }
OrderedJson Config::toJSON() const { return json::EncodeRecord(*this, kConfigFields); }

bool knownSchema(std::string_view name) { return name == "v1" || name == "v2"; }
const dpSet& schemaRow(std::string_view name) { return name == "v2" ? kV2 : kV1; }

// Spreads the 99 steps from 1 to 100 % over lo..hi: on v2, 2 % is 10 + 1 x 990 / 99 = 20. Zero
// gives lo, which is dimmest and not off; the light's write handler deals with off before calling
// this.
std::int64_t BrightnessToTuya(std::int64_t percent, std::string_view schema) {
  const dpSet& r = schemaRow(schema);
  const std::int64_t p = std::clamp<std::int64_t>(percent, 1, 100);
  return r.lo + roundAway(static_cast<double>(p - 1) * static_cast<double>(r.hi - r.lo) / 99.0);
}

// Both ranges have more than 99 steps, so a percent survives the round trip: on v1, 50 is sent as
// 139, and 1 + round(114 x 99 / 230 = 49.07) is 50 again.
std::int64_t BrightnessFromTuya(std::int64_t v, std::string_view schema) {
  const dpSet& r = schemaRow(schema);
  const std::int64_t x = std::clamp(v, r.lo, r.hi);
  return 1 + roundAway(static_cast<double>(x - r.lo) * 99.0 / static_cast<double>(r.hi - r.lo));
}

// The scale runs backwards: 500 mireds, the warmest, is 0 and 140 is tempMax. The divisor 360 is
// 500 - 140, so the bounds, the divisor and the ColorTemperature limits in NewDevice have to
// change together.
std::int64_t TempToTuya(std::int64_t mireds, std::string_view schema) {
  const dpSet& r = schemaRow(schema);
  const std::int64_t m = std::clamp<std::int64_t>(mireds, 140, 500);
  return roundAway(static_cast<double>(500 - m) * static_cast<double>(r.tempMax) / 360.0);
}

// On v1, 255 steps cover 360 mireds, so a written value can come back slightly different: 320 is
// sent as 128, which reads as 319.
std::int64_t TempFromTuya(std::int64_t v, std::string_view schema) {
  const dpSet& r = schemaRow(schema);
  const std::int64_t x = std::clamp<std::int64_t>(v, 0, r.tempMax);
  return 500 - roundAway(static_cast<double>(x) * 360.0 / static_cast<double>(r.tempMax));
}

std::optional<std::int64_t> asInt(const Value& v) {
  constexpr std::int64_t kLimit = 1'000'000;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::clamp(*i, -kLimit, kLimit);
  if (const auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d)) return std::nullopt;
    return roundAway(std::clamp(*d, -1e6, 1e6));
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::int64_t n = 0;
    const char* end = s->data() + s->size();
    const char* from = s->data() + (!s->empty() && s->front() == '+' ? 1 : 0);
    auto [p, ec] = std::from_chars(from, end, n);
    // Leftovers are rejected before the overflow case: from_chars moves p past all the digits even
    // when the number does not fit, so a huge number with junk behind it still gives none.
    if (s->empty() || ec == std::errc::invalid_argument || p != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return s->front() == '-' ? -kLimit : kLimit;
    return std::clamp(n, -kLimit, kLimit);
  }
  return std::nullopt;
}

// Index 0 has no suffix, so a plug's first socket has the same key whether the plug shows one
// socket or six.
std::string Key(std::string_view id, std::size_t index) {
  if (index == 0) return fmt::format("tuya:{}", id);
  return fmt::format("tuya:{}:{}", id, index + 1);
}

// schema_ is set from cfg_ because the cfg parameter has been moved from by then; this relies on
// cfg_ being declared before schema_. An unknown saved name becomes empty, so it is learnt like a
// missing one.
Device::Device(Key, Client c, Config cfg, platform::LogFunc logf, DeviceOptions o)
    : lanDevice(driver::clockOr(o.clock), o.waits),
      c_(std::move(c)),
      cfg_(std::move(cfg)),
      logf_(driver::logOrDrop(std::move(logf))),
      schema_(knownSchema(cfg_.Schema) ? cfg_.Schema : "") {}

Result<std::shared_ptr<Device>> NewDevice(Client c, IDs& ids, platform::LogFunc logf, const Config& cfg,
                                          DeviceOptions o) {
  if (cfg.Kind != "plug" && cfg.Kind != "light") return std::shared_ptr<Device>{};
  auto d = std::make_shared<Device>(Device::Key{}, std::move(c), cfg, std::move(logf), o);
  d->self_ = d;
  // The Device owns its accessories, and through them these handlers, so a strong pointer here
  // would be a cycle that never frees. lock() keeps the Device alive for the length of one write;
  // once it is gone, a write answers kBusy.
  std::weak_ptr<Device> weak = d;
  auto handler = [weak](auto fn) {
    return [weak, fn](const pellow::hap::Value& v) -> Result<void> {
      auto self = weak.lock();
      if (!self) return Fail(pellow::hap::Status{pellow::hap::kBusy});
      return fn(*self, v);
    };
  };
  if (cfg.Kind == "plug") {
    const std::string base = cfg.Name.empty() ? "Tuya Plug" : cfg.Name;
    const std::int64_t n = std::clamp<std::int64_t>(cfg.Switches, 1, kMaxSockets);
    for (std::int64_t i = 0; i < n; ++i) {
      const std::string name = cfg.Switches < 2 ? base : fmt::format("{} {}", base, i + 1);
      Device::part p{.dp = std::to_string(i + 1), .on = pellow::hap::On(), .inUse = pellow::hap::OutletInUse(),
                     .bri = nullptr, .temp = nullptr, .flt = pellow::hap::StatusFault()};
      auto svc = std::make_shared<pellow::hap::Service>();
      svc->Type = "47";
      svc->Chars = {pellow::hap::Name(name), p.on, p.inUse, p.flt};
      p.on->OnWrite = handler([dp = p.dp](Device& self, const pellow::hap::Value& v) { return self.writePlug(dp, v); });
      if (auto r = d->add(ids, Key(cfg.ID, static_cast<std::size_t>(i)), "outlet", name, "Tuya Plug", std::move(p), svc);
          !r) {
        return Fail(r.error());
      }
    }
    return d;
  }
  const std::string name = cfg.Name.empty() ? "Tuya Light" : cfg.Name;
  Device::part p{.dp = "", .on = pellow::hap::On(), .inUse = nullptr, .bri = pellow::hap::Brightness(),
                 .temp = cfg.Temp ? pellow::hap::ColorTemperature(140, 500) : nullptr,
                 .flt = pellow::hap::StatusFault()};
  auto svc = std::make_shared<pellow::hap::Service>();
  svc->Type = "43";
  svc->Chars = {pellow::hap::Name(name), p.on, p.bri};
  if (p.temp) svc->Chars.push_back(p.temp);
  svc->Chars.push_back(p.flt);
  // The light's handlers pass a builder instead of finished data points, since the point names
  // depend on a schema that may be unknown until writeLight asks the device.
  p.on->OnWrite = handler([](Device& self, const pellow::hap::Value& v) {
    const bool on = writtenBool(v);
    return self.writeLight([on](const dpSet& r, std::string_view) { return DPs{{r.on, Value{on}}}; });
  });
  p.bri->OnWrite = handler([](Device& self, const pellow::hap::Value& v) {
    const std::int64_t pct = writtenInt(v);
    return self.writeLight([pct](const dpSet& r, std::string_view schema) {
      // Below 1 % only the on point is sent, so the device's brightness point is not overwritten.
      // A written 0.4 rounds to 0 and turns the light off.
      if (pct < 1) return DPs{{r.on, Value{false}}};
      return DPs{{r.on, Value{true}}, {r.bri, Value{BrightnessToTuya(pct, schema)}}};
    });
  });
  if (p.temp) {
    p.temp->OnWrite = handler([](Device& self, const pellow::hap::Value& v) {
      const std::int64_t m = writtenInt(v);
      return self.writeLight([m](const dpSet& r, std::string_view schema) {
        return DPs{{r.mode, Value{std::string("white")}}, {r.temp, Value{TempToTuya(m, schema)}}};
      });
    });
  }
  if (auto r = d->add(ids, Key(cfg.ID, 0), "light", name, "Tuya Light", std::move(p), svc); !r) return Fail(r.error());
  return d;
}

// Both numbers are fetched before anything is stored, so a failure leaves Accessories and parts_
// untouched. The two grow together, which keeps index i the same part in both.
Result<void> Device::add(IDs& ids, const std::string& key, const std::string& service, const std::string& name,
                         const std::string& model, part p, std::shared_ptr<pellow::hap::Service> svc) {
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto block = ids.Block(key, service);
  if (!block) return Fail(block.error());
  auto acc = std::make_shared<pellow::hap::Accessory>(*aid);
  auto info = pellow::hap::NewInfo(
      {.Name = name, .Manufacturer = "Tuya", .Model = model, .Serial = cfg_.ID, .Firmware = "1.0.0", .Identify = {}});
  bridge::NumberInfo(*info);
  acc->Services.push_back(info);
  svc->Primary = true;
  bridge::NumberInBlock(*svc, *block);
  acc->Services.push_back(std::move(svc));
  Accessories.push_back(acc);
  parts_.push_back(std::move(p));
  return {};
}

std::string Device::Schema() const {
  std::lock_guard lk(mu_);
  return schema_;
}

// Testing and setting under one lock settles a race between a poll and a write: the first status
// decides and both get the same answer. A status without point 20 fixes v1 for good.
std::string Device::learn(const DPs& m) {
  std::lock_guard lk(mu_);
  if (schema_.empty()) schema_ = m.contains("20") ? "v2" : "v1";
  return schema_;
}

// A socket without a boolean state keeps its last values and shows a fault, without affecting the
// others. inUse simply mirrors on.
void Device::showPlug(const DPs& m) {
  for (const part& p : parts_) {
    const bool* on = boolAt(m, p.dp);
    driver::showFault(*p.flt, on != nullptr);
    if (on == nullptr) continue;
    driver::setIfChanged(*p.on, *on);
    driver::setIfChanged(*p.inUse, *on);
  }
}

// Learning comes first since the row names the points to look up. Without a boolean on point the
// rest of the status is ignored.
void Device::showLight(const DPs& m) {
  const std::string schema = learn(m);
  const dpSet& r = schemaRow(schema);
  const part& p = parts_.front();
  const bool* on = boolAt(m, r.on);
  driver::showFault(*p.flt, on != nullptr);
  if (on == nullptr) return;
  driver::setIfChanged(*p.on, *on);
  if (auto it = m.find(r.bri); it != m.end()) {
    if (auto v = asInt(it->second)) {
      driver::setIfChanged(*p.bri, std::clamp<std::int64_t>(BrightnessFromTuya(*v, schema), 0, 100));
    }
  }
  if (auto it = m.find(r.temp); p.temp && it != m.end()) {
    if (auto v = asInt(it->second)) {
      driver::setIfChanged(*p.temp, std::clamp<std::int64_t>(TempFromTuya(*v, schema), 140, 500));
    }
  }
}

Result<void> Device::Poll(const platform::Context& ctx) {
  auto m = c_.Status(ctx);
  if (!m) {
    for (const part& p : parts_) driver::showFault(*p.flt, false);
    return Fail(m.error());
  }
  if (cfg_.Kind == "light") {
    showLight(*m);
  } else {
    showPlug(*m);
  }
  return {};
}

Result<void> Device::set(const platform::Context& ctx, const DPs& dps) {
  auto r = c_.Set(ctx, dps);
  if (!r) logf_(fmt::format("tuya: {}: {}", label(), r.error().Text()));
  if (Report) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
  return r;
}

Result<void> Device::writePlug(const std::string& dp, const pellow::hap::Value& v) {
  // Its own budget: Home's request may be gone before the plug answers, and
  // the change should still land.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kWriteBudget);
  auto r = set(ctx, {{dp, Value{writtenBool(v)}}});
  cancel();
  return r;
}

// With an unknown schema, the status read and the write share one budget.
Result<void> Device::writeLight(const std::function<DPs(const dpSet&, std::string_view)>& build) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kWriteBudget);
  struct release {
    platform::CancelFunc& f;
    ~release() { f(); }
  } rel{cancel};
  std::string schema = Schema();
  if (schema.empty()) {
    auto m = c_.Status(ctx);
    if (!m) {
      if (Report) Report(m.error());
      return Fail(m.error());
    }
    // Uses what learn returns, as a poll may have settled the schema since Schema() was read.
    schema = learn(*m);
  }
  return set(ctx, build(schemaRow(schema), schema));
}

}  // namespace brivanta::drivers::tuya
