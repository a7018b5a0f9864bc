/*
 * Turns a Google project's credentials into saved thermostats and, at startup, into running
 * accessories. The command and the web card both end in addNest, which lists the project's devices
 * with the given values and saves the entry under kName only once that has found a thermostat.
 * startNest reads the same list back and rebuilds each device record from the saved id, name and
 * modes, without listing the devices again. One nestNet is handed down each path and decides which
 * endpoints and HTTP client are used.
 */
#include "internal/drivers/nest/nest.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/account_list.h"
#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/status.h"
#include "internal/drivers/nest/hap.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/strings.h"
#include "platform/term.h"

namespace brivanta::drivers::nest {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// Bounds the whole device listing in addNest, however many requests it takes; kGoogleLimit is the
// HTTP client's own timeout.
constexpr auto kAddLimit = std::chrono::seconds(60);
constexpr auto kGoogleLimit = std::chrono::seconds(30);
// Shown in place of an empty name. The saved entry keeps the name empty, and startNest falls back
// to the id instead.
constexpr const char* kThermostat = "Nest Thermostat";

// The bindings point into t, so they must not outlive it.
json::Bindings thermoFields(nestThermo& t) { return {{"id", &t.ID}, {"name", &t.Name}, {"modes", &t.Modes}}; }

std::string nameOr(const nestThermo& t) { return t.Name.empty() ? kThermostat : t.Name; }

// For display only: "Hall" and an unnamed thermostat give "Hall, Nest Thermostat", and no devices
// give an empty string. The test for a first element works because nameOr never returns an empty
// name.
std::string names(const nestAccount& a) {
  std::string out;
  for (const nestThermo& t : a.Devices) out += (out.empty() ? "" : ", ") + nameOr(t);
  return out;
}

// The program's client for Google: its own time limit, the roots it trusts,
// no redirect (the requests carry the project's secrets).
std::shared_ptr<platform::http::Client> httpFor(const Endpoints& where) {
  platform::http::ClientOptions o;
  o.timeout = kGoogleLimit;
  o.max_redirects = 0;
  o.tls.ca_pem = where.RootsPEM;
  return std::make_shared<platform::http::Client>(o);
}

// HTTP is a borrowed pointer and stays null when net has none; the caller must then set it and
// keep that client alive while this one is used. Without net.Where the endpoints stay at the
// Client's defaults.
Client clientOf(const nestAccount& a, const nestNet& net) {
  Client c;
  c.ProjectID = a.Project;
  c.ClientID = a.ClientID;
  c.ClientSecret = a.ClientSecret;
  c.RefreshToken = a.RefreshToken;
  if (net.Where) c.Where = *net.Where;
  c.HTTP = net.HTTP;
  return c;
}

}  // namespace

// Judges only the shape of the JSON. Empty values get through here, and startNest passes over such
// entries.
Result<nestAccount> nestAccount::fromJSON(const json::OrderedJson& j) {
  nestAccount a;
  if (auto r = json::Decode(j, {{"project", &a.Project},
                                {"client_id", &a.ClientID},
                                {"client_secret", &a.ClientSecret},
                                {"refresh_token", &a.RefreshToken},
                                {"devices", json::ListOf(a.Devices, thermoFields, "device")}});
      !r) {
    return Fail(r.error());
  }
  return a;
}

// Must write the same keys that fromJSON and thermoFields read, or saved entries no longer load.
json::OrderedJson nestAccount::toJSON() const {
  json::OrderedJson j = {{"project", Project},
                         {"client_id", ClientID},
                         {"client_secret", ClientSecret},
                         {"refresh_token", RefreshToken}};
  if (!Devices.empty()) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const nestThermo& t : Devices) {
      // The double braces make an object with one member; a single pair would become an array of
      // two strings.
      json::OrderedJson e = {{"id", t.ID}};
      if (!t.Name.empty()) e["name"] = t.Name;
      if (!t.Modes.empty()) e["modes"] = t.Modes;
      list.push_back(std::move(e));
    }
    j["devices"] = std::move(list);
  }
  return j;
}

