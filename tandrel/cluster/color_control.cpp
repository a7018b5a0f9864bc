#include "tandrel/cluster/color_control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tandrel/cluster/args.h"
#include "tandrel/cluster/marks.h"
#include "tandrel/im/status.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;
using dm::Privilege;

constexpr std::uint32_t kCurrentHue = 0x0000, kCurrentSaturation = 0x0001, kColorRemainingTime = 0x0002,
                        kCurrentX = 0x0003, kCurrentY = 0x0004, kMireds = 0x0007, kColorMode = 0x0008,
                        kColorOptions = 0x000F, kEnhancedColorMode = 0x4001, kStartUpMireds = 0x4010;

constexpr std::uint32_t kMoveToHue = 0x00, kMoveHue = 0x01, kStepHue = 0x02, kMoveToSaturation = 0x03,
                        kMoveSaturation = 0x04, kStepSaturation = 0x05, kMoveToHueAndSaturation = 0x06,
                        kMoveToColor = 0x07, kMoveColor = 0x08, kStepColor = 0x09, kMoveToColorTemperature = 0x0A,
                        kStopMoveStep = 0x47, kMoveColorTemperature = 0x4B, kStepColorTemperature = 0x4C;

constexpr std::int64_t kMaxXY = 65279;
constexpr std::int64_t kTenthSecond = 100000000;  // ns

enum kind : std::uint8_t { u8, u16, i16 };

// A command's fields in tag order, and which of them is a 16-bit
// TransitionTime (-1: none).
struct layout {
  std::uint32_t id;
  std::vector<kind> fields;
  int transition;
};

const std::vector<layout>& layouts() {
  static const std::vector<layout> kLayouts = {
      {kMoveToHue, {u8, u8, u16}, 2},
      {kMoveHue, {u8, u8}, -1},
      {kStepHue, {u8, u8, u8}, -1},
      {kMoveToSaturation, {u8, u16}, 1},
      {kMoveSaturation, {u8, u8}, -1},
      {kStepSaturation, {u8, u8, u8}, -1},
      {kMoveToHueAndSaturation, {u8, u8, u16}, 2},
      {kMoveToColor, {u16, u16, u16}, 2},
      {kMoveColor, {i16, i16}, -1},
      {kStepColor, {i16, i16, u16}, 2},
      {kMoveToColorTemperature, {u16, u16}, 1},
      {kStopMoveStep, {}, -1},
      {kMoveColorTemperature, {u8, u16, u16, u16}, -1},
      {kStepColorTemperature, {u8, u16, u16, u16, u16}, 2},
  };
  return kLayouts;
}

const layout* layoutOf(std::uint32_t id) {
  for (const layout& l : layouts()) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

platform::Error status(im::Status s) { return im::Err(s); }

std::chrono::nanoseconds tenths(std::int64_t t) { return std::chrono::nanoseconds(t * kTenthSecond); }

}  // namespace

dm::Info colorInfo(std::uint32_t feature_map) {
  const bool full = feature_map == 0x19;
  dm::Info info{.ID = ColorControl::kID, .Revision = 7, .FeatureMap = feature_map};
  const std::uint32_t attrs[] = {kCurrentHue, kCurrentSaturation, kColorRemainingTime, kCurrentX, kCurrentY,
                                 kMireds, kColorMode, kColorOptions, 0x0010, kEnhancedColorMode,
                                 0x400A, 0x400B, 0x400C, 0x400D, kStartUpMireds};
  for (std::uint32_t id : attrs) {
    const bool hue_xy = id == kCurrentHue || id == kCurrentSaturation || id == kCurrentX || id == kCurrentY;
    if (hue_xy && !full) continue;
    dm::Attr a{.ID = id};
    if (id == kColorOptions) a.Write = Privilege::kOperate;
    if (id == kStartUpMireds) a.Write = Privilege::kManage;
    info.Attributes.push_back(a);
  }
  for (const layout& l : layouts()) {
    if (full || l.id >= kMoveToColorTemperature) info.Commands.push_back({.ID = l.id});
  }
  return info;
}

std::shared_ptr<ColorControl> NewColorControl(std::shared_ptr<OnOff> on_off, bool hue_sat_xy, std::uint16_t lo,
                                              std::uint16_t hi, const Color& initial) {
  return std::make_shared<ColorControl>(std::move(on_off), hue_sat_xy, lo, hi, initial);
}

