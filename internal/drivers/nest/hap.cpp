/*
 * Keeps a thermostat's last known record and translates it both ways between Google's API and
 * HomeKit characteristics. NewDevice builds the characteristics and wires their write handlers;
 * Run then polls, and each completed poll stores its outcome under the lock before Update copies
 * the record out to the characteristics. A write goes the other way: a setter checks the value,
 * exec sends the command, and only after success does written change the record. The generation
 * count and write time let Poll tell when a fetched record may be older than a write.
 */
#include "internal/drivers/nest/hap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/climate/heatercooler.h"
#include "internal/driver/device.h"
#include "internal/driver/write.h"
#include "pellow/hap/chars.h"

namespace brivanta::drivers::nest {

using platform::Fail;
using platform::Result;
using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;

namespace {

// The index is HomeKit's target state number. modeNumber, setMode and the valid values in
// NewDevice all rely on this order.
const char* const kModes[] = {"OFF", "HEAT", "COOL", "HEATCOOL"};

// A mode not in the table, the empty one included, shows as 0, off.
std::int64_t modeNumber(const std::string& mode) {
  for (std::int64_t i = 0; i < 4; ++i) {
    if (mode == kModes[i]) return i;
  }
  return 0;
}

// The range is the same as clampC's, so whatever Update sets fits. The value stays at 9 until an
// Update in HEATCOOL.
CharPtr threshold(std::string type) {
  CharPtr c = pellow::hap::NewChar(std::move(type), "float", {"pr", "pw", "ev"}, 9.0);
  c->Unit = "celsius";
  c->Min = 9;
  c->Max = 32;
  c->Step = 0.1;
  return c;
}

// A written temperature: any number, else NaN.
double writtenTemp(const pellow::hap::Value& v) {
  if (std::holds_alternative<bool>(v)) return std::numeric_limits<double>::quiet_NaN();
  const auto [f, ok] = pellow::hap::toFloat(pellow::hap::Input(v));
  return ok ? f : std::numeric_limits<double>::quiet_NaN();
}

// A written target state: a whole number as it is, a real cut toward zero,
// anything else -1.
std::int64_t writtenState(const pellow::hap::Value& v) {
  if (std::holds_alternative<bool>(v)) return -1;
  const auto [f, ok] = pellow::hap::toFloat(pellow::hap::Input(v));
  if (!ok || !std::isfinite(f)) return -1;
  // The clamp comes before the cast because converting a double outside the integer's range is
  // undefined. 2.9 becomes 2; 1e300 becomes 1e9, which setMode then refuses.
  return static_cast<std::int64_t>(std::clamp(std::trunc(f), -1e9, 1e9));
}

double tenth(double v) { return static_cast<double>(climate::roundHalfAway(v * 10)) / 10; }

}  // namespace

// The bounds are whole degrees, so rounding after the clamp cannot leave the range. Callers with a
// written value test for NaN first.
double clampC(double celsius) { return tenth(std::clamp(celsius, 9.0, 32.0)); }

// name_ and id_ are declared before in_, so they read the record before it is moved away. The
// characteristics are still null here; NewDevice must fill them before Update runs.
HomeDevice::HomeDevice(Key, std::shared_ptr<Client> c, platform::LogFunc logf, Device record, platform::Clock& clock)
    : c_(std::move(c)),
      name_(record.Name),
      id_(record.ID()),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock),
      in_(std::move(record)) {}

void HomeDevice::Update() {
  Device in;
  int missed = 0;
  {
    std::lock_guard lk(mu_);
    in = in_;
    missed = missed_;
  }
  const Traits& t = in.T;
  // Three failed polls in a row, or a thermostat that the cloud reports offline, raise the fault.
  driver::setIfChanged(*fault_, std::int64_t{missed >= 3 || t.Connectivity == "OFFLINE" ? 1 : 0});
  // A missing reading leaves the old value. The room may be colder than 9 or hotter than 32
  // degrees, so this is rounded but not bounded.
  if (t.Celsius) driver::setIfChanged(*temp_, tenth(*t.Celsius));
  if (t.Humidity) driver::setIfChanged(*humidity_, static_cast<double>(climate::roundHalfAway(*t.Humidity)));
  driver::setIfChanged(*target_, modeNumber(t.Mode));
  driver::setIfChanged(*current_, std::int64_t{t.Hvac == "COOLING" ? 2 : t.Hvac == "HEATING" ? 1 : 0});
  // In eco the thermostat keeps to eco's own set points, so those are shown in place of the normal
  // ones.
  const bool eco = t.EcoMode == "MANUAL_ECO";
  const double heat = eco ? t.EcoHeat : t.Heat, cool = eco ? t.EcoCool : t.Cool;
  if (t.Mode == "COOL") {
    driver::setIfChanged(*targetTemp_, clampC(cool));
  } else if (t.Mode == "HEAT") {
    driver::setIfChanged(*targetTemp_, clampC(heat));
  } else if (t.Mode == "HEATCOOL") {
    // HomeKit has one target temperature, so the middle of the range stands for both: 20 and 24
    // show 22. When the mode is OFF, no branch runs and the last target stays.
    driver::setIfChanged(*targetTemp_, clampC((heat + cool) / 2));
    // The thresholds exist only if HEATCOOL was offered when the device was built, whatever mode a
    // later poll brings.
    if (heat_) driver::setIfChanged(*heat_, clampC(heat));
    if (cool_) driver::setIfChanged(*cool_, clampC(cool));
  }
  if (t.Scale == "FAHRENHEIT") driver::setIfChanged(*units_, std::int64_t{1});
  if (t.Scale == "CELSIUS") driver::setIfChanged(*units_, std::int64_t{0});
}

