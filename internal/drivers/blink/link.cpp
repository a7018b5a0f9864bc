#include "internal/drivers/blink/link.h"

#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/token_saver.h"
#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace brivanta::drivers::blink {

namespace {

namespace pj = platform::json;
using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

constexpr auto kPendingFor = 15min;

const std::string kList(kListName);

std::shared_ptr<const platform::http::Client> cloudHTTP(const Endpoints& cloud) {
  return std::make_shared<const platform::http::Client>(
      platform::http::ClientOptions{.timeout = 30s, .tls = {.ca_pem = cloud.RootsPEM}});
}

pj::Bindings savedNetworkFields(SavedNetwork& n) { return {{"id", &n.ID}, {"name", &n.Name}, {"hidden", &n.Hidden}}; }

pj::Bindings savedCameraFields(SavedCamera& c) {
  return {{"id", &c.ID},           {"network_id", &c.NetworkID}, {"name", &c.Name},
          {"serial", &c.Serial},   {"kind", &c.Kind},            {"battery", &c.Battery},
          {"hidden", &c.Hidden},   {"save_battery", &c.SaveBattery}};
}

std::string counted(std::size_t n, std::string_view one) {
  return fmt::format("{} {}{}", n, one, n == 1 ? "" : "s");
}


struct pendingTable {
  std::mutex mu;
  std::map<std::string, pendingSignIn> entries;
};

pendingTable& pending() {
  static pendingTable t;
  return t;
}

}  // namespace

Result<BlinkAccount> BlinkAccount::fromJSON(const pj::OrderedJson& j) {
  BlinkAccount a;
  if (auto r = pj::Decode(j,
                          {{"email", &a.Email},
                           {"hardware_id", &a.HardwareID},
                           {"refresh_token", &a.Refresh},
                           {"tier", &a.Tier},
                           {"account_id", &a.AccountID},
                           {"networks", pj::ListOf(a.Networks, savedNetworkFields, "network")},
                           {"cameras", pj::ListOf(a.Cameras, savedCameraFields, "camera")}},
                          {.fold = pj::Fold::kExact});
      !r) {
    return Fail(r.error());
  }
  return a;
}

pj::OrderedJson BlinkAccount::toJSON() const {
  pj::OrderedJson j = pj::OrderedJson::object();
  j["email"] = Email;
  j["hardware_id"] = HardwareID;
  j["refresh_token"] = Refresh;
  j["tier"] = Tier;
  j["account_id"] = AccountID;
  if (!Networks.empty()) {
    auto& list = j["networks"] = pj::OrderedJson::array();
    for (const SavedNetwork& n : Networks) {
      pj::OrderedJson o = pj::OrderedJson::object();
      o["id"] = n.ID;
      if (!n.Name.empty()) o["name"] = n.Name;
      if (n.Hidden) o["hidden"] = true;
      list.push_back(std::move(o));
    }
  }
  if (!Cameras.empty()) {
    auto& list = j["cameras"] = pj::OrderedJson::array();
    for (const SavedCamera& c : Cameras) {
      pj::OrderedJson o = pj::OrderedJson::object();
      o["id"] = c.ID;
      o["network_id"] = c.NetworkID;
      if (!c.Name.empty()) o["name"] = c.Name;
      if (!c.Serial.empty()) o["serial"] = c.Serial;
      if (!c.Kind.empty()) o["kind"] = c.Kind;
      if (c.Battery) o["battery"] = true;
      if (c.Hidden) o["hidden"] = true;
      if (c.SaveBattery) o["save_battery"] = true;
      list.push_back(std::move(o));
    }
  }
  return j;
}

std::string blinkDetail(const BlinkAccount& a) {
  return counted(a.Networks.size(), "system") + ", " + counted(a.Cameras.size(), "camera");
}

std::vector<std::string> blinkFound(const BlinkAccount& a) {
  std::vector<std::string> out;
  for (const SavedNetwork& n : a.Networks) {
    out.push_back(fmt::format("{} (system: arm and disarm)", n.Name.empty() ? "Blink" : n.Name));
  }
  for (const SavedCamera& c : a.Cameras) {
    out.push_back(fmt::format("{} ({})", c.Name.empty() ? "Blink camera" : c.Name, ModelName(c.Kind)));
  }
  return out;
}

Result<std::string> blinkHardware(const std::string& bridgeDir, std::string_view email) {
  if (auto a = accounts::Load(bridgeDir)) {
    for (const BlinkAccount& e : accounts::ListOf<BlinkAccount>(*a, kList)) {
      if (platform::EqualFoldASCII(e.Email, email) && !e.HardwareID.empty()) return e.HardwareID;
    }
  }
  return NewHardwareID();
}

Result<started> blinkSignIn(const Context& ctx, const std::string& bridgeDir, std::string_view email,
                            std::string_view password, const Endpoints& cloud) {
  const std::string mail = platform::TrimSpace(email);
  if (mail.empty() || password.empty()) return Fail(Error("enter the email and password you use in the Blink app"));
  auto hw = blinkHardware(bridgeDir, mail);
  if (!hw) return Fail(hw.error());
  auto l = std::make_shared<Login>(cloud, cloudHTTP(cloud), *hw);
  auto need = l->SignIn(ctx, mail, password);
  if (!need) {
    if (platform::Is(need.error(), ErrRefused)) return Fail(Error("Blink refused the email or password"));
    return Fail(platform::Wrapf(need.error(), "couldn't sign in to Blink: {}", need.error().Text()));
  }
  return started{std::move(l), *need};
}

