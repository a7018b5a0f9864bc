#include "internal/drivers/kumo/kumo.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "internal/driver/account_list.h"
#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/status.h"
#include "internal/drivers/kumo/hap.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::kumo {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kAddLimit = std::chrono::seconds(60);
constexpr const char* kNote = "Sign in again to add new units or pick up a changed address.";

constexpr json::Field<kumoUnit> kUnitFields[] = {
    {"serial", &kumoUnit::Serial},
    {"label", &kumoUnit::Label, json::Opt::kYes},
    {"address", &kumoUnit::Address},
    {"password", &kumoUnit::Password},
    {"crypto_serial", &kumoUnit::CryptoSerial},
    {"account", &kumoUnit::Account, json::Opt::kYes},
};

// The sign-in's client: 30 s, trusting the settings' roots.
std::unique_ptr<platform::http::Client> cloudClient(const Settings& s) {
  return std::make_unique<platform::http::Client>(platform::http::ClientOptions{
      .timeout = std::chrono::seconds(30), .tls = {.ca_pem = s.RootsPEM, .pin_sha256 = {}, .server_name = {},
                                                   .verify_cert = nullptr},
      .https_only = true, .max_redirects = 0, .proxy = platform::http::Proxy::kEnvironment, .connect_to = {}});
}

// The units' client: 10 s on the home network, no proxy (the address
// carries the token), no redirects.
const platform::http::Client& localClient() { return platform::http::LocalClient(std::chrono::seconds(10)); }

Settings settingsOf(const kumoNet& net) { return net.Settings ? *net.Settings : SettingsFromEnvironment(); }

std::string homeName(const kumoUnit& u) { return "Kumo " + u.display(); }

}  // namespace

Result<kumoUnit> kumoUnit::fromJSON(const json::OrderedJson& j) { return json::DecodeRecord(j, kUnitFields); }
json::OrderedJson kumoUnit::toJSON() const { return json::EncodeRecord(*this, kUnitFields); }

Result<linked> linkKumo(const platform::Context& ctx, const std::string& bridgeDir, const std::string& emailText,
                        const std::string& password, std::vector<std::string>* lines, const kumoNet& net) {
  const std::string email = platform::TrimSpace(emailText);
  const Settings s = settingsOf(net);
  std::unique_ptr<platform::http::Client> own;
  if (net.Cloud == nullptr) own = cloudClient(s);
  auto units = Login(ctx, net.Cloud != nullptr ? *net.Cloud : *own, s, email, password);
  if (!units) return Fail(units.error());
  linked out;
  for (const Unit& u : *units) {
    const std::string shown = u.Label.empty() ? u.Serial : u.Label;
    if (u.Address.empty()) {
      out.Lines.push_back(fmt::format("skipped {}: Kumo Cloud has no address for it on the home network", shown));
    } else if (!u.Password.empty() && !u.CryptoSerial.empty()) {
      out.Lines.push_back(fmt::format("found {} at {}", shown, u.Address));
      out.Units.push_back({u.Serial, u.Label, u.Address, u.Password, u.CryptoSerial, email});
    } else {
      out.Lines.push_back(fmt::format("skipped {}: Kumo Cloud gave no local password for it", shown));
    }
  }
  if (lines != nullptr) *lines = out.Lines;
  if (out.Units.empty()) return Fail("no Kumo units with a local address on this account");
  auto r = accounts::UpdateDriverList<kumoUnit>(
      bridgeDir, kName, [&](std::vector<kumoUnit> saved) -> Result<std::vector<kumoUnit>> {
        for (const kumoUnit& u : out.Units) {
          bool replaced = false;
          for (kumoUnit& e : saved) {
            if (e.Serial == u.Serial) {
              e = u;
              replaced = true;
            }
          }
          if (!replaced) saved.push_back(u);
        }
        return saved;
      });
  if (!r) return Fail(r.error());
  return out;
}

