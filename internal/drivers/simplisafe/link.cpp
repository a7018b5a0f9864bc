/*
 * Signs a SimpliSafe account in and keeps its entry in the bridge's account list. The sign-in
 * starts with an address and a verifier; the pasted code and that same verifier later buy the
 * tokens, with which the account's systems, sensors and cameras are read. Nothing is written until
 * those reads are over, and then the new entry is merged with the stored one in a single list
 * update. A client built for a stored account writes its later tokens back through the same list,
 * found by user ID.
 */
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/token_saver.h"
#include "internal/drivers/simplisafe/glue.h"
#include "internal/drivers/simplisafe/hap.h"
#include "platform/http/client.h"

namespace brivanta::drivers::simplisafe {

namespace {

using platform::Context;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

constexpr const char* kListName = "simplisafe";

// A serial of four characters or fewer comes back whole, so substr never starts before the text:
// "BASE1234" gives "1234", "A1" stays "A1".
std::string lastFour(const std::string& serial) {
  return serial.size() <= 4 ? serial : serial.substr(serial.size() - 4);
}


}  // namespace

// The verifier is returned beside the address because linkSimplisafe needs the very same one: the
// address is built from it, and the code is exchanged together with it.
Result<signIn> startSimplisafeSignIn(const Endpoints& cloud) {
  auto v = Verifier();
  if (!v) return Fail(v.error());
  auto id = DeviceID();
  if (!id) return Fail(id.error());
  return signIn{AuthURL(cloud, *v, *id), *v};
}

// Runs change on the first entry of userID, inside the list update. Without such an entry nothing
// is changed, and the error carries a noAccount value, by which accountClient's saver tells a
// missing account from a failed write.
Result<void> updateSimplisafe(const std::string& bridgeDir, std::int64_t userID,
                              const std::function<void(SimpliSafeAccount&)>& change) {
  return accounts::UpdateDriverList<SimpliSafeAccount>(
      bridgeDir, kListName, [&](std::vector<SimpliSafeAccount> list) -> Result<std::vector<SimpliSafeAccount>> {
        for (SimpliSafeAccount& a : list) {
          if (a.UserID == userID) {
            change(a);
            return list;
          }
        }
        return Fail(platform::Error::WithValue(fmt::format("no SimpliSafe account {} in accounts.json", userID),
                                               noAccount{userID}));
      });
}

// A null clock means the system clock. Tokens are written back only when there is both a folder
// and a user ID; linkSimplisafe passes neither, since its account has no entry yet.
std::shared_ptr<Client> accountClient(const SimpliSafeAccount& a, const std::string& bridgeDir,
                                      const platform::LogFunc& logf, const Endpoints& cloud, platform::Clock* clock) {
  platform::Clock& clk = clock ? *clock : platform::SystemClock();
  auto c = std::make_shared<Client>(cloud, &clk);
  c->HTTP = std::make_shared<const platform::http::Client>(
      platform::http::ClientOptions{.timeout = 30s, .tls = {.ca_pem = cloud.RootsPEM}});
  c->Resume(a.token());
  if (!bridgeDir.empty() && a.UserID != 0) {
    // The callbacks run long after this call, so they hold their own copies of the folder, the
    // user ID and the logger, never a reference to the account.
    auto saver = std::make_shared<driver::tokenSaver<Token>>(
        [bridgeDir, user = a.UserID](const Token& t) {
          return updateSimplisafe(bridgeDir, user, [&](SimpliSafeAccount& s) { s.setToken(t); });
        },
        [](const platform::Error& e) { return platform::As<noAccount>(e) != nullptr; },
        [logf](const platform::Error& e) {
          if (logf) logf(fmt::format("simplisafe: {}", e.Text()));
        },
        clk);
    c->Saved = [saver](const Token& t) { saver->save(t); };
  }
  return c;
}

// Fresh data wins for everything but the user's choices: Hidden for sensors, Hidden and
// SaveBattery for cameras. What is no longer in fresh is dropped, with its choices.
std::vector<SavedSystem> keepSimplisafeChoices(const std::vector<SavedSystem>& saved, std::vector<SavedSystem> fresh) {
  std::set<std::string> hidden;
  std::map<std::string, SavedCamera> cams;
  for (const SavedSystem& s : saved) {
    for (const Sensor& x : s.Sensors) {
      // The key joins system and serial, so sensor "ab" hidden in system 1001 ("1001:ab") leaves
      // an "ab" in system 1002 visible.
      if (x.Hidden) hidden.insert(fmt::format("{}:{}", s.SID, x.Serial));
    }
    for (const SavedCamera& c : s.Cameras) cams[fmt::format("{}:{}", s.SID, c.UUID)] = c;
  }
  for (SavedSystem& s : fresh) {
    for (Sensor& x : s.Sensors) x.Hidden = hidden.contains(fmt::format("{}:{}", s.SID, x.Serial));
    for (SavedCamera& c : s.Cameras) {
      auto it = cams.find(fmt::format("{}:{}", s.SID, c.UUID));
      // A camera that wasn't saved before gets false for both choices.
      c.Hidden = it != cams.end() && it->second.Hidden;
      c.SaveBattery = it != cams.end() && it->second.SaveBattery;
    }
  }
  return fresh;
}

// Failures up to the list of systems end the linking with err set; a system whose sensors can't be
// read only adds a line. The entry and lines may be filled even when err is set, so a caller has
// to look at err first.
linked linkSimplisafe(const Context& ctx, const std::string& bridgeDir, const std::string& pasted,
                      const std::string& verifier, const std::string& control, const Endpoints& cloud) {
  linked out;
  auto code = CodeFrom(pasted);
  if (!code) {
    out.err = platform::Error("that doesn't hold a SimpliSafe sign-in code; copy the whole line again");
    return out;
  }
  // No folder and no logger: the tokens are saved with the entry below.
  auto c = accountClient(SimpliSafeAccount{}, "", nullptr, cloud);
  if (auto r = c->Exchange(ctx, *code, verifier); !r) {
    if (BadLogin(r.error())) {
      out.err = platform::Error(
          "SimpliSafe didn't take that sign-in; it may have been used already. Start again for a fresh one");
    } else {
      out.err = platform::Wrapf(r.error(), "couldn't sign in to SimpliSafe: {}", r.error().Text());
    }
    return out;
  }
  auto subs = c->Subscriptions(ctx);
  if (!subs) {
    out.err = platform::Wrapf(subs.error(), "couldn't list the SimpliSafe account's systems: {}", subs.error().Text());
    return out;
  }
  std::vector<SavedSystem> systems;
  std::set<std::int64_t> sensorsFailed;
  for (const Subscription& sub : *subs) {
    const Base& base = sub.Location.System;
    if (base.Version != 3) {
      out.lines.push_back(
          fmt::format("skipped system {}: only SimpliSafe 3 systems work with the helper", base.Serial));
      continue;
    }
    // The count is of all subscriptions, skipped ones included: with two, "BASE1234" is named
    // "SimpliSafe 1234"; a lone system is plain "SimpliSafe".
    SavedSystem sys{
        .SID = sub.SID,
        .Serial = base.Serial,
        .Name = subs->size() > 1 && !base.Serial.empty() ? "SimpliSafe " + lastFour(base.Serial) : "SimpliSafe"};
    auto sensors = c->Sensors(ctx, sub.SID);
    if (!sensors) {
      out.lines.push_back(fmt::format("system {}: couldn't list its sensors: {}", base.Serial, sensors.error().Text()));
      // Remembered so that the merge below can put the stored sensors back; otherwise one failed
      // request would empty the system's list.
      sensorsFailed.insert(sub.SID);
    } else {
      for (const SensorInfo& s : *sensors) {
        const std::string kind = Kind(s.Type);
        // A type without a kind is neither saved nor shown.
        if (kind.empty()) continue;
        sys.Sensors.push_back({.Serial = s.Serial, .Type = s.Type, .Name = s.Name});
        out.lines.push_back(fmt::format("{} {}", kind, s.Name.empty() ? s.Serial : s.Name));
      }
    }
    for (const CameraInfo& cam : base.Cameras) {
      sys.Cameras.push_back(cam.Saved());
      out.lines.push_back("camera " + (cam.Settings.Name.empty() ? cam.UUID : cam.Settings.Name));
    }
    systems.push_back(std::move(sys));
  }

  // Read after the last request: this client has no Saved hook, so the entry must carry whatever
  // token it holds now.
  const Token t = c->Current();
  out.entry.UserID = t.UserID;
  out.entry.setToken(t);
  out.entry.setControl(control);
  out.entry.setSystems(systems);

  auto r = accounts::UpdateDriverList<SimpliSafeAccount>(
      bridgeDir, kListName, [&](std::vector<SimpliSafeAccount> list) -> Result<std::vector<SimpliSafeAccount>> {
        bool replaced = false;
        std::vector<SimpliSafeAccount> kept;
        for (SimpliSafeAccount& a : list) {
          if (a.UserID != out.entry.UserID) {
            kept.push_back(std::move(a));
            continue;
          }
          if (replaced) continue;  // every entry of the user gives way to the one new entry
          SimpliSafeAccount e = out.entry;
          // An empty control means none was given this time, so the stored one stays.
          if (e.control().empty()) e.setControl(a.control());
          const std::vector<SavedSystem> before = a.systems();
          // A copy, because the sensors put back here come from this entry; a system that wasn't
          // stored before keeps its empty list.
          std::vector<SavedSystem> fresh = systems;
          for (SavedSystem& s : fresh) {
            if (!sensorsFailed.contains(s.SID)) continue;
            for (const SavedSystem& b : before) {
              if (b.SID == s.SID) s.Sensors = b.Sensors;
            }
          }
          e.setSystems(keepSimplisafeChoices(before, std::move(fresh)));
          // The caller gets the merged entry, the same as the one written.
          out.entry = e;
          kept.push_back(std::move(e));
          replaced = true;
        }
        if (!replaced) kept.push_back(out.entry);
        return kept;
      });
  if (!r) out.err = r.error();
  return out;
}

}  // namespace brivanta::drivers::simplisafe
