#include "internal/drivers/ring/inventory.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "internal/drivers/ring/client.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::drivers::ring {

using namespace std::chrono_literals;
using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kHubLimit = 30s;
constexpr auto kAfterFirstList = 2s;

// The hub device types taken as they are; "sensor" and "lock." are decided
// in KindOf.
constexpr std::pair<std::string_view, std::string_view> kHubKinds[] = {
    {"security-panel", "security-panel"},
    {"sensor.contact", "contact"},
    {"sensor.zone", "contact"},
    {"sensor.tilt", "contact"},
    {"sensor.glassbreak", "contact"},
    {"sensor.motion", "motion"},
    {"motion-sensor.beams", "motion"},
    {"sensor.water", "flood"},
    {"sensor.flood-freeze", "flood"},
    {"sensor.freeze", "freeze"},
    {"sensor.temperature", "temperature"},
    {"alarm.smoke", "smoke"},
    {"alarm.co", "co"},
    {"listener.smoke-co", "smoke-co"},
    {"comp.bluejay.sensor_bluejay_wsc", "smoke-co"},
    {"valve.water", "valve"},
    {"switch", "switch"},
    {"switch.multilevel", "dimmer"},
    {"switch.multilevel.bulb", "dimmer"},
    {"switch.beams", "beam"},
    {"switch.transformer.beams", "beam"},
    {"switch.multilevel.beams", "beam-dimmer"},
    {"temperature-control.thermostat", "thermostat"},
    {"lock", "lock"},
};

constexpr std::string_view kCloudKinds[] = {"camera", "light", "siren", "chime", "intercom", "mode"};

Item item(std::string kind, std::string id, std::string name, std::string location) {
  Item it;
  it.Kind = std::move(kind);
  it.ID = std::move(id);
  it.Name = std::move(name);
  it.Location = std::move(location);
  return it;
}

// What one hub location's session showed: the first change notice and the
// session's end, with the error it ended with.
struct hubWatch {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  bool changed = false, ended = false, limited = false;
  platform::Error err{""};

  void mark(bool hubWatch::*flag) {
    std::lock_guard lk(mu);
    this->*flag = true;
    cv.notify_all();
  }
};

// One session of a hub location, until its hubs have listed their devices
// (2 s after the first list), it ends, or 30 s pass; the devices it stored.
Result<std::vector<LocDevice>> listHub(const Context& ctx, const std::shared_ptr<Client>& c, const std::string& id,
                                       const SocketOptions& socket, platform::Clock& clock) {
  hubWatch w;
  Location loc({.ID = id,
                .Tickets = TicketsOf(c),
                .Changed = [&w] { w.mark(&hubWatch::changed); },
                .Logf = [](std::string_view) {},
                .Socket = socket,
                .clock = &clock});
  auto [limit, end] = platform::WithCancel(ctx);
  const platform::Clock::Timer timer = clock.AfterFunc(kHubLimit, end);
  const auto hook = limit.OnDone([&w] { w.mark(&hubWatch::limited); });
  bool endedEarly = false;
  {
    platform::TaskGroup session;
    (void)session.Go("ring location " + id + " list", [&, l = limit] {
      platform::Error err = loc.session(l);
      std::lock_guard lk(w.mu);
      w.err = std::move(err);
      w.ended = true;
      w.cv.notify_all();
    });
    bool changed = false;
    {
      std::unique_lock lk(w.mu);
      w.cv.wait(lk, [&] { return w.changed || w.ended || w.limited; });
      changed = w.changed;
      // The session's own end counts only when it came before the limit
      // and before any list; the rest is a silent hub.
      endedEarly = w.ended && !w.changed && !w.limited;
    }
    if (changed) (void)clock.Sleep(limit, kAfterFirstList);
    end();
  }
  limit.StopCallback(hook);
  std::vector<LocDevice> devices = loc.Devices();
  if (!devices.empty()) return devices;
  std::lock_guard lk(w.mu);
  if (endedEarly) return Fail(platform::Wrapf(w.err, "ring location {}: {}", id, w.err.Text()));
  return Fail(platform::Errorf("ring location {}: no devices from its hub", id));
}

}  // namespace

std::string KindOf(const LocDevice& d) {
  if (d.Status == "disabled") return "";
  if (d.DeviceType == "sensor") {
    return platform::ToLowerASCII(d.Name).find("motion") != std::string::npos ? "motion" : "contact";
  }
  if (d.DeviceType.starts_with("lock.")) return "lock";
  for (const auto& [type, kind] : kHubKinds) {
    if (d.DeviceType == type) return std::string(kind);
  }
  return "";
}

