/*
 * Links Roborock vacuums to the bridge, saves them and starts them. The command line and the add
 * card both end in addRoborock, which cleans up the typed address and token, asks the vacuum for
 * its details and only then changes the saved list. startRoborock reads that list and turns each
 * usable entry into a supervised device. Both ways build their Client through clientOf, so a token
 * is checked in the same way when it is added and when it is loaded. Entries are matched by device
 * ID, so a vacuum whose address changed replaces its old entry. Row hands these functions to the
 * driver table.
 */
#include "internal/drivers/roborock/roborock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/status.h"
#include "internal/drivers/roborock/hap.h"
#include "internal/drivers/roborock/vacuum.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/json_record.h"
#include "platform/net/ip.h"
#include "platform/strings.h"
#include "platform/term.h"

namespace brivanta::drivers::roborock {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// Bounds the whole exchange in addRoborock, on top of any deadline the caller's context already
// has.
constexpr auto kLinkLimit = std::chrono::seconds(10);
constexpr std::size_t kTokenLine = 4096;

// One table serves both fromJSON and toJSON, so a key changed here changes what is read and what
// is written, and lists saved under the old key no longer match.
constexpr json::Field<roborockVacuum> kVacuumFields[] = {
    {"ip", &roborockVacuum::IP},
    {"token", &roborockVacuum::Token},
    {"id", &roborockVacuum::ID},
    {"name", &roborockVacuum::Name, json::Opt::kYes},
    {"model", &roborockVacuum::Model, json::Opt::kYes},
    {"firmware", &roborockVacuum::Firmware, json::Opt::kYes},
};

// Parses the token before a Client exists, so a damaged one fails here and nothing is dialled.
// Linking leaves clock null; startRoborock passes the bridge's clock.
Result<std::shared_ptr<Client>> clientOf(const roborockVacuum& v, const roborockNet& net,
                                         platform::Clock* clock = nullptr) {
  auto tok = ParseToken(v.Token);
  if (!tok) return Fail(tok.error());
  return std::make_shared<Client>(Address(v.IP), *tok, net.Dial, std::chrono::milliseconds::zero(), clock);
}

// The host of a typed address, without a port; only an IP address.
Result<std::string> hostOf(const std::string& typed) {
  std::string t = platform::TrimSpace(typed);
  if (auto a = platform::net::Addr::Parse(t)) t = a->ip.String();
  else if (auto colon = t.rfind(':'); colon != std::string::npos && t.find(':') == colon) t = t.substr(0, colon);
  // The check runs after the port is cut, so it sees the bare host. A percent sign marks an IPv6
  // zone, such as "fe80::1%eth0", and is refused; so are host names and an IPv6 address in
  // brackets without a port.
  if (t.find('%') != std::string::npos || !platform::net::IP::Parse(t)) {
    return Fail("type the vacuum's IP address, such as 192.168.1.40");
  }
  return t;
}

}  // namespace

std::string roborockVacuum::label() const {
  if (!Name.empty()) return Name;
  if (!Model.empty()) return Model;
  return fmt::format("Roborock {}", ID);
}

Result<roborockVacuum> roborockVacuum::fromJSON(const json::OrderedJson& j) {
  // A failed decode passes through unchanged: the range check below looks at the ID only when
  // there is a record.
  auto v = json::DecodeRecord(j, kVacuumFields);
  // The miIO device ID is 32 bits on the wire: a file's ID past that would be
  // served as another device than the one it lists.
  if (v && v->ID > 0xFFFFFFFFu) return Fail("json: cannot decode number into \"id\" of type uint32");
  return v;
}
json::OrderedJson roborockVacuum::toJSON() const { return json::EncodeRecord(*this, kVacuumFields); }

