/*
 * Turns Home's reads and writes of a television's Active value into network exchanges with one
 * console. New numbers and builds the accessory and binds its handlers to a HomeDevice. A write
 * sends the power-on request and records the console as on; a read answers from that record while
 * it is fresh and otherwise runs a discovery. Both use on_ and at_ under mu_, and both take their
 * deadlines from ctx_, so one cancel ends either.
 */
#include "internal/drivers/xbox/hap.h"

#include <utility>
#include <variant>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/television/television.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/service.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::xbox {

namespace hap = pellow::hap;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kFresh = std::chrono::seconds(5);
constexpr auto kPowerOnLimit = std::chrono::seconds(3);
// Below the client's default exchange time of 2 s, so with that default this limit is the one that
// ends a read.
constexpr auto kReadLimit = std::chrono::seconds(1);

}  // namespace

HomeDevice::HomeDevice(Client client, Config cfg, platform::Clock& clock)
    : client_(std::move(client)), cfg_(std::move(cfg)), clock_(clock), ctx_(platform::Context::Background()) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  ctx_ = ctx;
  cancel_ = std::move(cancel);
}

HomeDevice::~HomeDevice() { cancel_(); }

void HomeDevice::Close() { cancel_(); }

// Success means the request was sent, not that the console woke: PowerOn reads no reply. The state
// is set to on by assumption, and the first read 5 s or more later checks it by discovery.
Result<void> HomeDevice::write(const hap::Value& v) {
  const auto* i = std::get_if<std::int64_t>(&v);
  // A console can't be switched off from here.
  if (i == nullptr || *i == 0) return Fail(hap::Status{hap::kReadOnly});
  auto [ctx, cancel] = platform::WithTimeout(ctx_, kPowerOnLimit);
  auto r = client_.PowerOn(ctx, cfg_.LiveID);
  cancel();
  if (!r) return Fail(platform::Wrapf(hap::Status{hap::kUnableToCommunicate}, "{}", r.error().Text()));
  std::lock_guard lk(mu_);
  on_ = true;
  at_ = clock_.Now();
  return {};
}

Result<hap::Input> HomeDevice::read() {
  std::lock_guard lk(mu_);
  // At an age of exactly 5 s the state is already stale and the console is asked again.
  if (at_ && clock_.Now() - *at_ < kFresh) return hap::Input(std::int64_t{on_ ? 1 : 0});
  auto [ctx, cancel] = platform::WithTimeout(ctx_, kReadLimit);
  auto found = client_.Discover(ctx);
  cancel();
  // Silence is an answer (off); any other error leaves on_ and at_ as they were, so the next read
  // asks again.
  if (!found && !platform::Is(found.error(), ErrNoAnswer)) {
    if (Report) Report(found.error());
    return Fail(platform::Wrapf(hap::Status{hap::kUnableToCommunicate}, "{}", found.error().Text()));
  }
  on_ = found.has_value();
  at_ = clock_.Now();
  // A console that is off is healthy too, so it also reports no error. Report runs with mu_ held
  // and must not call read on this device.
  if (Report) Report(std::nullopt);
  return hap::Input(std::int64_t{on_ ? 1 : 0});
}

Result<std::shared_ptr<HomeDevice>> New(bridge::IDs& ids, Client client, const Config& cfg, platform::Clock* clock) {
  const std::string key = "xbox:" + cfg.ID;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto block = ids.Block(key, "tv");
  if (!block) return Fail(block.error());
  auto d = std::make_shared<HomeDevice>(std::move(client), cfg, clock != nullptr ? *clock : platform::SystemClock());

  const std::string name = cfg.Name.empty() ? "Xbox" : cfg.Name;
  auto info = hap::NewInfo({.Name = name, .Manufacturer = "Microsoft", .Model = "Xbox", .Serial = cfg.LiveID,
                            .Firmware = "", .Identify = nullptr});
  bridge::NumberInfo(*info);

  auto active = hap::Active();
  // The device owns the accessory and, through it, these handlers; a shared pointer in them would
  // form a cycle and nothing would be freed.
  const std::weak_ptr<HomeDevice> weak = d;
  active->OnWrite = [weak](const hap::Value& v) -> Result<void> {
    auto dev = weak.lock();
    if (!dev) return Fail(hap::Status{hap::kUnableToCommunicate});
    return dev->write(v);
  };
  active->OnRead = [weak]() -> Result<hap::Input> {
    auto dev = weak.lock();
    if (!dev) return Fail(hap::Status{hap::kUnableToCommunicate});
    return dev->read();
  };
  // No inputs: the identifier Home writes lives in memory only.
  auto ident = hap::NewChar("E7", "uint32", {"pr", "pw", "ev"}, 1);
  auto sleep = hap::NewChar("E8", "uint8", {"pr", "ev"}, 1);
  sleep->Max = 1;
  auto tv = std::make_shared<hap::Service>();
  tv->Type = std::string(television::kTelevision);
  tv->Primary = true;
  tv->Chars = {active, ident, hap::ConfiguredName(name), sleep, hap::Name(name)};
  bridge::NumberInBlock(*tv, *block);

  d->Accessory = std::make_shared<hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info), std::move(tv)};
  return d;
}

}  // namespace brivanta::drivers::xbox
