#include "internal/drivers/dyson/dyson.h"

#include <utility>

#include <fmt/format.h>

#include "internal/accounts/accounts.h"
#include "internal/driver/account_list.h"
#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/merge.h"
#include "internal/driver/status.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"

namespace brivanta::drivers::dyson {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

std::string shownAs(const dysonAccount& a) { return a.label() + " (fan)"; }

// Checks what was typed and saves it; the entry as typed.
Result<dysonAccount> addDyson(const std::string& bridgeDir, const std::string& ssid, const std::string& password,
                              const std::string& host, const std::string& name) {
  auto a = dysonFromSticker(ssid, password, host, name);
  if (!a) return Fail(a.error());
  if (auto r = accounts::UpdateDriverList<dysonAccount>(bridgeDir, kName, saveDyson(*a)); !r) return Fail(r.error());
  return a;
}

}  // namespace

std::function<Result<std::vector<dysonAccount>>(std::vector<dysonAccount>)> saveDyson(dysonAccount fresh) {
  return [fresh = std::move(fresh)](std::vector<dysonAccount> saved) -> Result<std::vector<dysonAccount>> {
    dysonAccount e = fresh;
    for (const dysonAccount& s : saved) {
      if (s.ID != e.ID) continue;
      if (e.Name.empty()) e.Name = s.Name;
      break;
    }
    return driver::mergeByID(std::move(saved), {e}, [](const dysonAccount& a) { return a.ID; });
  };
}

Result<void> runDyson(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
  if (args.empty()) return Fail("dyson add or dyson list");
  platform::FlagSet fs("dyson " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& host = own.String("add", "host", "", "the fan's IP address");
  const auto& ssid = own.String("add", "ssid", "", "the Wi-Fi name on the fan's sticker (DYSON-<serial>-<product>)");
  const auto& name = own.String("add", "name", "", "its name in Home (default: the model)");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);

  if (args[0] == "add") {
    // The password never rides on the command line, where other users of
    // the machine and the shell's history would see it. It is asked for
    // once the rest is known to be good, so a typo in -ssid or -host isn't
    // found only after typing it.
    if (auto ok = checkSticker(ssid, host); !ok) return Fail(ok.error());
    if (auto ok = driver::savedListReads<dysonAccount>(bridgeDir, kName); !ok) return Fail(ok.error());
    auto password = driver::readSecretLine(in, out, "Wi-Fi password from the sticker: ");
    if (!password) return Fail(password.error());
    auto a = addDyson(bridgeDir, ssid, *password, host, name);
    if (!a) return Fail(a.error());
    return setupcode::writeAll(
        out, fmt::format("\nsaved {} at {}; restart the helper to bring it into Home\n", a->label(), a->Host));
  }
  if (args[0] == "list") {
    auto text = driver::listText<dysonAccount>(bridgeDir, kName, [](const dysonAccount& a) {
      return fmt::format("{}  {}  dyson:{}\n", a.label(), a.Host, a.ID);
    });
    if (!text) return Fail(text.error());
    return setupcode::writeAll(out, *text);
  }
  return Fail(Errorf("dyson {}: want add or list", args[0]));
}

ui::Integration dysonIntegration(const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "Dyson fan";
  in.About =
      "A Dyson Pure Cool or Hot+Cool as an air purifier in the Home app: on and off, speed, swing and auto, with its "
      "air quality, temperature and humidity. The Wi-Fi name and password are on the sticker on the fan and on the "
      "back of its manual.";
  in.Local = true;
  in.Drivers = {kName};
  ui::AddField name = driver::cardField("name", "Name in the Home app", "text");
  name.Optional = true;
  in.Fields = {driver::cardField("ssid", "Wi-Fi name on the sticker", "text"),
               driver::cardField("password", "Wi-Fi password on the sticker", "password"),
               driver::cardField("host", "IP address", "text"), std::move(name)};
  in.Submit = [bridgeDir](const platform::Context&, int, const ui::FormValues& posted,
                          std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto a = addDyson(bridgeDir, driver::postedValue(posted, "ssid"), driver::postedValue(posted, "password"),
                      driver::postedValue(posted, "host"), driver::postedValue(posted, "name"));
    if (!a) return Fail(a.error());
    ui::Result r;
    r.Found.push_back(shownAs(*a));
    return r;
  };
  in.Status = driver::savedStatus(bridgeDir, driver::listCount<dysonAccount>(kName, "fan", "fans"),
                                  "Adding one again updates its address and password.");
  return in;
}

std::vector<std::shared_ptr<Device>> startDysonList(driver::driverEnv& env, driver::driverRun& run,
                                                    const std::vector<dysonAccount>& list, Dialer dial) {
  const platform::LogFunc logf = driver::logTo(env);
  std::vector<std::shared_ptr<Device>> devs;
  for (const dysonAccount& a : list) {
    auto dev = NewDevice(*env.IDs, dial, logf,
                         {.Serial = a.ID, .Product = a.Product, .Host = a.Host, .Password = a.Password,
                          .Name = a.label()},
                         env.Clock);
    if (!dev) {
      logf(fmt::format("dyson {}: {}", a.label(), dev.error().Text()));
      continue;
    }
    driver::supervise(env, run, kName, a.label(), *dev, {(*dev)->Accessory});
    devs.push_back(*dev);
  }
  return devs;
}

driver::driverRun startDyson(driver::driverEnv& env) {
  driver::driverRun run;
  (void)startDysonList(env, run, driver::savedList<dysonAccount>(env, kName));
  return run;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Dyson";
  d.MACs = {"44:6f:f8", "c0:af:f2", "c8:ff:77"};
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runDyson(args, in, out); };
  d.Start = startDyson;
  d.Integration = [](const std::string& bridgeDir) { return dysonIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<dysonAccount>(
        a, kName, [](const dysonAccount& f) { return ui::Account{"Dyson fan", f.label(), f.Host}; });
  };
  d.Saved = [](const accounts::Accounts& a) {
    return driver::savedEntriesOf<dysonAccount>(
        a, kName, [](const dysonAccount& f) { return driver::savedEntry{f.ID, shownAs(f)}; });
  };
  return d;
}

}  // namespace brivanta::drivers::dyson