Result<void> runKumo(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, const kumoNet& net) {
  if (args.empty()) return Fail("kumo add or kumo list");
  platform::FlagSet fs("kumo " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& email = own.String("add", "email", "", "the Kumo Cloud account's email");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};  // -h printed the usage
  const std::string bridgeDir = **parsed;
  if (args[0] == "add") {
    if (platform::TrimSpace(email).empty()) return Fail("-email is needed");
    // Without the settings the sign-in fails: say so before asking.
    if (auto ok = checkSettings(settingsOf(net)); !ok) return Fail(ok.error());
    // The units are saved after the sign-in: a saved list that can't be read
    // would refuse them then, so it is said before asking too.
    if (auto ok = driver::savedListReads<kumoUnit>(bridgeDir, kName); !ok) return Fail(ok.error());
    // Never an option: a password on the command line shows in the process
    // list and the shell's history.
    auto password = driver::readPassword(in, out, "Kumo Cloud password: ");
    if (!password) return Fail(password.error());
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kAddLimit);
    std::vector<std::string> lines;
    auto r = linkKumo(ctx, bridgeDir, email, *password, &lines, net);
    cancel();
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    if (r) text += fmt::format("saved {} Kumo units; {}\n", r->Units.size(),
                               driver::restartHint(bridgeDir, "show them in Home"));
    if (auto w = setupcode::writeAll(out, text); !w) return w;
    if (!r) return Fail(r.error());
    return {};
  }
  if (args[0] == "list") {
    auto text = driver::listText<kumoUnit>(bridgeDir, kName, [](const kumoUnit& u) {
      return fmt::format("{}  {}  {}\n", u.Label.empty() ? "-" : u.Label, u.Serial, u.Address);
    });
    if (!text) return Fail(text.error());
    return setupcode::writeAll(out, *text);
  }
  return Fail(Errorf("unknown command kumo {}: add, list", args[0]));
}

ui::Integration kumoIntegration(const std::string& bridgeDir, const kumoNet& net) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "Mitsubishi Kumo Cloud";
  in.About = "Mitsubishi heat pumps with a Kumo Cloud Wi-Fi adapter: on and off, heat, cool and auto, the "
             "temperatures and the fan in the Home app. Use the email and password of the Kumo Cloud app; after this "
             "the helper talks to the units on your network.";
  in.Fields = {driver::cardField("email", "Email", "email"), driver::cardField("password", "Password", "password")};
  in.Submit = [bridgeDir, net](const platform::Context& ctx, int, const ui::FormValues& posted,
                               std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto l = linkKumo(ctx, bridgeDir, driver::postedValue(posted, "email"), driver::postedValue(posted, "password"),
                      nullptr, net);
    if (!l) {
      if (platform::Is(l.error(), ErrRefused)) return Fail("Kumo Cloud didn't accept that email and password");
      return Fail(l.error());
    }
    ui::Result r;
    for (const kumoUnit& u : l->Units) r.Found.push_back(u.display() + " (heat pump)");
    for (const std::string& line : l->Lines) r.Note += (r.Note.empty() ? "" : "\n") + line;
    return r;
  };
  // Without the settings the sign-in can only fail: the card says which one
  // is missing instead of asking for the password.
  if (auto ok = checkSettings(settingsOf(net)); !ok) driver::settingsMissing(in, ok.error(), "kumo: ");
  in.Status = driver::savedStatus(bridgeDir, [](accounts::Accounts a) -> std::pair<long, std::string> {
    const long n = static_cast<long>(accounts::ListOf<kumoUnit>(a, kName).size());
    return {n, fmt::format("{} Kumo units", n)};
  }, kNote);
  return in;
}

driver::driverRun startKumo(driver::driverEnv& env, const kumoNet& net) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  const std::vector<kumoUnit> saved = driver::savedList<kumoUnit>(env, kName);
  if (saved.empty()) return run;
  // Without the key every read fails and says so; the units still show.
  auto key = keyOf(settingsOf(net));
  if (!key) logf(key.error().Text());
  for (const kumoUnit& u : saved) {
    Local local{.HTTP = net.Local != nullptr ? net.Local : &localClient(), .Unit = u.unit(),
                .Key = key ? *key : std::vector<std::uint8_t>{}};
    auto dev = NewDevice(std::move(local), *env.IDs, env.Logger, env.Clock);
    if (!dev) {
      logf(fmt::format("kumo: {}: {}", u.display(), dev.error().Text()));
      continue;
    }
    driver::supervise(env, run, kName, homeName(u), *dev, {(*dev)->Accessory});
  }
  return run;
}

std::vector<ui::Account> accountLines(const accounts::Accounts& a) {
  return driver::accountLinesOf<kumoUnit>(a, kName,
                                          [](const kumoUnit& u) { return ui::Account{"Kumo", u.display(), u.Address}; });
}

std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a) {
  return driver::savedEntriesOf<kumoUnit>(a, kName,
                                          [](const kumoUnit& u) { return driver::savedEntry{u.Serial, homeName(u)}; });
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Mitsubishi Kumo Cloud";
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runKumo(args, in, out); };
  d.Start = [](driver::driverEnv& env) { return startKumo(env); };
  d.Integration = [](const std::string& bridgeDir) { return kumoIntegration(bridgeDir); };
  d.Accounts = accountLines;
  d.Saved = savedEntries;
  return d;
}

}  // namespace brivanta::drivers::kumo