Result<roborockVacuum> addRoborock(const platform::Context& ctx, const std::string& bridgeDir, const std::string& ip,
                                   const std::string& token, const std::string& name, const roborockNet& net) {
  auto host = hostOf(ip);
  if (!host) return Fail(host.error());
  // Trimming and lower-casing give the token one saved form however it was pasted. ID stays 0 and
  // Model and Firmware stay empty until the vacuum has answered.
  roborockVacuum v{.IP = *host,
                   .Token = platform::ToLowerASCII(platform::TrimSpace(token)),
                   .ID = 0,
                   .Name = platform::TrimSpace(name),
                   .Model = {},
                   .Firmware = {}};
  auto c = clientOf(v, net);
  if (!c) return Fail(c.error());
  // The vacuum is asked before the saved list is opened, so a link that fails or times out leaves
  // accounts.json as it was.
  auto [lctx, cancel] = platform::WithTimeout(ctx, kLinkLimit);
  auto info = GetInfo(lctx, **c);
  cancel();
  if (!info) {
    // A rejected token gets its own sentence, because the user can mend it by copying again. Other
    // failures could come from the address or the token, so that message names both and keeps the
    // cause in brackets.
    if (platform::Is(info.error(), ErrBadToken)) return Fail("the vacuum didn't accept that token: copy it again from the app");
    return Fail(platform::Wrapf(info.error(), "no answer from a vacuum at {} with that token: check both ({})", *host,
                                info.error().Text()));
  }
  // The ID comes from the client, not from the miIO.info answer, so it must be read after GetInfo
  // has succeeded.
  v.ID = (*c)->Device();
  v.Model = info->Model;
  v.Firmware = info->Firmware;
  auto r = accounts::UpdateDriverList<roborockVacuum>(
      bridgeDir, kName, [&](std::vector<roborockVacuum> list) -> Result<std::vector<roborockVacuum>> {
        auto same = std::find_if(list.begin(), list.end(), [&](const roborockVacuum& s) { return s.ID == v.ID; });
        if (same == list.end()) {
          list.push_back(v);
        } else {
          // Works on a copy because v is returned to the caller. Without a new name the saved one
          // is kept, but v.Name stays empty, so the caller's label falls back to the model.
          roborockVacuum keep = v;
          if (keep.Name.empty()) keep.Name = same->Name;
          *same = std::move(keep);
        }
        return list;
      });
  if (!r) return Fail(r.error());
  return v;
}

Result<void> runRoborock(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, const roborockNet& net) {
  if (args.empty()) {
    return Fail("usage: " + platform::ProgramName() +
                " roborock add -ip <address> [-name <name>] (token on stdin) | list | remove -id <device id>");
  }
  platform::FlagSet fs("roborock " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  // These references are bound before parsing and hold the typed values only after
  // parseCommandFlags has run.
  const auto& ip = own.String("add", "ip", "", "the vacuum's IP address");
  const auto& name = own.String("add", "name", "", "its name in Home");
  const auto& id = own.Uint("remove", "id", 0, "the vacuum's device ID, as list shows it");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list", "remove"});
  if (!parsed) return Fail(parsed.error());
  // A parse can succeed without giving a directory; the command then ends as a success and does
  // nothing more.
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);

  if (args[0] == "list") {
    // Each line has four tab-separated columns. A vacuum without a model still gets its last tab,
    // so the column count stays the same.
    auto text = driver::listText<roborockVacuum>(bridgeDir, kName, [](const roborockVacuum& v) {
      return fmt::format("{}\t{}\t{}\t{}\n", v.ID, v.IP, v.label(), v.Model);
    });
    if (!text) return Fail(text.error());
    return setupcode::writeAll(out, *text);
  }
  if (args[0] == "remove") {
    // Nothing to drop saves nothing, so a mistyped -dir is not made.
    return accounts::UpdateDriverList<roborockVacuum>(
        bridgeDir, kName, [&](std::vector<roborockVacuum> list) -> Result<std::vector<roborockVacuum>> {
          // Comparing sizes tells whether anything matched. The error makes the update fail
          // instead of saving an unchanged list.
          const auto before = list.size();
          std::erase_if(list, [&](const roborockVacuum& v) { return v.ID == id; });
          if (list.size() == before) return Fail(Errorf("no saved vacuum {}", id));
          return list;
        });
  }
  if (args[0] == "add") {
    // The token is read where the terminal doesn't show it, never from a flag.
    auto token = driver::readSecretLine(in, out, "Token: ", kTokenLine);
    // A line over kTokenLine keeps its own error; any other read failure is reported as a missing
    // token.
    if (!token) {
      if (platform::Is(token.error(), platform::ErrLineTooLong)) return Fail(token.error());
      return Fail("no token on stdin");
    }
    auto v = addRoborock(platform::Context::Background(), bridgeDir, ip, *token, name, net);
    if (!v) return Fail(v.error());
    // The leading newline ends the line on which the "Token: " prompt stands.
    return setupcode::writeAll(out, fmt::format("\nadded {} ({}, device {})\n", v->label(),
                                                v->Model.empty() ? "unknown model" : v->Model, v->ID));
  }
  return Fail(Errorf("unknown command {}: add, list or remove", platform::Quote(args[0])));
}