void HomeDevice::Poll(const platform::Context& ctx) {
  std::uint64_t gen = 0;
  {
    std::lock_guard lk(mu_);
    // Taken before the request, so that a write finishing while the answer is on its way can be
    // noticed below.
    gen = gen_;
  }
  auto body = c_->api(ctx, "GET", name_, nullptr);
  Result<Device> got = body ? decodeDevice(*body) : Result<Device>(std::unexpected(body.error()));
  // A poll cut short by a stop is not counted as missed, logged or reported.
  if (ctx.Done()) return;
  {
    std::lock_guard lk(mu_);
    if (!got) {
      // Testing for exactly 3 logs a long outage once; the line below for the return appears only
      // if this one did.
      if (++missed_ == 3) logf_(fmt::format("nest {}: {}", id_, got.error().Text()));
    } else {
      if (missed_ > 2) logf_(fmt::format("nest {}: answering again", id_));
      // The cloud may still report what was there before a write.
      if (gen != gen_ || (wrote_ && clock_.Now() - *wrote_ < kWriteHolds)) {
        // Only the fields that writes change are kept; readings, eco and connectivity still come
        // from the new answer.
        got->T.Mode = in_.T.Mode;
        got->T.Heat = in_.T.Heat;
        got->T.Cool = in_.T.Cool;
      }
      in_ = std::move(*got);
      missed_ = 0;
    }
  }
  // Update locks mu_ itself, so it must run after the block above has released it. It runs after a
  // failure too, to show the fault.
  Update();
  // Moving the record out of got left it holding a value, so it still tests as a success here.
  if (Report) Report(got ? std::nullopt : std::optional<platform::Error>(got.error()));
}

void HomeDevice::Run(const platform::Context& ctx) {
  // Poll deals with its own failures, so the callback reports success every time.
  driver::pollOnTicksAndWakes(ctx, clock_, kPollEvery, kPollAfterWrite, poke_,
                              [this](const platform::Context& c) -> Result<void> {
                                Poll(c);
                                return {};
                              });
}

Result<void> HomeDevice::exec(const std::string& command, const nlohmann::json& params) {
  // Write handlers receive no context, so the command gets its own time limit.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kCommandLimit);
  auto r = c_->Execute(ctx, name_, command, params);
  cancel();
  if (!r) {
    logf_(fmt::format("nest {}: {}: {}", id_, command, r.error().Text()));
    return r;
  }
  (void)poke_.TrySend(false);
  return {};
}

// Call this only after exec succeeded. The change, count and time are set under one lock, so a
// poll sees all of them or none.
void HomeDevice::written(const std::function<void(Traits&)>& change) {
  std::lock_guard lk(mu_);
  change(in_.T);
  ++gen_;
  wrote_ = clock_.Now();
}

Result<void> HomeDevice::setMode(std::int64_t v) {
  // This also guards the index into kModes, and catches the -1 that writtenState gives for an
  // unusable value.
  if (v < 0 || v > 3) return Fail("unknown mode");
  const std::string mode = kModes[v];
  if (auto r = exec("sdm.devices.commands.ThermostatMode.SetMode", {{"mode", mode}}); !r) return r;
  written([&](Traits& t) { t.Mode = mode; });
  return {};
}

Result<void> HomeDevice::setTarget(double v) {
  if (std::isnan(v)) return Fail("not a temperature");
  const double c = clampC(v);
  std::string mode;
  {
    std::lock_guard lk(mu_);
    mode = in_.T.Mode;
  }
  if (mode == "COOL") {
    if (auto r = exec("sdm.devices.commands.ThermostatTemperatureSetpoint.SetCool", {{"coolCelsius", c}}); !r) return r;
    written([&](Traits& t) { t.Cool = c; });
  } else if (mode == "HEAT") {
    if (auto r = exec("sdm.devices.commands.ThermostatTemperatureSetpoint.SetHeat", {{"heatCelsius", c}}); !r) return r;
    written([&](Traits& t) { t.Heat = c; });
  }
  // In OFF or HEATCOOL there is no single set point to send, so the write succeeds without a
  // command.
  return {};
}