BlinkAccount keepBlinkChoices(const BlinkAccount& saved, BlinkAccount fresh) {
  std::map<std::int64_t, const SavedNetwork*> nets;
  for (const SavedNetwork& n : saved.Networks) nets.emplace(n.ID, &n);
  std::map<std::int64_t, const SavedCamera*> cams;
  for (const SavedCamera& c : saved.Cameras) cams.emplace(c.ID, &c);
  for (SavedNetwork& n : fresh.Networks) {
    if (auto it = nets.find(n.ID); it != nets.end()) n.Hidden = it->second->Hidden;
  }
  for (SavedCamera& c : fresh.Cameras) {
    if (auto it = cams.find(c.ID); it != cams.end()) {
      c.Hidden = it->second->Hidden;
      c.SaveBattery = c.Battery && it->second->SaveBattery;
    }
  }
  return fresh;
}

Result<BlinkAccount> linkBlink(const Context& ctx, const std::string& bridgeDir, std::string_view email, Login& l,
                               const Endpoints& cloud) {
  auto c = l.Finish(ctx, cloudHTTP(cloud));
  if (!c) return Fail(platform::Wrapf(c.error(), "couldn't finish signing in to Blink: {}", c.error().Text()));
  auto home = (*c)->Homescreen(ctx);
  if (!home) {
    return Fail(
        platform::Wrapf(home.error(), "signed in, but couldn't list the Blink cameras: {}", home.error().Text()));
  }
  BlinkAccount fresh{.Email = platform::TrimSpace(email),
                     .HardwareID = (*c)->HardwareID,
                     .Refresh = (*c)->Refresh(),
                     .Tier = (*c)->Tier,
                     .AccountID = (*c)->AccountID};
  for (const Network& n : home->Networks) fresh.Networks.push_back({.ID = n.ID, .Name = n.Name});
  for (const Camera& cam : home->All()) {
    if (cam.ID != 0 && cam.NetworkID != 0) fresh.Cameras.push_back(cam.Saved());
  }
  BlinkAccount saved;
  auto r = accounts::UpdateDriverList<BlinkAccount>(
      bridgeDir, kList, [&](std::vector<BlinkAccount> list) -> Result<std::vector<BlinkAccount>> {
        for (BlinkAccount& e : list) {
          if (platform::EqualFoldASCII(e.Email, fresh.Email)) {
            e = keepBlinkChoices(e, fresh);
            saved = e;
            return list;
          }
        }
        list.push_back(fresh);
        saved = fresh;
        return list;
      });
  if (!r) return Fail(r.error());
  return saved;
}

Result<void> saveBlinkRefresh(const std::string& bridgeDir, std::string_view email, const std::string& refresh) {
  return accounts::UpdateDriverList<BlinkAccount>(
      bridgeDir, kList, [&](std::vector<BlinkAccount> list) -> Result<std::vector<BlinkAccount>> {
        bool any = false;
        for (BlinkAccount& e : list) {
          if (platform::EqualFoldASCII(e.Email, email)) {
            e.Refresh = refresh;
            any = true;
          }
        }
        if (!any) {
          return Fail(Error::WithValue(fmt::format("no Blink account {} in accounts.json", email), noEntry{}));
        }
        return list;
      });
}

std::shared_ptr<Client> accountClient(const BlinkAccount& a, const std::string& bridgeDir,
                                      const platform::LogFunc& logf, const Endpoints& cloud, platform::Clock* clock,
                                      tokenWrite write) {
  platform::Clock& clk = clock ? *clock : platform::SystemClock();
  auto c = std::make_shared<Client>(cloud, &clk);
  c->HTTP = cloudHTTP(cloud);
  c->HardwareID = a.HardwareID;
  c->SetRefresh(a.Refresh);
  c->Tier = a.Tier;
  c->AccountID = a.AccountID;
  if (!write) {
    write = [bridgeDir, email = a.Email](const std::string& refresh) {
      return saveBlinkRefresh(bridgeDir, email, refresh);
    };
  }
  auto saver = std::make_shared<driver::tokenSaver<std::string>>(
      std::move(write), [](const Error& e) { return platform::As<noEntry>(e) != nullptr; },
      [logf, email = a.Email](const Error& e) {
        if (logf) logf(fmt::format("blink {}: keeping the new sign-in: {}", email, e.Text()));
      },
      clk);
  c->Saved = [saver](const std::string& r) { saver->save(r); };
  return c;
}

Result<std::string> blinkHold(std::shared_ptr<Login> l, std::string email, platform::Clock* clock) {
  platform::Clock& clk = clock ? *clock : platform::SystemClock();
  std::uint8_t b[16];
  if (auto r = platform::SecureRandom(b); !r) return Fail(r.error());
  std::string handle;
  for (std::uint8_t x : b) handle += fmt::format("{:02x}", x);
  auto& t = pending();
  const auto now = clk.Now();
  std::lock_guard lock(t.mu);
  std::erase_if(t.entries, [now](const auto& e) { return e.second.until <= now; });
  t.entries[handle] = pendingSignIn{std::move(l), std::move(email), now + kPendingFor};
  return handle;
}

std::optional<pendingSignIn> blinkTake(const std::string& handle, platform::Clock* clock) {
  platform::Clock& clk = clock ? *clock : platform::SystemClock();
  auto& t = pending();
  std::lock_guard lock(t.mu);
  const auto it = t.entries.find(handle);
  if (it == t.entries.end()) return std::nullopt;
  if (it->second.until <= clk.Now()) {
    t.entries.erase(it);
    return std::nullopt;
  }
  return it->second;
}

void blinkDrop(const std::string& handle) {
  auto& t = pending();
  std::lock_guard lock(t.mu);
  t.entries.erase(handle);
}

}  // namespace brivanta::drivers::blink