namespace {

std::uint16_t lowLimit(std::uint16_t lo) { return std::min<std::uint16_t>(lo == 0 ? 1 : lo, kMaxXY); }

std::uint16_t highLimit(std::uint16_t lo, std::uint16_t hi) {
  return std::min<std::uint16_t>(std::max(hi, lowLimit(lo)), kMaxXY);
}

// The colour as a colour temperature alone, rounded and capped.
Color asTemperature(const Color& c) {
  const double m = std::min(std::round(c.Temperature()), double(kMaxXY));
  return Color{.Mode = kModeTemperature, .Mireds = static_cast<std::uint16_t>(std::max(m, 0.0))};
}

}  // namespace

ColorControl::ColorControl(std::shared_ptr<OnOff> on_off, bool hue_sat_xy, std::uint16_t lo, std::uint16_t hi,
                           const cluster::Color& initial)
    : info_(colorInfo(hue_sat_xy ? 0x19 : 0x10)),
      on_off_(std::move(on_off)),
      lo_(lowLimit(lo)),
      hi_(highLimit(lo, hi)) {
  cur_ = normal(hue_sat_xy ? initial : asTemperature(initial));
  sent_ = cur_;
}

ColorControl::~ColorControl() {
  std::lock_guard lock(mu_);
  stopTimerLocked();
}

const dm::Info& ColorControl::Info() const { return info_; }

void ColorControl::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  notifier_ = n;
}

cluster::Color ColorControl::Color() {
  std::lock_guard lock(mu_);
  return cur_;
}

bool ColorControl::Moving() {
  std::lock_guard lock(mu_);
  return std::any_of(ax_.begin(), ax_.end(), [](const colorAxis& a) { return a.on; });
}

std::optional<std::uint16_t> ColorControl::StartUp() {
  std::lock_guard lock(mu_);
  return start_up_;
}

cluster::Color ColorControl::normal(cluster::Color c) const {
  if (c.Sat == 255) c.Sat = 254;
  c.X = static_cast<std::uint16_t>(std::min<std::int64_t>(c.X, kMaxXY));
  c.Y = static_cast<std::uint16_t>(std::min<std::int64_t>(c.Y, kMaxXY));
  c.Mireds = std::clamp(c.Mireds, lo_, hi_);
  if (c.Mode > kModeTemperature) c.Mode = kModeXY;
  return c.fill(lo_, hi_);
}

void ColorControl::colorEffects::mark(std::uint32_t attribute) { addOnce(marks, attribute); }

std::pair<std::int64_t, bool> ColorControl::colorAxis::at(time_point t) const {
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
  if (rate) return {from + delta * ms / 1000, false};
  const std::int64_t total_ms = std::chrono::duration_cast<std::chrono::milliseconds>(total).count();
  if (t - start >= total || total_ms == 0) return {from + delta, true};
  return {from + delta * ms / total_ms, false};
}

// Reads

platform::Result<void> ColorControl::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  const bool hue_xy =
      attribute == kCurrentHue || attribute == kCurrentSaturation || attribute == kCurrentX || attribute == kCurrentY;
  if (hue_xy && !full()) return platform::Fail(status(im::Status::kUnsupportedAttribute));
  switch (attribute) {
    case kCurrentHue:
      w.Uint(tag, std::min(cur_.Hue >> 8, 254));
      return {};
    case kCurrentSaturation:
      w.Uint(tag, cur_.Sat);
      return {};
    case kColorRemainingTime:
      w.Uint(tag, remain_);
      return {};
    case kCurrentX:
      w.Uint(tag, cur_.X);
      return {};
    case kCurrentY:
      w.Uint(tag, cur_.Y);
      return {};
    case kMireds:
      w.Uint(tag, cur_.Mireds);
      return {};
    case kColorMode:
    case kEnhancedColorMode:
      w.Uint(tag, cur_.Mode);
      return {};
    case kColorOptions:
      w.Uint(tag, options_);
      return {};
    case 0x0010:  // NumberOfPrimaries
      w.Uint(tag, 0);
      return {};
    case 0x400A:  // ColorCapabilities
      w.Uint(tag, info_.FeatureMap);
      return {};
    case 0x400B:  // ColorTempPhysicalMinMireds
    case 0x400D:  // CoupleColorTempToLevelMinMireds
      w.Uint(tag, lo_);
      return {};
    case 0x400C:  // ColorTempPhysicalMaxMireds
      w.Uint(tag, hi_);
      return {};
    case kStartUpMireds:
      nullableUint(w, tag, start_up_);
      return {};
  }
  return platform::Fail(status(im::Status::kUnsupportedAttribute));
}

