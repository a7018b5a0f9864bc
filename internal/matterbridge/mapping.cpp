/*
 * Decides which Matter device a HomeKit service becomes and builds its clusters. newDevice
 * branches on the service type, fetches the characteristics that type needs, and seeds most
 * clusters from their current values; a null result means the service is not bridged. For colour
 * lights, snap reads the current colour and fromHK turns it into the Matter form, relying on the
 * mired limits already stored in the device.
 */
#include <algorithm>
#include <cmath>

#include "internal/matterbridge/convert.h"
#include "internal/matterbridge/device.h"

namespace brivanta::matterbridge {

namespace {

namespace cl = tandrel::cluster;

// The mired range of a Color Temperature characteristic: its own bounds when
// it has sensible ones, else 140..500.
std::pair<std::uint16_t, std::uint16_t> miredRange(const pellow::hap::Characteristic& ct) {
  if (ct.Min && ct.Max && *ct.Min >= 1 && *ct.Min <= *ct.Max) {
    // Capping before the cast keeps both bounds within 16 bits, and a bound of 153.8 becomes 153.
    // Both steps preserve order, so lo stays at or below hi, as the clamp in fromHK requires.
    double lo = std::min(std::trunc(*ct.Min), 65279.0);
    double hi = std::min(std::trunc(*ct.Max), 65279.0);
    return {static_cast<std::uint16_t>(lo), static_cast<std::uint16_t>(hi)};
  }
  return {140, 500};
}

bool newThermostat(device& d) {
  std::vector<std::int64_t> valid = d.main->ValidValues;
  // An empty list is taken as no restriction, so the thermostat gets both heating and cooling.
  if (valid.empty()) valid = {0, 1, 2, 3};
  cl::ThermostatConfig cfg;
  for (std::int64_t v : valid) {
    // The two systems number the modes differently: HomeKit heat 1 is Matter 4, and cool 2 is
    // Matter 3. Values 0 and 3 add nothing here.
    if (v == 1) {
      cfg.Heat = true;
      cfg.Modes.push_back(4);
    } else if (v == 2) {
      cfg.Cool = true;
      cfg.Modes.push_back(3);
    }
  }
  if (!cfg.Heat && !cfg.Cool) return false;
  auto [lo, hi] = setpointRange(*d.setp);
  // Heating and cooling share one set of limits, since there is a single target temperature:
  // 10..38 degrees becomes 1000..3800 for both.
  cfg.MinHeat = cfg.MinCool = hundredths(lo);
  cfg.MaxHeat = cfg.MaxCool = hundredths(hi);
  cfg.Running = d.heatCool != nullptr;
  d.th = cl::NewThermostat(std::move(cfg));
  return true;
}

}  // namespace

hkColor snap(const device& d) {
  hkColor c;
  if (d.hue && d.sat) {
    c.hue = number(d.hue->Value());
    c.sat = number(d.sat->Value());
  }
  if (d.ct) {
    pellow::hap::Value v = d.ct->Value();
    // A value that is not an integer leaves ct at 0, which fromHK then raises to the lower mired
    // limit.
    if (const auto* i = std::get_if<std::int64_t>(&v)) c.ct = *i;
  }
  return c;
}

cl::Color fromHK(const device& d, bool temperature) {
  hkColor c = snap(d);
  // A request for temperature mode still yields hue and saturation when the light has no colour
  // temperature characteristic.
  if ((!temperature || !d.ct) && d.hue && d.sat) return cl::HueSatColor(c.hue, c.sat);
  cl::Color out;
  out.Mode = cl::kModeTemperature;
  out.Mireds = static_cast<std::uint16_t>(std::clamp<std::int64_t>(c.ct, d.miredLo, d.miredHi));
  return out;
}

std::unique_ptr<device> newDevice(const pellow::hap::Service& s, platform::Clock& clock) {
  // Each type handled below is a two-character code, so anything longer or shorter is turned away
  // early.
  if (s.Hidden || s.Type.size() != 2) return nullptr;
  auto d = std::make_unique<device>();
  // Stores the lookup in main, so once need returns true the branch can dereference main without a
  // further check.
  auto need = [&](std::string_view t) {
    d->main = s.Char(t);
    return d->main != nullptr;
  };
  const std::string& t = s.Type;
  if (t == "80") {
    if (!need("6A")) return nullptr;
    d->kind = {kContactSensor, 2};
    // The polarity is opposite to the leak sensor's: here value 0 makes the state true, there
    // value 1 does.
    d->bs = cl::NewBooleanState(isWhole(d->main->Value(), 0));
  } else if (t == "83") {
    if (!need("70")) return nullptr;
    d->kind = {kLeakDetector, 1};
    d->leak = true;
    d->bs = cl::NewBooleanState(isWhole(d->main->Value(), 1));
  } else if (t == "85") {
    if (!need("22")) return nullptr;
    d->kind = {kOccupancySensor, 4};
    d->occ = cl::NewOccupancySensing(isTrue(d->main->Value()));
  } else if (t == "8A") {
    if (!need("11")) return nullptr;
    d->kind = {kTemperatureSensor, 2};
    // Unlike the sensors above, this cluster and the humidity one start without main's current
    // value.
    d->temp = std::make_shared<cl::TemperatureMeasurement>();
  } else if (t == "82") {
    if (!need("10")) return nullptr;
    d->kind = {kHumiditySensor, 2};
    d->rh = std::make_shared<cl::RelativeHumidityMeasurement>();
  } else if (t == "47" || t == "49") {
    if (!need("25")) return nullptr;
    d->kind = {kPlugInUnit, 3};
    d->onoff = cl::NewOnOff(isTrue(d->main->Value()));
    d->onoff->clock = &clock;
  } else if (t == "43") {
    if (!need("25")) return nullptr;
    d->kind = {kOnOffLight, 3};
    d->onoff = cl::NewOnOff(isTrue(d->main->Value()));
    d->onoff->clock = &clock;
    // The kind is upgraded step by step as characteristics are found. Colour is looked for only
    // beside brightness, so a light with hue but no brightness stays a plain on/off light.
    d->bright = s.Char("8");
    if (d->bright) {
      d->kind = {kDimmableLight, 3};
      d->level = cl::NewLevelControl(d->onoff, levelOf(brightness(d->bright.get())));
      d->level->clock = &clock;
      d->ct = s.Char("CE");
      d->hue = s.Char("13");
      d->sat = s.Char("2F");
      if (!d->hue || !d->sat) d->hue = d->sat = nullptr;
      if (d->ct || d->hue) {
        const bool hs = d->hue != nullptr;
        d->kind = {hs ? kExtendedColorLight : kColorTemperatureLight, 4};
        // The limits must be set before fromHK runs, because it clamps to them, and seen must be
        // filled before its saturation is tested.
        if (d->ct) std::tie(d->miredLo, d->miredHi) = miredRange(*d->ct);
        d->seen = snap(*d);
        // The light starts in temperature mode if it has no hue and saturation pair, or if its
        // saturation is 0 and it has a colour temperature.
        d->color = cl::NewColorControl(d->onoff, hs, d->miredLo, d->miredHi,
                                       fromHK(*d, !hs || (d->seen.sat == 0 && d->ct)));
        d->color->clock = &clock;
      }
    }
  } else if (t == "45") {
    d->lockTarget = s.Char("1E");
    if (!need("1D") || !d->lockTarget) return nullptr;
    d->kind = {kDoorLock, 3};
    d->lock = cl::NewDoorLock(2, lockState(d->main.get()));
    d->lock->clock = &clock;
  } else if (t == "4A") {
    d->localT = s.Char("11");
    d->setp = s.Char("35");
    d->heatCool = s.Char("F");
    // The \"F\" characteristic is optional and only sets the Running option; the other three are
    // required.
    if (!need("33") || !d->localT || !d->setp) return nullptr;
    d->kind = {kThermostat, 4};
    if (!newThermostat(*d)) return nullptr;
  } else if (t == "D0") {
    if (!need("B0")) return nullptr;
    d->kind = {kWaterValve, 1};
    d->inUse = s.Char("D2");
    // Falling back to main keeps inUse non-null for each valve, while setDur and fault may stay
    // null.
    if (!d->inUse) d->inUse = d->main;
    d->setDur = s.Char("D3");
    d->fault = s.Char("77");
    d->valve = cl::NewValveControl();
    d->valve->clock = &clock;
  } else {
    return nullptr;
  }
  return d;
}

}  // namespace brivanta::matterbridge
