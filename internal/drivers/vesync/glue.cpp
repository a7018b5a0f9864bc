#include "internal/drivers/vesync/glue.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "internal/driver/account_list.h"
#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/maker.h"
#include "internal/drivers/vesync/hap.h"
#include "internal/setupcode/show.h"
#include "internal/ui/form.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/http/client.h"
#include "platform/strings.h"
#include "platform/tz.h"

namespace brivanta::drivers::vesync {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr const char* kList = "vesync";
constexpr auto kLinkLimit = std::chrono::seconds(60);
constexpr auto kAccountRequestLimit = std::chrono::seconds(30);

bool sameEmail(const std::string& a, const std::string& b) { return platform::EqualFoldASCII(a, b); }

std::string nameOr(const Device& d) { return d.Name.empty() ? std::string("Humidifier") : d.Name; }
std::string keyOf(const Device& d) { return "vesync:" + d.CID; }
bool hidden(const VeSyncAccount& a, const std::string& cid) {
  return std::find(a.Hidden.begin(), a.Hidden.end(), cid) != a.Hidden.end();
}

struct noAccount {};

// The accounts' HTTP client: 30 s for each request, trusting the roots
// setting's certificates (one client for each set of roots). Redirects are
// not followed: the requests carry the password's hash and the token.
const platform::http::Client* accountsHTTP(const std::string& roots) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<const platform::http::Client>> pools;
  std::lock_guard lk(mu);
  auto& c = pools[roots];
  if (!c) {
    platform::http::ClientOptions o;
    o.timeout = kAccountRequestLimit;
    o.max_redirects = 0;
    o.tls.ca_pem = roots;
    c = std::make_unique<const platform::http::Client>(std::move(o));
  }
  return c.get();
}

// A country code as the cloud takes it, two letters in any case, and a time
// zone of the zone database (or none, for the cloud's default).
Result<void> checkCountryAndZone(const std::string& country, const std::string& tz) {
  const bool letters = std::all_of(country.begin(), country.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (country.size() != 2 || !letters) {
    return Fail(Errorf("-country {} isn't a two-letter country code such as US or GB", platform::Quote(country)));
  }
  // "Local" is this machine's zone, not a name the cloud knows.
  if (!tz.empty() && (tz == "Local" || !platform::LoadLocation(tz))) return Fail(Errorf("-tz: unknown time zone {}", tz));
  return {};
}

}  // namespace

std::vector<Device> savedDevices(const VeSyncAccount& a) { return driver::decodedEach<Device>(a.Devices); }

Result<void> updateVesync(const std::string& bridgeDir, const std::string& email,
                          const std::function<void(VeSyncAccount&)>& change) {
  return driver::changeByEmail<VeSyncAccount>(
      bridgeDir, kList, email, change,
      platform::Error::WithValue(fmt::format("no VeSync account {} in {}", email, "accounts.json"), noAccount{}));
}

std::shared_ptr<Client> accountClient(const VeSyncAccount& a, const std::string& bridgeDir,
                                      const platform::LogFunc& logf, platform::Clock* clock) {
  auto c = std::make_shared<Client>();
  c->Email = a.Email;
  c->PasswordMD5 = !a.PasswordMD5.empty() ? a.PasswordMD5 : PasswordMD5(a.Password);
  c->Country = a.Country;
  c->TimeZone = a.TimeZone;
  c->TerminalID = a.TerminalID;
  c->Clock = clock;
  c->HTTP = accountsHTTP(c->Where.RootsPEM);
  if (auto s = Session::fromJSON(a.Session)) c->Resume(*s);
  if (!bridgeDir.empty()) {
    const std::string email = a.Email;
    c->Saved = [bridgeDir, email, logf](const Session& s) {
      auto r = updateVesync(bridgeDir, email, [&](VeSyncAccount& e) { e.Session = s.toJSON(); });
      if (!r && logf) logf(fmt::format("vesync: {}", r.error().Text()));
    };
  }
  return c;
}

