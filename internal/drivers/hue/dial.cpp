/*
 * Turns the rotation of Hue dials into button presses in Home. FindDials asks the bridge for its
 * dials and falls back on the list saved on disk, and NewDial makes an accessory with a right and
 * a left button for one dial. RunDials keeps the bridge's event stream open, reconnecting after
 * failures, and hands turns to Dial::Turn, which presses one of the two buttons. A dial's mutex
 * guards the time of its last press.
 */
#include "internal/drivers/hue/dial.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue {

using platform::Fail;
using platform::Result;

namespace {

constexpr std::int64_t kSinglePress = 0;
constexpr const char* kDialsFile = "hue-dials.json";

}  // namespace

// Numbers are looked up under the bridge and device IDs, so a new name or rotary ID keeps the
// accessory's identity. A blank name shows as "Hue dial Turns", while Rotary keeps the name as
// given. The shown name must be built before name is moved into the Dial.
Result<std::shared_ptr<Dial>> NewDial(std::string_view bridgeID, std::string rotaryID, std::string deviceID,
                                      std::string name, bridge::IDs& ids) {
  const std::string key = fmt::format("hue:{}:dial:{}", bridgeID, deviceID);
  std::string shown = platform::TrimSpace(name);
  if (shown.empty()) shown = "Hue dial";
  shown += " Turns";

  auto d =
      std::make_shared<Dial>(Dial::Key{}, light::Rotary{std::move(rotaryID), std::move(deviceID), std::move(name)});
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto label = ids.Block(key, "label");
  if (!label) return Fail(label.error());
  auto right = ids.Block(key, "right");
  if (!right) return Fail(right.error());
  auto left = ids.Block(key, "left");
  if (!left) return Fail(left.error());

  // Two names and the single press: nothing Buttons can refuse.
  auto set = pellow::hap::Buttons({"Turn Right", "Turn Left"}, {kSinglePress});
  if (!set) return Fail(set.error());
  auto info = pellow::hap::NewInfo({.Name = shown,
                                    .Manufacturer = "Brivanta",
                                    .Model = "Hue Dial Turns",
                                    .Serial = key,
                                    .Firmware = "1.0",
                                    .Identify = nullptr});
  bridge::NumberInfo(*info);
  bridge::NumberInBlock(*set->Label, *label);
  // Buttons follow the order of the names passed in: 0 is right, 1 is left.
  bridge::NumberInBlock(*set->Buttons[0], *right);
  bridge::NumberInBlock(*set->Buttons[1], *left);

  d->right_ = set->Buttons[0];
  d->left_ = set->Buttons[1];
  d->press = [](const pellow::hap::Service& s, std::int64_t kind) { return pellow::hap::Press(s, kind); };
  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = {info, set->Label, set->Buttons[0], set->Buttons[1]};
  return d;
}

// Thins a fast spin to one press per kDialPressGap, whichever way it turns. Dropped turns leave
// last_ alone: with a gap g, turns at 0, 0.6g and 1.2g press at the first and third. False means
// dropped, or is press's own answer.
bool Dial::Turn(const light::Turn& t, platform::Clock::Time at) {
  {
    std::lock_guard lk(mu_);
    // A time at or before last_ passes and resets it, so a clock set back cannot silence the dial.
    if (last_ && at > *last_ && at - *last_ < kDialPressGap) return false;
    last_ = at;
  }
  return press(t.Clockwise ? *right_ : *left_, kSinglePress);
}

// A missing, unreadable or malformed file gives an empty list, which FindDials takes as nothing
// saved.
std::vector<light::Rotary> LoadDials(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) return {};
  auto doc = platform::json::Parse(*text);
  if (!doc || !doc->is_array()) return {};
  std::vector<light::Rotary> out;
  for (const platform::json::Json& e : *doc) {
    light::Rotary r;
    auto ok = platform::json::Decode(e, {{"id", &r.ID}, {"device", &r.Device}, {"name", &r.Name}});
    if (!ok) return {};  // one bad entry spoils the file, as a whole-file decode would
    out.push_back(std::move(r));
  }
  return out;
}