platform::Result<void> ColorControl::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  dm::Notifier n;
  switch (attribute) {
    case kColorOptions: {
      auto val = WriteUint(v, 1);
      if (!val) return platform::Fail(val.error());
      std::lock_guard lock(mu_);
      options_ = static_cast<std::uint8_t>(*val);
      n = notifier_;
      break;
    }
    case kStartUpMireds: {
      auto val = WriteNullableUint<std::uint16_t>(v, kMaxXY);
      if (!val) return platform::Fail(val.error());
      if (*val == std::optional<std::uint16_t>(0)) return platform::Fail(status(im::Status::kConstraintError));
      std::lock_guard lock(mu_);
      start_up_ = *val;
      n = notifier_;
      break;
    }
    default:
      return platform::Fail(status(im::Status::kUnsupportedWrite));
  }
  n.Changed({attribute});
  return {};
}

// Commands

platform::Result<dm::Response> ColorControl::Invoke(const dm::Ctx&, std::uint32_t command, const tlv::Node& fields) {
  const layout* l = layoutOf(command);
  if (l == nullptr || !info_.Cmd(command)) return platform::Fail(status(im::Status::kUnsupportedCommand));
  Args a = NewArgs(fields);
  colorCmd c{.id = command};
  std::uint8_t tag = 0;
  for (kind k : l->fields) {
    switch (k) {
      case u8:
        c.f[tag] = static_cast<std::int64_t>(a.Uint(tag, 0xFF));
        break;
      case u16:
        c.f[tag] = static_cast<std::int64_t>(a.Uint(tag, 0xFFFF));
        break;
      case i16:
        c.f[tag] = a.Int(tag, -32768, 32767);
        break;
    }
    ++tag;
  }
  c.mask = static_cast<std::uint8_t>(a.Uint(tag, 0xFF));
  c.override = static_cast<std::uint8_t>(a.Uint(tag + 1, 0xFF));
  if (a.Err()) return platform::Fail(*a.Err());
  if (l->transition >= 0 && c.f[l->transition] > 0xFFFE) return platform::Fail(status(im::Status::kConstraintError));
  if (auto r = check(c); !r) return platform::Fail(r.error());

  colorEffects e;
  {
    std::lock_guard lock(mu_);
    if (!executeIfOffLocked(c.mask, c.override)) return dm::Response{};
    e.notifier = notifier_;
    run(c, e);
  }
  apply(e);
  return dm::Response{};
}

platform::Result<void> ColorControl::check(const colorCmd& c) const {
  const auto& f = c.f;
  auto moveRules = [](std::int64_t mode, std::int64_t rate) -> platform::Result<void> {
    if (mode != 0 && mode != 1 && mode != 3) return platform::Fail(status(im::Status::kInvalidCommand));
    if (rate == 0 && mode != 0) return platform::Fail(status(im::Status::kInvalidCommand));
    return {};
  };
  auto stepRules = [](std::int64_t mode, std::int64_t size) -> platform::Result<void> {
    if ((mode != 1 && mode != 3) || size == 0) return platform::Fail(status(im::Status::kInvalidCommand));
    return {};
  };
  auto limits = [](std::int64_t min, std::int64_t max) -> platform::Result<void> {
    if (min > kMaxXY || max > kMaxXY || (min != 0 && max != 0 && max < min)) {
      return platform::Fail(status(im::Status::kConstraintError));
    }
    return {};
  };
  auto constraint = [](bool bad) -> platform::Result<void> {
    if (bad) return platform::Fail(status(im::Status::kConstraintError));
    return {};
  };
  switch (c.id) {
    case kMoveToHue:
      if (f[0] > 254) return platform::Fail(status(im::Status::kConstraintError));
      if (f[1] > 3) return platform::Fail(status(im::Status::kInvalidCommand));
      return {};
    case kMoveHue:
    case kMoveSaturation:
      return moveRules(f[0], f[1]);
    case kStepHue:
    case kStepSaturation:
      return stepRules(f[0], f[1]);
    case kMoveToSaturation:
      return constraint(f[0] > 254);
    case kMoveToHueAndSaturation:
      return constraint(f[0] > 254 || f[1] > 254);
    case kMoveToColor:
      return constraint(f[0] > kMaxXY || f[1] > kMaxXY);
    case kStepColor:
      if (f[0] == 0 && f[1] == 0) return platform::Fail(status(im::Status::kInvalidCommand));
      return {};
    case kMoveToColorTemperature:
      return constraint(f[0] > kMaxXY);
    case kMoveColorTemperature:
      if (auto r = limits(f[2], f[3]); !r) return r;
      return moveRules(f[0], f[1]);
    case kStepColorTemperature:
      if (auto r = limits(f[3], f[4]); !r) return r;
      return stepRules(f[0], f[1]);
  }
  return {};
}

