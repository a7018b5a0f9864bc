/*
 * Links receivers into the saved "denon" list and starts a device for each entry in it. The add
 * command and the add card both go through linkDenon, which checks the address, asks the receiver
 * what it is and lets mergeDenon decide between a new entry and an update. startDenon later reads
 * that list and builds one client and one device per entry. Row ties these paths to the driver
 * table, and the saved list is the state they share.
 */
#include "internal/drivers/denon/denon.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/discover/entry.h"
#include "internal/driver/device.h"
#include "internal/driver/host.h"
#include "internal/driver/host_add.h"
#include "internal/driver/listing.h"
#include "internal/driver/status.h"
#include "internal/drivers/denon/hap.h"
#include "platform/json_record.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace brivanta::drivers::denon {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// Passed to the add command only; the card's options set no limit of their own here.
constexpr auto kLinkLimit = std::chrono::seconds(20);

// The bindings point into the given Input, so it has to stay in place until decoding is done.
json::Bindings inputBindings(Input& in) { return {{"code", &in.Code}, {"name", &in.Name}}; }

std::string receiversText(long n) { return driver::plural(n, "receiver", "receivers"); }

// HTTP is copied as a bare pointer, so whoever fills denonNet keeps that client alive as long as
// c. Linking leaves the clock null; startDenon passes the bridge's.
void useClient(Client& c, const std::string& host, const denonNet& net, platform::Clock* clock = nullptr) {
  c.Host = host;
  c.Dial = net.Dial;
  c.HTTP = net.HTTP;
  c.Clock = clock;
}

}  // namespace

std::string denonAccount::label() const {
  // Trimming serves only the blank test: a name of spaces falls through to brand and model, while
  // any other name is returned exactly as saved.
  if (!platform::TrimSpace(Name).empty()) return Name;
  // The outer trim drops the space left when there is no model: no brand and no model gives
  // "Denon", not "Denon ".
  return platform::TrimSpace((Brand.empty() ? std::string("Denon") : Brand) + " " + Model);
}

Result<denonAccount> denonAccount::fromJSON(const json::OrderedJson& j) {
  denonAccount a;
  if (auto r = json::Decode(j, {{"id", &a.ID},
                                {"host", &a.Host},
                                {"name", &a.Name},
                                {"brand", &a.Brand},
                                {"model", &a.Model},
                                {"mac", &a.MAC},
                                {"inputs", json::ListOf(a.Inputs, inputBindings, "input")}});
      !r) {
    return Fail(r.error());
  }
  return a;
}

json::OrderedJson denonAccount::toJSON() const {
  // The order of insertion is the order of the keys in the output, which the tests compare as
  // text.
  json::OrderedJson j = {{"id", ID}, {"host", Host}};
  if (!Name.empty()) j["name"] = Name;
  if (!Brand.empty()) j["brand"] = Brand;
  if (!Model.empty()) j["model"] = Model;
  if (!MAC.empty()) j["mac"] = MAC;
  if (!Inputs.empty()) {
    json::OrderedJson inputs = json::OrderedJson::array();
    for (const Input& in : Inputs) inputs.push_back(in.toJSON());
    j["inputs"] = std::move(inputs);
  }
  return j;
}

Result<std::string> checkDenonHost(const std::string& typed) {
  return driver::checkHost(typed, "type the receiver's IP address");
}

// The bound is exclusive, so the value always fits twelve hex digits, padded with zeros: 255
// becomes "0000000000ff". That is also the length of a MAC address without its colons.
std::string randomDenonID() {
  // Six bytes of the secure source; without one the program cannot go on
  // (RandomBelow ends it), so there is no weaker fallback to fall into.
  return fmt::format("{:012x}", platform::RandomBelow(std::uint64_t{1} << 48));
}