Result<void> SaveDials(const std::string& path, const std::vector<light::Rotary>& dials) {
  platform::json::OrderedJson list = platform::json::OrderedJson::array();
  for (const light::Rotary& r : dials) {
    platform::json::OrderedJson e;
    e["id"] = r.ID;
    e["device"] = r.Device;
    e["name"] = r.Name;
    list.push_back(std::move(e));
  }
  return platform::WriteFileAtomic(path, platform::json::Marshal(list, 2) + "\n", {.temp_prefix = ".hue-dials.json-"});
}

std::pair<std::vector<light::Rotary>, std::optional<platform::Error>> FindDials(const platform::Context& ctx,
                                                                                const std::string& dir,
                                                                                RotaryLister& lister) {
  const std::string path = (std::filesystem::path(dir) / kDialsFile).string();
  Result<std::vector<light::Rotary>> found = [&]() -> Result<std::vector<light::Rotary>> {
    if (auto c = lister.CheckBridge(ctx); !c) return Fail(c.error());
    return lister.Rotaries(ctx);
  }();
  if (!found) {
    std::vector<light::Rotary> saved = LoadDials(path);
    if (saved.empty()) return {{}, found.error()};
    // Counted first, because the braced return moves saved before the message is built.
    const std::size_t n = saved.size();
    return {std::move(saved),
            platform::Wrapf(found.error(), "{}; showing the {} dials it had last time", found.error().Text(), n)};
  }
  // Writes only on a difference, order included. With no file and no dials both sides are empty
  // and no file is created.
  if (LoadDials(path) != *found) {
    if (auto s = SaveDials(path, *found); !s) {
      return {std::move(*found), platform::Wrapf(s.error(), "keeping the dials: {}", s.error().Text())};
    }
  }
  return {std::move(*found), std::nullopt};
}

void RunDials(const platform::Context& ctx, TurnStream& stream, const std::vector<std::shared_ptr<Dial>>& dials,
              const std::function<void(const std::optional<platform::Error>&)>& report, const platform::LogFunc& logf,
              platform::Clock* clock) {
  platform::Clock& clk = clock != nullptr ? *clock : platform::SystemClock();
  std::unordered_map<std::string, Dial*> byID;
  for (const auto& d : dials) byID.emplace(d->Rotary.ID, d.get());
  std::chrono::seconds delay = kDialFirstRetry;
  std::string lastLogged;

  while (!ctx.Done()) {
    bool connected = false;
    Result<void> res = [&]() -> Result<void> {
      // The limit covers the check alone; Turns gets ctx itself, so the stream may outlast it.
      auto [cctx, cancel] = platform::WithTimeout(ctx, kDialCheckLimit);
      auto c = stream.CheckBridge(cctx);
      cancel();
      if (!c) return c;
      return stream.Turns(
          ctx, kDialQuiet,
          [&] {
            connected = true;
            if (report) report(std::nullopt);
          },
          [&](const light::Turn& t) {
            if (auto it = byID.find(t.Rotary); it != byID.end()) it->second->Turn(t, clk.Now());
          });
    }();
    if (ctx.Done()) return;
    // Turns ends only with an error; a stream that somehow ended without one
    // still counts as a failure, so the loop keeps its pace.
    const platform::Error err = res ? platform::Error("hue: event stream ended") : res.error();
    if (connected) {
      delay = kDialFirstRetry;
      lastLogged.clear();
      // A stream that connected and then fell quiet is reopened at once, with no error report, log
      // or wait. One that never connected takes the wait below.
      if (platform::Is(err, light::ErrStreamQuiet)) continue;
    }
    if (report) report(err);
    // A repeated error is logged once until its text changes or a connection clears lastLogged;
    // report hears it every time.
    if (err.Text() != lastLogged) {
      if (logf) logf(fmt::format("hue dials: {}; trying again", err.Text()));
      lastLogged = err.Text();
    }
    if (!clk.Sleep(ctx, delay)) return;
    // Doubled after the wait, so the waits run 1, 2, 4 times kDialFirstRetry, up to kDialMaxRetry.
    delay = std::min(delay * 2, std::chrono::duration_cast<std::chrono::seconds>(kDialMaxRetry));
  }
}

}  // namespace brivanta::drivers::hue
