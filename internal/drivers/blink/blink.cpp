#include "internal/drivers/blink/blink.h"

#include <fmt/format.h>

#include "internal/bridge/bridge.h"
#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/status.h"
#include "internal/drivers/blink/camera.h"
#include "internal/drivers/blink/hap.h"
#include "internal/drivers/blink/link.h"
#include "internal/health/registry.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace brivanta::drivers::blink {

namespace {

using platform::Context;
using platform::Errorf;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

constexpr auto kLoginLimit = 5min;

std::string firstOf(const ui::FormValues& form, const std::string& key) {
  const auto it = form.find(key);
  return it == form.end() || it->second.empty() ? std::string{} : it->second.front();
}

// One line of what a command prints, without the control characters the
// cloud may have put in a name.
void blinkLine(std::FILE* out, const std::string& text) { std::fputs((platform::Printable(text) + "\n").c_str(), out); }

Result<void> list(std::FILE* out, const std::string& bridgeDir) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return Fail(a.error());
  auto entries = accounts::DriverList<BlinkAccount>(*a, std::string(kListName));
  if (!entries) return Fail(entries.error());
  for (const BlinkAccount& e : *entries) {
    blinkLine(out, fmt::format("{} ({})", e.Email, blinkDetail(e)));
    for (const SavedNetwork& n : e.Networks) {
      blinkLine(out, fmt::format("  system {}  {}", n.Name.empty() ? "Blink" : n.Name, n.ID));
    }
    for (const SavedCamera& c : e.Cameras) {
      blinkLine(out, fmt::format("  {}  {}  {}", c.Name.empty() ? "Blink camera" : c.Name, ModelName(c.Kind), c.ID));
    }
  }
  return {};
}

Result<void> login(std::FILE* in, std::FILE* out, const std::string& bridgeDir, const std::string& email,
                   const Endpoints& cloud) {
  if (email.empty()) return Fail("-email is needed");
  // Both answers come from the one stream: the FILE's own buffer serves
  // the second read after the first.
  auto password = driver::readPassword(in, out, "Blink password: ");
  if (!password) return Fail(password.error());
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kLoginLimit);
  auto s = blinkSignIn(ctx, bridgeDir, email, *password, cloud);
  if (!s) {
    cancel();
    return Fail(s.error());
  }
  if (s->needCode) {
    auto code = driver::readSecretLine(in, out, "Code Blink sent: ");
    if (!code) {
      cancel();
      return Fail(code.error());
    }
    if (auto v = s->login->Verify(ctx, platform::TrimSpace(*code)); !v) {
      cancel();
      return Fail(v.error());
    }
  }
  auto saved = linkBlink(ctx, bridgeDir, email, *s->login, cloud);
  cancel();
  if (!saved) return Fail(saved.error());
  for (const std::string& line : blinkFound(*saved)) blinkLine(out, line);
  blinkLine(out, fmt::format("saved {}; {}", blinkDetail(*saved), driver::restartHint(bridgeDir, "show them in Home")));
  return {};
}

Result<ui::Result> linked(const Context& ctx, const std::string& bridgeDir, const std::string& email, Login& l,
                          const Endpoints& cloud) {
  auto saved = linkBlink(ctx, bridgeDir, email, l, cloud);
  if (!saved) return Fail(saved.error());
  ui::Result r;
  r.Found = blinkFound(*saved);
  return r;
}

// The account's shown cameras, each on a server of its own.
void startCameras(driver::driverEnv& env, Account& acc, const std::vector<SavedCamera>& cameras,
                  const platform::LogFunc& logf, driver::driverRun& out) {
  for (const SavedCamera& saved : cameras) {
    if (saved.Hidden) continue;
    const std::string key = CameraKey(saved.NetworkID, saved.ID);
    const std::string name = saved.Name.empty() ? "Blink camera" : saved.Name;
    auto b = bridge::openCameraKey(env.Dir, key, name, env.Code, saved.Kind == "doorbell" ? 18 : 17);
    if (!b) {
      logf(fmt::format("blink camera {}: {}", saved.ID, b.error().Text()));
      continue;
    }
    bridge::logHAP(**b, env.Verbose, logf);
    auto cam = acc.NewCamera(**b, saved);
    std::weak_ptr<CameraAccessory> weak = cam;
    (*b)->Server().Snapshot = [weak](std::uint64_t aid, std::int64_t w,
                                     std::int64_t h) -> platform::Result<std::vector<std::uint8_t>> {
      auto c = weak.lock();
      if (!c) return platform::Fail(platform::Error("blink: the camera is closed"));
      return c->HAPSnapshot(aid, w, h);
    };
    platform::Result<void> pub = cam->NumberingError() ? platform::Result<void>(platform::Fail(*cam->NumberingError()))
                                                       : (*b)->PublishAccessory(key, cam->Services);
    if (!pub) {
      logf(fmt::format("blink camera {}: {}", saved.ID, pub.error().Text()));
      cam->Close();
      continue;
    }
    out.Cameras.push_back({*b, cam, key});
  }
}

std::pair<long, long> tally(const accounts::Accounts& a) {
  long n = 0, devices = 0;
  for (const BlinkAccount& e : accounts::ListOf<BlinkAccount>(a, std::string(kListName))) {
    ++n;
    devices += static_cast<long>(e.Networks.size() + e.Cameras.size());
  }
  return {n, devices};
}

}  // namespace

