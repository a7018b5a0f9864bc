// Making the chosen changes of the clean-up, each recorded with its undo.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "internal/drivers/androidtv/clean.h"
#include "internal/drivers/androidtv/cleanup.h"
#include "platform/rfc3339.h"
#include "platform/strings.h"

namespace brivanta::drivers::androidtv {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kSetHome = "cmd package set-home-activity ";
constexpr std::string_view kDisable = "pm disable-user --user 0 ";
constexpr std::string_view kEnable = "pm enable ";
constexpr std::string_view kShowHome = "am start -a android.intent.action.MAIN -c android.intent.category.HOME";

std::string joinAnd(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " && ") + p;
  return out;
}

std::vector<std::string> splitColons(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    const auto c = s.find(':', at);
    out.emplace_back(s.substr(at, c == std::string_view::npos ? std::string_view::npos : c - at));
    if (c == std::string_view::npos) return out;
    at = c + 1;
  }
}

bool unset(std::string_view v) { return v.empty() || v == "null"; }

// A value the TV answered as one word of a command: as it is when it holds
// nothing the shell reads, else quoted.
std::string shellWord(std::string_view v) {
  const bool plain = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
  return plain ? std::string(v) : shellQuote(v);
}

std::string notOffered(std::string_view value) {
  return fmt::format("{} isn't one of the choices for this TV now; open the clean-up again", platform::Quote(value));
}

// One apply over one connection: the TV's entry of the record, what was done.
class applier {
 public:
  applier(const platform::Context& ctx, const std::string& dir, atvShell& sh, const atvTV& tv, atvCleaned entry,
          platform::Clock& clock)
      : ctx_(ctx), dir_(dir), sh_(sh), tv_(tv), entry_(std::move(entry)), clock_(clock) {}

  std::vector<std::string> done;

  Result<void> save() { return saveATVCleaned(dir_, entry_.Serial, entry_.Model, entry_.Changes); }

  // Runs do; once it worked, records the change and saves the record.
  Result<void> change(const std::string& what, const std::string& doCmd, const std::string& undo) {
    if (auto r = atvRun(ctx_, sh_, doCmd); !r) return Fail(Errorf("{} didn't work: {}", what, r.error().Text()));
    return record(what, doCmd, undo);
  }

  Result<void> record(const std::string& what, const std::string& doCmd, const std::string& undo) {
    entry_.Changes.push_back({platform::FormatRFC3339Local(clock_.Wall()), what, doCmd, undo, false});
    done.push_back(what);
    return save();
  }

  Result<void> back(std::size_t n) {
    atvChange& c = entry_.Changes[n];
    if (auto r = atvRun(ctx_, sh_, c.Undo); !r) {
      return Fail(Errorf("undoing {} didn't work: {}", platform::Quote(c.What), r.error().Text()));
    }
    c.Undone = true;
    done.push_back("Undid: " + c.What);
    return save();
  }

  Result<void> turnOff(const std::string& pkg, const std::string& label) {
    if (!isPackage(pkg) || Protected(pkg)) return Fail(Errorf("won't turn off {}", pkg));
    return change("Turned off " + label, std::string(kDisable) + pkg, std::string(kEnable) + pkg);
  }

