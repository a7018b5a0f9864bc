/*
 * Turns saved camera records into running HomeKit camera servers and writes back what those
 * cameras learn. startReolink walks the saved list, converts each record with camera() and hands
 * it to startCam, which opens a bridge, builds the accessory on it and publishes it. The
 * accessory's callbacks later save through editSame and editCams, which find the record again by
 * same() and not by its place in the list. Hook and mail keys are gathered during the walk and
 * passed to the alert servers once it is over.
 */
#include "internal/drivers/reolink/cams.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "internal/accounts/accounts.h"
#include "internal/bridge/bridge.h"
#include "internal/drivers/reolink/alerts.h"
#include "internal/drivers/reolink/settings_page.h"
#include "internal/drivers/reolink/switches.h"
#include "platform/strings.h"

namespace brivanta::drivers::reolink {

namespace {

using platform::Fail;
using platform::Result;
using platform::json::OrderedJson;

constexpr const char* kList = "reolink";

// One load, change and save of the saved cameras under the accounts lock;
// change says whether there is anything to save.
Result<void> editCams(const std::string& dir, const std::function<bool(std::vector<ReolinkAccount>&)>& change) {
  // Held until the function returns. If it covered only the save, two edits could load the same
  // list and the later save would drop the earlier change.
  auto lock = accounts::Lock::Take(dir);
  if (!lock) return Fail(lock.error());
  auto a = accounts::Load(dir);
  if (!a) return Fail(a.error());
  auto list = accounts::DriverList<ReolinkAccount>(*a, kList);
  if (!list) return Fail(list.error());
  // Nothing is written on this path, so a change that returns false also loses whatever it did to
  // the list.
  if (!change(*list)) return {};
  if (auto r = accounts::SetDriverList(*a, kList, *list); !r) return r;
  return accounts::Save(dir, *a);
}

// The first record of list that is the same camera as r, or null.
ReolinkAccount* sameIn(std::vector<ReolinkAccount>& list, const ReolinkAccount& r) {
  // The pointer leads into list itself and is good only until the list grows or is replaced.
  for (auto& saved : list) {
    if (same(saved, r)) return &saved;
  }
  return nullptr;
}

// editCams acting on the same camera as r; nothing to save without one.
Result<void> editSame(const std::string& dir, const ReolinkAccount& r,
                      const std::function<bool(ReolinkAccount&)>& change) {
  return editCams(dir, [&](std::vector<ReolinkAccount>& list) {
    ReolinkAccount* saved = sameIn(list, r);
    // Without a match the right side is not run, so change never sees null, and a late edit cannot
    // bring back a camera that was removed meanwhile.
    return saved != nullptr && change(*saved);
  });
}

// The camera's numbering in its own server's bridge record; the first
// failed save is kept, so that a camera never goes out half numbered.
class bridgeIDs final : public IDs {
 public:
  explicit bridgeIDs(bridge::Bridge& b) : b_(b) {}
  // The return type has no room for an error, so a failure gives 0 and is left in err. Whoever
  // uses the numbers must look at err before publishing.
  std::uint64_t Block(std::string_view key, std::string_view name) override {
    auto n = b_.Block(key, name);
    if (n) return *n;
    if (!err) err = n.error();
    return 0;
  }
  std::optional<platform::Error> err;