ui::Integration roborockIntegration(const std::string& bridgeDir, const roborockNet& net) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "Roborock";
  in.About = "Roborock and Xiaomi robot vacuums: a switch in the Home app that starts cleaning or sends the vacuum "
             "home, with its battery and filter. Needs the vacuum's IP address and its token from the Mi Home or "
             "Roborock app.";
  ui::AddField nameField = driver::cardField("name", "Name in Home", "text");
  nameField.Optional = true;
  in.Fields = {driver::cardField("ip", "IP address", "text", "Your router's list of devices shows it, such as 192.168.1.40."),
               // Not "token": the add pages' own hidden field has that name.
               driver::cardField("vacuum_token", "Token", "password",
                                 "32 letters and numbers. Tools that read it from the Mi Home app show it."),
               std::move(nameField)};
  // Captures bridgeDir and net by value, since the card outlives this call and its reference
  // parameters. The keys read here must match the names given to the fields above.
  in.Submit = [bridgeDir, net](const platform::Context& ctx, int, const ui::FormValues& posted,
                               std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto v = addRoborock(ctx, bridgeDir, driver::postedValue(posted, "ip"), driver::postedValue(posted, "vacuum_token"),
                         driver::postedValue(posted, "name"), net);
    if (!v) return Fail(v.error());
    ui::Result r;
    r.Found = {v->label() + " (Robot Vacuum)"};
    return r;
  };
  // The count is taken when Status is called, so a card built before the first vacuum was added
  // still reports it afterwards.
  in.Status = driver::savedStatus(bridgeDir, driver::listCount<roborockVacuum>(kName, "vacuum", "vacuums"),
                                  "Adding a vacuum again updates its address and token.");
  return in;
}

driver::driverRun startRoborock(driver::driverEnv& env, const roborockNet& net) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  auto list = accounts::DriverList<roborockVacuum>(env.Accounts, kName);
  // One entry that cannot be decoded fails the whole list, so no vacuum starts. It is logged and
  // an empty run is returned, which leaves the caller running.
  if (!list) {
    logf(fmt::format("roborock: {}", list.error().Text()));
    return run;
  }
  // The client and its device share this clock, so a clock set in env governs both.
  platform::Clock& clock = env.Clock != nullptr ? *env.Clock : platform::SystemClock();
  for (const roborockVacuum& v : *list) {
    auto c = clientOf(v, net, &clock);
    if (!c) {
      logf(fmt::format("roborock {}: {}; add it again", v.ID, c.error().Text()));
      continue;
    }
    // Checked after the token, so a damaged entry is logged even when there is no task group to
    // run devices on.
    if (env.Tasks == nullptr) continue;
    // The cast loses nothing, because fromJSON has already refused IDs above 32 bits.
    auto dev = NewDevice(*c, {.ID = static_cast<std::uint32_t>(v.ID), .Name = v.Name, .Model = v.Model,
                              .Firmware = v.Firmware},
                         env.Logger, *env.IDs, clock, *env.Tasks);
    if (!dev) {
      logf(fmt::format("roborock {}: {}", v.ID, dev.error().Text()));
      continue;
    }
    // Reached only by vacuums whose client and device were both made; the ones skipped above add
    // no accessory.
    driver::supervise(env, run, kName, "Roborock " + v.label(), *dev, {(*dev)->Accessory});
  }
  return run;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Roborock";
  d.MACs = {"24:9e:7d", "b0:4a:39"};
  d.Services = {"_miio._udp"};
  // Lambdas are needed here and below because a default argument is not part of a function's type.
  // They leave net empty, which selects plain UDP.
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runRoborock(args, in, out); };
  d.Start = [](driver::driverEnv& env) { return startRoborock(env); };
  d.Integration = [](const std::string& bridgeDir) { return roborockIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<roborockVacuum>(
        a, kName, [](const roborockVacuum& v) { return ui::Account{"Roborock", v.label(), v.IP}; });
  };
  d.Saved = [](const accounts::Accounts& a) {
    return driver::savedEntriesOf<roborockVacuum>(
        a, kName, [](const roborockVacuum& v) { return driver::savedEntry{fmt::format("roborock:{}", v.ID), v.label()}; });
  };
  return d;
}

}  // namespace brivanta::drivers::roborock
