#include "cmd/brivanta-server/bridge_start.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "cmd/brivanta-server/bridge_serve.h"
#include "cmd/brivanta-server/catalogue.h"
#include "cmd/brivanta-server/version.h"
#include "internal/accounts/accounts.h"
#include "internal/bridge/bridge.h"
#include "internal/bridge/children.h"
#include "internal/health/registry.h"
#include "platform/code_pages.h"
#include "platform/http/client.h"
#include "tandrel/mdns/responder.h"

namespace brivanta {

using platform::Fail;
using platform::Result;
namespace fs = std::filesystem;

namespace {

// Where the start-up puts each maker's and driver's accessories.
class placement {
 public:
  placement(collected& c, const std::optional<bridge::Children>& kids, std::vector<matterbridge::Source>& sources,
            platform::LogFunc logf)
      : c_(c), kids_(kids), sources_(sources), logf_(std::move(logf)) {}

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
      // One device saved twice (a humidifier shared into two accounts) gets
      // one accessory ID; a bridge refuses to serve a repeated ID, so the
      // repeat is left out rather than taking every device off the bridge.
      if (std::any_of(p.accs.begin(), p.accs.end(), [&](const auto& held) { return held->AID == a->AID; })) {
        if (logf_) logf_(fmt::format("{}: accessory {} is already on the bridge; left out the second time", name, a->AID));
        continue;
      }
      p.accs.push_back(a);
      sources_.push_back({std::string(name), bridgeName, a});
    }
  }

 private:
  collected& c_;
  const std::optional<bridge::Children>& kids_;
  std::vector<matterbridge::Source>& sources_;
  const platform::LogFunc logf_;
};

}  // namespace

bridgeRun::~bridgeRun() {
  if (stop) stop();
}

Result<std::unique_ptr<bridgeRun>> startBridgeWith(const bridgeDeps& deps, const options& o,
                                                   const platform::LogFunc& logf, errQueue& errs) {
  const fs::path dir = fs::path(o.dir) / "bridge";
  const std::string dirText = dir.string();
  const driver::driverTables& table = deps.Table ? *deps.Table : driver::programDrivers();

  auto main = bridge::Bridge::Open(dir, std::string(bridge::kMainName));
  if (!main) return Fail(main.error());
  bridge::logHAP(**main, o.verbose, logf);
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
      bridge::logHAP(**b, o.verbose, logf);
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
  std::vector<std::string> unpolled;
  for (const auto& m : deps.Builtins) {
    if (!m.Row.Polls) unpolled.push_back(m.Row.Name);
  }
  for (const auto& row : table.rows) {
    if (!row.Polls) unpolled.push_back(row.Name);
  }
  run->health = std::make_unique<health::Registry>(
      health::Registry::Options{.Logf = logf, .clock = nullptr, .Unpolled = std::move(unpolled)});
  health::Registry& reg = *run->health;
  // The makers that share it reach devices on the home network, which a
  // proxy of the environment could only stand in the way of.
  run->http = std::make_unique<platform::http::Client>(
      platform::http::ClientOptions{.proxy = platform::http::Proxy::kNone});
  run->driverTasks = std::make_unique<platform::TaskGroup>();
  platform::Clock& clock = deps.Clock ? *deps.Clock : platform::SystemClock();
  placement place(c, *kids, run->sources, logf);
  // One environment for every maker; only the bridge differs.
  driver::driverEnv env;
  env.Ctx = ctx;
  env.Dir = dirText;
  env.Accounts = *accts;
  env.Health = &reg;
  env.Code = code;
  env.Logger = logf;
  env.Verbose = o.verbose;
  env.Clock = &clock;
  env.HTTP = run->http.get();
  env.Tasks = run->driverTasks.get();
  env.TimeZone = o.tz;
  env.CameraPicture = std::chrono::minutes(o.cameraPicture);
  // A maker's start runs its own code once (reading its saved entries,
  // making its devices, their first requests), and the kernel maps each page
  // of it in with its neighbours. Start-up lets the code pages go before
  // each of its steps, but all the makers start in one, so each maker that
  // started something lets go of what it touched before the next one starts:
  // the peak is then that of the largest maker rather than the sum of them.
  // The pages its devices still run on come back from the page cache.
  auto startOne = [&](const driver::driver& row) {
    driver::driverEnv e = env;
    e.IDs = place.of(row.Name).b.get();
    driver::driverRun got = driver::startDriver(row, e);
    if (!got.Accessories.empty() || !got.Cameras.empty()) (void)platform::ReleaseCodePages();
    return got;
  };

  // The built-in makers first, in their fixed order; their cameras keep the
  // order they always had.
  std::vector<std::pair<int, std::vector<driver::camServer>>> builtinCams;
  for (const driver::builtinMaker& m : deps.Builtins) {
    if (!m.Row.Start) continue;
    driver::driverRun got = startOne(m.Row);
    place.add(m.Row.Name, got.Accessories);
    if (!got.Cameras.empty()) builtinCams.emplace_back(m.CameraPlace, std::move(got.Cameras));
  }
  std::stable_sort(builtinCams.begin(), builtinCams.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [rank, cams] : builtinCams) {
    for (driver::camServer& cs : cams) run->accs.push_back(std::move(cs));
  }

  for (const driver::driver& row : table.rows) {
    if (!row.Start) continue;
    driver::driverRun got = startOne(row);
    place.add(row.Name, got.Accessories);
    for (driver::camServer& cs : got.Cameras) run->accs.push_back(std::move(cs));
  }

  if (auto r = serveBridge(*run, std::move(c), deps, o, logf, errs); !r) return Fail(r.error());
  return run;
}

Result<std::unique_ptr<bridgeRun>> startBridge(const options& o, tandrel::mdns::Responder& responder,
                                               const platform::LogFunc& logf, errQueue& errs) {
  bridgeDeps deps;
  deps.Builtins = programBuiltins();
  deps.Version = version;
  deps.Advertise = [&responder](const std::vector<tandrel::mdns::Service>& list) {
    return responder.SetServices(list);
  };
  return startBridgeWith(deps, o, logf, errs);
}

}  // namespace brivanta
