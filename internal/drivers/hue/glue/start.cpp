/*
 * Turns the fades, exposed lights and dials of hue.json into Home accessories and starts the work
 * behind them. startHue loads the file, builds the fades itself, then hands the same
 * configuration, IDs, registry and hooks to startHueBulbs and startHueDials; the accessories come
 * back in that order. An item whose numbers can't be kept is logged and left out while the others
 * go on. Lamps and dials run in units of the health registry, and those units own the objects they
 * work on.
 */
#include "internal/drivers/hue/glue/start.h"

#include <fmt/core.h>

#include <filesystem>

#include "internal/drivers/hue/bulb.h"
#include "internal/drivers/hue/dial.h"
#include "internal/drivers/hue/hap.h"
#include "internal/lights/bulb.h"
#include "platform/plural.h"
#include "platform/strings.h"
#include "platform/tz.h"

namespace brivanta::drivers::hue::glue {

namespace {

namespace hue = drivers::hue;
namespace hlight = drivers::hue::light;

// The Hue runners' structured records, written as program log lines at info
// and above.
hlight::Slog hueSlog(const platform::LogFunc& logf) { return hlight::LogfSlog(logf); }

// base with one attribute first, which tells its user apart.
hlight::Slog hueTagged(const hlight::Slog& base, hlight::Attr tag) {
  // An empty logger stays empty. Wrapping it would give one that looks usable but has nothing
  // behind it.
  if (!base) return {};
  // Base and tag are captured by value, so the new logger doesn't depend on the arguments. Each
  // record gets a fresh list with the tag first and the caller's attributes after it in their own
  // order.
  return hlight::Slog(
      [base, tag = std::move(tag)](hlight::Level l, std::string_view msg, const std::vector<hlight::Attr>& attrs) {
        std::vector<hlight::Attr> all;
        all.reserve(attrs.size() + 1);
        all.push_back(tag);
        all.insert(all.end(), attrs.begin(), attrs.end());
        base.Log(l, msg, all);
      });
}

// The lights engine numbers a bulb through the bridge's IDs. The numbers of
// a bulb are taken (and saved) before the engine asks, so the engine only
// reads numbers already kept.
class hueBulbIDs final : public lights::IDs {
 public:
  // Keeps only a reference, so the bridge's IDs must outlive this adapter.
  explicit hueBulbIDs(bridge::IDs& ids) : ids_(ids) {}
  // The engine's interface has no way to return an error, so a failure becomes 0. startHueBulbs
  // asks for the same key first and skips the lamp on an error, before the engine sees it.
  std::uint64_t AID(std::string_view key) override { return ids_.AID(key).value_or(0); }
  std::uint64_t Block(std::string_view key, std::string_view service) override {
    return ids_.Block(key, service).value_or(0);
  }

