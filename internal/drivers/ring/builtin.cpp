#include "internal/drivers/ring/builtin.h"

#include <utility>

#include <fmt/format.h>

#include "internal/driver/status.h"
#include "internal/drivers/ring/account.h"
#include "internal/drivers/ring/cli.h"
#include "internal/drivers/ring/flow.h"
#include "internal/drivers/ring/pin.h"
#include "internal/drivers/ring/shared.h"
#include "internal/drivers/ring/startup.h"
#include "platform/plural.h"

namespace brivanta::drivers::ring {

namespace {

using driver::cardField;

std::pair<long, long> tally(const accounts::Accounts& a) {
  const auto list = savedList(a);
  return {static_cast<long>(list.size()),
          driver::sumOf(list, [](const RingAccount& r) { return r.Items.size(); })};
}

ui::Integration card(const glue& g, const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = "ring";
  in.Name = "Ring";
  in.About =
      "Cameras and doorbells (live view, motion, rings and recordings in the Home app), lights, the alarm and its "
      "sensors, and chimes. Sign in with the email and password you use in the Ring app, then the code Ring sends "
      "you. Ring then gives the helper a sign-in of its own, so your password isn't kept.";
  in.Drivers = {"ring"};
  in.Fields = {cardField("email", "Email", "email"), cardField("password", "Password", "password")};
  if (g.SignIn) in.Submit = g.SignIn(bridgeDir, cardField("code", "Verification code", "code"));
  return in;
}

}  // namespace

driver::builtinMaker Builtin() {
  glue g;
  g.SignIn = [](const std::string& bridgeDir, const ui::AddField& code) { return ringSubmit(bridgeDir, code); };
  g.Start = [](driver::driverEnv& env) { return startRing(env); };
  g.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runRing(args, in, out); };
  g.Clients = sharedRingClients();
  return Builtin(std::move(g));
}

driver::builtinMaker Builtin(glue g) {
  driver::builtinMaker m;
  m.Row.Name = "ring";
  m.Row.Brand = "Ring";
  m.Row.MACs = {"90:48:6c", "9c:76:13", "a4:06:e9", "b0:09:da"};
  m.NamePlace = 3;
  m.Commands = pinCommands();
  m.Row.Run = g.Run;
  m.Row.Start = g.Start;
  m.Row.Integration = [g](const std::string& bridgeDir) { return card(g, bridgeDir); };
  m.Row.Saved = [](const accounts::Accounts& a) {
    std::vector<driver::savedEntry> out;
    for (const auto& r : savedList(a)) {
      out.push_back({r.Email, fmt::format("Ring account {} ({})", r.Email, platform::Plural(r.Items.size(), "device", "devices"))});
    }
    return out;
  };
  m.Row.Linked = [](const accounts::Accounts& a, discover::Ours& o) {
    for (const auto& r : savedList(a)) {
      o.Linked.insert("ring");
      if (!r.Items.empty()) o.Covered.insert("ring");
    }
  };
  m.CardPlace = 7;
  m.SavedPlace = 2;
  driver::setPages(
      m,
      {.List = [](const std::string&, const accounts::Accounts& a) { return ringRefs(a); },
       .Page = [](const std::string&, const accounts::Accounts& a, const std::string& key) { return ringPage(key, a); },
       .Save = [](const std::string& d, const std::string& key, const ui::Object& values) -> platform::Result<void> {
         // Ring's saves have only ever answered keys with its colon.
         if (!key.starts_with("ring:")) return platform::Fail(platform::Errorf("no device {}", key));
         return ringSave(d, key, values);
       },
       .CameraRead = [clients = g.Clients](const platform::Context& ctx, const std::string& d,
                                           const std::string& key) { return ringCameraSettings(ctx, d, key, clients); },
       .CameraWrite = [clients = g.Clients](const platform::Context& ctx, const std::string& d, const std::string& key,
                                            const std::map<std::string, std::string>& values) {
         return ringCameraSettingsWrite(ctx, d, key, clients, values);
       }},
      0);
  m.AccountPlace = 3;
  m.SetUpCommand = "ring login";
  m.SetUpPlace = 2;
  m.Row.Accounts = [](const accounts::Accounts& a) {
    std::vector<ui::Account> out;
    for (const auto& r : savedList(a)) {
      out.push_back({"Ring", r.Email, driver::plural(static_cast<long>(r.Items.size()), "device", "devices")});
    }
    return out;
  };
  m.CameraPlace = 0;
  driver::setList<RingAccount>(m, 3);
  m.Icon = "brands/ring.png";
  m.Status = [](const std::string& bridgeDir) {
    return driver::savedStatus(bridgeDir, driver::accountStatus(tally), driver::kAccountNote);
  };
  return m;
}

}  // namespace brivanta::drivers::ring
