#include "internal/drivers/sonos/sonos.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/discover/entry.h"
#include "internal/driver/device.h"
#include "internal/driver/host.h"
#include "internal/driver/host_add.h"
#include "internal/driver/listing.h"
#include "internal/driver/status.h"
#include "internal/drivers/sonos/hap.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::sonos {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kAddLimit = std::chrono::seconds(30);

json::Bindings playerFields(Player& p) {
  return {{"id", &p.ID}, {"room", &p.Room}, {"model", &p.Model}, {"firmware", &p.Firmware}, {"host", &p.Host}};
}

std::string shown(const Player& p) { return p.Room.empty() ? "Sonos" : p.Room; }

bool hasPlayer(const sonosAccount& a, const std::string& id) {
  return std::any_of(a.Players.begin(), a.Players.end(), [&](const Player& p) { return p.ID == id; });
}

std::string roomsText(std::size_t n) { return driver::plural(static_cast<long>(n), "room", "rooms"); }

}  // namespace

std::string sonosAccount::label() const {
  if (Players.size() == 1) return shown(Players.front());
  return fmt::format("Sonos ({} rooms)", Players.size());
}

Result<sonosAccount> sonosAccount::fromJSON(const json::OrderedJson& j) {
  sonosAccount a;
  if (auto r = json::Decode(j, {{"id", &a.ID}, {"host", &a.Host}, {"players", json::ListOf(a.Players, playerFields, "player")}});
      !r) {
    return Fail(r.error());
  }
  return a;
}

json::OrderedJson sonosAccount::toJSON() const {
  json::OrderedJson players = json::OrderedJson::array();
  for (const Player& p : Players) players.push_back(p.toJSON());
  return {{"id", ID}, {"host", Host}, {"players", std::move(players)}};
}

Result<std::string> checkSonosHost(const std::string& typed) {
  return driver::checkHost(typed, "type a Sonos speaker's IP address");
}

std::pair<std::vector<sonosAccount>, sonosAccount> mergeSonos(std::vector<sonosAccount> saved, sonosAccount fresh) {
  auto found = std::find_if(saved.begin(), saved.end(), [&](const sonosAccount& s) { return hasPlayer(s, fresh.ID); });
  if (found == saved.end()) {
    found = std::find_if(saved.begin(), saved.end(), [&](const sonosAccount& s) {
      return std::any_of(s.Players.begin(), s.Players.end(), [&](const Player& p) { return hasPlayer(fresh, p.ID); });
    });
  }
  std::size_t place = saved.size();
  if (found == saved.end()) {
    saved.push_back(fresh);
  } else {
    for (const Player& p : found->Players) {
      if (!hasPlayer(fresh, p.ID)) fresh.Players.push_back(p);
    }
    fresh.ID = found->ID;
    place = static_cast<std::size_t>(found - saved.begin());
    *found = fresh;
  }
  std::vector<sonosAccount> out;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (i == place) {
      out.push_back(saved[i]);
      continue;
    }
    sonosAccount s = saved[i];
    std::erase_if(s.Players, [&](const Player& p) { return hasPlayer(fresh, p.ID); });
    if (!s.Players.empty()) out.push_back(std::move(s));
  }
  return {out, fresh};
}

std::vector<sonosAccount> sonosOnePerPlayer(const std::vector<sonosAccount>& list) {
  std::vector<sonosAccount> out(list.size());
  std::set<std::string> seen;
  for (std::size_t i = list.size(); i-- > 0;) {
    out[i].ID = list[i].ID;
    out[i].Host = list[i].Host;
    for (const Player& p : list[i].Players) {
      if (p.ID.empty() || !seen.insert(p.ID).second) continue;
      out[i].Players.push_back(p);
    }
  }
  return out;
}

Result<sonosAccount> linkSonos(const platform::Context& ctx, const std::string& bridgeDir, const std::string& typed,
                               const sonosNet& net) {
  auto host = checkSonosHost(typed);
  if (!host) return Fail(host.error());
  auto d = Client{.Host = *host, .HTTP = net.HTTP, .Timeout = {}}.Describe(ctx);
  if (!d) return Fail(Errorf("no Sonos speaker answers at {}", *host));
  auto players = Discover(ctx, *host, net.HTTP);
  if (!players) return Fail(players.error());
  sonosAccount saved;
  auto r = accounts::UpdateDriverList<sonosAccount>(
      bridgeDir, kName, [&](std::vector<sonosAccount> list) -> Result<std::vector<sonosAccount>> {
        auto [merged, fresh] = mergeSonos(std::move(list), {.ID = d->ID, .Host = *host, .Players = *players});
        saved = std::move(fresh);
        return merged;
      });
  if (!r) return Fail(r.error());
  return saved;
}