Result<linked> linkVesync(const platform::Context& ctx, const std::string& bridgeDir, const std::string& email,
                          const std::string& password, const std::string& country, const std::string& timeZone,
                          std::vector<std::string>* lines) {
  VeSyncAccount e;
  e.Email = platform::TrimSpace(email);
  e.PasswordMD5 = PasswordMD5(password);
  e.Country = platform::ToUpperASCII(country.empty() ? std::string("US") : country);
  e.TimeZone = timeZone;
  auto loaded = accounts::Load(bridgeDir);
  if (!loaded) return Fail(loaded.error());
  for (const VeSyncAccount& old : savedList(*loaded)) {
    if (sameEmail(old.Email, e.Email) && !old.TerminalID.empty()) e.TerminalID = old.TerminalID;
  }
  if (e.TerminalID.empty()) {
    auto id = NewTerminalID();
    if (!id) return Fail(id.error());
    e.TerminalID = *id;
  }
  auto c = accountClient(e, "", nullptr);
  c->Resume(Session{});
  if (auto r = c->Login(ctx); !r) {
    if (BadLogin(r.error())) return Fail("VeSync refused the email or password");
    return Fail(platform::Wrapf(r.error(), "couldn't sign in to VeSync: {}", r.error().Text()));
  }
  auto devices = c->Devices(ctx);
  if (!devices) {
    return Fail(platform::Wrapf(devices.error(), "couldn't list the VeSync account's devices: {}", devices.error().Text()));
  }
  e.Session = c->session().toJSON();
  linked out;
  for (const Device& d : *devices) {
    if (auto m = ModelFor(d.Type)) {
      e.Devices.push_back(d.toJSON());
      out.Lines.push_back(fmt::format("humidifier {}: {} ({}), {}", d.Name, m->Name, d.Type, d.ConnectionStatus));
    } else {
      out.Lines.push_back(fmt::format("skipped {} ({}): not a humidifier this helper knows", d.Name, d.Type));
    }
  }
  if (lines != nullptr) *lines = out.Lines;
  auto r = accounts::UpdateDriverList<VeSyncAccount>(
      bridgeDir, kList, [&](std::vector<VeSyncAccount> list) -> Result<std::vector<VeSyncAccount>> {
        bool replaced = false;
        for (VeSyncAccount& a : list) {
          if (!sameEmail(a.Email, e.Email)) continue;
          // A re-add keeps what the user chose to leave out of Home.
          for (const std::string& h : a.Hidden) {
            if (!hidden(e, h)) e.Hidden.push_back(h);
          }
        }
        for (VeSyncAccount& a : list) {
          if (sameEmail(a.Email, e.Email)) {
            a = e;
            replaced = true;
          }
        }
        if (!replaced) list.push_back(e);
        return list;
      });
  if (!r) return Fail(r.error());
  out.Account = std::move(e);
  return out;
}

Result<void> runVesync(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
  if (args.empty()) return Fail("vesync add or vesync list");
  platform::FlagSet fs("vesync " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& email = own.String("add", "email", "", "the VeSync account's email");
  const auto& country =
      own.String("add", "country", "US",
                 "the account's country code (US, CA, MX and JP use the US servers, others the EU ones)");
  const auto& tz =
      own.String("add", "tz", "", "time zone sent to VeSync, such as America/Los_Angeles (default America/New_York)");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);
  if (args[0] == "add") {
    // The email is saved trimmed, so blanks alone are none.
    if (platform::TrimSpace(email).empty()) return Fail("-email is needed");
    // Checked before the prompt: the cloud would take either and pick the
    // wrong servers or the wrong clock for the account.
    if (auto bad = checkCountryAndZone(country, tz); !bad) return Fail(bad.error());
    if (auto ok = driver::savedListReads<VeSyncAccount>(bridgeDir, kList); !ok) return Fail(ok.error());
    auto password = driver::readPassword(in, out, "VeSync password: ");
    if (!password) return Fail(password.error());
    (void)setupcode::writeAll(out, "\n");
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kLinkLimit);
    std::vector<std::string> lines;
    auto r = linkVesync(ctx, bridgeDir, email, *password, country, tz, &lines);
    cancel();
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    if (!text.empty()) (void)setupcode::writeAll(out, text);
    if (!r) return Fail(r.error());
    return setupcode::writeAll(
        out, fmt::format("saved {} humidifiers; {}\n", r->Account.Devices.size(),
                         driver::restartHint(bridgeDir, "show them in Home")));
  }
  if (args[0] == "list") {
    auto a = accounts::Load(bridgeDir);
    if (!a) return Fail(a.error());
    std::string text;
    for (const VeSyncAccount& e : savedList(*a)) {
      text += fmt::format("{} ({})\n", e.Email, e.Country);
      for (const Device& d : savedDevices(e)) text += fmt::format("  {}  {}  {}\n", d.Name, d.Type, d.CID);
    }
    return setupcode::writeAll(out, text);
  }
  return Fail(Errorf("unknown command vesync {}: add, list", args[0]));
}

ui::Integration vesyncIntegration(const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = kList;
  in.Name = "Levoit (VeSync)";
  in.About = "Levoit humidifiers: on and off, mist level and humidity in the Home app. Use the email and password of "
             "the VeSync app.";
  in.Drivers = {kList};
  ui::AddField country = driver::cardField("country", "Country of the account", "select");
  country.Value = "US";
  country.Options = {{"US", "United States"}, {"CA", "Canada"},  {"MX", "Mexico"},         {"JP", "Japan"},
                     {"GB", "United Kingdom"}, {"DE", "Germany"}, {"FR", "France"},         {"IT", "Italy"},
                     {"ES", "Spain"},          {"NL", "Netherlands"}};
  in.Fields = {driver::cardField("email", "Email", "email"), driver::cardField("password", "Password", "password"),
               std::move(country)};
  in.Submit = [bridgeDir](const platform::Context& ctx, int, const ui::FormValues& posted,
                          std::map<std::string, std::string>&) -> Result<ui::Result> {
    const std::string c = driver::postedValue(posted, "country");
    if (c.size() != 2) return Fail("pick the account's country");
    auto l = linkVesync(ctx, bridgeDir, driver::postedValue(posted, "email"), driver::postedValue(posted, "password"),
                        c, "");
    if (!l) return Fail(l.error());
    ui::Result r;
    for (const Device& d : savedDevices(l->Account)) {
      if (auto m = ModelFor(d.Type)) r.Found.push_back(d.Name + " (" + m->Name + ")");
    }
    return r;
  };
  return in;
}

