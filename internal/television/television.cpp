#include "internal/television/television.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "internal/lights/skeleton.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/service.h"
#include "pellow/hap/status.h"

namespace brivanta::television {

using platform::Fail;
using platform::Result;
namespace hap = pellow::hap;

namespace {

std::shared_ptr<hap::Service> service(std::string_view type, std::vector<hap::CharPtr> chars, std::uint64_t block) {
  auto s = std::make_shared<hap::Service>();
  s->Type = std::string(type);
  s->Chars = std::move(chars);
  bridge::NumberInBlock(*s, block);
  return s;
}

// A write handler that reaches the Remote while it lives.
template <typename F>
std::function<Result<void>(const hap::Value&)> onWrite(std::weak_ptr<Remote> weak, std::string driver, F f) {
  return [weak = std::move(weak), driver = std::move(driver), f = std::move(f)](const hap::Value& v) -> Result<void> {
    auto r = weak.lock();
    if (!r) return Fail(platform::Errorf("{}: the device is stopped", driver));
    return f(*r, v);
  };
}

}  // namespace

std::int64_t asInt(const hap::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (const auto* d = std::get_if<double>(&v)) {
    if (std::isnan(*d)) return 0;
    // Held first: a cast of a double beyond the integers is undefined.
    constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double hi = 9223372036854774784.0;  // the largest double below 2^63
    return static_cast<std::int64_t>(std::trunc(std::clamp(*d, lo, hi)));
  }
  return 0;
}

std::size_t TV::Position(std::string_view id) const {
  for (std::size_t i = 0; i < Inputs.size(); ++i) {
    if (Inputs[i].ID == id) return i + 1;
  }
  return 0;
}

void TV::ShowActive(bool on) const { driver::setIfChanged(*Active, on ? 1 : 0); }

void TV::ShowInput(std::string_view id) const {
  if (id.empty()) return;
  if (const std::size_t k = Position(id); k > 0) driver::setIfChanged(*ActiveIdentifier, static_cast<std::int64_t>(k));
}

void TV::ShowMute(bool mute) const {
  if (Mute) driver::setIfChanged(*Mute, mute);
}

void TV::ShowVolume(std::int64_t percent) const {
  if (Volume) driver::setIfChanged(*Volume, std::clamp<std::int64_t>(percent, 0, 100));
}

bool TV::ShowFault(bool ok) const { return driver::showFault(*Fault, ok); }

Result<std::shared_ptr<TV>> Build(bridge::IDs& ids, const Shape& s, std::weak_ptr<Remote> remote) {
  auto aid = ids.AID(s.Key);
  if (!aid) return Fail(aid.error());
  auto tvBlock = ids.Block(s.Key, "tv");
  if (!tvBlock) return Fail(tvBlock.error());

  auto tv = std::make_shared<TV>();
  // An ID shown twice (a hand-edited list) would number two services alike.
  for (const Input& in : s.Inputs) {
    if (tv->Inputs.size() == kMaxInputs) break;
    if (tv->Position(in.ID) == 0) tv->Inputs.push_back(in);
  }
  const auto n = static_cast<std::int64_t>(tv->Inputs.size());

  tv->Active = hap::Active();
  tv->Active->Update(std::clamp<std::int64_t>(s.Active, 0, 1));
  tv->ActiveIdentifier = hap::ActiveIdentifier(n);
  tv->Fault = hap::StatusFault();
  auto keys = hap::RemoteKey(s.Keys);

  tv->Active->OnWrite = onWrite(remote, s.Driver, [](Remote& r, const hap::Value& v) { return r.Power(asInt(v) == 1); });
  // The inputs are copied: the handler must not reach into the TV it belongs to.
  tv->ActiveIdentifier->OnWrite =
      onWrite(remote, s.Driver, [inputs = tv->Inputs, driver = s.Driver](Remote& r, const hap::Value& v) -> Result<void> {
        const std::int64_t k = asInt(v);
        if (k < 1 || k > static_cast<std::int64_t>(inputs.size())) {
          return Fail(platform::Wrapf(hap::Status{hap::kInvalidValue}, "{}: no input {}", driver, k));
        }
        return r.Select(inputs[static_cast<std::size_t>(k - 1)]);
      });
  keys->OnWrite = onWrite(remote, s.Driver, [](Remote& r, const hap::Value& v) { return r.Key(asInt(v)); });

  auto television = service(kTelevision,
                            {tv->Active, tv->ActiveIdentifier, hap::FixedConfiguredName(s.Name),
                             hap::SleepDiscoveryMode(), keys, tv->Fault},
                            *tvBlock);
  television->Primary = true;

  std::vector<std::shared_ptr<hap::Service>> linked;
  if (s.Speaker != SpeakerKind::kNone) {
    auto block = ids.Block(s.Key, "speaker");
    if (!block) return Fail(block.error());
    const bool absolute = s.Speaker == SpeakerKind::kAbsolute;
    tv->Mute = hap::Mute();
    tv->Mute->OnWrite = onWrite(remote, s.Driver, [](Remote& r, const hap::Value& v) {
      const bool* b = std::get_if<bool>(&v);
      return r.Mute(b != nullptr && *b);
    });
    auto selector = hap::VolumeSelector();
    selector->OnWrite =
        onWrite(remote, s.Driver, [](Remote& r, const hap::Value& v) { return r.VolumeStep(asInt(v) == 0); });
    std::vector<hap::CharPtr> chars{tv->Mute, hap::SpeakerActive(), hap::VolumeControlType(absolute ? 3 : 1),
                                    selector};
    if (absolute) {
      tv->Volume = hap::Volume();
      tv->Volume->Update(0);
      tv->Volume->OnWrite = onWrite(remote, s.Driver, [](Remote& r, const hap::Value& v) { return r.Volume(asInt(v)); });
      chars.push_back(tv->Volume);
    }
    linked.push_back(service(kTelevisionSpeaker, std::move(chars), *block));
  }
  for (std::size_t i = 0; i < tv->Inputs.size(); ++i) {
    const Input& in = tv->Inputs[i];
    auto block = ids.Block(s.Key, "input:" + in.ID);
    if (!block) return Fail(block.error());
    linked.push_back(service(kInputSource,
                             {hap::Name(in.Name), hap::FixedConfiguredName(in.Name), hap::InputSourceType(in.Type),
                              hap::InputConfigured(), hap::CurrentVisibilityState(),
                              hap::Identifier(static_cast<std::int64_t>(i + 1))},
                             *block));
  }
  for (const auto& l : linked) television->Linked.push_back(l.get());

  tv->Accessory = std::make_shared<hap::Accessory>(*aid);
  tv->Accessory->Services = {lights::info(s.Name, s.Maker, s.Model, s.Serial, s.Firmware), std::move(television)};
  tv->Accessory->Services.insert(tv->Accessory->Services.end(), linked.begin(), linked.end());
  return tv;
}

}  // namespace brivanta::television