bool hubKind(std::string_view kind) {
  return std::find(std::begin(kCloudKinds), std::end(kCloudKinds), kind) == std::end(kCloudKinds);
}

void sortItems(std::vector<Item>& items) {
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.Key() < b.Key(); });
}

std::vector<Item> Inventory(const std::vector<Camera>& cameras, const std::vector<Chime>& chimes,
                            const std::map<std::string, std::vector<LocDevice>>& hubs) {
  std::vector<Item> out;
  for (const Chime& ch : chimes) out.push_back(item("chime", std::to_string(ch.ID), ch.Description, ch.LocationID));
  for (const Camera& cam : cameras) {
    const std::string id = std::to_string(cam.ID);
    Item c = item("camera", id, cam.Description, cam.LocationID);
    c.Doorbell = cam.Doorbell;
    c.Battery = BatteryLevel(cam) >= 0;
    out.push_back(std::move(c));
    if (HasLight(cam)) out.push_back(item("light", id, cam.Description + " Light", cam.LocationID));
    if (HasSiren(cam)) out.push_back(item("siren", id, cam.Description + " Siren", cam.LocationID));
  }
  for (const auto& [location, devices] : hubs) {
    for (const LocDevice& d : devices) {
      const std::string kind = KindOf(d);
      if (kind.empty()) continue;
      Item h = item(kind, d.ZID, d.Name.empty() ? d.DeviceType : d.Name, location);
      h.Type = d.DeviceType;
      h.Motion = (kind == "beam" || kind == "beam-dimmer") && !d.MotionStatus.empty() && d.MotionEnabled.value_or(true);
      out.push_back(std::move(h));
    }
  }
  sortItems(out);
  return out;
}

std::vector<Item> Extras(const std::vector<Camera>& intercoms, const std::map<std::string, LocationMode>& modes,
                         const std::map<std::string, std::string>& names) {
  std::vector<Item> out;
  for (const Camera& ic : intercoms) out.push_back(item("intercom", std::to_string(ic.ID), ic.Description, ic.LocationID));
  for (const auto& [location, mode] : modes) {
    if (!mode.Switchable()) continue;
    auto n = names.find(location);
    const std::string name = n == names.end() || n->second.empty() ? "Ring" : n->second;
    out.push_back(item("mode", location, name + " Mode", location));
  }
  return out;
}

Result<std::vector<Item>> Discover(const Context& ctx, const std::shared_ptr<Client>& c, const DiscoverOptions& o) {
  auto list = c->RingDevices(ctx);
  if (!list) return Fail(list.error());
  platform::Clock& clock = o.clock ? *o.clock : platform::SystemClock();
  const SocketOptions socket = o.Socket ? *o.Socket : SocketOf(c->Cloud);

  std::vector<std::string> hubLocations;
  std::set<std::string> alarms;
  for (const auto* hubs : {&list->BaseStations, &list->BeamsBridges}) {
    for (const HubLocation& h : *hubs) {
      if (std::find(hubLocations.begin(), hubLocations.end(), h.LocationID) == hubLocations.end()) {
        hubLocations.push_back(h.LocationID);
      }
    }
  }
  for (const HubLocation& h : list->BaseStations) alarms.insert(h.LocationID);

  std::map<std::string, std::vector<LocDevice>> hubs;
  for (const std::string& id : hubLocations) {
    auto devices = listHub(ctx, c, id, socket, clock);
    if (!devices) return Fail(devices.error());
    hubs[id] = std::move(*devices);
  }

  const std::vector<Camera> cameras = list->Cameras();
  std::vector<Item> items = Inventory(cameras, list->Chimes, hubs);

  std::map<std::string, LocationMode> modes;
  for (const Camera& cam : cameras) {
    if (alarms.contains(cam.LocationID) || modes.contains(cam.LocationID)) continue;
    auto m = c->GetLocationMode(ctx, cam.LocationID);
    modes[cam.LocationID] = m ? *m : LocationMode{};
  }
  std::map<std::string, std::string> names;
  if (!modes.empty()) {
    if (auto places = c->Locations(ctx)) {
      for (const Place& p : *places) names.emplace(p.ID, p.Name);
    }
  }
  for (Item& e : Extras(list->Intercoms(), modes, names)) items.push_back(std::move(e));
  sortItems(items);
  return items;
}

}  // namespace brivanta::drivers::ring