driver::driverRun startVesync(driver::driverEnv& env) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  platform::Clock& clock = env.Clock != nullptr ? *env.Clock : platform::SystemClock();
  for (const VeSyncAccount& a : savedList(env.Accounts)) {
    auto c = accountClient(a, env.Dir, logf, env.Clock);
    for (const Device& d : savedDevices(a)) {
      auto m = ModelFor(d.Type);
      if (!m || hidden(a, d.CID)) continue;
      // The device holds the client through its humidifier; the client lives
      // as long as the shared pointer the lambda below keeps.
      if (env.Tasks == nullptr) continue;
      auto dev = NewDevice(Humidifier{c.get(), d, *m}, *env.IDs, env.Logger, clock, *env.Tasks);
      if (!dev) {
        logf(fmt::format("vesync {}: {}", d.CID, dev.error().Text()));
        continue;
      }
      struct held {
        std::shared_ptr<Client> c;
        std::shared_ptr<HomeDevice> d;
        std::function<void(const std::optional<platform::Error>&)>& Report;
        void Run(const platform::Context& ctx) { d->Run(ctx); }
      };
      auto h = std::make_shared<held>(held{c, *dev, (*dev)->Report});
      driver::supervise(env, run, kList, "VeSync " + (d.Name.empty() ? d.CID : d.Name), h, {(*dev)->Accessory});
    }
  }
  return run;
}

std::optional<found> vesyncFind(const accounts::Accounts& a, const std::string& key) {
  for (const VeSyncAccount& e : savedList(a)) {
    for (const Device& d : savedDevices(e)) {
      auto m = ModelFor(d.Type);
      if (m && keyOf(d) == key) return found{e, d, *m};
    }
  }
  return std::nullopt;
}

std::vector<ui::DeviceRef> vesyncRefs(const accounts::Accounts& a) {
  std::vector<ui::DeviceRef> out;
  for (const VeSyncAccount& e : savedList(a)) {
    for (const Device& d : savedDevices(e)) {
      if (ModelFor(d.Type)) out.push_back({keyOf(d), nameOr(d), "Levoit", d.Type});
    }
  }
  return out;
}

std::pair<ui::DevicePage, bool> vesyncPage(const std::string& key, const accounts::Accounts& a) {
  auto f = vesyncFind(a, key);
  if (!f) return {{}, false};
  ui::DevicePage p;
  p.Name = nameOr(f->Device);
  p.Maker = "Levoit";
  p.What = f->Model.Name.empty() ? std::string("Humidifier") : f->Model.Name;
  p.Add = kList;
  p.Facts = {{"VeSync account", f->Account.Email}, {"Model", f->Device.Type}};
  if (!f->Device.Firmware.empty()) p.Facts.push_back({"Firmware", f->Device.Firmware});
  ui::Form form;
  form.Fields = {{.Key = "show",
                  .Label = "Show in Home",
                  .Help = "Turned off, it leaves Home at the next restart, with its room and the automations that use "
                          "it. Turned back on, Home shows it as a new accessory. Its mist, target humidity and modes "
                          "are in the Home app.",
                  .Kind = "bool",
                  .On = true,
                  .Options = {}}};
  p.Form = form;
  ui::Object values;
  ui::Node show;
  show.kind = ui::Node::Kind::kBool;
  show.boolean = !hidden(f->Account, f->Device.CID);
  values.emplace("show", show);
  p.Values = values;
  return {p, true};
}

Result<void> vesyncSave(const std::string& bridgeDir, const std::string& key, const ui::Object& values) {
  std::optional<found> f;
  {
    auto lock = accounts::Lock::Take(bridgeDir);
    if (!lock) return Fail(lock.error());
    auto a = accounts::Load(bridgeDir);
    if (!a) return Fail(a.error());
    f = vesyncFind(*a, key);
  }
  if (!f) return Fail(Errorf("no Levoit humidifier {} in {}", key, "accounts.json"));
  bool hide = false;
  if (auto it = values.find("show"); it != values.end() && it->second.kind == ui::Node::Kind::kBool) {
    hide = !it->second.boolean;
  }
  const std::string cid = f->Device.CID;
  return updateVesync(bridgeDir, f->Account.Email, [&](VeSyncAccount& e) {
    std::erase(e.Hidden, cid);
    if (hide) e.Hidden.push_back(cid);
  });
}

}  // namespace brivanta::drivers::vesync