// NaN marks the threshold that was not written; its value comes from the record, because the
// command carries both. With 21.3 and 24 on record, writing 25 for heat is refused as 25 > 24,
// while equal values pass.
Result<void> HomeDevice::setRange(double heat, double cool) {
  std::string mode;
  double h = 0, k = 0;
  {
    std::lock_guard lk(mu_);
    mode = in_.T.Mode;
    h = in_.T.Heat;
    k = in_.T.Cool;
  }
  if (mode != "HEATCOOL") return {};
  if (!std::isnan(heat)) h = clampC(heat);
  if (!std::isnan(cool)) k = clampC(cool);
  if (h > k) return Fail("cooling threshold is below heating threshold");
  if (auto r = exec("sdm.devices.commands.ThermostatTemperatureSetpoint.SetRange", {{"heatCelsius", h}, {"coolCelsius", k}});
      !r) {
    return r;
  }
  written([&](Traits& t) {
    t.Heat = h;
    t.Cool = k;
  });
  return {};
}

Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Client> c, bridge::IDs& ids, platform::LogFunc logf,
                                              const Device& record, platform::Clock& clock) {
  const std::string key = "nest:" + record.ID();
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto block = ids.Block(key, "thermostat");
  if (!block) return Fail(block.error());
  auto d = std::make_shared<HomeDevice>(HomeDevice::Key(), std::move(c), std::move(logf), record, clock);
  const std::string label = record.Label();
  std::string serial = record.ID();
  // HAP strings hold at most 64 characters by default.
  if (serial.size() > 64) serial.resize(64);
  auto info = pellow::hap::NewInfo({.Name = label, .Manufacturer = "Google Nest", .Model = "Thermostat",
                                    .Serial = serial, .Firmware = "1.0.0", .Identify = nullptr});
  bridge::NumberInfo(*info);

  // Off is valid even if the thermostat does not list it: HEAT alone gives 0 and 1.
  pellow::hap::ValidList valid = {0};
  if (record.Has("HEAT")) valid.push_back(1);
  if (record.Has("COOL")) valid.push_back(2);
  if (record.Has("HEATCOOL")) valid.push_back(3);
  d->current_ = pellow::hap::CurrentHeatingCooling();
  d->target_ = pellow::hap::TargetHeatingCooling(valid);
  d->temp_ = pellow::hap::CurrentTemperature();
  d->targetTemp_ = pellow::hap::TargetTemperature(9, 32);
  d->units_ = pellow::hap::DisplayUnits();
  d->humidity_ = pellow::hap::CurrentHumidity();
  d->fault_ = pellow::hap::StatusFault();
  auto th = std::make_shared<pellow::hap::Service>();
  th->Type = "4A";
  th->Primary = true;
  th->Chars = {pellow::hap::Name(label), d->current_, d->target_, d->temp_, d->targetTemp_, d->units_, d->humidity_,
               d->fault_};
  if (record.Has("HEATCOOL")) {
    d->heat_ = threshold("12");
    d->cool_ = threshold("D");
    th->Chars.push_back(d->heat_);
    th->Chars.push_back(d->cool_);
  }
  bridge::NumberInBlock(*th, *block);

  // The device owns its characteristics and they own these handlers, so a strong pointer here
  // would be a cycle that never frees the device.
  const std::weak_ptr<HomeDevice> weak = d;
  auto with = driver::writesThrough(weak, "nest: the thermostat is stopped");
  d->target_->OnWrite = with([](HomeDevice& h, const pellow::hap::Value& v) { return h.setMode(writtenState(v)); });
  d->targetTemp_->OnWrite = with([](HomeDevice& h, const pellow::hap::Value& v) { return h.setTarget(writtenTemp(v)); });
  // The units only change how Home shows temperatures; nothing to send.
  d->units_->OnWrite = [](const pellow::hap::Value&) -> Result<void> { return {}; };
  if (d->heat_) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    d->heat_->OnWrite = with([nan](HomeDevice& h, const pellow::hap::Value& v) { return h.setRange(writtenTemp(v), nan); });
    d->cool_->OnWrite = with([nan](HomeDevice& h, const pellow::hap::Value& v) { return h.setRange(nan, writtenTemp(v)); });
  }
  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info), std::move(th)};
  // Shows the given record before the first poll. It must come last, since Update dereferences the
  // characteristics set above.
  d->Update();
  return d;
}

}  // namespace brivanta::drivers::nest
