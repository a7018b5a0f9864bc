#include "cmd/brivanta-server/bridge_start.h"

#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "cmd/brivanta-server/bridge_serve.h"
#include "cmd/brivanta-server/version.h"
#include "internal/accounts/accounts.h"
#include "internal/bridge/bridge.h"
#include "internal/bridge/children.h"
#include "internal/health/registry.h"
#include "tandrel/mdns/responder.h"

namespace brivanta {

using platform::Fail;
using platform::Result;
namespace fs = std::filesystem;

namespace {

// Pairing lines carry the server's name; general lines go out only with -v.
void logHAP(bridge::Bridge& b, bool verbose, const platform::LogFunc& logf) {
  pellow::hap::Server& s = b.Server();
  s.PairLogf = [name = s.Name, logf](const std::string& line) {
    if (logf) logf(fmt::format("{}: {}", name, line));
  };
  if (verbose && logf) s.Logf = [logf](const std::string& line) { logf(line); };
}

// Where the start-up puts each maker's and driver's accessories.
class placement {
 public:
  placement(collected& c, const std::optional<bridge::Children>& kids, std::vector<matterbridge::Source>& sources)
      : c_(c), kids_(kids), sources_(sources) {}

  // The bridge that carries name's devices: the child listing it, else the main one.
  placedBridge& of(std::string_view name) {
    if (const bridge::Child* child = bridge::For(kids_, name)) {
      for (placedBridge& p : c_.children) {
        if (p.conf.Name == child->Name) return p;
      }
    }
    return c_.main;
  }

  void add(std::string_view name, const pellow::hap::AccessoryList& accs) {
    placedBridge& p = of(name);
    const std::string bridgeName = p.conf.Name.empty() ? std::string(bridge::kMainName) : p.conf.Name;
    for (const auto& a : accs) {
      if (!a) continue;
      p.accs.push_back(a);
      sources_.push_back({std::string(name), bridgeName, a});
    }
  }

