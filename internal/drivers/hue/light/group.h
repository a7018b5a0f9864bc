#pragma once
// Group is a set of lamps driven as one Light: each command fans out to the
// members one after another with a pause between them, a failed "on" or
// "off" is tried once more, and every member can take its own target through
// a fixed offset between 0 and 1 (evenly spaced, handed out in an order that
// depends only on the seed and the members' names).
//
// Thread-safety: a Group serves one fade in one task at a time; the offsets
// are computed once (under a once flag) and then only read.
// Errors: "group %q has no lamps", "group %q: %d of %d lamps failed %s twice:
// %w", "group %q: all %d lamps failed %s: %w", or the context's error when it
// ends during a pause.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/drivers/hue/light/light.h"
#include "internal/drivers/hue/light/slog.h"
#include "platform/clock.h"

namespace brivanta::drivers::hue::light {

class Group final : public Varying, public OffConfirmer {
 public:
  std::string Label;
  std::vector<std::shared_ptr<const Light>> Members;
  // The zone's on-state as one answer; empty: the members are asked.
  std::function<platform::Result<bool>(const platform::Context&)> Aggregate;
  // The room-wide off; empty: none.
  std::function<platform::Result<void>(const platform::Context&)> AllOff;
  Nanos Pace{0};   // between member commands; ≤ 0: 250 ms
  int Sample = 0;  // members read for the brightness; ≤ 0: none
  std::int64_t Seed = 0;
  Slog Log;     // empty: the process's default
  platform::Clock* clock = nullptr;  // the pauses' clock; null: the system's

  // "Label [n lamps]", or "group of n".
  [[nodiscard]] std::string Name() const override;
  [[nodiscard]] const std::vector<double>& Offsets() const;

  [[nodiscard]] platform::Result<void> On(const platform::Context& ctx, const Target& t, Nanos tr) const override;
  [[nodiscard]] platform::Result<void> Set(const platform::Context& ctx, const Target& t, Nanos tr) const override;
  [[nodiscard]] platform::Result<void> OnEach(const platform::Context& ctx, const TargetFunc& f,
                                              Nanos tr) const override;
  [[nodiscard]] platform::Result<void> SetEach(const platform::Context& ctx, const TargetFunc& f,
                                               Nanos tr) const override;
  [[nodiscard]] platform::Result<void> Off(const platform::Context& ctx, Nanos tr) const override;
  [[nodiscard]] platform::Result<LightState> State(const platform::Context& ctx) const override;
  // Whether the room-wide off was sent, and its error.
  [[nodiscard]] platform::Result<bool> ConfirmOff(const platform::Context& ctx) const override;

 private:
  enum class Op { kOn, kSet, kOff };
  [[nodiscard]] platform::Result<void> fanOut(const platform::Context& ctx, Op op, const TargetFunc& f, Nanos tr) const;
  [[nodiscard]] double sampledBrightness(const platform::Context& ctx) const;

  mutable std::once_flag once_;
  mutable std::vector<double> offsets_;  // written once under once_
};

}  // namespace brivanta::drivers::hue::light