 private:
  // Not owned; the bridge has to outlive this object.
  bridge::Bridge& b_;
};

void logLine(const platform::LogFunc& logf, const std::string& line) {
  // An empty logger is allowed, and the line is then dropped.
  if (logf) logf(line);
}

// One saved camera's accessory on its own server, or why not.
std::optional<driver::camServer> startCam(driver::driverEnv& env, const ReolinkAccount& r, Camera cam,
                                          std::shared_ptr<Accessory>& made) {
  // Copied now because cam is moved into the accessory below and its name must not be read after
  // that.
  const std::string name = cam.Name;
  const std::string key = cameraKey(r);
  auto b = bridge::openCameraKey(env.Dir, key, name, env.Code, 17);
  if (!b) {
    logLine(env.Logger, fmt::format("reolink {}: {}", name, b.error().Text()));
    return std::nullopt;
  }
  bridge::logHAP(**b, env.Verbose, env.Logger);
  // The callbacks run long after this function has returned, so they hold their own copies of the
  // folder, logger, name and record, not references to env or r.
  const std::string dir = env.Dir;
  const platform::LogFunc logf = env.Logger;
  bridgeIDs ids(**b);
  auto a = Accessory::New(
      ids, nullptr,
      [dir, logf, name, r](const platform::net::IP& ip) {
        // The callback gives nothing back, so a failed save ends as a log line.
        if (auto e = reolinkMoved(dir, ip, r); !e) logLine(logf, fmt::format("reolink {}: {}", name, e.error().Text()));
      },
      logf, std::move(cam), env.Clock);
  a->OnSize = [dir, logf, name, r](int w, int h, int fps) {
    if (auto e = reolinkSized(dir, w, h, fps, r); !e) logLine(logf, fmt::format("reolink {}: {}", name, e.error().Text()));
  };
  a->OnViews = [dir, logf, name, r](const std::vector<rl::View>& views) {
    // Three outcomes: an error is logged, a list that was written is announced, and an unchanged
    // list stays silent.
    auto changed = reolinkViews(dir, views, r);
    if (!changed) {
      logLine(logf, fmt::format("reolink {}: {}", name, changed.error().Text()));
    } else if (*changed) {
      logLine(logf, fmt::format("reolink {}: {} saved views; Home has their switches from the next start", name,
                                views.size()));
    }
  };
  // The server keeps the snapshot handler, so a shared pointer in it would keep the accessory
  // alive. With a weak one, a request that comes after the accessory is gone gets an error.
  std::weak_ptr<Accessory> weak = a;
  (*b)->Server().Snapshot = [weak](std::uint64_t aid, std::int64_t w, std::int64_t h)
      -> platform::Result<std::vector<std::uint8_t>> {
    auto acc = weak.lock();
    if (!acc) return Fail("reolink: the camera is closed");
    return acc->HAPSnapshot(aid, w, h);
  };
  // The numbering error is checked first, because a block that fell back to 0 must not reach
  // PublishAccessory.
  platform::Result<void> published =
      ids.err ? platform::Result<void>(Fail(*ids.err)) : (*b)->PublishAccessory(key, a->Services);
  if (!published) {
    logLine(env.Logger, fmt::format("reolink {}: {}", name, published.error().Text()));
    // The accessory already exists at this point, so it is closed before giving up. `made` is
    // still unset, and the caller never sees this camera.
    a->Close();
    return std::nullopt;
  }
  made = a;
  return driver::camServer{.b = *b, .ca = std::make_shared<ServedCamera>(a), .key = key};
}

OrderedJson viewJSON(const rl::View& v) {
  OrderedJson j = OrderedJson::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  return j;
}

// Whether a JSON integer fits in an int.
bool fitsInt(const OrderedJson& n) {
  constexpr int kLeast = std::numeric_limits<int>::min(), kMost = std::numeric_limits<int>::max();
  // Large unsigned values need their own comparison: 18446744073709551615 read as a signed 64-bit
  // number would be -1 and seem to fit. The caller must have checked that n is an integer.
  if (n.is_number_unsigned()) return n.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMost);
  const std::int64_t v = n.get<std::int64_t>();
  return v >= kLeast && v <= kMost;
}

// A saved size or rate held within int: a hand-edited one past it reads as
// the largest (or smallest), which no camera measures, so it is measured anew.
int heldInt(std::int64_t v) {
  constexpr std::int64_t kLeast = std::numeric_limits<int>::min(), kMost = std::numeric_limits<int>::max();
  // The clamp has to come before the cast: 2^32 + 2560 becomes 2147483647, where the cast alone
  // would leave 2560, a believable width.
  return static_cast<int>(std::clamp(v, kLeast, kMost));
}

}  // namespace

