#include "internal/drivers/xbox/xbox.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>

#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/maker.h"
#include "internal/driver/status.h"
#include "internal/drivers/xbox/hap.h"
#include "internal/drivers/xbox/smartglass.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/json_record.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace brivanta::drivers::xbox {

namespace json = platform::json;
using platform::Fail;
using platform::Result;

namespace {

// The usage that a wrong command line gets, after the program's name.
std::string usage() { return "usage: " + platform::ProgramName() + " xbox add [-name NAME] ADDRESS LIVE-ID | list"; }

constexpr json::Field<xboxConsole> kConsoleFields[] = {
    {"id", &xboxConsole::ID},
    {"name", &xboxConsole::Name, json::Opt::kYes},
    {"address", &xboxConsole::Address},
};

std::string nameOr(const xboxConsole& c) { return c.Name.empty() ? "Xbox" : c.Name; }

Result<void> print(std::FILE* out, const std::string& text) {
  // The console's name is its own: printed without its control characters.
  const std::string shown = platform::Printable(text, platform::LineEnds::kKeep);
  if (std::fputs(shown.c_str(), out) < 0 || std::fflush(out) != 0) return Fail("write: cannot write the output");
  return {};
}

}  // namespace

Result<xboxConsole> xboxConsole::fromJSON(const json::OrderedJson& j) { return json::DecodeRecord(j, kConsoleFields); }
json::OrderedJson xboxConsole::toJSON() const { return json::EncodeRecord(*this, kConsoleFields); }

Result<xboxConsole> addXbox(const std::string& bridgeDir, const std::string& address, const std::string& liveID,
                            const std::string& name) {
  auto id = LiveID(liveID);
  if (!id) return Fail(id.error());
  auto addr = Address(address);
  if (!addr) return Fail(addr.error());
  xboxConsole saved{*id, name, *addr};
  auto r = accounts::UpdateDriverList<xboxConsole>(
      bridgeDir, kName, [&](std::vector<xboxConsole> list) -> Result<std::vector<xboxConsole>> {
        for (xboxConsole& c : list) {
          if (c.ID != saved.ID) continue;
          if (saved.Name.empty()) saved.Name = c.Name;
          c = saved;
          return list;
        }
        list.push_back(saved);
        return list;
      });
  if (!r) return Fail(r.error());
  return saved;
}

Result<void> runXbox(const std::vector<std::string>& args, std::FILE*, std::FILE* out, std::FILE* errs) {
  if (driver::eachUsage(args, {"add", "list"}, [&](const auto& a) { (void)runXbox(a, nullptr, out, errs); })) return {};
  if (args.empty() || (args[0] != "add" && args[0] != "list")) return Fail(usage());
  const std::string word = args[0];
  platform::FlagSet fs("xbox " + word, [errs](std::string_view s) { std::fwrite(s.data(), 1, s.size(), errs); });
  fs.SetCommandUsage("xbox " + word, word == "add" ? "ADDRESS LIVE-ID" : "");
  std::string& dir = fs.String("dir", ui::defaultDir(), "state directory");
  std::string none;
  std::string& name = word == "add" ? fs.String("name", "", "the name in Home") : none;
  if (auto r = fs.Parse({args.begin() + 1, args.end()}); !r) return r;
  const std::string bridgeDir = dir + "/bridge";
  if (word == "add") {
    if (fs.Args().size() != 2) return Fail(usage());
    auto c = addXbox(bridgeDir, fs.Args()[0], fs.Args()[1], name);
    if (!c) return Fail(c.error());
    return print(out, fmt::format("saved {} at {}; restart the helper to show it in Home\n", nameOr(*c), c->Address));
  }
  auto a = accounts::Load(bridgeDir);
  if (!a) return Fail(a.error());
  auto list = accounts::DriverList<xboxConsole>(*a, kName);
  if (!list) return Fail(list.error());
  std::string text;
  for (const xboxConsole& c : *list) text += fmt::format("{}\t{}\t{}\n", c.ID, c.Address, nameOr(c));
  return print(out, text);
}