bool ColorControl::executeIfOffLocked(std::uint8_t mask, std::uint8_t override) const {
  if (!on_off_ || on_off_->On()) return true;
  const std::uint8_t effective = static_cast<std::uint8_t>((options_ & ~mask) | (override & mask));
  return (effective & 0x01) != 0;
}

std::int64_t ColorControl::componentLocked(int axis) const {
  switch (axis) {
    case kAxisHue:
      return cur_.Hue;
    case kAxisSat:
      return cur_.Sat;
    case kAxisX:
      return cur_.X;
    case kAxisY:
      return cur_.Y;
  }
  return cur_.Mireds;
}

void ColorControl::toLocked(int axis, std::int64_t target, std::chrono::nanoseconds total, time_point now) {
  const std::int64_t from = componentLocked(axis);
  ax_[axis] = colorAxis{.on = true, .from = from, .delta = target - from, .start = now, .total = total};
}

void ColorControl::toAtRateLocked(int axis, std::int64_t target, std::int64_t rate, time_point now) {
  const std::int64_t distance = std::abs(target - componentLocked(axis));
  toLocked(axis, target, std::chrono::milliseconds(distance * 1000 / rate), now);
}

void ColorControl::run(const colorCmd& c, colorEffects& e) {
  const time_point now = clockOf(clock).Now();
  // Running axes write where they stand; the command goes on from there.
  for (int i = 0; i < 5; ++i) {
    if (ax_[i].on) setAxisLocked(i, ax_[i].at(now).first);
  }
  const auto& f = c.f;
  auto hueDistance = [this](std::int64_t hue8) { return ((hue8 << 8) - cur_.Hue + 65536) % 65536; };
  auto stopHueSat = [this] { ax_[kAxisHue].on = ax_[kAxisSat].on = false; };
  switch (c.id) {
    case kMoveToHue: {
      switchModeLocked(kModeHueSat);
      const std::int64_t d = hueDistance(f[0]);
      const bool up = (f[1] == 0 && d <= 0x8000) || (f[1] == 1 && d >= 0x8000) || f[1] == 2;
      const std::int64_t delta = up ? d : (d == 0 ? 0 : d - 65536);
      ax_[kAxisHue] = colorAxis{.on = true, .from = cur_.Hue, .delta = delta, .start = now, .total = tenths(f[2])};
      break;
    }
    case kMoveHue:
      if (f[0] == 0) {
        stopHueSat();
        break;
      }
      switchModeLocked(kModeHueSat);
      ax_[kAxisHue] = colorAxis{
          .on = true, .rate = true, .from = cur_.Hue, .delta = (f[0] == 1 ? 1 : -1) * f[1] * 256, .start = now};
      break;
    case kStepHue:
      switchModeLocked(kModeHueSat);
      ax_[kAxisHue] = colorAxis{
          .on = true, .from = cur_.Hue, .delta = (f[0] == 1 ? 1 : -1) * f[1] * 256, .start = now, .total = tenths(f[2])};
      break;
    case kMoveToSaturation:
      switchModeLocked(kModeHueSat);
      toLocked(kAxisSat, f[0], tenths(f[1]), now);
      break;
    case kMoveSaturation:
      if (f[0] == 0) {
        stopHueSat();
        break;
      }
      switchModeLocked(kModeHueSat);
      toAtRateLocked(kAxisSat, f[0] == 1 ? 254 : 0, f[1], now);
      break;
    case kStepSaturation: {
      switchModeLocked(kModeHueSat);
      const std::int64_t target = f[0] == 1 ? std::min<std::int64_t>(cur_.Sat + f[1], 254)
                                            : std::max<std::int64_t>(cur_.Sat - f[1], 0);
      toLocked(kAxisSat, target, tenths(f[2]), now);
      break;
    }
    case kMoveToHueAndSaturation: {
      switchModeLocked(kModeHueSat);
      const std::int64_t d = hueDistance(f[0]);
      ax_[kAxisHue] = colorAxis{
          .on = true, .from = cur_.Hue, .delta = d > 0x8000 ? d - 65536 : d, .start = now, .total = tenths(f[2])};
      toLocked(kAxisSat, f[1], tenths(f[2]), now);
      break;
    }
    case kMoveToColor:
      switchModeLocked(kModeXY);
      toLocked(kAxisX, f[0], tenths(f[2]), now);
      toLocked(kAxisY, f[1], tenths(f[2]), now);
      break;
    case kMoveColor:
      if (f[0] == 0 && f[1] == 0) {
        stopAllLocked();
        break;
      }
      switchModeLocked(kModeXY);
      for (int i : {0, 1}) {
        const int axis = i == 0 ? kAxisX : kAxisY;
        ax_[axis].on = false;
        if (f[i] != 0) toAtRateLocked(axis, f[i] < 0 ? 0 : kMaxXY, std::abs(f[i]), now);
      }
      break;
    case kStepColor:
      switchModeLocked(kModeXY);
      toLocked(kAxisX, std::clamp<std::int64_t>(cur_.X + f[0], 0, kMaxXY), tenths(f[2]), now);
      toLocked(kAxisY, std::clamp<std::int64_t>(cur_.Y + f[1], 0, kMaxXY), tenths(f[2]), now);
      break;
    case kMoveToColorTemperature:
      switchModeLocked(kModeTemperature);
      toLocked(kAxisMireds, std::clamp<std::int64_t>(f[0], lo_, hi_), tenths(f[1]), now);
      break;
    case kStopMoveStep:
      stopAllLocked();
      break;
    case kMoveColorTemperature:
    case kStepColorTemperature: {
      if (f[0] == 0) {
        ax_[kAxisMireds].on = false;
        break;
      }
      const bool move = c.id == kMoveColorTemperature;
      const std::int64_t cmd_min = move ? f[2] : f[3], cmd_max = move ? f[3] : f[4];
      const std::int64_t min = cmd_min != 0 ? std::max<std::int64_t>(cmd_min, lo_) : lo_;
      const std::int64_t max = cmd_max != 0 ? std::min<std::int64_t>(cmd_max, hi_) : hi_;
      const bool up = f[0] == 1;
      switchModeLocked(kModeTemperature);
      if (move) {
        toAtRateLocked(kAxisMireds, up ? max : min, f[1], now);
      } else {
        const std::int64_t target = up ? std::min(cur_.Mireds + f[1], max) : std::max(cur_.Mireds - f[1], min);
        toLocked(kAxisMireds, target, tenths(f[2]), now);
      }
      break;
    }
  }
  tickLocked(now, true, e);
}