Result<void> runSonos(const std::vector<std::string>& args, std::FILE*, std::FILE* out, const sonosNet& net) {
  const driver::hostAdd cmd{
      .Name = kName,
      .HostHelp = "any Sonos speaker's IP address",
      .NameHelp = "",
      .Timeout = kAddLimit,
      .Link = [&net](const platform::Context& ctx, const std::string& bridgeDir, const std::string& host,
                     const std::string&) -> Result<std::string> {
        auto a = linkSonos(ctx, bridgeDir, host, net);
        if (!a) return Fail(a.error());
        return fmt::format("saved {} from {}", a->label(), a->Host);
      },
      .List = [](const std::string& bridgeDir) {
        return driver::listText<sonosAccount>(bridgeDir, kName, [](const sonosAccount& a) {
          std::string lines;
          for (const Player& p : a.Players) lines += fmt::format("{}  {}  {}  sonos:{}\n", shown(p), p.Model, p.Host, p.ID);
          return lines;
        });
      }};
  return driver::runHostAdd(cmd, args, out);
}

ui::Integration sonosIntegration(const std::string& bridgeDir, const sonosNet& net) {
  ui::Integration in = driver::hostIntegration(
      {.ID = kName,
       .Name = "Sonos",
       .About = "Each Sonos room in the Home app: a switch that plays and pauses, and a light for its volume and mute. "
                "Type any one speaker's IP address, shown in the Sonos app under Settings, System, About My System.",
       .Named = false,
       .Link = [bridgeDir, net](const platform::Context& ctx, const std::string& host,
                                const std::string&) -> Result<std::vector<std::string>> {
         auto a = linkSonos(ctx, bridgeDir, host, net);
         if (!a) return Fail(a.error());
         std::vector<std::string> found;
         for (const Player& p : a->Players) found.push_back(shown(p) + " (Sonos)");
         return found;
       }});
  in.Status = driver::savedStatus(
      bridgeDir,
      [](const accounts::Accounts& a) {
        const auto list = accounts::ListOf<sonosAccount>(a, kName);
        const long n = driver::sumOf(list, [](const sonosAccount& s) { return s.Players.size(); });
        return std::pair<long, std::string>{n, roomsText(static_cast<std::size_t>(n))};
      },
      "Adding one again finds new rooms and addresses.");
  return in;
}

driver::driverRun startSonos(driver::driverEnv& env, const sonosNet& net) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  for (const sonosAccount& a : sonosOnePerPlayer(driver::savedList<sonosAccount>(env, kName))) {
    if (a.Players.empty()) continue;
    auto h = NewHousehold(a.Host, a.Players, net.HTTP, *env.IDs, env.Logger, env.Clock);
    if (!h) {
      logf(fmt::format("sonos {}: {}", a.label(), h.error().Text()));
      continue;
    }
    std::vector<std::shared_ptr<pellow::hap::Accessory>> accs;
    for (const auto& d : (*h)->Devices) accs.push_back(d->Accessory);
    driver::supervise(env, run, kName, a.label(), *h, accs);
  }
  return run;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Sonos";
  d.MACs = {"00:0e:58", "34:7e:5c", "48:a6:b8", "54:2a:1b", "5c:aa:fd", "78:28:ca", "94:9f:3e", "b8:e9:37", "f0:f6:c1"};
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runSonos(args, in, out); };
  d.Start = [](driver::driverEnv& env) { return startSonos(env); };
  d.Integration = [](const std::string& bridgeDir) { return sonosIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<sonosAccount>(a, kName,
                                                [](const sonosAccount& s) { return ui::Account{"Sonos", s.label(), s.Host}; });
  };
  d.Saved = [](const accounts::Accounts& a) {
    return driver::savedEntriesOf<sonosAccount>(a, kName, [](const sonosAccount& s) {
      std::string label = fmt::format("Sonos system {} ({})", s.ID, roomsText(s.Players.size()));
      if (!s.Players.empty()) {
        std::string names;
        for (const Player& p : s.Players) names += (names.empty() ? "" : ", ") + shown(p);
        label += ": " + names;
      }
      return driver::savedEntry{s.ID, label};
    });
  };
  d.Linked = [](const accounts::Accounts& a, discover::Ours& o) {
    for (const sonosAccount& s : accounts::ListOf<sonosAccount>(a, kName)) {
      for (const Player& p : s.Players) {
        const std::string mac = MACOf(p.ID);
        if (mac.empty()) continue;
        o.Bridged.insert(mac);
        o.Known[mac] = {.Brand = "Sonos", .Name = shown(p), .Model = p.Model, .Kind = "Speaker", .Driver = kName};
      }
    }
  };
  return d;
}

}  // namespace brivanta::drivers::sonos