// Finds the saved entry that fresh stands for and updates it in place, or appends a new one. The
// second value returned is a copy of the entry as it now stands in the list. Pass probed as true
// only if brand, model and MAC come from an answered probe.
std::pair<std::vector<denonAccount>, denonAccount> mergeDenon(std::vector<denonAccount> saved, denonAccount fresh,
                                                              bool probed) {
  auto found = saved.end();
  if (!fresh.MAC.empty()) {
    // MAC goes first, so a receiver that moved to another address is still recognised.
    found = std::find_if(saved.begin(), saved.end(), [&](const denonAccount& s) { return s.MAC == fresh.MAC; });
  }
  if (found == saved.end()) {
    // An address match counts only if one side has no MAC. Two different MACs at one address are
    // two receivers, and the newcomer must not take over the older entry.
    found = std::find_if(saved.begin(), saved.end(), [&](const denonAccount& s) {
      return s.Host == fresh.Host && (s.MAC.empty() || fresh.MAC.empty());
    });
  }
  if (found == saved.end()) {
    // "00:05:cd:1a:2b:3c" gives the ID "0005cd1a2b3c". Without a MAC the ID starts empty, and the
    // loop below draws random ones until one is free.
    std::string id = fresh.MAC;
    id.erase(std::remove(id.begin(), id.end(), ':'), id.end());
    const auto taken = [&](const std::string& x) {
      return std::any_of(saved.begin(), saved.end(), [&](const denonAccount& s) { return s.ID == x; });
    };
    while (id.empty() || taken(id)) id = randomDenonID();
    fresh.ID = id;
    saved.push_back(fresh);
    return {std::move(saved), std::move(fresh)};
  }
  // The ID never changes after the first save, even when a random one was given and a later probe
  // finds the MAC.
  fresh.ID = found->ID;
  // linkDenon leaves Inputs empty, so without this line adding a receiver again would wipe the
  // saved ones.
  fresh.Inputs = found->Inputs;
  if (fresh.Name.empty()) fresh.Name = found->Name;
  if (!probed) {
    // A receiver whose description didn't answer this time is still the
    // one saved: what an earlier probe found stays.
    fresh.Brand = found->Brand;
    fresh.Model = found->Model;
    fresh.MAC = found->MAC;
  }
  *found = fresh;
  return {std::move(saved), std::move(fresh)};
}

Result<denonAccount> linkDenon(const platform::Context& ctx, const std::string& bridgeDir,
                               const std::string& typedHost, const std::string& typedName, const denonNet& net) {
  auto host = checkDenonHost(typedHost);
  if (!host) return Fail(host.error());
  Client c;
  useClient(c, *host, net);
  denonAccount fresh{.ID = "", .Host = *host, .Name = platform::TrimSpace(typedName), .Brand = "", .Model = "",
                     .MAC = "", .Inputs = {}};
  bool probed = false;
  // Three attempts, from most to least informative: the description, the status, then a bare
  // connection. Only the first yields brand, model and MAC, so only it sets probed; the others
  // merely show that something answers.
  if (auto p = c.Probe(ctx)) {
    fresh.Brand = p->Brand;
    fresh.Model = p->Model;
    fresh.MAC = p->MAC;
    probed = true;
  } else if (!c.Status(ctx)) {
    // The connection is only a sign of life and is given back at once.
    auto conn = c.Connect(ctx);
    if (!conn) return Fail(Errorf("no Denon or Marantz receiver answers at {}", *host));
    c.Drop(*conn);
  }
  denonAccount saved;
  // The merge runs inside the update, on the list handed in there. The saved entry leaves the
  // callback through the captured variable and is returned only if the update succeeded.
  auto r = accounts::UpdateDriverList<denonAccount>(
      bridgeDir, kName, [&](std::vector<denonAccount> list) -> Result<std::vector<denonAccount>> {
        auto [merged, entry] = mergeDenon(std::move(list), fresh, probed);
        saved = std::move(entry);
        return merged;
      });
  if (!r) return Fail(r.error());
  return saved;
}