  Result<void> projectivyHome() {
    const std::string p(kProjectivy);
    const std::string listeners = atvOutput(
        ctx_, sh_, "cmd package query-services --brief -a android.service.notification.NotificationListenerService");
    for (const std::string& c : Components(listeners, p)) {
      if (auto r = change("Let Projectivy Launcher show notifications",
                          "cmd notification allow_listener " + shellQuote(c),
                          "cmd notification disallow_listener " + shellQuote(c));
          !r) {
        return r;
      }
    }
    const std::string services =
        atvOutput(ctx_, sh_, "cmd package query-services --brief -a android.accessibilityservice.AccessibilityService");
    if (const auto comps = Components(services, p); !comps.empty()) {
      const std::string& a = comps.front();
      auto old = atvRun(ctx_, sh_, "settings get secure enabled_accessibility_services");
      if (!old) return Fail(old.error());
      auto on = atvRun(ctx_, sh_, "settings get secure accessibility_enabled");
      if (!on) return Fail(on.error());
      std::vector<std::string> list;
      if (!unset(*old)) list = splitColons(*old);
      if (std::find(list.begin(), list.end(), a) == list.end()) {
        std::string undo = list.empty() ? "settings delete secure enabled_accessibility_services"
                                        : "settings put secure enabled_accessibility_services " + shellQuote(*old);
        undo += unset(*on) ? " && settings delete secure accessibility_enabled"
                           : " && settings put secure accessibility_enabled " + shellQuote(*on);
        list.push_back(a);
        std::string joined;
        for (const std::string& s : list) joined += (joined.empty() ? "" : ":") + s;
        const std::string doCmd = "settings put secure enabled_accessibility_services " + shellQuote(joined) +
                                  " && settings put secure accessibility_enabled 1";
        if (auto r = change("Let Projectivy Launcher catch the Home button", doCmd, undo); !r) return r;
      }
    }
    const std::string h = atvHomeOf(ctx_, sh_, p);
    if (h.empty()) {
      return Fail("Projectivy Launcher has no home screen on this TV; open it once from the apps row, then try again");
    }
    if (tv_.HomeComponent.empty()) {
      return Fail("couldn't tell which home screen the TV has now, so there'd be no way back; nothing changed");
    }
    std::vector<std::string> doParts = {std::string(kSetHome) + shellQuote(h)};
    std::vector<std::string> undoParts;
    for (std::string_view l : Launchers) {
      const std::string launcher(l);
      if (tv_.All.contains(launcher) && !tv_.Disabled.contains(launcher)) {
        doParts.push_back(std::string(kDisable) + launcher);
        undoParts.push_back(std::string(kEnable) + launcher);
      }
    }
    undoParts.push_back(std::string(kSetHome) + shellQuote(tv_.HomeComponent));
    return change("Made Projectivy Launcher the home screen", joinAnd(doParts), joinAnd(undoParts));
  }

  Result<void> stockHome() {
    const std::string p(kProjectivy);
    std::vector<std::string> enable, redisable;
    for (std::string_view l : Launchers) {
      const std::string launcher(l);
      if (!tv_.All.contains(launcher)) continue;
      if (tv_.Disabled.contains(launcher)) enable.push_back(std::string(kEnable) + launcher);
      redisable.push_back(std::string(kDisable) + launcher);
    }
    if (!enable.empty()) {
      if (auto r = atvRun(ctx_, sh_, joinAnd(enable)); !r) {
        return Fail(Errorf("turning the Google TV home screen back on didn't work: {}", r.error().Text()));
      }
    }
    std::string stock;
    for (std::string_view l : Launchers) {
      if (stock = atvHomeOf(ctx_, sh_, l); !stock.empty()) break;
    }
    if (stock.empty()) return Fail("the TV has no Google TV home screen to go back to");
    const std::string set = std::string(kSetHome) + shellQuote(stock);
    std::vector<std::string> undoParts;
    if (const std::string ph = atvHomeOf(ctx_, sh_, p); !ph.empty()) {
      undoParts.push_back(std::string(kSetHome) + shellQuote(ph));
    }
    undoParts.insert(undoParts.end(), redisable.begin(), redisable.end());
    if (auto r = atvRun(ctx_, sh_, set); !r) {
      return Fail(Errorf("going back to the Google TV home screen didn't work: {}", r.error().Text()));
    }
    // The changes that made Projectivy the home screen can't be put back
    // once the stock one is back.
    for (atvChange& c : entry_.Changes) {
      if (c.Do.find(std::string(kSetHome) + p + "/") != std::string::npos ||
          c.Do.find(std::string(kSetHome) + "'" + p + "/") != std::string::npos) {
        c.Undone = true;
      }
    }
    std::vector<std::string> doParts = enable;
    doParts.push_back(set);
    return record("Went back to the Google TV home screen", joinAnd(doParts), joinAnd(undoParts));
  }

  Result<void> screensaver() {
    const std::string undo = unset(tv_.Screensaver)
                                 ? "settings delete secure screensaver_enabled"
                                 : "settings put secure screensaver_enabled " + shellWord(tv_.Screensaver);
    return change("Turned off the screensaver", "settings put secure screensaver_enabled 0", undo);
  }

  Result<void> animations() {
    std::vector<std::string> doParts, undoParts;
    for (std::size_t i = 0; i < atvAnimations.size(); ++i) {
      if (!slowAnimation(tv_.Anim[i])) continue;
      const std::string name(atvAnimations[i]);
      doParts.push_back("settings put global " + name + " 0.5");
      undoParts.push_back(unset(tv_.Anim[i]) ? "settings delete global " + name
                                             : "settings put global " + name + " " + shellWord(tv_.Anim[i]));
    }
    return change("Faster menus", joinAnd(doParts), joinAnd(undoParts));
  }

