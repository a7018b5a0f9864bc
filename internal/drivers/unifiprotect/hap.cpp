/*
 * Turns saved Protect cameras into Home accessories and keeps their values current from polled
 * bootstraps. NewConsole builds the accessories through newCamera; Run then repeats Poll, which
 * reads a bootstrap and gives it to apply, and hands the outcome to note and Report. Rings, and
 * motion between polls, are seen as a time that grew since the record kept in last_, so a camera's
 * first record just sets the base for that comparison.
 */
#include "internal/drivers/unifiprotect/hap.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"
#include "platform/json_record.h"

namespace brivanta::drivers::unifiprotect {

namespace json = platform::json;
using platform::Fail;
using platform::Result;

namespace {

// Serves both fromJSON and toJSON. These keys are the saved format: one renamed here would no
// longer be found in entries already written. "id" alone is required.
constexpr json::Field<Device> kDeviceFields[] = {
    {"id", &Device::ID},
    {"name", &Device::Name, json::Opt::kYes},
    {"mac", &Device::Mac, json::Opt::kYes},
    {"model", &Device::Model, json::Opt::kYes},
    {"firmware", &Device::Firmware, json::Opt::kYes},
    {"doorbell", &Device::Doorbell, json::Opt::kYes},
};

// "4.69.55" passes; "4.69.55-beta" and an empty text do not, and newCamera then passes on no
// firmware at all.
bool digitsAndDots(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

Result<Device> Device::fromJSON(const json::OrderedJson& j) { return json::DecodeRecord(j, kDeviceFields); }
json::OrderedJson Device::toJSON() const { return json::EncodeRecord(*this, kDeviceFields); }

// The doorbell answer is worked out now and saved, so newCamera needs neither the type nor the
// flags later.
Device Saved(const Camera& c) {
  return {.ID = c.ID,
          .Name = c.Name,
          .Mac = c.Mac,
          .Model = c.MarketName.empty() ? c.Type : c.MarketName,
          .Firmware = c.Firmware,
          .Doorbell = c.Doorbell()};
}

Result<HomeCamera> newCamera(bridge::IDs& ids, const Device& d) {
  // Built from the ID, not the name, so a renamed camera keeps its key and with it its numbers.
  const std::string key = "unifiprotect:" + d.ID;
  const std::string name = d.Name.empty() ? "Protect camera" : d.Name;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  HomeCamera cam;
  cam.Device = d;
  cam.Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  auto info = pellow::hap::NewInfo({.Name = name,
                                    .Manufacturer = "Ubiquiti",
                                    .Model = d.Model.empty() ? "UniFi Protect" : d.Model,
                                    .Serial = d.Mac.empty() ? d.ID : d.Mac,
                                    .Firmware = digitsAndDots(d.Firmware) ? d.Firmware : "",
                                    .Identify = nullptr});
  bridge::NumberInfo(*info);
  cam.Accessory->Services.push_back(std::move(info));

  auto motionBlock = ids.Block(key, "motion");
  if (!motionBlock) return Fail(motionBlock.error());
  cam.motion = std::make_shared<pellow::hap::Service>();
  cam.motion->Type = "85";
  // One of the two services is primary: the bell on a doorbell, motion on any other camera.
  cam.motion->Primary = !d.Doorbell;
  auto active = pellow::hap::StatusActive();
  // The order counts: the block numbers the service first and then these in turn, 16 and 17 to 20
  // in the Layout test. Moving one would change the numbers Home knows.
  cam.motion->Chars = {pellow::hap::MotionDetected(), std::move(active), pellow::hap::StatusFault(),
                       pellow::hap::Name(name)};
  bridge::NumberInBlock(*cam.motion, *motionBlock);
  // Shared with cam.motion, so values set there later show on the accessory.
  cam.Accessory->Services.push_back(cam.motion);

  if (d.Doorbell) {
    auto bellBlock = ids.Block(key, "doorbell");
    if (!bellBlock) return Fail(bellBlock.error());
    cam.bell = std::make_shared<pellow::hap::Service>();
    cam.bell->Type = "121";
    cam.bell->Primary = true;
    cam.bell->Chars = {pellow::hap::SwitchEvent({0})};
    bridge::NumberInBlock(*cam.bell, *bellBlock);
    cam.Accessory->Services.push_back(cam.bell);
  }
  return cam;
}

// Key can be made only by NewConsole, its friend, which keeps this constructor out of others'
// reach although make_shared needs it public.
Console::Console(Key, std::shared_ptr<unifiprotect::Client> client, platform::LogFunc logf, platform::Clock& clock)
    : Client(std::move(client)), logf_(std::move(logf)), clock_(clock) {}

Result<std::shared_ptr<Console>> NewConsole(std::shared_ptr<Client> client, const std::vector<Device>& devices,
                                            bridge::IDs& ids, platform::LogFunc logf, platform::Clock* clock) {
  auto c = std::make_shared<Console>(Console::Key(), std::move(client), std::move(logf),
                                     clock != nullptr ? *clock : platform::SystemClock());
  for (const Device& d : devices) {
    // Cameras can therefore be shorter than devices; do not match the two by index.
    if (d.ID.empty()) continue;
    auto cam = newCamera(ids, d);
    if (!cam) return Fail(cam.error());
    c->Cameras.push_back(std::move(*cam));
  }
  return c;
}

Result<void> Console::Poll(const platform::Context& ctx) {
  auto b = Client->Bootstrap(ctx);
  if (!b) {
    int missed = 0;
    {
      std::lock_guard lk(mu_);
      // Copied out so that the characteristics below are set without the lock.
      missed = ++missed_;
    }
    if (missed >= kMissesShown) {
      for (const HomeCamera& cam : Cameras) cam.motion->Char("77")->SetValue(std::int64_t{1});
    }
    return Fail(b.error());
  }
  apply(*b);
  return {};
}

void Console::apply(const unifiprotect::Bootstrap& b) {
  // Points into b, valid for this call only; last_ therefore keeps copies.
  std::map<std::string, const Camera*> now;
  for (const Camera& c : b.Cameras) now[c.ID] = &c;  // a later record of one ID counts
  std::lock_guard lk(mu_);
  missed_ = 0;
  for (HomeCamera& cam : Cameras) {
    const auto it = now.find(cam.Device.ID);
    const Camera* cur = it == now.end() ? nullptr : it->second;
    std::optional<Camera> before;
    // Taken before the new record replaces it, or growth would be measured against itself. A
    // missing camera keeps its old record, so a ring during its absence counts on return.
    if (auto l = last_.find(cam.Device.ID); l != last_.end()) before = l->second;
    if (cur != nullptr) last_[cam.Device.ID] = *cur;

    const bool fault = cur == nullptr || !cur->IsConnected;
    cam.motion->Char("77")->SetValue(std::int64_t{fault ? 1 : 0});
    cam.motion->Char("75")->SetValue(!fault);
    if (cur == nullptr) continue;
    const bool moving = cur->IsMotionDetected || (before && cur->LastMotion > before->LastMotion);
    cam.motion->Char("22")->SetValue(moving);
    // Two rings between polls, 50 to 52, give one press: just the latest time is seen.
    if (cam.bell && before && cur->LastRing > before->LastRing) {
      if (pellow::hap::Press(*cam.bell, 0)) ++cam.rings;
    }
  }
}

void Console::note(const Result<void>& r) {
  std::string line;
  {
    std::lock_guard lk(mu_);
    if (r) {
      logged_.clear();
      return;
    }
    if (r.error().Text() == logged_) return;
    logged_ = r.error().Text();
    if (logf_) line = fmt::format("unifiprotect {}: {}", Client->Addr(), logged_);
  }
  // Called after the lock is released, so a slow log function does not hold up mu_.
  if (!line.empty()) logf_(line);
}

void Console::Run(const platform::Context& ctx) {
  platform::Clock::Time next = clock_.Now() + kPollEvery;
  for (;;) {
    auto r = Poll(ctx);
    // A poll cut short by the end of ctx is neither logged nor reported.
    if (ctx.Err()) return;
    note(r);
    if (ctx.Err()) return;
    if (Report) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
    // Started at 0 s, a first poll that ends at 7 s moves next from 3 to 9: one poll follows at
    // once, then one at 9 s.
    const platform::Clock::Time now = clock_.Now();
    if (now < next) {
      if (!clock_.SleepUntil(ctx, next)) return;
      // Counted from the due time, not from now, so the polls do not drift.
      next += kPollEvery;
      continue;
    }
    // The poll outlasted a tick: the next one at once, the ticks that fell
    // due meanwhile collapsed into it.
    while (next <= now) next += kPollEvery;
  }
}

}  // namespace brivanta::drivers::unifiprotect
