#pragma once
// Bulb is the lights engine's backend for one Hue lamp that hue.json marks
// "expose": the shared lightbulb (internal/lights) drives it through Caps,
// State and Apply, and Bulb turns those into requests to the bridge, in
// HomeKit's terms (brightness in percent, colour temperature in mired, colour
// as hue and saturation) on one side and the bridge's (mirek, CIE xy) on the
// other.
//
// Before every operation the bridge's identity is checked once: a bridge at
// the address that is not the one hue.json names is never sent anything.
// After any failed operation the identity is checked again on the next one.
//
//   hue::Bulb b(cfg, cfg.Lights[i], log, nullptr, light::PinFileIn(dir));
//   auto caps = b.Caps(ctx);
//
// Thread-safety: the operations may be called from several tasks at once; a
// lock guards only the identity flag, and the bridge is reached without it.
// Errors: the bridge client's, and "light: wrong bridge: <address> is <id>,
// hue.json expects <id>" (wrapping light::ErrWrongBridge).
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "internal/drivers/hue/config.h"
#include "internal/drivers/hue/light/hue.h"
#include "internal/drivers/hue/light/slog.h"
#include "internal/drivers/hue/light/transport.h"
#include "internal/lights/backend.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::hue {

// How long a lamp takes to reach what HomeKit set.
inline constexpr std::chrono::milliseconds kBulbTransition{400};

class Bulb final : public lights::Backend {
 public:
  // A bulb for the lamp of entry (its LightID) on cfg's bridge. log: the
  // client's structured log; transport: none for the client's own, pinned
  // through pinFile. The client is this bulb's alone.
  Bulb(const Config& cfg, const Light& entry, light::Slog log,
       std::shared_ptr<const light::BridgeTransport> transport = nullptr, std::string pinFile = "");

  // Always dimmable; colour with a colour block; colour temperature with a
  // temperature block, over its mirek schema or 153 to 500 when the schema
  // is missing or not a range.
  [[nodiscard]] platform::Result<lights::Caps> Caps(const platform::Context& ctx) override;
  // On, brightness, and either the mired (a valid mirek) or the colour as
  // hue and saturation.
  [[nodiscard]] platform::Result<lights::State> State(const platform::Context& ctx) override;
  // Sends the change with a 400 ms transition: hue and saturation only as a
  // pair (as one xy point), and an off alone.
  [[nodiscard]] platform::Result<void> Apply(const platform::Context& ctx, const lights::Change& c) override;

 private:
  [[nodiscard]] platform::Result<void> check(const platform::Context& ctx);
  [[nodiscard]] platform::Result<light::Resource> resource(const platform::Context& ctx);
  void fail();

  // Fixed after construction; its BridgeID is hue.json's.
  const light::Hue h_;

  std::mutex mu_;
  bool checked_ = false;  // guarded by mu_: the identity held since the last failure
};

}  // namespace brivanta::drivers::hue
