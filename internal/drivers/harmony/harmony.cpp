/*
 * Ties the hub client and the accessory code to the bridge's driver table. The command and the
 * card both end in linkHarmony, which talks to the hub and merges the result into the saved list;
 * startHarmony later reads that list back and builds a supervised device from each entry it can.
 * The JSON pair of harmonyAccount is the form both halves share, so changing a key affects entries
 * already saved. The harmonyNet argument is handed down to clientFor, which is how another client
 * takes the place of the default one.
 */
#include "internal/drivers/harmony/harmony.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "internal/driver/device.h"
#include "internal/driver/host.h"
#include "internal/driver/host_add.h"
#include "internal/driver/listing.h"
#include "internal/driver/status.h"
#include "platform/json_record.h"
#include "platform/net/ip.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::drivers::harmony {

namespace pj = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// Limits the command only: the card's Link runs under whatever context it is given.
constexpr auto kAddLimit = std::chrono::seconds(30);

// One table serves decoding and encoding, so a key can't differ between the two. The activities
// aren't in it because fromJSON and toJSON handle that list by hand.
constexpr pj::Field<harmonyAccount> kAccountFields[] = {
    {"id", &harmonyAccount::ID},
    {"host", &harmonyAccount::Host},
    {"domain", &harmonyAccount::Domain, pj::Opt::kYes},
    {"name", &harmonyAccount::Name, pj::Opt::kYes},
};

// An empty std::function tests false, so a default harmonyNet leads to harmonyClient; calling it
// unchecked would throw std::bad_function_call.
Client clientFor(const harmonyNet& net, const std::string& host) {
  return net.NewClient ? net.NewClient(host) : harmonyClient(host);
}

}  // namespace

// The plain fields are decoded first, then the list is added. One activity that doesn't decode
// fails the whole entry, rather than giving a hub that silently lacks a switch.
Result<harmonyAccount> harmonyAccount::fromJSON(const pj::OrderedJson& j) {
  auto a = pj::DecodeRecord(j, kAccountFields);
  if (!a) return Fail(a.error());
  // A missing key and an explicit null both leave Activities empty; any other value that isn't a
  // list is an error.
  if (const pj::OrderedJson* list = j.is_object() ? pj::Find(j, "activities") : nullptr; list && !list->is_null()) {
    if (!list->is_array()) return Fail("json: cannot decode activities: not a list");
    for (const pj::OrderedJson& e : *list) {
      auto act = Activity::fromJSON(e);
      if (!act) return Fail(act.error());
      a->Activities.push_back(std::move(*act));
    }
  }
  return a;
}

pj::OrderedJson harmonyAccount::toJSON() const {
  pj::OrderedJson j = pj::EncodeRecord(*this, kAccountFields);
  // Leaving the key out loses nothing, since fromJSON reads a missing list back as an empty one.
  if (!Activities.empty()) {
    pj::OrderedJson list = pj::OrderedJson::array();
    for (const Activity& a : Activities) list.push_back(a.toJSON());
    j["activities"] = std::move(list);
  }
  return j;
}

std::string label(const harmonyAccount& a) { return a.Name.empty() ? "Harmony Hub" : a.Name; }

// The IDs "-1", "101" and "102" count as 2. The texts shown to the user take this count, not
// Activities.size(), which would be 3.
int harmonySwitches(const harmonyAccount& a) {
  return static_cast<int>(
      std::count_if(a.Activities.begin(), a.Activities.end(), [](const Activity& x) { return x.ID != kOff; }));
}

Client harmonyClient(const std::string& host) { return Client{.Host = host}; }

Result<std::string> checkHarmonyHost(const std::string& typed) {
  return driver::checkHost(typed, "type the hub's IP address");
}

// The saved list is touched last, so a bad address, a silent hub or a failed read leaves it as it
// was. The result is the entry as saved, including a name carried over from an earlier add.
Result<harmonyAccount> linkHarmony(const platform::Context& ctx, const std::string& bridgeDir, const std::string& typed,
                                   const std::string& name, const harmonyNet& net) {
  auto host = checkHarmonyHost(typed);
  if (!host) return Fail(host.error());
  const Client c = clientFor(net, *host);
  auto hub = c.Provision(ctx);
  // Without the origin setting nothing was asked of the hub: the missing
  // setting is the whole story, not the hub's silence.
  if (!hub && platform::Is(hub.error(), ErrNoOrigin)) return Fail(hub.error());
  if (!hub) return Fail(platform::Wrapf(hub.error(), "no Harmony Hub answers at {}: {}", *host, hub.error().Text()));
  auto s = c.Connect(ctx, hub->RemoteID, hub->Domain);
  if (!s) return Fail(s.error());
  std::vector<Activity> activities;
  {
    // Read occupies a task of its own while Activities waits for its answer on this one. The
    // lambda holds its own copy of the session handle.
    platform::TaskGroup reader;
    (void)reader.Go("harmony add reader", [s = *s] { (void)s->Read(nullptr); });
    // The list's error is looked at only after Close and Wait, so a failed request also ends the
    // session and joins the reader. Close has to come before Wait, which blocks until Read has
    // returned.
    auto list = (*s)->Activities(ctx);
    (void)(*s)->Close();
    reader.Wait();
    if (!list) return Fail(list.error());
    activities = std::move(*list);
  }
  // The ID comes from the hub's own answer, not from anything typed. A name of nothing but spaces
  // is trimmed to empty and so counts as no name in the merge below.
  harmonyAccount entry{.ID = hub->RemoteID,
                       .Host = *host,
                       .Domain = hub->Domain,
                       .Name = platform::TrimSpace(name),
                       .Activities = std::move(activities)};
  auto r = accounts::UpdateDriverList<harmonyAccount>(
      bridgeDir, kName, [&](std::vector<harmonyAccount> list) -> Result<std::vector<harmonyAccount>> {
        // The search runs on the list handed to the callback, not on one loaded earlier, and the
        // whole list goes back, so the other hubs' entries stay.
        auto same = std::find_if(list.begin(), list.end(), [&](const harmonyAccount& a) { return a.ID == entry.ID; });
        if (same == list.end()) {
          list.push_back(entry);
        } else {
          // The old name is put into entry itself, which is captured by reference, so the saved
          // and the returned entry agree. It must happen before the assignment, which overwrites
          // the old name.
          if (entry.Name.empty()) entry.Name = same->Name;
          *same = entry;
        }
        return list;
      });
  if (!r) return Fail(r.error());
  return entry;
}

