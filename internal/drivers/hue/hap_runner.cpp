// The run and follow-up functions of the fade switches, made from hue.json.
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "internal/drivers/hue/hap.h"
#include "internal/drivers/hue/light/group.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue {

namespace {

using namespace std::chrono_literals;
using platform::Fail;
using platform::Result;

// Counts tries with the first one included, and a wait comes only between two of them: three tries
// wait at most twice, 10 s in all.
constexpr int kPrepareTries = 3;
constexpr auto kPrepareWait = 5s;

// The pointer goes into cfg.Lights, so it is good only while that vector lives unchanged. Of two
// lights with one name the first wins; an unknown name gives null.
const Light* fadeLightNamed(const Config& cfg, const std::string& name) {
  for (const Light& l : cfg.Lights) {
    if (l.Name == name) return &l;
  }
  return nullptr;
}

// Each run and each follow-up has a client of its own; a group's members
// share its connection.
light::Hue fadeClientFor(const Config& cfg, const light::Slog& log, const BridgeOptions& opts) {
  light::Hue h = cfg.BridgeClient(log, opts.transport, opts.pinFile);
  h.clock = opts.clock;
  return h;
}

std::optional<light::XY> fadeXY(const std::optional<XYPoint>& p) {
  if (!p) return std::nullopt;
  return light::XY{p->X, p->Y};
}

}  // namespace

// Turns the fade's light name into what the engine drives: a Group for a light with a zone id, a
// Labeled bulb for a labelled one, otherwise the bare bulb. A zone id wins over a light id.
Result<std::shared_ptr<const light::Light>> lamp(const platform::Context& ctx, const light::Hue& client,
                                                 const Config& cfg, const light::Slog& log, const Fade& fade,
                                                 platform::Clock* clock) {
  const Light* l = fadeLightNamed(cfg, fade.Light);
  if (l == nullptr) return Fail(fmt::format("no light called {}", platform::Quote(fade.Light)));
  if (!l->ZoneID.empty()) {
    auto z = client.Zone(ctx, l->ZoneID);
    if (!z) return Fail(platform::Wrapf(z.error(), "light {}: {}", platform::Quote(l->Name), z.error().Text()));
    auto g = std::make_shared<light::Group>();
    g->Label = l->Label.empty() ? z->Name : l->Label;
    // Each member is a copy of the client bound to one lamp, in the order the zone lists them.
    for (const std::string& id : z->LightIDs) g->Members.push_back(std::make_shared<light::Hue>(client.WithLight(id)));
    g->Pace = l->Pace;
    g->Seed = fade.Seed;
    g->Log = log;
    // Sampling goes with reanchoring, so without a positive Reanchor it is 0 whatever
    // ReanchorSample says.
    g->Sample = fade.Reanchor > 0 ? fade.ReanchorSample : 0;
    // A zone without a grouped light leaves Aggregate and AllOff empty, which Confirmer takes as
    // nothing to send.
    if (!z->GroupedLight.empty()) {
      const std::string grouped = z->GroupedLight;
      // Client and id are captured by value, since the group is used after this call has returned.
      g->Aggregate = [client, grouped](const platform::Context& c) { return client.GroupState(c, grouped); };
      g->AllOff = [client, grouped](const platform::Context& c) { return client.GroupOff(c, grouped); };
    }
    g->clock = clock;
    log.Info("zone resolved", {{"light", l->Name}, {"zone", z->Name}, {"lamps", g->Members.size()}});
    return std::shared_ptr<const light::Light>(std::move(g));
  }
  auto bulb = std::make_shared<const light::Hue>(client.WithLight(l->LightID));
  if (l->Label.empty()) return std::shared_ptr<const light::Light>(std::move(bulb));
  return std::shared_ptr<const light::Light>(std::make_shared<const light::Labeled>(std::move(bulb), l->Label));
}

// The identity check comes before the lookup, so on a wrong bridge no zone is asked for and no
// lamp is built.
Result<std::shared_ptr<const light::Light>> prepare(const platform::Context& ctx, const light::Hue& client,
                                                    const Config& cfg, const light::Slog& log, const Fade& fade,
                                                    platform::Clock* clock) {
  // The client is made from cfg's bridge section: its address and bridge id
  // are hue.json's.
  if (auto same = client.CheckBridge(ctx, "hue.json"); !same) return Fail(same.error());
  return lamp(ctx, client, cfg, log, fade, clock);
}

