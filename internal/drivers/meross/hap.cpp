/*
 * Keeps one plug's HomeKit accessory in step with the plug. NewDevice numbers the accessory and
 * gives each outlet a write handler that leads to set. Run calls Poll, which refreshes the
 * characteristics and, through confirmed_ and legacy_, decides which writes set may send. A write
 * that goes through queues a signal in poke_, so that the loop soon reads the plug back. Both on_
 * and inUse_ are indexed by channel, in the order NewDevice adds the outlets.
 */
#include "internal/drivers/meross/hap.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "internal/driver/poll.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/service.h"
#include "pellow/hap/status.h"
#include "platform/strings.h"

namespace brivanta::drivers::meross {

using platform::Fail;
using platform::Result;

namespace {

platform::Error refused() { return pellow::hap::Status{pellow::hap::kUnableToCommunicate}; }

// The poll's error as the device gives it: one "meross: " in front, never two.
platform::Error prefixed(const platform::Error& err) {
  if (err.Text().starts_with("meross: ")) return err;
  return platform::Wrapf(err, "meross: {}", err.Text());
}

}  // namespace

Device::Device(Key, std::shared_ptr<const Switcher> c, std::string uuid, platform::Clock& clock)
    : lanDevice(clock), c_(std::move(c)), uuid_(std::move(uuid)) {}

Result<std::shared_ptr<Device>> NewDevice(const std::string& uuid, const std::string& name, const std::string& model,
                                          const std::vector<std::string>& channels, std::shared_ptr<const Switcher> c,
                                          bridge::IDs& ids, platform::Clock* clock) {
  auto d = std::make_shared<Device>(Device::Key(), std::move(c), uuid,
                                    clock != nullptr ? *clock : platform::SystemClock());
  // The numbers hang on the device ID and the channel index, not on the names, so a renamed outlet
  // still asks for the same block.
  const std::string key = "meross:" + uuid;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto info = pellow::hap::NewInfo(
      {.Name = name, .Manufacturer = "Meross", .Model = model, .Serial = uuid, .Firmware = "", .Identify = nullptr});
  bridge::NumberInfo(*info);
  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info)};

  std::vector<std::string> names = channels.empty() ? std::vector<std::string>{name} : channels;
  // The device owns the accessory, which owns the handlers. A strong pointer in them would close a
  // circle and the device would never be freed.
  const std::weak_ptr<Device> weak = d;
  for (std::size_t j = 0; j < names.size(); ++j) {
    std::string label = names[j];
    // With the name "Desk", the channels "", "Lamp" and "" become "Desk", "Lamp" and "Desk 2": the
    // number is the channel's index, counted from 0.
    if (label.empty()) label = j == 0 ? name : fmt::format("{} {}", name, j);
    auto block = ids.Block(key, fmt::format("outlet/{}", j));
    if (!block) return Fail(block.error());
    auto svc = std::make_shared<pellow::hap::Service>();
    svc->Type = "47";
    svc->Primary = j == 0;
    auto on = pellow::hap::On();
    auto inUse = pellow::hap::OutletInUse();
    svc->Chars = {pellow::hap::Name(label), on, inUse};
    on->OnWrite = [weak, j](const pellow::hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      if (!dev) return Fail(refused());
      return dev->set(j, v);
    };
    // Runs once Chars is filled: in a block that starts at 16 the service gets 16 and OutletInUse,
    // the third characteristic, 19.
    bridge::NumberInBlock(*svc, *block);
    d->on_.push_back(std::move(on));
    d->inUse_.push_back(std::move(inUse));
    d->Accessory->Services.push_back(std::move(svc));
  }
  return d;
}

Result<void> Device::set(std::size_t channel, const pellow::hap::Value& v) {
  // A value that is not a boolean counts as off, so the integer 1 switches the outlet off.
  const bool* b = std::get_if<bool>(&v);
  const bool on = b != nullptr && *b;
  bool legacy = false;
  {
    std::lock_guard lk(mu_);
    // The legacy message carries no channel, so a write to channel 1 would switch the plug's only
    // outlet; it is refused instead.
    if (!confirmed_ || (legacy_ && channel != 0)) return Fail(refused());
    legacy = legacy_;
  }
  // A deadline of its own: Home's request may be gone before the plug
  // answers, and the switch should still land.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kExchangeLimit);
  auto r = c_->Set(ctx, static_cast<std::int64_t>(channel), on, legacy);
  cancel();
  if (!r) return Fail(refused());
  // Reached only after the plug accepted the switching. poke_ holds one signal and TrySend does
  // not wait: when one is already queued, the coming poll serves this write too.
  driver::setIfChanged(*inUse_[channel], on);
  (void)poke_.TrySend(true);
  return {};
}

Result<void> Device::Poll(const platform::Context& ctx) {
  auto [c, cancel] = platform::WithTimeout(ctx, kExchangeLimit);
  auto st = c_->State(c);
  cancel();
  std::optional<platform::Error> err;
  if (!st) {
    err = prefixed(st.error());
  } else if (!platform::EqualFoldASCII(st->UUID, uuid_)) {
    err = platform::Error("meross: a different plug answers at this address");
  } else if (st->On.empty()) {
    err = platform::Error("meross: the plug reports no outlets");
  }
  {
    std::lock_guard lk(mu_);
    // Set after failed polls as well, which is what shuts out writes until the next good one;
    // legacy_ keeps its value from the last good poll.
    confirmed_ = !err;
    if (!err) legacy_ = st->Legacy;
  }
  if (!err) {
    for (const auto& [channel, on] : st->On) {
      // A reported channel without an outlet is skipped: with three outlets, channel 7 changes
      // nothing. An outlet missing from the report keeps its last value.
      if (channel < 0 || static_cast<std::size_t>(channel) >= on_.size()) continue;
      driver::setIfChanged(*on_[channel], on);
      driver::setIfChanged(*inUse_[channel], on);
    }
  }
  if (Report) {
    Report(err);
  } else {
    Accessory->SetReachable(!err);
  }
  if (err) return Fail(*err);
  return {};
}

void Device::Run(const platform::Context& ctx) {
  driver::pollOnTicksAndPokes(ctx, clock(), kPollEvery, poke_, [this](const platform::Context& c) { return Poll(c); });
}

}  // namespace brivanta::drivers::meross