Result<void> runHarmony(const std::vector<std::string>& args, std::FILE*, std::FILE* out, const harmonyNet& net) {
  // Link may hold net by reference because cmd lives no longer than this call.
  const driver::hostAdd cmd{
      .Name = kName,
      .HostHelp = "the hub's IP address",
      .NameHelp = "its name in Home (default: Harmony Hub)",
      .Timeout = kAddLimit,
      .Link = [&net](const platform::Context& ctx, const std::string& bridgeDir, const std::string& host,
                     const std::string& name) -> Result<std::string> {
        auto a = linkHarmony(ctx, bridgeDir, host, name, net);
        if (!a) return Fail(a.error());
        return fmt::format("saved {} at {} with {} activities", label(*a), a->Host, harmonySwitches(*a));
      },
      .List = [](const std::string& bridgeDir) {
        return driver::listText<harmonyAccount>(bridgeDir, kName, [](const harmonyAccount& a) {
          return fmt::format("{}  {}  {}  {} activities\n", label(a), a.Host, Key(a.ID), harmonySwitches(a));
        });
      }};
  return driver::runHostAdd(cmd, args, out);
}

ui::Integration harmonyIntegration(const std::string& bridgeDir, const harmonyNet& net) {
  // Link copies bridgeDir and net because the returned card outlives this call; a reference to the
  // default net would dangle.
  ui::Integration in = driver::hostIntegration(
      {.ID = kName,
       .Name = "Logitech Harmony Hub",
       .About = "Each Harmony activity as a switch in the Home app. Turning one on starts it, turning it off turns "
                "everything off. Type the hub's IP address, shown in the Harmony app under Settings, Harmony Setup, "
                "Add & Edit Devices & Activities, Hub, Network Settings.",
       .Named = true,
       .Link = [bridgeDir, net](const platform::Context& ctx, const std::string& host,
                                const std::string& name) -> Result<std::vector<std::string>> {
         auto a = linkHarmony(ctx, bridgeDir, host, name, net);
         if (!a) return Fail(a.error());
         return std::vector<std::string>{fmt::format("{} ({} activities)", label(*a), harmonySwitches(*a))};
       }});
  in.Status = driver::savedStatus(bridgeDir, driver::listCount<harmonyAccount>(kName, "hub", "hubs"),
                                  "Adding it again reads its activities and address again.");
  return in;
}

std::vector<std::shared_ptr<pellow::hap::Accessory>> startHarmonyList(driver::driverEnv& env,
                                                                      const std::vector<harmonyAccount>& hubs,
                                                                      const platform::LogFunc& logf,
                                                                      const harmonyNet& net) {
  driver::driverRun run;
  for (const harmonyAccount& a : hubs) {
    auto dev = NewDevice(clientFor(net, a.Host), a.ID, a.Domain, a.ID, a.Name, a.Activities, *env.IDs, logf,
                         env.Clock);
    // One hub that can't be made into a device is logged under its label and skipped, and the rest
    // still start.
    if (!dev) {
      logf(fmt::format("harmony: {}: {}", label(a), dev.error().Text()));
      continue;
    }
    driver::supervise(env, run, kName, label(a), *dev, {(*dev)->Accessory});
  }
  return run.Accessories;
}

driver::driverRun startHarmony(driver::driverEnv& env, const harmonyNet& net) {
  driver::driverRun run;
  run.Accessories = startHarmonyList(env, driver::savedList<harmonyAccount>(env, kName), driver::logTo(env), net);
  return run;
}

// The lambdas are needed because a default argument isn't part of a function's type: runHarmony,
// for one, takes four parameters where Run is called with three. Accounts and Saved work on the
// loaded accounts they are given.
driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Logitech Harmony";
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runHarmony(args, in, out); };
  d.Start = [](driver::driverEnv& env) { return startHarmony(env); };
  d.Integration = [](const std::string& bridgeDir) { return harmonyIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<harmonyAccount>(
        a, kName, [](const harmonyAccount& b) { return ui::Account{"Harmony Hub", label(b), b.Host}; });
  };
  d.Saved = [](const accounts::Accounts& a) {
    return driver::savedEntriesOf<harmonyAccount>(
        a, kName, [](const harmonyAccount& b) { return driver::savedEntry{b.ID, label(b) + " (Harmony Hub)"}; });
  };
  return d;
}

}  // namespace brivanta::drivers::harmony