 private:
  bridge::IDs& ids_;
};

// One exposed lamp: the engine's bulb and the backend it drives, kept
// together by the unit that runs them.
struct hueLamp {
  // The member order matters: members are destroyed in reverse, so the bulb goes before the
  // backend and the store it was built on.
  std::shared_ptr<lights::Store> store;
  std::unique_ptr<hue::Bulb> backend;
  std::unique_ptr<lights::Bulb> bulb;
};

// The dial follower's stream and dials, kept by its unit.
struct hueDialRun {
  std::unique_ptr<hue::BridgeDials> stream;
  std::vector<std::shared_ptr<hue::Dial>> dials;
};

// A transport supplied through the hooks goes without a pin file; otherwise the file is looked for
// in dir.
std::string huePinFile(const std::string& dir, const hueHooks& hooks) {
  return hooks.transport ? std::string() : hlight::PinFileIn(dir);
}

}  // namespace

// Always returns something to build a bulb from: the lamp's own answer, else what the store kept
// from an earlier one, else dimming alone. The limit covers only the question to the lamp.
lights::Caps bulbCaps(const platform::Context& ctx, const std::string& key, lights::Backend& bulb, lights::Store& store,
                      const platform::LogFunc& logf, std::chrono::seconds limit) {
  auto [cctx, cancel] = platform::WithTimeout(ctx, limit);
  auto caps = bulb.Caps(cctx);
  cancel();
  if (caps) {
    // A store that can't be written keeps them in memory and writes them
    // with its next change; the bulb is shown either way.
    (void)store.SetCaps(key, *caps);
    return *caps;
  }
  if (auto kept = store.Caps(key)) {
    if (logf) logf(fmt::format("hue: {}: {}; using what it could do last time", key, caps.error().Text()));
    return *kept;
  }
  if (logf) {
    logf(fmt::format("hue: {}: {}; dimmable only until it answers and the helper restarts", key, caps.error().Text()));
  }
  // Not written to the store, so a later start can't take this stopgap for something the lamp once
  // reported.
  return lights::Caps{.Dim = true};
}

std::vector<std::shared_ptr<pellow::hap::Accessory>> startHueBulbs(const platform::Context& ctx, const std::string& dir,
                                                                   const hue::Config& cfg, bridge::IDs& ids,
                                                                   health::Registry& registry,
                                                                   const platform::LogFunc& logf,
                                                                   const hlight::Slog& slog, const hueHooks& hooks) {
  std::vector<std::shared_ptr<pellow::hap::Accessory>> out;
  // Opened once and shared by all lamps, each finding its own part by key.
  std::shared_ptr<lights::Store> store =
      lights::Store::OpenStore((std::filesystem::path(dir) / "lights-state.json").string());
  hueBulbIDs bulbIDs(ids);
  for (const hue::Light& entry : cfg.Lights) {
    if (!entry.Expose) continue;
    // Built from the bridge and light IDs, not from the name, so a light renamed in Home or on the
    // bridge keeps its numbers and its stored state.
    const std::string key = fmt::format("hue:{}:light:{}", cfg.Hue.BridgeID, entry.LightID);
    const std::string shown = entry.Label.empty() ? entry.Name : entry.Label;
    // Numbers that could not be kept would change under Home's feet.
    if (auto aid = ids.AID(key); !aid) {
      if (logf) logf(fmt::format("hue: {}: {}; not shown in Home", key, aid.error().Text()));
      continue;
    }
    // Taken here as well as the accessory's number, so a lamp that can't have both is skipped
    // before anything is built for it.
    if (auto block = ids.Block(key, lights::kBulbBlock); !block) {
      if (logf) logf(fmt::format("hue: {}: {}; not shown in Home", key, block.error().Text()));
      continue;
    }
    // Shared so that the unit's function can hold it after this loop has moved on.
    auto lamp = std::make_shared<hueLamp>();
    lamp->store = store;
    lamp->backend = std::make_unique<hue::Bulb>(cfg, entry, hueTagged(slog, hlight::Attr("light", entry.Name)),
                                                hooks.transport, huePinFile(dir, hooks));
    // Waits for the lamp's answer here, one lamp after another, so several silent lamps add their
    // limits together during the start.
    const lights::Caps caps = bulbCaps(ctx, key, *lamp->backend, *store, logf, hooks.capsLimit);
    lamp->bulb = lights::Bulb::New(key, shown, "Hue light", *lamp->backend, store.get(), caps, bulbIDs, logf);
    health::Driver& unit = registry.Add("hue", "Hue " + shown, {lamp->bulb->Accessory.get()});
    // Set before the unit starts the bulb, so a report from its first moments isn't lost. The
    // function refers to the unit, which must therefore stay in place while the bulb runs.
    lamp->bulb->Report = [&unit](const std::optional<platform::Error>& err) { unit.Report(err); };
    // The unit keeps the lamp (and through it the store) for as long as the
    // registry lives, past the serving of its accessory.
    unit.Go(ctx, [lamp](platform::Context c) { lamp->bulb->Run(c); });
    // The registry was given a bare pointer; this list and the lamp hold the owning ones.
    out.push_back(lamp->bulb->Accessory);
  }
  if (!out.empty() && logf) logf(fmt::format("hue: {} shown in Home", platform::Plural(out.size(), "light", "lights")));
  return out;
}

std::vector<std::shared_ptr<pellow::hap::Accessory>> startHueDials(const platform::Context& ctx, const std::string& dir,
                                                                   const hue::Config& cfg, bridge::IDs& ids,
                                                                   health::Registry& registry,
                                                                   const platform::LogFunc& logf,
                                                                   const hlight::Slog& slog, const hueHooks& hooks) {
  if (!cfg.ShowDials()) return {};
  // Shared because the unit's function goes on using the stream and the dials after this function
  // has returned.
  auto run = std::make_shared<hueDialRun>();
  run->stream = std::make_unique<hue::BridgeDials>(
      cfg.BridgeClient(hueTagged(slog, hlight::Attr("part", "dials")), hooks.transport, huePinFile(dir, hooks)));
  auto [fctx, cancel] = platform::WithTimeout(ctx, hooks.dialsLimit);
  // An error and a list can come back together. The error is only logged, and the dials that were
  // found are still shown.
  auto [found, err] = hue::FindDials(fctx, dir, *run->stream);
  cancel();
  if (err && logf) logf(fmt::format("hue dials: {}", err->Text()));
  if (found.empty()) return {};
  std::vector<std::shared_ptr<pellow::hap::Accessory>> out;
  for (const hlight::Rotary& r : found) {
    auto d = hue::NewDial(cfg.Hue.BridgeID, r.ID, r.Device, r.Name, ids);
    if (!d) {
      // Numbers that could not be kept would change under Home's feet.
      if (logf) logf(fmt::format("hue dials: {}; {} not shown in Home", d.error().Text(), platform::Quote(r.Name)));
      continue;
    }
    // Both lists grow together, so each accessory that is returned has its dial among those the
    // follower serves.
    run->dials.push_back(*d);
    out.push_back((*d)->Accessory);
  }
  // If every dial was skipped, no unit is registered and the stream is not followed.
  if (out.empty()) return {};
  health::Driver& unit = registry.Add("hue", "Hue dial turns");
  // Copied out so that the unit's function holds the pointer itself and not a reference to hooks,
  // which may be gone by the time it runs. The clock it points to must last as long as the unit.
  platform::Clock* clock = hooks.clock;
  unit.Go(ctx, [run, &unit, logf, clock](platform::Context c) {
    hue::RunDials(
        c, *run->stream, run->dials, [&unit](const std::optional<platform::Error>& e) { unit.Report(e); }, logf, clock);
  });
  if (logf) logf(fmt::format("hue: {} turns shown in Home as buttons", platform::Plural(out.size(), "dial's", "dials'")));
  return out;
}

std::vector<std::shared_ptr<pellow::hap::Accessory>> startHue(const platform::Context& ctx, const std::string& dir,
                                                              const std::string& tz, bridge::IDs& ids,
                                                              health::Registry& registry, const platform::LogFunc& logf,
                                                              const hueHooks& hooks) {
  auto log = [&logf](const std::string& line) {
    if (logf) logf(line);
  };
  // There are three outcomes. An error is logged and ends the start with no accessories at all,
  // lights and dials included; an empty result ends it without a word; otherwise there is a
  // configuration to work with.
  auto loaded = hue::Load((std::filesystem::path(dir) / "hue.json").string());
  if (!loaded) {
    log(fmt::format("hue: {}; no fades", loaded.error().Text()));
    return {};
  }
  if (!*loaded) return {};
  // Refers into loaded, a local, so it is valid only until this function returns.
  const hue::Config& cfg = **loaded;

  platform::Location loc;  // the system's own zone
  // A zone that can't be loaded doesn't stop the fades; loc then keeps its default.
  if (!tz.empty()) {
    if (auto l = platform::LoadLocation(tz)) {
      loc = *l;
    } else {
      log(fmt::format("hue: {}; reading fade times in the system time zone", l.error().Text()));
    }
  }
  const hlight::Slog slog = hueSlog(logf);
  const hue::BridgeOptions bridgeOpts{
      .transport = hooks.transport, .pinFile = huePinFile(dir, hooks), .clock = hooks.clock};

  std::vector<std::shared_ptr<pellow::hap::Accessory>> out;
  std::vector<pellow::hap::Accessory*> switches;
  int caughtUp = 0;
  for (const hue::Fade& fade : cfg.Fades) {
    auto dev = hue::NewDevice(cfg.Hue.BridgeID, ids,
                              hue::Runner(cfg, fade, hueTagged(slog, hlight::Attr("fade", fade.Name)), bridgeOpts),
                              logf, fade, hooks.clock);
    if (!dev) {
      // Numbers that could not be kept would change under Home's feet.
      log(fmt::format("hue {}: {}; not shown in Home", fade.Name, dev.error().Text()));
      continue;
    }
    (*dev)->Confirm = hue::Confirmer(cfg, fade, hueTagged(slog, hlight::Attr("fade", fade.Name)), bridgeOpts);
    (*dev)->Loc = loc;
    (*dev)->Run(ctx);
    // out shares ownership, while switches holds bare pointers to the same accessories for the
    // registry.
    out.push_back((*dev)->Accessory);
    switches.push_back((*dev)->Accessory.get());
    // Only fades that have a start time and got their numbers are counted as caught up; a skipped
    // fade never gets this far.
    if (!fade.At.empty()) {
      log(fmt::format("hue {}: Home starts it at {}; the helper catches a missed start up for {}", fade.Name, fade.At,
                      platform::FormatDuration(fade.CatchUpIn())));
      ++caughtUp;
    }
  }
  // All fades share one health entry, marked ready at once. With no fade shown there is no entry.
  if (!switches.empty()) registry.Add("hue", "Hue fades", switches).Ready();
  log(fmt::format("hue: {} on bridge {}, {} of them caught up when Home misses them",
                  platform::Plural(switches.size(), "fade", "fades"), cfg.Hue.BridgeIP, caughtUp));

  // Both functions have the same signature, so one loop can call them through pointers. The order
  // puts lights ahead of dials in the result, and an empty list from one doesn't keep the other
  // from running.
  for (auto* part : {&startHueBulbs, &startHueDials}) {
    auto more = (*part)(ctx, dir, cfg, ids, registry, logf, slog, hooks);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

}  // namespace brivanta::drivers::hue::glue