ui::Integration xboxIntegration(const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "Microsoft Xbox";
  in.About = "Xbox One and Xbox Series consoles: turn one on from the Home app and see whether it's on. The console "
             "needs Sleep (instant-on) as its power mode, and turning it off stays on the console or its controller.";
  in.Fields = {
      {.Name = "address", .Label = "The console's address",
       .Help = "On the console: Settings, General, Network settings, Advanced settings, IP address.", .Type = "text",
       .Options = {}, .Value = "", .Optional = false},
      {.Name = "liveid", .Label = "Xbox Live device ID",
       .Help = "On the console: Settings, System, Console info. 16 letters and digits.", .Type = "text",
       .Options = {}, .Value = "", .Optional = false},
      {.Name = "name", .Label = "Name in Home", .Help = "", .Type = "text", .Options = {}, .Value = "Xbox",
       .Optional = true},
  };
  in.Submit = [bridgeDir](const platform::Context&, int, const ui::FormValues& posted,
                          std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto c = addXbox(bridgeDir, driver::postedValue(posted, "address"), driver::postedValue(posted, "liveid"),
                     driver::postedValue(posted, "name"));
    if (!c) return Fail(c.error());
    ui::Result r;
    r.Found = {nameOr(*c) + " (Xbox)"};
    return r;
  };
  in.Status = driver::savedStatus(
      bridgeDir,
      [](const accounts::Accounts& a) -> std::pair<long, std::string> {
        const auto n = static_cast<long>(accounts::ListOf<xboxConsole>(a, kName).size());
        return {n, fmt::format("{} consoles", n)};
      },
      "Add another console here.");
  return in;
}

driver::driverRun startXbox(driver::driverEnv& env) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  for (const xboxConsole& c : driver::savedList<xboxConsole>(env, kName)) {
    auto dev = New(*env.IDs, Client{.Addr = c.Address, .Dial = nullptr, .Timeout = {}},
                   Config{.ID = c.ID, .Name = c.Name, .Addr = c.Address, .LiveID = c.ID}, env.Clock);
    if (!dev) {
      logf(fmt::format("xbox: {}: {}", nameOr(c), dev.error().Text()));
      continue;
    }
    run.Accessories.push_back((*dev)->Accessory);
    if (env.Health != nullptr) {
      // No task runs under the unit: reads report to it.
      health::Driver& unit = env.Health->Add(kName, "Xbox " + (c.Name.empty() ? c.ID : c.Name), {});
      (*dev)->Report = [&unit](const std::optional<platform::Error>& err) { unit.Report(err); };
    }
    // The accessory's handlers hold the device weakly: it lives until the
    // bridge's end, which ends its exchanges.
    (void)env.Ctx.OnDone([d = *dev] { d->Close(); });
  }
  return run;
}

std::vector<ui::Account> xboxAccounts(const accounts::Accounts& a) {
  std::vector<ui::Account> out;
  for (const xboxConsole& c : accounts::ListOf<xboxConsole>(a, kName)) out.push_back({"Xbox", nameOr(c), c.Address});
  return out;
}

std::vector<driver::savedEntry> xboxSaved(const accounts::Accounts& a) {
  std::vector<driver::savedEntry> out;
  for (const xboxConsole& c : accounts::ListOf<xboxConsole>(a, kName)) {
    out.push_back({c.ID, "Xbox " + (c.Name.empty() ? c.ID : c.Name)});
  }
  return out;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Microsoft Xbox";
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runXbox(args, in, out); };
  d.Start = startXbox;
  d.Integration = [](const std::string& bridgeDir) { return xboxIntegration(bridgeDir); };
  d.Accounts = xboxAccounts;
  d.Saved = xboxSaved;
  return d;
}

}  // namespace brivanta::drivers::xbox
