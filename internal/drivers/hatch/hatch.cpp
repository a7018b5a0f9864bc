#include "internal/drivers/hatch/hatch.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "internal/driver/builtin.h"
#include "internal/driver/device.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/status.h"
#include "internal/drivers/hatch/hap.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::hatch {

namespace pj = platform::json;
using platform::Fail;
using platform::Result;

namespace {

constexpr pj::Field<hatchAccount> kHatchAccountFields[] = {
    {"email", &hatchAccount::Email},
    {"password", &hatchAccount::Password},
};
constexpr pj::Field<DeviceInfo> kSavedDeviceFields[] = {
    {"id", &DeviceInfo::ID},
    {"name", &DeviceInfo::Name},
    {"product", &DeviceInfo::Product},
    {"thingName", &DeviceInfo::Thing},
    {"macAddress", &DeviceInfo::MAC, pj::Opt::kYes},
};

std::shared_ptr<Client> hatchClientFor(const hatchNet& net, const std::string& email, const std::string& password) {
  if (net.NewClient) return net.NewClient(email, password);
  // No HTTP client given: the client's own, 30 s per request.
  return NewClient(SettingsFromEnvironment(), nullptr, email, password);
}

long savedMachines(const accounts::Accounts& a) {
  return driver::sumOf(accounts::ListOf<hatchAccount>(a, kName),
                       [](const hatchAccount& acc) { return acc.Devices.size(); });
}

// "Nursery (Hatch Rest+)".
std::string machineLine(const DeviceInfo& d) { return fmt::format("{} ({})", hatchLabel(d), hatchKind(d)); }

}  // namespace

Result<hatchAccount> hatchAccount::fromJSON(const pj::OrderedJson& j) {
  auto a = pj::DecodeRecord(j, kHatchAccountFields);
  if (!a) return Fail(a.error());
  if (const pj::OrderedJson* list = j.is_object() ? pj::Find(j, "devices") : nullptr; list && !list->is_null()) {
    if (!list->is_array()) return Fail("json: cannot decode devices: not a list");
    for (const pj::OrderedJson& e : *list) {
      auto d = pj::DecodeRecord(e, kSavedDeviceFields);
      if (!d) return Fail(d.error());
      a->Devices.push_back(std::move(*d));
    }
  }
  return a;
}

pj::OrderedJson hatchAccount::toJSON() const {
  pj::OrderedJson j = pj::EncodeRecord(*this, kHatchAccountFields);
  if (!Devices.empty()) {
    pj::OrderedJson list = pj::OrderedJson::array();
    for (const DeviceInfo& d : Devices) list.push_back(pj::EncodeRecord(d, kSavedDeviceFields));
    j["devices"] = std::move(list);
  }
  return j;
}

std::string hatchLabel(const DeviceInfo& d) { return d.Name.empty() ? "Hatch " + d.Product : d.Name; }

std::string hatchKind(const DeviceInfo& d) { return IsRestPlus(d) ? "Hatch Rest+" : "Hatch Rest"; }

std::string hatchCount(long n) { return driver::plural(n, "sound machine", "sound machines"); }