Result<void> runBlink(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, const Endpoints& cloud) {
  if (args.empty()) return Fail("blink login or blink list");
  auto checked = driver::commandWord("blink", args, {"login", "list"});
  if (!checked) return Fail(checked.error());
  const std::string& verb = *checked;
  platform::FlagSet fs("blink " + verb, platform::FileWriter(out));
  fs.SetCommandUsage("blink " + verb);
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& email = own.String("login", "email", "", "the email you use in the Blink app");
  auto parsed = driver::parseCommandFlags(fs, args, dir);
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};  // -h: the usage is written
  const std::string& bridgeDir = **parsed;
  if (verb == "list") return list(out, bridgeDir);
  if (verb == "login") return login(in, out, bridgeDir, email, cloud);
  return Fail(Errorf("unknown command blink {}: login, list", verb));
}

ui::Integration blinkIntegration(const std::string& bridgeDir, const Endpoints& cloud) {
  ui::Integration in;
  in.ID = "blink";
  in.Name = "Blink";
  in.About =
      "Blink cameras, Minis and video doorbells: live view, pictures, motion and recordings in the Home app, and each "
      "Blink system's arm and disarm. Sign in with the email and password you use in the Blink app, then the code "
      "Blink sends you. Your password isn't kept.";
  in.Drivers = {"blink"};
  in.Fields = {driver::cardField("email", "Email", "email"), driver::cardField("password", "Password", "password")};
  in.Submit = [bridgeDir, cloud](const Context& ctx, int step, const ui::FormValues& form,
                                 std::map<std::string, std::string>& state) -> Result<ui::Result> {
    if (step == 0) {
      const std::string email = platform::TrimSpace(firstOf(form, "email"));
      auto s = blinkSignIn(ctx, bridgeDir, email, firstOf(form, "password"), cloud);
      if (!s) return Fail(s.error());
      if (!s->needCode) return linked(ctx, bridgeDir, email, *s->login, cloud);
      auto handle = blinkHold(s->login, email);
      if (!handle) return Fail(handle.error());
      state["login"] = *handle;
      ui::Result r;
      r.Prompt = "Blink sent you a verification code by email or text. Enter it.";
      r.Fields = std::vector<ui::AddField>{driver::cardField("code", "Verification code", "code")};
      return r;
    }
    auto p = blinkTake(state["login"]);
    if (!p) return Fail("that sign-in has ended; start again with the email and password");
    if (auto v = p->login->Verify(ctx, platform::TrimSpace(firstOf(form, "code"))); !v) {
      if (platform::Is(v.error(), ErrCodeRefused)) return Fail("that code isn't right; check it and try again");
      return Fail(platform::Wrapf(v.error(), "couldn't check the code with Blink: {}", v.error().Text()));
    }
    blinkDrop(state["login"]);
    return linked(ctx, bridgeDir, p->email, *p->login, cloud);
  };
  in.Status = driver::savedStatus(bridgeDir, driver::accountStatus(tally), driver::kAccountNote);
  return in;
}

driver::driverRun startBlink(driver::driverEnv& env, const Endpoints& cloud) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  for (const BlinkAccount& e : driver::savedList<BlinkAccount>(env, std::string(kListName))) {
    if (!e.Complete()) {
      logf(fmt::format("blink {}: incomplete entry; add it again", e.Email));
      continue;
    }
    auto c = accountClient(e, env.Dir, logf, cloud, env.Clock);
    auto acc = Account::New(c, e.Networks, *env.IDs, logf, env.Clock);
    if (!acc) {
      logf(fmt::format("blink {}: {}", e.Email, acc.error().Text()));
      continue;
    }
    std::shared_ptr<Account> shared = std::move(*acc);
    run.Accessories.insert(run.Accessories.end(), shared->Accessories.begin(), shared->Accessories.end());
    health::Driver* unit = nullptr;
    if (env.Health != nullptr) {
      std::vector<pellow::hap::Accessory*> raw;
      for (const auto& a : shared->Accessories) raw.push_back(a.get());
      unit = &env.Health->Add("blink", "Blink " + e.Email, std::move(raw));
      shared->Report = [unit](const std::optional<platform::Error>& err) { unit->Report(err); };
    }
    // The cameras are filed before the poll loop runs: it only reads them.
    startCameras(env, *shared, e.Cameras, logf, run);
    if (unit != nullptr) unit->Go(env.Ctx, [shared](platform::Context ctx) { shared->Run(ctx); });
  }
  return run;
}

std::vector<ui::Account> accountLines(const accounts::Accounts& a) {
  std::vector<ui::Account> out;
  for (const BlinkAccount& e : accounts::ListOf<BlinkAccount>(a, std::string(kListName))) {
    out.push_back({"Blink", e.Email, blinkDetail(e)});
  }
  return out;
}

std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a) {
  std::vector<driver::savedEntry> out;
  for (const BlinkAccount& e : accounts::ListOf<BlinkAccount>(a, std::string(kListName))) {
    out.push_back({e.Email, fmt::format("Blink {} ({})", e.Email, blinkDetail(e))});
  }
  return out;
}

driver::driver Row() {
  driver::driver d;
  d.Name = "blink";
  d.Brand = "Blink";
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
    return runBlink(args, in, out, EndpointsFromEnvironment());
  };
  d.Start = [](driver::driverEnv& env) { return startBlink(env, EndpointsFromEnvironment()); };
  d.Integration = [](const std::string& bridgeDir) { return blinkIntegration(bridgeDir, EndpointsFromEnvironment()); };
  d.Accounts = accountLines;
  d.Saved = savedEntries;
  static const driver::driverDevices devices = [] {
    driver::driverDevices d;
    d.List = [](const std::string&, const accounts::Accounts& a) { return blinkRefs(a); };
    d.Page = [](const std::string&, const accounts::Accounts& a, const std::string& key) { return blinkPage(key, a); };
    d.Save = blinkSave;
    return d;
  }();
  d.Devices = &devices;
  return d;
}

}  // namespace brivanta::drivers::blink