 private:
  collected& c_;
  const std::optional<bridge::Children>& kids_;
  std::vector<matterbridge::Source>& sources_;
};

// The Rain Bird controllers of the saved entries, each with its device on the
// bridge of "rainbird" under a health unit of its own.
std::map<std::string, std::shared_ptr<rainbirdController>> startRainBirds(const makers& m, const std::string& dir,
                                                                         const accounts::Accounts& accts,
                                                                         placement& place, health::Registry& reg,
                                                                         const platform::Context& ctx,
                                                                         const platform::LogFunc& logf) {
  std::map<std::string, std::shared_ptr<rainbirdController>> out;
  for (const accounts::RainBirdAccount& e : accts.RainBird) {
    if (e.Zones.empty()) {
      logf(fmt::format("rainbird {}: no zones saved; run brivanta-server rainbird add again", e.Serial));
      continue;
    }
    if (!m.RainBird) continue;
    const auto update = m.UpdateRainBird;
    const std::string serial = e.Serial;
    rainbirdHooks hooks;
    hooks.Logf = logf;
    hooks.Saved = [update, dir, serial, logf](const std::string& scheme, const std::string& pin) {
      if (!update) return;
      auto r = update(dir, serial, [&](accounts::RainBirdAccount& a) {
        a.Scheme = scheme;
        a.CertSHA256 = pin;
      });
      if (!r) logf(fmt::format("rainbird {}: {}", serial, r.error().Text()));
    };
    auto keeper = std::make_shared<zoneKeeper>(
        serial, e.Zones,
        [update, dir, serial](const std::vector<std::int64_t>& zones) -> Result<void> {
          if (!update) return {};
          return update(dir, serial, [&](accounts::RainBirdAccount& a) { a.Zones = zones; });
        },
        logf);
    hooks.InfoSaved = [keeper](const std::vector<std::int64_t>& zones) { keeper->saw(zones); };
    // No new address is offered; the hook exists only where a MAC is known.
    if (!e.MAC.empty()) hooks.Relocate = [] { return std::string(); };

    std::shared_ptr<rainbirdController> ctrl = m.RainBird(e, std::move(hooks));
    if (!ctrl) continue;
    out[serial] = ctrl;

    placedBridge& p = place.of("rainbird");
    rainbirdDevice dev;
    if (m.RainBirdDevice) dev = m.RainBirdDevice(*ctrl, *p.b, e.Name, e.ShowZones, logf);
    ctrl->Changed = dev.Update;
    std::vector<pellow::hap::Accessory*> unitAccs;
    if (dev.Acc) {
      place.add("rainbird", {dev.Acc});
      unitAccs.push_back(dev.Acc.get());
    }
    health::Driver& unit = reg.Add("rainbird", "Rain Bird " + (e.Name.empty() ? serial : e.Name), unitAccs);
    ctrl->Report = [&unit](const std::optional<platform::Error>& err) { unit.Report(err); };
    unit.Go(ctx, [ctrl](platform::Context c) { ctrl->Run(c); });
  }
  return out;
}

}  // namespace

zoneKeeper::zoneKeeper(std::string serial, std::vector<std::int64_t> zones, saveFn save, platform::LogFunc logf)
    : serial_(std::move(serial)), save_(std::move(save)), logf_(std::move(logf)), known_(std::move(zones)) {}

void zoneKeeper::saw(const std::vector<std::int64_t>& zones) {
  std::lock_guard lock(mu_);
  if (zones == known_) return;
  if (logf_) {
    logf_(fmt::format("rainbird {}: zones are now [{}]; restart to show them in Home", serial_,
                      fmt::join(zones, " ")));
  }
  if (auto r = save_(zones); !r) {
    // The old list stays known, so the next report tries again.
    if (logf_) logf_(fmt::format("rainbird {}: saving the zones: {}", serial_, r.error().Text()));
    return;
  }
  known_ = zones;
}

bridgeRun::~bridgeRun() {
  if (stop) stop();
}

Result<std::unique_ptr<bridgeRun>> startBridgeWith(const bridgeDeps& deps, const options& o,
                                                   const platform::LogFunc& logf, errQueue& errs) {
  const fs::path dir = fs::path(o.dir) / "bridge";
  const std::string dirText = dir.string();
  const driverTables& table = deps.Table ? *deps.Table : programDrivers();

  auto main = bridge::Bridge::Open(dir, std::string(bridge::kMainName));
  if (!main) return Fail(main.error());
  logHAP(**main, o.verbose, logf);
  const std::string code = (*main)->Server().Code;

  auto accts = accounts::Load(dirText);
  if (!accts) return Fail(accts.error());
  auto kids = bridge::LoadChildren(dir, table.KnownDrivers);
  if (!kids) return Fail(kids.error());

  collected c;
  c.main.b = *main;
  if (*kids) {
    for (const bridge::Child& child : (*kids)->Bridges) {
      auto b = bridge::Bridge::Open(bridge::ChildDir(dir, child.Name), child.Name);
      if (!b) return Fail(platform::Wrapf(b.error(), "child bridge {}: {}", child.Name, b.error().Text()));
      (*b)->Server().Code = code;
      logHAP(**b, o.verbose, logf);
      c.children.push_back({*b, child, {}});
    }
  }

  // From here on tasks run: every failure path cancels them.
  auto run = std::make_unique<bridgeRun>();
  run->b = *main;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  run->ctx = ctx;
  c.cancel = cancel;
  // Until serving replaces it: whatever ends the start-up early ends the drivers.
  run->stop = [cancel] { cancel(); };
  run->health = std::make_unique<health::Registry>(health::Registry::Options{.Logf = logf, .clock = nullptr});
  health::Registry& reg = *run->health;
  placement place(c, *kids, run->sources);
  const makers& m = deps.Makers;

  auto controllers = startRainBirds(m, dirText, *accts, place, reg, ctx, logf);
  if (m.Irrigation) c.irrigation = m.Irrigation(ctx, dirText, o.tz, controllers, logf);

  std::vector<camServer> ringCams, simpliCams, reolinkCams;
  if (m.Vesync) place.add("vesync", m.Vesync(ctx, dirText, *place.of("vesync").b, reg, logf, *accts));
  if (m.Flo) place.add("flo", m.Flo(ctx, dirText, *place.of("flo").b, reg, logf, *accts));
  if (m.Simplisafe) {
    auto got = m.Simplisafe(ctx, dirText, *place.of("simplisafe").b, reg, code, *accts, logf, o.verbose);
    place.add("simplisafe", got.Accessories);
    simpliCams = std::move(got.Cameras);
  }
  if (m.Virtual) place.add("virtual", m.Virtual(ctx, dirText, *place.of("virtual").b, logf, *accts));
  if (m.Hue) place.add("hue", m.Hue(ctx, dirText, o.tz, *place.of("hue").b, reg, logf));
  if (m.Doorwatch) place.add("doorwatch", m.Doorwatch(ctx, dirText, *place.of("doorwatch").b, reg, logf));
  if (m.Ring) {
    auto got = m.Ring(ctx, dirText, *place.of("ring").b, reg, code, *accts, logf, o.verbose);
    place.add("ring", got.Accessories);
    ringCams = std::move(got.Cameras);
  }
  if (m.Reolink) {
    reolinkCams = m.Reolink(ctx, dirText, code, std::chrono::minutes(o.cameraPicture), logf, o.verbose, *accts);
  }
  for (auto* list : {&ringCams, &simpliCams, &reolinkCams}) {
    for (camServer& cs : *list) run->accs.push_back(std::move(cs));
  }

  for (const driver& row : table.rows) {
    if (!row.Start) continue;
    driverEnv env;
    env.Ctx = ctx;
    env.Dir = dirText;
    env.Accounts = *accts;
    env.IDs = place.of(row.Name).b.get();
    env.Health = &reg;
    env.Code = code;
    env.Logger = logf;
    env.Verbose = o.verbose;
    driverRun got = startDriver(row, env);
    place.add(row.Name, got.Accessories);
    for (camServer& cs : got.Cameras) run->accs.push_back(std::move(cs));
  }

  if (auto r = serveBridge(*run, std::move(c), deps, o, logf, errs); !r) return Fail(r.error());
  return run;
}

Result<std::unique_ptr<bridgeRun>> startBridge(const options& o, tandrel::mdns::Responder& responder,
                                               const platform::LogFunc& logf, errQueue& errs) {
  bridgeDeps deps;
  deps.Makers = programMakers();
  deps.Version = version;
  deps.Advertise = [&responder](const std::vector<tandrel::mdns::Service>& list) {
    return responder.SetServices(list);
  };
  return startBridgeWith(deps, o, logf, errs);
}

}  // namespace brivanta