  Result<void> debugOff() {
    // Said only when the TV took it: a TV that still has debugging on must
    // not be reported as closed.
    if (atvRun(ctx_, sh_, "settings put global adb_enabled 0")) done.push_back("Turned debugging off");
    return {};
  }

  const atvCleaned& entry() const { return entry_; }

 private:
  const platform::Context& ctx_;
  const std::string& dir_;
  atvShell& sh_;
  const atvTV& tv_;
  atvCleaned entry_;
  platform::Clock& clock_;
};

bool chose(const std::vector<std::string>& chosen, std::string_view v) {
  return std::find(chosen.begin(), chosen.end(), v) != chosen.end();
}

}  // namespace

atvApplied atvApply(const platform::Context& ctx, const std::string& dir, atvShell& sh,
                    const std::vector<std::string>& chosen, const atvTV& tv, platform::Clock* clock) {
  atvApplied out;
  {
    auto first = loadATVCleaned(dir);
    const atvCleaned entry = entryOf(first ? *first : std::vector<atvCleaned>{}, tv.Serial);
    const atvOffer offer = offerATV(tv, entry.Changes);
    for (const std::string& v : chosen) {
      if (!offer.has(v)) {
        out.Err = platform::Error(notOffered(v));
        return out;
      }
    }
  }
  if (chose(chosen, "home") && chose(chosen, "noprojectivy")) {
    out.Err = platform::Error("Choose either making Projectivy Launcher the home screen or removing it, not both.");
    return out;
  }
  auto record = loadATVCleaned(dir);
  if (!record) {
    out.Err = record.error();
    return out;
  }
  atvCleaned entry = entryOf(*record, tv.Serial);
  entry.Model = tv.Name();
  // The record may have changed since the choices were offered: a change to
  // put back must still be there and still reversible.
  std::vector<std::size_t> backs;
  for (const std::string& v : chosen) {
    if (!v.starts_with("back:")) continue;
    std::size_t n = 0;
    const std::string_view num = std::string_view(v).substr(5);
    const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    if (ec != std::errc() || end != num.data() + num.size() || n >= entry.Changes.size() ||
        entry.Changes[n].Undo.empty() || entry.Changes[n].Undone) {
      out.Err = platform::Error(notOffered(v));
      return out;
    }
    if (std::find(backs.begin(), backs.end(), n) == backs.end()) backs.push_back(n);
  }

  applier a(ctx, dir, sh, tv, std::move(entry), clock != nullptr ? *clock : platform::SystemClock());
  auto run = [&]() -> Result<void> {
    for (std::size_t n : backs) {
      if (auto r = a.back(n); !r) return r;
    }
    for (const auto& [pkg, label] : atvAppRows()) {
      if (!chose(chosen, "off:" + pkg)) continue;
      if (auto r = a.turnOff(pkg, label); !r) return r;
    }
    const std::string p(kProjectivy);
    if (chose(chosen, "projectivyon")) {
      if (auto r = a.change("Turned Projectivy Launcher back on", std::string(kEnable) + p, std::string(kDisable) + p);
          !r) {
        return r;
      }
    }
    if (chose(chosen, "home")) {
      if (auto r = a.projectivyHome(); !r) return r;
      (void)atvOutput(ctx, sh, kShowHome);
    }
    if (chose(chosen, "stockhome") || (chose(chosen, "noprojectivy") && tv.Home == p)) {
      if (auto r = a.stockHome(); !r) return r;
      (void)atvOutput(ctx, sh, kShowHome);
    }
    if (chose(chosen, "noprojectivy")) {
      if (auto r = a.turnOff(p, "Projectivy Launcher"); !r) return r;
    }
    if (chose(chosen, "screensaver")) {
      if (auto r = a.screensaver(); !r) return r;
    }
    if (chose(chosen, "anim")) {
      if (auto r = a.animations(); !r) return r;
    }
    if (chose(chosen, "projectivy")) {
      if (auto r = a.change("Opened Projectivy Launcher in the Play Store",
                            "am start -a android.intent.action.VIEW -d " + shellQuote("market://details?id=" + p), "");
          !r) {
        return r;
      }
    }
    if (chose(chosen, "debugoff")) return a.debugOff();
    return {};
  };
  if (auto r = run(); !r) out.Err = r.error();
  out.Done = std::move(a.done);
  return out;
}

}  // namespace brivanta::drivers::androidtv
