// Running a fade through time: lead-in, ramp, settling, hold, switch-off.
#include "internal/drivers/hue/light/fade.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/hue/light/group.h"
#include "platform/rfc3339.h"

namespace brivanta::drivers::hue::light {

using platform::Fail;
using platform::Result;
using std::chrono::seconds;

// A ramp returns this sentinel unwrapped, so a caller can tell a hand switch-off from a failure
// with platform::Is.
const platform::Error ErrSwitchedOff = platform::Error::Sentinel("light: switched off outside our control");

namespace {

// Fixed rather than derived from the step, because opening and settling should land quickly
// however coarse the ramp is.
constexpr Nanos kOpenTransition = seconds(2);

// Halves round up: 29.996 becomes floor(299.96 + 0.5) / 10 = 30. Only log attributes use it; the
// commands carry the unrounded level.
double Tenth(double v) { return std::floor(10 * v + 0.5) / 10; }

Nanos ToSecond(Nanos d) { return std::chrono::round<seconds>(d); }

// An interval timer on the fade's clock: ticks at start + k·period; a late
// reader gets one pending tick at once, and the missed ones are dropped, so a
// stall (a slow bridge, a suspended machine) costs one step, never a burst.
class Ticker {
 public:
  // The first tick lies one full period after construction, so the moment of construction sets the
  // whole schedule. The period must be positive, or the catching-up loop in Wait would never end.
  Ticker(platform::Clock& c, Nanos period) : c_(c), period_(period), next_(c.Now() + period) {}
  [[nodiscard]] Result<void> Wait(const platform::Context& ctx) {
    const auto now = c_.Now();
    if (now < next_) {
      if (auto r = c_.Sleep(ctx, next_ - now); !r) return r;
    } else if (auto err = ctx.Err()) {
      // An overdue tick skips Sleep, and with it the place where cancellation would be noticed.
      // Without this check a cancelled run that lags behind would still send another command.
      return Fail(*err);
    }
    // The tick just given was the one pending; every tick already due with it
    // is dropped, so the next Wait sleeps until a tick still ahead.
    next_ += period_;
    // The clock is read again because Sleep may overrun. With a 1-minute period and a tick due at
    // 2:00 that wakes at 4:30, next_ goes to 3:00, then 4:00, then 5:00, so the steps return to
    // the original grid.
    const auto after = c_.Now();
    while (next_ <= after) next_ += period_;
    return {};
  }