Result<void> runDenon(const std::vector<std::string>& args, std::FILE*, std::FILE* out, const denonNet& net) {
  // Link may hold net by reference because cmd is used only within this call.
  const driver::hostAdd cmd{
      .Name = kName,
      .HostHelp = "the receiver's IP address",
      .NameHelp = "its name in Home (default: brand and model)",
      .Timeout = kLinkLimit,
      .Link = [&net](const platform::Context& ctx, const std::string& bridgeDir, const std::string& host,
                     const std::string& name) -> Result<std::string> {
        auto a = linkDenon(ctx, bridgeDir, host, name, net);
        if (!a) return Fail(a.error());
        return fmt::format("saved {} at {}", a->label(), a->Host);
      },
      .List = [](const std::string& bridgeDir) {
        return driver::listText<denonAccount>(bridgeDir, kName, [](const denonAccount& a) {
          return fmt::format("{}  {}  denon:{}\n", a.label(), a.Host, a.ID);
        });
      }};
  return driver::runHostAdd(cmd, args, out);
}

// The returned integration outlives this call, so its Link holds copies of bridgeDir and net. The
// HTTP client that net points to is still borrowed.
ui::Integration denonIntegration(const std::string& bridgeDir, const denonNet& net) {
  ui::Integration in = driver::hostIntegration(
      {.ID = kName,
       .Name = "Denon or Marantz receiver",
       .About = "An AV receiver as a TV in the Home app: on and off, the input, volume and mute. Type the receiver's "
                "IP address, shown in its Setup menu under Network.",
       .Named = true,
       .Link = [bridgeDir, net](const platform::Context& ctx, const std::string& host,
                                const std::string& name) -> Result<std::vector<std::string>> {
         auto a = linkDenon(ctx, bridgeDir, host, name, net);
         if (!a) return Fail(a.error());
         return std::vector<std::string>{a->label() + " (receiver)"};
       }});
  in.Status = driver::savedStatus(
      bridgeDir,
      [](const accounts::Accounts& a) {
        const long n = static_cast<long>(accounts::ListOf<denonAccount>(a, kName).size());
        return std::pair<long, std::string>{n, receiversText(n)};
      },
      "Adding one again updates its address.");
  return in;
}

driver::driverRun startDenon(driver::driverEnv& env) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  for (const denonAccount& a : driver::savedList<denonAccount>(env, kName)) {
    auto c = std::make_shared<Client>();
    // The empty denonNet selects the default dialer and HTTP client.
    useClient(*c, a.Host, {}, env.Clock);
    auto d = NewDevice(c, a.ID, a.Name, a.Brand, a.Model, a.Inputs, *env.IDs, logf, env.Clock);
    // An entry that can't become a device is logged and skipped, so the remaining receivers still
    // start.
    if (!d) {
      logf(fmt::format("denon {}: {}", a.label(), d.error().Text()));
      continue;
    }
    driver::supervise(env, run, kName, a.label(), *d, {(*d)->Accessory});
  }
  return run;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Denon and Marantz";
  d.MACs = {"00:05:cd", "00:06:78"};
  // Wrapped in a lambda because a default argument isn't part of a function's type: runDenon takes
  // a fourth parameter that this signature lacks. startDenon fits as it is.
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runDenon(args, in, out); };
  d.Start = startDenon;
  d.Integration = [](const std::string& bridgeDir) { return denonIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<denonAccount>(
        a, kName, [](const denonAccount& s) { return ui::Account{"Denon or Marantz receiver", s.label(), s.Host}; });
  };
  d.Saved = [](const accounts::Accounts& a) {
    return driver::savedEntriesOf<denonAccount>(
        a, kName, [](const denonAccount& s) { return driver::savedEntry{s.ID, s.label() + " (receiver)"}; });
  };
  d.Linked = [](const accounts::Accounts& a, discover::Ours& o) {
    for (const denonAccount& s : accounts::ListOf<denonAccount>(a, kName)) {
      // Both records are keyed by MAC, so a receiver saved from a bare connection leaves no mark
      // until a probe has found its address.
      if (s.MAC.empty()) continue;
      o.Bridged.insert(s.MAC);
      // Same fallback as in label(), so a missing brand reads alike in both.
      o.Known[s.MAC] = {.Brand = s.Brand.empty() ? "Denon" : s.Brand,
                        .Name = s.label(),
                        .Model = s.Model,
                        .Kind = "AV receiver",
                        .Driver = kName};
    }
  };
  return d;
}

}  // namespace brivanta::drivers::denon