void ColorControl::stopAllLocked() {
  for (colorAxis& a : ax_) a.on = false;
}

void ColorControl::switchModeLocked(ColorMode m) {
  if (cur_.Mode == m) return;
  stopAllLocked();
  cluster::Color c = cur_;
  switch (m) {
    case kModeHueSat: {
      auto [h, s] = cur_.HueSat();
      c.Hue = hue16(h);
      c.Sat = static_cast<std::uint8_t>(std::round(254 * std::clamp(s, 0.0, 100.0) / 100));
      break;
    }
    case kModeXY: {
      auto [x, y] = cur_.XY();
      c.X = xy16(x);
      c.Y = xy16(y);
      break;
    }
    default:
      c.Mireds = static_cast<std::uint16_t>(std::clamp(std::round(cur_.Temperature()), double(lo_), double(hi_)));
      break;
  }
  c.Mode = m;
  setColorLocked(c);
}

void ColorControl::setAxisLocked(int axis, std::int64_t value) {
  cluster::Color c = cur_;
  switch (axis) {
    case kAxisHue:
      c.Hue = static_cast<std::uint16_t>(((value % 65536) + 65536) % 65536);
      break;
    case kAxisSat:
      c.Sat = static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 254));
      break;
    case kAxisX:
      c.X = static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, kMaxXY));
      break;
    case kAxisY:
      c.Y = static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, kMaxXY));
      break;
    default:
      c.Mireds = static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 1, kMaxXY));
      break;
  }
  setColorLocked(c);
}