light::Fade fadeFor(std::shared_ptr<const light::Light> lamp, const light::Slog& log, const Fade& fade) {
  light::Fade f;
  f.Light = std::move(lamp);
  f.From = fade.StartBrightness;
  f.To = fade.EndBrightness;
  f.Duration = fade.Fade;
  f.Step = fade.Step;
  f.Min = fade.MinBrightness;
  f.FromKelvin = fade.StartKelvin;
  f.ToKelvin = fade.EndKelvin;
  f.StartXY = fadeXY(fade.StartXY);
  f.EndXY = fadeXY(fade.EndXY);
  f.ColorTail = fade.ColorTail;
  f.LeadIn = fade.LeadIn;
  f.LeadKelvin = fade.LeadKelvin;
  // The first source that is set wins: the palette as given, then the warm arc, then the amber
  // arc. With none of them the engine's palette stays empty.
  if (!fade.Palette.empty()) {
    for (const XYPoint& p : fade.Palette) f.Palette.push_back({p.X, p.Y});
  } else if (fade.WarmArc > 0) {
    f.Palette = light::GamutC.WarmArc(fade.WarmArc);
  } else if (fade.AmberArc > 0) {
    f.Palette = light::GamutC.AmberArc(fade.AmberArc);
  }
  f.KeepSpread = fade.KeepSpread;
  f.Jitter = fade.Jitter;
  f.Wander = fade.Wander;
  f.WanderPeriod = fade.WanderPeriod;
  f.WanderSeed = fade.Seed;
  f.Reanchor = fade.Reanchor;
  f.Curve = fade.Curve;
  f.ColorCurve = fade.ColorCurve;
  f.Overlap = fade.Overlap;
  f.OffAtEnd = fade.OffAtEnd;
  f.Hold = fade.Hold;
  f.StopIfOff = fade.ShouldStopIfOff();
  f.Log = log;
  return f;
}

// The returned function owns copies of the configuration, fade, log and options, so it can run
// long after the caller's are gone. opts.clock stays a plain pointer and must outlive it.
RunFunc Runner(const Config& cfg, const Fade& fade, light::Slog log, BridgeOptions opts) {
  auto c = std::make_shared<const Config>(cfg);
  return [c, fade, log = std::move(log), opts = std::move(opts)](
             const platform::Context& ctx, std::chrono::nanoseconds elapsed, bool resumed,
             std::function<double()> wander) -> Result<void> {
    const light::Hue client = fadeClientFor(*c, log, opts);
    platform::Clock& clock = opts.clock != nullptr ? *opts.clock : platform::SystemClock();
    const auto t0 = clock.Now();
    Result<std::shared_ptr<const light::Light>> got;
    for (int attempt = 1;; ++attempt) {
      got = prepare(ctx, client, *c, log, fade, opts.clock);
      if (got) break;
      // Waiting can't turn a wrong bridge into the right one, so that error ends the loop at once,
      // as do an ended context and the last try.
      if (platform::Is(got.error(), light::ErrWrongBridge) || ctx.Done() || attempt == kPrepareTries) {
        return Fail(got.error());
      }
      log.Warn("couldn't read the bridge at switch-on, trying again", {{"lamp", fade.Light}, {"err", got.error()}});
      // A context that ends during the wait makes the sleep fail, and that error is returned in
      // place of the bridge's.
      if (auto w = clock.Sleep(ctx, kPrepareWait); !w) return w;
    }
    // The engine starts where the fade stands when the lamps are first set,
    // not where it stood when the switch was pressed.
    const auto prep = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now() - t0);
    // Example: elapsed 0 and one failed try give a prep of at least 5 s, so a 2-minute fade starts
    // with at most 1m55s left.
    light::Fade f = fadeFor(*got, log, fade);
    f.clock = opts.clock;
    // The live wander is handed on only for a coloured fade; without it the engine has just the
    // configured Wander from fadeFor.
    if (fade.Coloured() && wander) f.WanderNow = std::move(wander);
    return f.Run(ctx, elapsed + prep, resumed);
  };
}

// Returns true only if the group's follow-up off says so; false means there was nothing to send,
// and an error that the bridge couldn't be asked. Unlike Runner it makes a single try.
ConfirmFunc Confirmer(const Config& cfg, const Fade& fade, light::Slog log, BridgeOptions opts) {
  auto c = std::make_shared<const Config>(cfg);
  return [c, fade, log = std::move(log), opts = std::move(opts)](const platform::Context& ctx) -> Result<bool> {
    const Light* l = fadeLightNamed(*c, fade.Light);
    // A bulb or an unknown light is answered here, before a client is made, so it costs no
    // request.
    if (l == nullptr || l->ZoneID.empty()) return false;
    const light::Hue client = fadeClientFor(*c, log, opts);
    auto got = prepare(ctx, client, *c, log, fade, opts.clock);
    if (!got) return Fail(got.error());
    auto g = std::dynamic_pointer_cast<const light::Group>(*got);
    if (!g || !g->Aggregate || !g->AllOff) return false;
    auto on = g->Aggregate(ctx);
    if (!on) return Fail(on.error());
    // Someone has switched the zone on again since Home's off.
    if (*on) return false;
    return g->ConfirmOff(ctx);
  };
}

}  // namespace brivanta::drivers::hue