 private:
  platform::Clock& c_;
  const Nanos period_;
  std::chrono::steady_clock::time_point next_;
};

std::string Clock24(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Local time to the second, as the log shows it.
std::string RFC3339(std::chrono::system_clock::time_point t) {
  return platform::FormatRFC3339Local(std::chrono::floor<std::chrono::seconds>(t));
}

// One run: the engine's private copy and its derived settings.
struct Runner {
  // The ramp writes openElapsed and anchor into this copy, which is how Fade::Run can stay const
  // and leave the caller's Fade untouched.
  Fade f;
  Slog log;
  Nanos step;
  Nanos T;                           // the transition of each stepped command
  // Points into the object that f.Light keeps alive. Null when the colours do not differ between
  // lamps or the light cannot send per lamp; a single target at offset 0 is then used for the
  // whole light.
  const Varying* varying = nullptr;  // per-lamp sending
  bool multi = false;                // a group of two or more lamps

  [[nodiscard]] std::string lamp() const { return f.Light->Name(); }
  [[nodiscard]] platform::Clock& clock() const { return f.clock != nullptr ? *f.clock : platform::SystemClock(); }
  // The lower bound is tested first, as in At, so a Min above 100 wins over the cap. To 0 with Min
  // unset gives 1. The result is only logged; the commands get their level from offsetTarget.
  [[nodiscard]] double endLevel() const {
    const double m = f.Min > 0 ? f.Min : 1;
    return f.To < m ? m : f.To > 100 ? 100 : f.To;
  }

  Result<void> setAt(const platform::Context& ctx, Nanos at, Nanos tr) const {
    if (varying != nullptr) {
      return varying->SetEach(
          ctx, [&](double off) { return f.offsetTarget(at, off); }, tr);
    }
    return f.Light->Set(ctx, f.offsetTarget(at, 0), tr);
  }

  // The caller passes a time already moved ahead by T. With 60 s left and T at 90 s that is +30 s,
  // so it is cut back to 0 to keep the aim from passing the ramp's first colour. Brightness 0 in
  // the target means that only the colour moves.
  Result<void> leadStep(const platform::Context& ctx, Nanos x) const {
    if (x.count() > 0) x = Nanos(0);
    if (varying != nullptr) {
      return varying->SetEach(
          ctx,
          [&](double off) {
            return Target{0, f.leadColorAt(x, off)};
          },
          T);
    }
    return f.Light->Set(ctx, Target{0, f.leadColorAt(x, 0)}, T);
  }

  Result<void> leadIn(const platform::Context& ctx, Nanos elapsed) const {
    // elapsed is negative here, so subtracting it gives a moment ahead: -10 min puts the ramp 10
    // minutes from now.
    const auto rampAt = clock().Now() - elapsed;
    log.Info("colour lead-in starting", {{"lamp", lamp()},
                                         {"from", fmt::format("{:.0f}K", f.LeadKelvin)},
                                         {"over", ToSecond(-elapsed)},
                                         {"ramp_at", Clock24(clock().Wall() - elapsed)}});
    if (auto r = leadStep(ctx, elapsed + T); !r) {
      log.Warn("lead-in step failed, will correct on the next one", {{"err", r.error()}});
    }
    for (;;) {
      // A slow command can carry the clock past the ramp's start, hence the floor at 0. Sleeping
      // for the shorter of this and the step makes the last sleep end at the start itself, where
      // the loop leaves without a colour step because the ramp's opening command follows.
      const Nanos left = std::max<Nanos>(rampAt - clock().Now(), Nanos(0));
      if (auto r = clock().Sleep(ctx, std::min(left, step)); !r) return r;
      const Nanos r = clock().Now() - rampAt;
      if (r.count() >= 0) break;
      if (auto s = leadStep(ctx, r + T); !s) {
        log.Warn("lead-in step failed, will correct on the next one", {{"err", s.error()}});
      } else {
        log.Debug("lead-in step", {{"remaining", ToSecond(-r)}});
      }
    }
    log.Info("colour lead-in complete, starting the ramp", {{"lamp", lamp()}});
    return {};
  }

  // Makes up to three attempts with a pause between them. Per-lamp sending ignores t0 and works
  // out its targets from f.openElapsed, so ramp has to set that field first.
  Result<void> open(const platform::Context& ctx, const Target& t0, bool resumed) const {
    const Nanos backoff = f.openBackoff.count() > 0 ? f.openBackoff : Nanos(seconds(5));
    const bool quiet = resumed && multi;  // members that were off stay off
    for (int attempt = 1;; ++attempt) {
      Result<void> r;
      if (varying != nullptr) {
        auto fn = [&](double off) { return f.offsetTarget(f.openElapsed, off); };
        r = quiet ? varying->SetEach(ctx, fn, kOpenTransition) : varying->OnEach(ctx, fn, kOpenTransition);
      } else {
        r = quiet ? f.Light->Set(ctx, t0, kOpenTransition) : f.Light->On(ctx, t0, kOpenTransition);
      }
      if (r) return {};
      // Cancellation takes precedence over the light's own error, so the caller sees why the run
      // ended, and no further attempt is made.
      if (auto err = ctx.Err()) return Fail(*err);
      if (attempt == 3) return r;
      log.Warn("could not turn the lamp on, retrying", {{"attempt", attempt}, {"of", 3}, {"err", r.error()}});
      if (auto s = clock().Sleep(ctx, backoff); !s) return s;
    }
  }

  // Also three attempts, but unlike open it returns the light's error even when the context ends
  // during the pause, so the failed switch-off is what gets reported.
  Result<void> switchOff(const platform::Context& ctx, Nanos tr) const {
    const Nanos backoff = f.openBackoff.count() > 0 ? f.openBackoff : Nanos(seconds(5));
    for (int attempt = 1;; ++attempt) {
      auto r = f.Light->Off(ctx, tr);
      if (r) return {};
      if (ctx.Done() || attempt == 3) return r;
      log.Warn("could not switch the lamp off, trying again",
               {{"lamp", lamp()}, {"attempt", attempt}, {"err", r.error()}});
      if (auto s = clock().Sleep(ctx, backoff); !s) return r;
    }
  }

  // Only some lights implement OffConfirmer; the others are skipped. A failure is just logged,
  // since the ramp is about to end with ErrSwitchedOff either way.
  void confirmOff(const platform::Context& ctx) const {
    const auto* c = dynamic_cast<const OffConfirmer*>(f.Light.get());
    if (c == nullptr) return;
    auto r = c->ConfirmOff(ctx);
    if (!r) {
      log.Warn("could not send the room-wide off", {{"lamp", lamp()}, {"err", r.error()}});
    } else if (*r) {
      log.Info("sent the room-wide off after Home's", {{"lamp", lamp()}});
    }
  }

  // The deadline is wall time while the ticks run on the steady clock, so the end is noticed at
  // the first tick at or after u, up to one step late. A deadline already passed ends the hold
  // before any wait. Cancellation returns before the switch-off, leaving the lamp as it is.
  Result<void> hold(const platform::Context& ctx, std::chrono::system_clock::time_point u) const {
    log.Info("waiting for schedule end", {{"lamp", lamp()}, {"until", RFC3339(u)}, {"off_at_end", f.OffAtEnd}});
    Ticker tick(clock(), step);
    for (;;) {
      if (clock().Wall() >= u) {
        if (f.OffAtEnd) {
          log.Info("hold over, switching the lamp off", {{"lamp", lamp()}});
          if (auto r = switchOff(ctx, step); !r) {
            return Fail(platform::Wrapf(r.error(), "fade: switching off at the end of the hold: {}", r.error().Text()));
          }
        } else {
          log.Info("hold over", {{"lamp", lamp()}});
        }
        return {};
      }
      if (auto r = tick.Wait(ctx); !r) {
        log.Info("hold cancelled", {{"lamp", lamp()}});
        return r;
      }
    }
  }

  // start is the steady-clock moment at which e was 0, and c is how far the ramp has got on entry.
  // Success means that the time ran out; the final level is left to Run.
  Result<void> ramp(const platform::Context& ctx, Nanos c, std::chrono::steady_clock::time_point start, bool resumed) {
    f.openElapsed = c;
    const Target t0 = f.offsetTarget(c, 0);
    double last = t0.Brightness;
    std::vector<Attr> attrs{{"lamp", lamp()},
                            {"from", Tenth(t0.Brightness)},
                            {"to", Tenth(endLevel())},
                            {"remaining", ToSecond(f.Duration - c)},
                            {"step", step},
                            {"resumed", resumed}};
    if (f.StartXY && f.EndXY) {
      attrs.emplace_back(
          "xy", fmt::format("{:.4f},{:.4f}->{:.4f},{:.4f}", f.StartXY->X, f.StartXY->Y, f.EndXY->X, f.EndXY->Y));
    } else if (f.FromKelvin > 0 && f.ToKelvin > 0) {
      attrs.emplace_back("kelvin", fmt::format("{:.0f}K->{:.0f}K", f.FromKelvin, f.ToKelvin));
      if (f.EndXY) attrs.emplace_back("then_xy", fmt::format("{:.4f},{:.4f}", f.EndXY->X, f.EndXY->Y));
    }
    if (f.Curve > 0 && f.Curve != 1) attrs.emplace_back("curve", f.Curve);
    if (varying != nullptr) {
      if (f.Palette.size() >= 2) {
        attrs.emplace_back("palette", f.Palette.size());
      } else if (f.Jitter > 0) {
        attrs.emplace_back("jitter", f.Jitter);
      }
    }
    if (const double w = f.wanderAmount(); w > 0) attrs.emplace_back("wander", w);
    log.Log(Level::kInfo, "fade starting", attrs);
    if (auto r = open(ctx, t0, resumed); !r) {
      return Fail(platform::Wrapf(r.error(), "fade: turning the lamp on: {}", r.error().Text()));
    }
    // Created after open, so time spent on retries moves the ticks but not the ramp: each level is
    // computed from start, not from a count of steps.
    Ticker tick(clock(), step);
    for (;;) {
      if (auto r = tick.Wait(ctx); !r) {
        log.Info("fade cancelled", {{"at", Tenth(last)}});
        return r;
      }
      const Nanos e = clock().Now() - start;
      // The tick at the very end sends nothing, so a 10-minute ramp with 1-minute steps sends nine
      // steps.
      if (e >= f.Duration) return {};
      bool on = false;
      // Reading the state costs a request, so it happens only when one of these options needs it.
      // Without a read, or after a failed one, on stays false and the step goes out as Set.
      if (f.StopIfOff || f.Reanchor > 0) {
        auto st = f.Light->State(ctx);
        if (!st) {
          log.Warn("could not read lamp state, continuing the fade", {{"err", st.error()}});
        } else {
          on = st->On;
          if (f.StopIfOff && !st->On) {
            log.Info("lamp switched off by hand, abandoning the fade", {{"lamp", lamp()}, {"at", Tenth(last)}});
            confirmOff(ctx);
            return Fail(ErrSwitchedOff);
          }
          const double b = st->Brightness;
          // Levels of 0 are not treated as a moved dimmer. With Reanchor 10 and 60 last sent,
          // reading 45 re-anchors and 55 does not. The anchor is stored before the target below is
          // computed, so this same step already follows the new line.
          if (f.Reanchor > 0 && st->On && b > 0 && last > 0 && std::abs(b - last) >= f.Reanchor) {
            f.anchor = Fade::Anchor{b, e};
            log.Info("dimmer moved by hand, re-anchoring the ramp", {{"was", Tenth(last)},
                                                                     {"now", Tenth(b)},
                                                                     {"to", Tenth(endLevel())},
                                                                     {"over", ToSecond(f.Duration - e)}});
          }
        }
      }
      // Aims at where the ramp will be when the transition ends. From 100 to 1 over 10 minutes
      // with T at 90 s, the step at 1:00 aims at 2:30, which is 100 - 99 · 0.25 = 75.25.
      const Target t = f.offsetTarget(e + T, 0);
      last = t.Brightness;
      Result<void> r;
      if (varying != nullptr) {
        r = varying->SetEach(
            ctx, [&](double off) { return f.offsetTarget(e + T, off); }, T);
      } else if (on && !multi) {
        // Only a lone lamp just read as on gets On. A group gets Set, so that members that are off
        // are not lit.
        r = f.Light->On(ctx, t, T);
      } else {
        r = f.Light->Set(ctx, t, T);
      }
      if (!r) {
        log.Warn("fade step failed, will correct on the next one",
                 {{"brightness", Tenth(t.Brightness)}, {"err", r.error()}});
      } else {
        log.Debug("fade step", {{"brightness", Tenth(t.Brightness)}, {"remaining", ToSecond(f.Duration - e)}});
      }
    }
  }
};

}  // namespace

// Checks the window, then goes through lead-in, ramp, settling and hold or switch-off, entering at
// the stage that elapsed points to. A return without error can also mean that nothing was sent.
Result<void> Fade::Run(const platform::Context& ctx, Nanos elapsed, bool resumed) const {
  Runner run{.f = *this, .log = Log ? Log : DefaultSlog(), .step = {}, .T = {}};
  Fade& f = run.f;
  run.step = f.Step.count() > 0 ? f.Step : Nanos(seconds(60));
  double overlap = f.Overlap > 0 ? f.Overlap : 1.5;
  if (overlap < 1) overlap = 1;
  // T is never shorter than the step, so the lamp has no idle gap before the next command: 60 s ·
  // 1.5 = 90 s, while an Overlap of 0.5 is raised to 1 and gives 60 s.
  run.T = Nanos(static_cast<std::int64_t>(static_cast<double>(run.step.count()) * overlap));
  if (f.perLamp()) run.varying = dynamic_cast<const Varying*>(f.Light.get());
  if (const auto* g = dynamic_cast<const Group*>(f.Light.get())) run.multi = g->Members.size() >= 2;
  const Slog& log = run.log;

  if (f.Duration.count() <= 0) return Fail("fade: duration must be positive");
  // With a 10-minute ramp and a 5-minute hold, an elapsed time of exactly 15 minutes is already
  // over. No switch-off is sent then, even with OffAtEnd.
  if (elapsed >= f.Duration + f.Hold) {
    log.Info("fade window already over, nothing to do",
             {{"elapsed", ToSecond(elapsed)}, {"duration", f.Duration}, {"hold", f.Hold}});
    return {};
  }
  Nanos c;
  if (f.LeadIn.count() > 0 && elapsed.count() < 0) {
    if (auto r = run.leadIn(ctx, elapsed); !r) return r;
    c = Nanos(0);
    // After a lead-in the ramp begins fresh, so the lamp must be properly switched on and the off
    // check for resumed fades must not apply.
    resumed = false;
  } else {
    c = std::max(elapsed, Nanos(0));
  }
  // Both origins are moved back by the time already elapsed: the steady one drives the ramp, the
  // wall one fixes when the hold ends.
  const auto start = run.clock().Now() - c;
  const auto wallStart = run.clock().Wall() - c;
  const Target final = f.offsetTarget(f.Duration, 0);
  // Keeps a restart from relighting a lamp that was switched off in the meantime. Inside a hold
  // with OffAtEnd the hold still runs, so the final off is sent on time.
  if (resumed && f.StopIfOff) {
    auto st = f.Light->State(ctx);
    if (!st) {
      log.Warn("could not read lamp state on resume, continuing", {{"err", st.error()}});
    } else if (!st->On) {
      log.Info("lamp is off, not resuming the fade", {{"lamp", run.lamp()}, {"elapsed", ToSecond(c)}});
      if (c >= f.Duration && f.Hold.count() > 0 && f.OffAtEnd) return run.hold(ctx, wallStart + f.Duration + f.Hold);
      return {};
    }
  }
  if (c < f.Duration) {
    if (auto r = run.ramp(ctx, c, start, resumed); !r) return r;
  } else {
    log.Info("resuming inside the hold", {{"lamp", run.lamp()},
                                          {"brightness", Tenth(final.Brightness)},
                                          {"remaining", ToSecond(f.Hold + f.Duration - c)}});
  }
  if (f.Hold.count() > 0 || !f.OffAtEnd) {
    log.Info("fade complete", {{"lamp", run.lamp()}, {"brightness", Tenth(final.Brightness)}});
    if (auto r = run.setAt(ctx, f.Duration, kOpenTransition); !r) {
      // Without a hold nothing would follow to make up for a failed settling, so it is an error.
      // With one, the run goes on unless it was cancelled, because the end of the hold still has
      // to be handled.
      if (f.Hold.count() <= 0 || ctx.Done()) {
        return Fail(platform::Wrapf(r.error(), "fade: settling at the final level: {}", r.error().Text()));
      }
      log.Warn("could not settle at the final level, holding anyway", {{"lamp", run.lamp()}, {"err", r.error()}});
    }
    if (f.Hold.count() <= 0) return {};
    return run.hold(ctx, wallStart + f.Duration + f.Hold);
  }
  log.Info("fade complete, switching the lamp off", {{"lamp", run.lamp()}});
  // The lamp dims out over one step, not over the longer T.
  if (auto r = run.switchOff(ctx, run.step); !r) {
    return Fail(platform::Wrapf(r.error(), "fade: switching off at the end: {}", r.error().Text()));
  }
  return {};
}

}  // namespace brivanta::drivers::hue::light