bool same(const ReolinkAccount& a, const ReolinkAccount& b) {
  // Once either record has a UID the serials are not looked at, so a record with a UID and one
  // without are two cameras even when their serials agree.
  if (!a.UID.empty() || !b.UID.empty()) return platform::EqualFoldASCII(a.UID, b.UID);
  return !a.Serial.empty() && a.Serial == b.Serial;
}

// The key also picks the camera's bridge and its folder, so changing its form would give every
// saved camera a new one.
std::string cameraKey(const ReolinkAccount& r) { return "reolink:" + (r.UID.empty() ? r.Serial : r.UID); }

// Asking the JSON library for a string from another type throws, so the type is checked first.
std::string textOf(const OrderedJson& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::vector<rl::View> viewsOf(const ReolinkAccount& r) {
  std::vector<rl::View> out;
  for (const auto& v : r.Views) {
    // The file can be edited by hand, so each entry is checked by itself; a bad one is skipped and
    // the rest are kept.
    if (!v.is_object()) continue;
    auto id = v.find("id");
    auto name = v.find("name");
    // An ID past int is no view of this camera's, not one cut to its low bits.
    if (id == v.end() || !id->is_number_integer() || !fitsInt(*id)) continue;
    // The ID is required, but a missing name or one that isn't text only leaves the view unnamed.
    out.push_back({id->get<int>(), name != v.end() ? textOf(*name) : std::string()});
  }
  return out;
}

Camera camera(const ReolinkAccount& r) {
  Camera c;
  c.UID = r.UID;
  // Text that does not parse gives an invalid address instead of an error; startReolink then skips
  // the camera if it has no UID either.
  c.Addr = platform::net::IP::Parse(r.Address).value_or(platform::net::IP{});
  c.Name = r.Name;
  c.Model = r.Model;
  c.Serial = r.Serial;
  c.Password = r.Password;
  c.Stream = textOf(r.Stream);
  c.Record = !textOf(r.Hook).empty() || !textOf(r.Mail).empty() || r.KeepAwake;
  c.Awake = r.KeepAwake;
  c.Secure = r.SecureVideo;
  c.Width = heldInt(r.MainWidth);
  c.Height = heldInt(r.MainHeight);
  c.FPS = heldInt(r.MainFPS);
  c.Views = viewsOf(r);
  return c;
}

Result<void> putReolink(const std::string& dir, const ReolinkAccount& r) {
  return editCams(dir, [&](std::vector<ReolinkAccount>& list) {
    ReolinkAccount* saved = sameIn(list, r);
    if (saved == nullptr) {
      list.push_back(r);
      return true;
    }
    // Starts from the new record, so whatever is not copied back below follows r even where r is
    // empty: a hook key that r lacks is dropped. A new field that the running camera fills in
    // needs a line here to survive another setup.
    ReolinkAccount next = r;
    next.SecureVideo = saved->SecureVideo;
    next.MainWidth = saved->MainWidth;
    next.MainHeight = saved->MainHeight;
    next.MainFPS = saved->MainFPS;
    // An empty list here means "not given" and keeps the saved views; emptying them is done
    // through reolinkViews.
    if (next.Views.empty()) next.Views = saved->Views;
    *saved = std::move(next);
    return true;
  });
}

ReolinkAccount keptReolink(const std::string& dir, const ReolinkAccount& r) {
  // Loaded without taking the accounts lock, and the result is a copy, so later edits do not show
  // in it.
  auto a = accounts::Load(dir);
  if (!a) return {};
  auto list = accounts::ListOf<ReolinkAccount>(*a, kList);
  ReolinkAccount* saved = sameIn(list, r);
  return saved != nullptr ? *saved : ReolinkAccount{};
}

Result<void> reolinkMoved(const std::string& dir, const platform::net::IP& addr, const ReolinkAccount& r) {
  return editSame(dir, r, [&](ReolinkAccount& saved) {
    saved.Address = addr.Unmap().String();  // an IPv4 address inside IPv6 saved plain
    return true;
  });
}

Result<bool> reolinkViews(const std::string& dir, const std::vector<rl::View>& views, const ReolinkAccount& r) {
  bool changed = false;
  auto done = editSame(dir, r, [&](ReolinkAccount& saved) {
    // viewsOf leaves out entries it can't read, so the sizes are compared too. One good entry plus
    // one unreadable one would otherwise equal a list of one, and the unreadable entry would never
    // be cleared.
    if (viewsOf(saved) == views && saved.Views.size() == views.size()) return false;
    saved.Views.clear();
    for (const auto& v : views) saved.Views.push_back(viewJSON(v));
    changed = true;
    return true;
  });
  // Checked before changed is returned, since changed is set before the save and would be true
  // even if the save failed.
  if (!done) return Fail(done.error());
  return changed;
}

Result<void> reolinkSized(const std::string& dir, int width, int height, int fps, const ReolinkAccount& r) {
  return editSame(dir, r, [&](ReolinkAccount& saved) {
    saved.MainWidth = width;
    saved.MainHeight = height;
    saved.MainFPS = fps;
    return true;
  });
}

std::vector<driver::camServer> startReolink(driver::driverEnv& env, alertPorts ports) {
  std::vector<driver::camServer> out;
  camTable hooks, mails;
  for (const ReolinkAccount& r : savedList(env.Accounts)) {
    Camera cam = camera(r);
    // A camera with a UID may start without an address; one without a UID has nothing else to be
    // reached by.
    if (cam.UID.empty() && !cam.Addr.IsValid()) {
      logLine(env.Logger, fmt::format("reolink {}: no address saved", r.Name));
      continue;
    }
    // With neither there would be no distinct key for its server, and same() could never find its
    // record for later saves.
    if (cam.UID.empty() && cam.Serial.empty()) {
      logLine(env.Logger, fmt::format("reolink {}: no UID or serial number saved; set it up again", r.Name));
      continue;
    }
    // Set before the name is copied, so the server, the log lines and the task names all use the
    // fallback.
    if (cam.Name.empty()) cam.Name = "Reolink";
    if (!cam.UID.empty()) cam.PictureLife = env.CameraPicture;
    if (cam.Secure) {
      // The accessory starts from the saved switches and gets the means to save them, so a change
      // made in Home lasts past a restart.
      cam.Switches = savedSwitches(r);
      cam.SaveSwitches = switchSaver(env.Dir, r);
    }
    const std::string name = cam.Name;
    std::shared_ptr<Accessory> a;
    auto served = startCam(env, r, std::move(cam), a);
    if (!served) continue;
    out.push_back(std::move(*served));
    // The tasks go on after this function returns, so they take the context and the shared pointer
    // by value, which keeps the accessory alive while they run.
    const platform::Context ctx = env.Ctx;
    if (env.Tasks != nullptr) (void)env.Tasks->Go("reolink battery " + name, [a, ctx] { a->WatchBattery(ctx); });
    if (const std::string hook = textOf(r.Hook); !hook.empty()) hooks.emplace(hook, a);
    if (const std::string mail = textOf(r.Mail); !mail.empty()) mails.emplace(mail, a);
    if (r.KeepAwake) {
      logLine(env.Logger, fmt::format("reolink {}: kept awake so Home can record it", name));
      if (env.Tasks != nullptr) (void)env.Tasks->Go("reolink awake " + name, [a, ctx] { a->KeepAwake(ctx); });
    }
  }
  // Started after the loop because the tables are moved into the servers and must be complete by
  // then. Without a task group neither server runs.
  if (env.Tasks != nullptr) {
    serveReolinkHooks(env.Ctx, std::move(hooks), env.Logger, *env.Tasks, ports.hook);
    serveReolinkMail(env.Ctx, env.Dir, std::move(mails), env.Logger, *env.Tasks, ports.mail, env.Clock);
  }
  return out;
}

}  // namespace brivanta::drivers::reolink