Result<std::vector<DeviceInfo>> linkHatch(const platform::Context& ctx, const std::string& bridgeDir,
                                          const std::string& typedEmail, const std::string& password,
                                          const hatchNet& net) {
  const std::string email = platform::TrimSpace(typedEmail);
  if (email.empty() || password.empty()) return Fail("type the email and password of the Hatch app");
  auto c = hatchClientFor(net, email, password);
  auto listed = c->Devices(ctx);
  if (!listed) {
    if (platform::Is(listed.error(), ErrRefused)) return Fail("Hatch refused the email or password");
    return Fail(platform::Wrapf(listed.error(), "couldn't list the Hatch account's devices: {}",
                                listed.error().Text()));
  }
  std::vector<DeviceInfo> kept;
  for (const DeviceInfo& d : *listed) {
    if (d.ID != 0 && !d.Thing.empty()) kept.push_back(d);
  }
  if (kept.empty()) return Fail("the Hatch account has no Rest+ or Rest 2nd gen");
  const hatchAccount entry{.Email = email, .Password = password, .Devices = kept};
  auto r = accounts::UpdateDriverList<hatchAccount>(
      bridgeDir, kName, [&](std::vector<hatchAccount> list) -> Result<std::vector<hatchAccount>> {
        auto same = std::find_if(list.begin(), list.end(), [&](const hatchAccount& a) {
          return platform::EqualFoldASCII(a.Email, email);
        });
        if (same == list.end()) {
          list.push_back(entry);
        } else {
          *same = entry;
        }
        return list;
      });
  if (!r) return Fail(r.error());
  return kept;
}

ui::Integration hatchIntegration(const std::string& bridgeDir, const hatchNet& net) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "Hatch";
  in.About = "Hatch Rest+ and Rest 2nd gen sound machines in the Home app: the Rest+ light with brightness and "
             "colour, its sound and volume, and the Rest 2nd gen's favourite on and off. Use the email and password "
             "of the Hatch app.";
  in.Local = false;
  in.Drivers = {kName};
  in.Fields = {driver::cardField("email", "Email", "email"), driver::cardField("password", "Password", "password")};
  in.Submit = [bridgeDir, net](const platform::Context& ctx, int, const ui::FormValues& posted,
                               std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto saved = linkHatch(ctx, bridgeDir, driver::postedValue(posted, "email"),
                           driver::postedValue(posted, "password"), net);
    if (!saved) return Fail(saved.error());
    ui::Result r;
    for (const DeviceInfo& d : *saved) r.Found.push_back(machineLine(d));
    return r;
  };
  in.Status = driver::savedStatus(
      bridgeDir,
      [](accounts::Accounts a) {
        const long n = savedMachines(a);
        return std::pair<long, std::string>{n, hatchCount(n)};
      },
      "Adding the account again updates its devices and password.");
  return in;
}

driver::driverRun startHatch(driver::driverEnv& env, const hatchNet& net) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  auto list = accounts::DriverList<hatchAccount>(env.Accounts, kName);
  if (!list) {
    logf(fmt::format("hatch: {}", list.error().Text()));
    return run;
  }
  for (const hatchAccount& a : *list) {
    // One client per account: its devices share the sign-in.
    auto c = hatchClientFor(net, a.Email, a.Password);
    for (const DeviceInfo& d : a.Devices) {
      auto dev = NewDevice(c, *env.IDs, logf, d, env.Clock);
      if (!dev) {
        logf(fmt::format("hatch: {}: {}", hatchLabel(d), dev.error().Text()));
        continue;
      }
      driver::supervise(env, run, kName, hatchLabel(d), *dev, {(*dev)->Accessory});
    }
  }
  return run;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Hatch";
  d.Start = [](driver::driverEnv& env) { return startHatch(env); };
  d.Integration = [](const std::string& bridgeDir) { return hatchIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<hatchAccount>(a, kName, [](const hatchAccount& acc) {
      return ui::Account{"Hatch", acc.Email, hatchCount(static_cast<long>(acc.Devices.size()))};
    });
  };
  d.Saved = [](const accounts::Accounts& a) {
    return driver::savedEntriesOf<hatchAccount>(a, kName, [](const hatchAccount& acc) {
      std::string label =
          fmt::format("Hatch account {} ({})", acc.Email, hatchCount(static_cast<long>(acc.Devices.size())));
      for (std::size_t i = 0; i < acc.Devices.size(); ++i) {
        label += (i == 0 ? ": " : ", ") + machineLine(acc.Devices[i]);
      }
      return driver::savedEntry{acc.Email, label};
    });
  };
  return d;
}

}  // namespace brivanta::drivers::hatch