void ColorControl::setColorLocked(const cluster::Color& c) {
  auto pend = [this](std::uint32_t id) { addOnce(pending_, id); };
  const cluster::Color old = cur_;
  cur_ = c;
  if ((old.Hue >> 8) != (c.Hue >> 8)) pend(kCurrentHue);
  if (old.Sat != c.Sat) pend(kCurrentSaturation);
  if (old.X != c.X) pend(kCurrentX);
  if (old.Y != c.Y) pend(kCurrentY);
  if (old.Mireds != c.Mireds) pend(kMireds);
  if (old.Mode != c.Mode) {
    pend(kColorMode);
    pend(kEnhancedColorMode);
  }
}

void ColorControl::flushLocked(time_point now, colorEffects& e) {
  for (std::uint32_t id : pending_) e.mark(id);
  pending_.clear();
  last_report_ = now;
}

void ColorControl::tickLocked(time_point now, bool from_command, colorEffects& e) {
  bool running = false, endless = false;
  std::chrono::nanoseconds longest{0}, shortest = 100ms;
  for (int i = 0; i < 5; ++i) {
    colorAxis& a = ax_[i];
    if (!a.on) continue;
    auto [value, ended] = a.at(now);
    setAxisLocked(i, value);
    if (ended) {
      a.on = false;
      continue;
    }
    running = true;
    if (a.rate) {
      endless = true;
      continue;
    }
    const std::chrono::nanoseconds left = a.total - (now - a.start);
    longest = std::max(longest, left);
    shortest = std::min(shortest, left);
  }

  const std::uint16_t remain =
      endless ? 0xFFFF : static_cast<std::uint16_t>(std::min<std::int64_t>(longest.count() / kTenthSecond, 0xFFFE));
  if (remain != remain_) {
    const std::uint16_t old = remain_;
    remain_ = remain;
    if (remain == 0 || (old == 0 && remain > 10) || (from_command && std::abs(int(remain) - int(old)) > 10)) {
      e.mark(kColorRemainingTime);
    }
  }

  if (from_command || !running || now - last_report_ >= 1s) {
    flushLocked(now, e);
    if (cur_ != sent_) {
      sent_ = cur_;
      e.change = cur_;
    }
  }

  stopTimerLocked();
  if (running) {
    const std::uint64_t gen = gen_;
    const auto delay = std::clamp<std::chrono::nanoseconds>(shortest, 1ms, 100ms);
    timer_ = clockOf(clock).AfterFunc(delay, bound(this, [gen](ColorControl& self) { self.fire(gen); }));
  }
}

void ColorControl::stopTimerLocked() {
  timer_.Stop();
  ++gen_;
}

void ColorControl::fire(std::uint64_t gen) {
  colorEffects e;
  {
    std::lock_guard lock(mu_);
    if (gen != gen_) return;  // a late step after a newer command or a stop
    timer_ = {};
    e.notifier = notifier_;
    tickLocked(clockOf(clock).Now(), false, e);
  }
  apply(e);
}

void ColorControl::apply(const colorEffects& e) {
  if (!e.marks.empty()) e.notifier.Changed(e.marks);
  if (e.change && OnChange) OnChange(*e.change);
}

void ColorControl::Set(const cluster::Color& c) {
  colorEffects e;
  {
    std::lock_guard lock(mu_);
    e.notifier = notifier_;
    stopAllLocked();
    stopTimerLocked();
    if (remain_ != 0) {
      remain_ = 0;
      e.mark(kColorRemainingTime);
    }
    setColorLocked(normal(full() ? c : asTemperature(c)));
    flushLocked(clockOf(clock).Now(), e);
    sent_ = cur_;
  }
  apply(e);
}

}  // namespace tandrel::cluster
