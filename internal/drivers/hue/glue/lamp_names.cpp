/*
 * Builds the record of functions that list, check, rename and switch a bridge's lamps. Listing,
 * checking and renaming each call a common factory that loads hue.json and makes a client, and
 * they return its error before any request is made. Switching goes through one long-lived switcher
 * that holds the same factory.
 */
#include "internal/drivers/hue/glue/lamp_names.h"

#include <filesystem>
#include <utility>

#include "internal/drivers/hue/config.h"
#include "internal/drivers/hue/light/power.h"
#include "internal/drivers/hue/light/transport.h"

namespace brivanta::drivers::hue::glue {

namespace {

namespace hnl = drivers::hue::light;

}  // namespace

std::shared_ptr<HueNames> hueLampNames(const std::string& dir, platform::LogFunc logf,
                                           hueTransportFor transport, std::chrono::nanoseconds requestLimit) {
  const std::string path = (std::filesystem::path(dir) / "hue.json").string();
  // Only decides whether a provider is made; the config is dropped. If the file goes bad later,
  // the calls return errors instead.
  if (auto c = drivers::hue::Load(path); !c || !*c) return nullptr;

  // A fresh client from the file as it is now, so an address or key the web
  // pages wrote is used at once. Its logger is the empty one: silent.
  auto bridge = [path, dir, transport = std::move(transport), requestLimit]() -> platform::Result<hnl::Hue> {
    auto c = drivers::hue::Load(path);
    if (!c) return platform::Fail(c.error());
    // The load can succeed and still hold no config, which needs its own error.
    if (!*c) return platform::Fail("no Hue Bridge is set up");
    const auto& b = (*c)->Hue;
    // An empty std::function throws when called, hence the test; nullptr leaves the client to its
    // own connection.
    hnl::Hue h = (*c)->BridgeClient({}, transport ? transport(b.BridgeIP, b.BridgeID) : nullptr, hnl::PinFileIn(dir));
    // Zero or less keeps the limit the client already has from the config.
    if (requestLimit > std::chrono::nanoseconds::zero()) h.Timeout = requestLimit;
    return h;
  };

  auto switcher = std::make_shared<hnl::Switcher>();
  switcher->Bridge = bridge;
  switcher->Logf = std::move(logf);

  auto names = std::make_shared<HueNames>();
  // Each function keeps its own copy of the factory, which holds its captures by value and so
  // outlives this call.
  names->List = [bridge](const platform::Context& ctx) -> platform::Result<std::vector<HueName>> {
    auto h = bridge();
    if (!h) return platform::Fail(h.error());
    auto devices = h->LightDevices(ctx);
    if (!devices) return platform::Fail(devices.error());
    std::vector<HueName> out;
    out.reserve(devices->size());
    // The devices belong to this call alone, so their strings can be moved out.
    for (auto& d : *devices) out.push_back({std::move(d.ID), std::move(d.Name), std::move(d.Room)});
    return out;
  };
  names->Check = [bridge](const platform::Context& ctx) -> platform::Result<void> {
    auto h = bridge();
    if (!h) return platform::Fail(h.error());
    return h->CheckBridge(ctx);
  };
  names->Rename = [bridge](const platform::Context& ctx, const std::string& id,
                           const std::string& name) -> platform::Result<void> {
    auto h = bridge();
    if (!h) return platform::Fail(h.error());
    return h->RenameDevice(ctx, id, name);
  };
  // The record owns the one switcher: its background sends end before it goes.
  names->Switch = [switcher](const platform::Context& ctx, const std::vector<std::string>& ids,
                             bool on) -> platform::Result<HueSwitched> {
    auto r = switcher->Switch(ctx, ids, on);
    if (!r) return platform::Fail(r.error());
    HueSwitched out;
    out.Rooms = r->Rooms;
    out.Lamps = r->Lamps;
    // Lamps that failed don't fail the call: they are returned by ID with the error as text,
    // beside the counts.
    for (const auto& [id, err] : r->Failed) out.Failed.emplace(id, err.Text());
    return out;
  };
  // Only stated for the record's user; nothing in this function waits by it.
  names->Pace = std::chrono::milliseconds(150);
  return names;
}

}  // namespace brivanta::drivers::hue::glue