// Nothing is written until Google has accepted the values, so a failed add leaves an earlier entry
// for the project as it was. Returns the entry as saved, which the callers use to name what was
// found.
Result<nestAccount> addNest(const platform::Context& ctx, const std::string& bridgeDir, const std::string& project,
                            const std::string& clientID, const std::string& clientSecret,
                            const std::string& refreshToken, const nestNet& net) {
  // Trimming comes before the empty check, so blanks count as missing, and before the save, so "
  // p1 " and "p1" are the same project.
  nestAccount a{.Project = platform::TrimSpace(project),
                .ClientID = platform::TrimSpace(clientID),
                .ClientSecret = platform::TrimSpace(clientSecret),
                .RefreshToken = platform::TrimSpace(refreshToken),
                .Devices = {}};
  if (a.Project.empty() || a.ClientID.empty() || a.ClientSecret.empty() || a.RefreshToken.empty()) {
    return Fail("all four are needed: the Device Access project ID, the OAuth client ID and secret, and the refresh token");
  }
  Client c = clientOf(a, net);
  std::shared_ptr<platform::http::Client> own;
  // c.HTTP is a raw pointer; own keeps the client made here alive until the function returns.
  if (c.HTTP == nullptr) {
    own = httpFor(c.Where);
    c.HTTP = own.get();
  }
  auto [actx, cancel] = platform::WithTimeout(ctx, kAddLimit);
  auto devices = c.Devices(actx);
  cancel();
  if (!devices) {
    if (auto e = AsError(devices.error())) {
      // Google's token endpoint answers a bad refresh token with 400, not only 401, so both point
      // at the sign-in values. 403 and 404 below mean that the sign-in worked but the project
      // wasn't reachable with it.
      if (e->Status == 400 || e->Status == 401) {
        return Fail("Google didn't accept the client ID, secret and refresh token; make a new refresh token and try again");
      }
      if (e->Status == 403 || e->Status == 404) {
        return Fail("Google didn't find that Device Access project for this sign-in; check the project ID and that you "
                    "allowed the thermostat");
      }
    }
    return Fail(devices.error());
  }
  // The modes are saved along with the name because startNest builds the accessory from them
  // without asking Google.
  for (const Device& d : *devices) {
    if (d.Thermostat()) a.Devices.push_back({.ID = d.ID(), .Name = d.Label(), .Modes = d.T.Available});
  }
  if (a.Devices.empty()) {
    return Fail("no thermostats in that project: allow them on Google's sign-in page and make a new refresh token");
  }
  // The change is made on the list handed to the callback, not on a copy read before the Google
  // call, which may take up to 60 seconds; entries saved in the meantime are kept.
  auto r = accounts::UpdateDriverList<nestAccount>(
      bridgeDir, kName, [&](std::vector<nestAccount> list) -> Result<std::vector<nestAccount>> {
        auto same = std::find_if(list.begin(), list.end(), [&](const nestAccount& s) { return s.Project == a.Project; });
        // The project ID is the key. Adding p1 to a list of p1 and p2 replaces p1 in its place,
        // credentials and devices together, so a thermostat that is no longer allowed drops out.
        if (same != list.end()) {
          *same = a;
        } else {
          list.push_back(a);
        }
        return list;
      });
  if (!r) return Fail(r.error());
  return a;
}

// Gives one answer for each prompt, in the same order, or an error and no answers; runNest picks
// them by index.
Result<std::vector<std::string>> readSecrets(std::FILE* in, std::FILE* out, const std::vector<std::string>& prompts) {
  std::vector<std::string> answers;
  // Decided by the input alone: with stdin piped, lines are read even when the output is a
  // terminal.
  const bool console = ::isatty(::fileno(in)) != 0;
  for (const std::string& p : prompts) {
    if (console) {
      auto a = driver::readPassword(in, out, p);
      if (!a) return Fail(a.error());
      (void)setupcode::writeAll(out, "\n");
      answers.push_back(std::move(*a));
      continue;
    }
    // Error texts use the prompt without its ending, so "Refresh token: " gives "no Refresh token
    // on stdin: EOF".
    std::string what = p;
    if (what.ends_with(": ")) what.resize(what.size() - 2);
    auto a = driver::readSecretLine(in, out, p);
    // Has to come before the next line, which reports whatever failure is left as the end of
    // input.
    if (!a && platform::Is(a.error(), platform::ErrLineTooLong)) return Fail(Errorf("{}: {}", what, a.error()));
    if (!a) return Fail(Errorf("no {} on stdin: EOF", what));
    std::string v = platform::TrimSpace(*a);
    // A blank line is an error at once, so the secret after it can't be taken for this one.
    if (v.empty()) return Fail(Errorf("no {} on stdin: empty line", what));
    answers.push_back(std::move(v));
  }
  // Piped input echoes no line ends, so the prompts stand side by side on one line; this ends it
  // before the result is printed.
  if (!console) (void)setupcode::writeAll(out, "\n");
  return answers;
}

Result<void> runNest(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, const nestNet& net) {
  if (args.empty()) {
    return Fail("usage: " + platform::ProgramName() +
                " nest add -project <device access project id> -client-id <oauth client id> "
                "(client secret, then refresh token, on stdin) | list | remove -project <id>");
  }
  platform::FlagSet fs("nest " + args[0], platform::FileWriter(out));
  // These are references to values held by the flag set. They carry the defaults until
  // parseCommandFlags has run, and are valid only as long as fs.
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& project = own.String("add|remove", "project", "", "the Device Access project ID");
  // The client secret and refresh token have no flags: arguments show up in process lists and
  // shell history, so both come through readSecrets.
  const auto& clientID = own.String("add", "client-id", "", "the OAuth client ID");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list", "remove"});
  if (!parsed) return Fail(parsed.error());
  // A successful parse without a directory means there is nothing left to run, and the command
  // ends without an error.
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);

  if (args[0] == "list") {
    // One line for each thermostat, such as "p1", "t1" and "Hall" separated by tabs. The name is
    // printed as saved, so it may be empty, and the secrets are left out.
    auto text = driver::listText<nestAccount>(bridgeDir, kName, [](const nestAccount& a) {
      std::string lines;
      for (const nestThermo& t : a.Devices) lines += fmt::format("{}\t{}\t{}\n", a.Project, t.ID, t.Name);
      return lines;
    });
    if (!text) return Fail(text.error());
    return setupcode::writeAll(out, *text);
  }
  if (args[0] == "remove") {
    // Without it the error would name no project, and an entry saved with
    // an empty one would go.
    if (project.empty()) return Fail("remove needs -project");
    // Nothing to drop saves nothing, so a mistyped -dir is not made.
    return accounts::UpdateDriverList<nestAccount>(
        bridgeDir, kName, [&](std::vector<nestAccount> list) -> Result<std::vector<nestAccount>> {
          // Comparing sizes shows whether an entry matched; the error then stops the update before
          // it saves.
          const auto before = list.size();
          std::erase_if(list, [&](const nestAccount& a) { return a.Project == project; });
          if (list.size() == before) return Fail(Errorf("no saved Nest project {}", project));
          return list;
        });
  }
  if (args[0] == "add") {
    // Both are saved trimmed, so blanks alone are none; they and the saved
    // list are checked before the secrets are asked for.
    if (platform::TrimSpace(project).empty() || platform::TrimSpace(clientID).empty()) {
      return Fail("add needs -project and -client-id");
    }
    if (auto ok = driver::savedListReads<nestAccount>(bridgeDir, kName); !ok) return Fail(ok.error());
    auto secrets = readSecrets(in, out, {"OAuth client secret: ", "Refresh token: "});
    if (!secrets) return Fail(secrets.error());
    // The indexes follow the order of the prompts above: client secret first, then refresh token.
    // Changing one order means changing the other.
    auto a = addNest(platform::Context::Background(), bridgeDir, project, clientID, (*secrets)[0], (*secrets)[1], net);
    if (!a) return Fail(a.error());
    std::string lines;
    for (const nestThermo& t : a->Devices) lines += fmt::format("added {} (device {})\n", nameOr(t), t.ID);
    return setupcode::writeAll(out, lines);
  }
  return Fail(Errorf("unknown command {}: add, list or remove", platform::Quote(args[0])));
}

// The callbacks run after this function has returned, so they hold copies of bridgeDir and net. Of
// net.HTTP only the pointer is copied; its client must outlive the card.
ui::Integration nestIntegration(const std::string& bridgeDir, const nestNet& net) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "Google Nest";
  in.About = "Google Nest thermostats: a thermostat in the Home app with its mode, set temperature, room temperature "
             "and humidity. Uses your own Google Device Access project; the helper's Nest guide shows how to get the "
             "four values below.";
  // The first value of each field is the key that Submit looks up in the posted form, so the two
  // must agree.
  in.Fields = {driver::cardField("project", "Device Access project ID", "text"),
               driver::cardField("client_id", "OAuth client ID", "text"),
               driver::cardField("client_secret", "OAuth client secret", "password"),
               driver::cardField("refresh_token", "Refresh token", "password",
                                 "Kept on the helper to stay signed in, and never shown again.")};
  in.Submit = [bridgeDir, net](const platform::Context& ctx, int, const ui::FormValues& posted,
                               std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto a = addNest(ctx, bridgeDir, driver::postedValue(posted, "project"), driver::postedValue(posted, "client_id"),
                     driver::postedValue(posted, "client_secret"), driver::postedValue(posted, "refresh_token"), net);
    if (!a) return Fail(a.error());
    ui::Result r;
    for (const nestThermo& t : a->Devices) r.Found.push_back(nameOr(t));
    return r;
  };
  // The pair is accounts first, then thermostats over all accounts: one project with one
  // thermostat reads "1 account linked, with 1 device".
  in.Status = driver::savedStatus(bridgeDir, driver::accountStatus([](const accounts::Accounts& a) {
                                    const auto list = accounts::ListOf<nestAccount>(a, kName);
                                    return std::pair<long, long>{
                                        static_cast<long>(list.size()),
                                        driver::sumOf(list, [](const nestAccount& n) { return n.Devices.size(); })};
                                  }),
                                  driver::kAccountNote);
  return in;
}

// Trouble is logged and passed over at the level where it occurs: an unreadable list starts
// nothing, an incomplete entry loses its project, and a device that can't be made loses only
// itself.
driver::driverRun startNest(driver::driverEnv& env, const nestNet& net) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  auto list = accounts::DriverList<nestAccount>(env.Accounts, kName);
  if (!list) {
    logf(fmt::format("nest: {}", list.error().Text()));
    return run;
  }
  platform::Clock& clock = env.Clock != nullptr ? *env.Clock : platform::SystemClock();
  for (const nestAccount& a : *list) {
    if (a.Project.empty() || a.ClientID.empty() || a.ClientSecret.empty() || a.RefreshToken.empty()) {
      logf(fmt::format("nest {}: incomplete entry; add it again", a.Project));
      continue;
    }
    // The thermostats of a project share its client, and the client its
    // HTTP client, for as long as the last thermostat lives.
    struct project {
      // Declared before c so that it is destroyed after it: c keeps a raw pointer to this client.
      // It stays null when net supplies one, which must then outlive the thermostats.
      std::shared_ptr<platform::http::Client> http;
      Client c;
    };
    auto p = std::make_shared<project>(project{nullptr, clientOf(a, net)});
    p->c.Clock = env.Clock;
    if (p->c.HTTP == nullptr) {
      p->http = httpFor(p->c.Where);
      p->c.HTTP = p->http.get();
    }
    // Points at the Client but shares ownership of the whole struct. Each device holding it
    // therefore keeps the HTTP client alive too, which a pointer to a copied Client would not.
    const std::shared_ptr<Client> shared(p, &p->c);
    for (const nestThermo& t : a.Devices) {
      // Stands in for a record from Google's listing: project p1 and id t1 give the name
      // "enterprises/p1/devices/t1". The type can be fixed because addNest saves thermostats only.
      Device rec;
      rec.Name = "enterprises/" + a.Project + "/devices/" + t.ID;
      rec.Type = "sdm.devices.types.THERMOSTAT";
      rec.T.CustomName = t.Name;
      rec.T.Available = t.Modes;
      auto dev = NewDevice(shared, *env.IDs, env.Logger, rec, clock);
      if (!dev) {
        logf(fmt::format("nest {}: {}", t.ID, dev.error().Text()));
        continue;
      }
      // An unnamed thermostat goes by its id here, so that two of them can be told apart.
      driver::supervise(env, run, kName, "Nest " + (t.Name.empty() ? t.ID : t.Name), *dev, {(*dev)->Accessory});
    }
  }
  return run;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Google Nest";
  // The lambdas are needed because a default argument isn't part of a function's type; runNest
  // itself takes four parameters, the table's callback three.
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runNest(args, in, out); };
  d.Start = [](driver::driverEnv& env) { return startNest(env); };
  d.Integration = [](const std::string& bridgeDir) { return nestIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<nestAccount>(
        a, kName, [](const nestAccount& n) { return ui::Account{"Google Nest", n.Project, names(n)}; });
  };
  // Each entry is keyed by the project ID, the same key "remove" matches on. A label reads "Google
  // Nest project p1 (1 thermostat): Hall"; without devices it ends after the count.
  d.Saved = [](const accounts::Accounts& a) {
    return driver::savedEntriesOf<nestAccount>(a, kName, [](const nestAccount& n) {
      std::string label = fmt::format("Google Nest project {} ({})", n.Project,
                                      driver::plural(static_cast<long>(n.Devices.size()), "thermostat", "thermostats"));
      if (!n.Devices.empty()) label += ": " + names(n);
      return driver::savedEntry{n.Project, label};
    });
  };
  return d;
}

}  // namespace brivanta::drivers::nest
