#pragma once
// Hue dials in Home. A dial (the bridge's relative_rotary) has no HomeKit
// counterpart, so each one is shown as an accessory with two stateless
// buttons, "Turn Right" and "Turn Left", and a turn reported on the bridge's
// event stream presses one of them (a single press), at most once per 300 ms
// per dial. The list of dials is kept in hue-dials.json in the bridge folder,
// so the accessories stay the same while the bridge is unreachable at start.
//
//   auto dials = FindDials(ctx, dir, lister);          // with a 10 s limit
//   auto d = NewDial(bridgeID, r.ID, r.Device, r.Name, ids);
//   RunDials(ctx, stream, {d...}, report, logf);       // until ctx ends
//
// hue-dials.json is a JSON array of {"id", "device", "name"} in the bridge's
// order, two-space indented with a final line end, written whole through the
// atomic writer, owner-only.
//
// Thread-safety: Turn may be called from any task (the stream's); a lock
// guards only the time of the last press, and the press is sent without it.
// RunDials is one task.
// Errors: NewDial gives the IDs provider's error when the numbers cannot be
// saved; SaveDials the writer's; FindDials the lister's, "%w; showing the %d
// dials it had last time" and "keeping the dials: %w".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/bridge/ids.h"
#include "internal/drivers/hue/light/hue.h"
#include "internal/drivers/hue/light/resources.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/service.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::drivers::hue {

// Turns of one dial closer together than this press one button.
inline constexpr std::chrono::milliseconds kDialPressGap{300};

// Presses a button service with a press kind (0 single); true when an event
// was sent.
using PressFunc = std::function<bool(const pellow::hap::Service& button, std::int64_t kind)>;

class Dial {
 public:
  // Made by NewDial only.
  struct Key {};
  Dial(Key, light::Rotary rotary) : Rotary(std::move(rotary)) {}
  Dial(const Dial&) = delete;
  Dial& operator=(const Dial&) = delete;

  // What the bridge publishes: information, label, "Turn Right", "Turn Left".
  std::shared_ptr<pellow::hap::Accessory> Accessory;
  // The dial as found on the bridge.
  const light::Rotary Rotary;
  // How a press reaches HomeKit; pellow::hap::Press unless a test sets it
  // before the first Turn.
  PressFunc press;

  // Presses the button of the turn's direction unless a turn of this dial
  // was pressed less than 300 ms before at (a turn at the same instant or
  // earlier is pressed). Whether a press event was sent.
  bool Turn(const light::Turn& t, platform::Clock::Time at);

  [[nodiscard]] const std::shared_ptr<pellow::hap::Service>& right() const { return right_; }
  [[nodiscard]] const std::shared_ptr<pellow::hap::Service>& left() const { return left_; }

 private:
  friend platform::Result<std::shared_ptr<Dial>> NewDial(std::string_view bridgeID, std::string rotaryID,
                                                         std::string deviceID, std::string name, bridge::IDs& ids);
  std::shared_ptr<pellow::hap::Service> right_, left_;

  std::mutex mu_;
  std::optional<platform::Clock::Time> last_;  // guarded by mu_
};

// The dial accessory keyed "hue:" + bridgeID + ":dial:" + deviceID, named
// after the dial ("Hue dial" when blank) followed by " Turns".
[[nodiscard]] platform::Result<std::shared_ptr<Dial>> NewDial(std::string_view bridgeID, std::string rotaryID,
                                                              std::string deviceID, std::string name, bridge::IDs& ids);

// The dials kept at path; none when the file can't be read or decoded.
[[nodiscard]] std::vector<light::Rotary> LoadDials(const std::string& path);
[[nodiscard]] platform::Result<void> SaveDials(const std::string& path, const std::vector<light::Rotary>& dials);

// What FindDials asks of the bridge.
class RotaryLister {
 public:
  virtual ~RotaryLister() = default;
  [[nodiscard]] virtual platform::Result<void> CheckBridge(const platform::Context& ctx) = 0;
  [[nodiscard]] virtual platform::Result<std::vector<light::Rotary>> Rotaries(const platform::Context& ctx) = 0;
};

// What RunDials follows.
class TurnStream {
 public:
  virtual ~TurnStream() = default;
  [[nodiscard]] virtual platform::Result<void> CheckBridge(const platform::Context& ctx) = 0;
  // Follows the event stream until it fails or goes quiet for quiet
  // (light::ErrStreamQuiet); open once it is answered, turn for each turn.
  [[nodiscard]] virtual platform::Result<void> Turns(const platform::Context& ctx, std::chrono::nanoseconds quiet,
                                                     const std::function<void()>& open,
                                                     const std::function<void(const light::Turn&)>& turn) = 0;
};

// Both, over a bridge client.
class BridgeDials final : public RotaryLister, public TurnStream {
 public:
  explicit BridgeDials(light::Hue h) : h_(std::move(h)) {}
  [[nodiscard]] platform::Result<void> CheckBridge(const platform::Context& ctx) override {
    return h_.CheckBridge(ctx);
  }
  [[nodiscard]] platform::Result<std::vector<light::Rotary>> Rotaries(const platform::Context& ctx) override {
    return h_.Rotaries(ctx);
  }
  [[nodiscard]] platform::Result<void> Turns(const platform::Context& ctx, std::chrono::nanoseconds quiet,
                                             const std::function<void()>& open,
                                             const std::function<void(const light::Turn&)>& turn) override {
    return h_.Turns(ctx, quiet, open, turn);
  }

 private:
  const light::Hue h_;
};

// The bridge's dials, saved to dir's hue-dials.json when they changed; when
// the bridge can't be read, the saved ones with the error (both may come).
[[nodiscard]] std::pair<std::vector<light::Rotary>, std::optional<platform::Error>> FindDials(
    const platform::Context& ctx, const std::string& dir, RotaryLister& lister);

// How RunDials paces itself.
inline constexpr std::chrono::seconds kDialCheckLimit{15};
inline constexpr std::chrono::minutes kDialQuiet{10};
inline constexpr std::chrono::seconds kDialFirstRetry{5};
inline constexpr std::chrono::seconds kDialMaxRetry{60};

// Follows the turns of dials on stream until ctx ends, reconnecting after
// 5 s, doubling to 60 s while it keeps failing; a stream that was open and
// went quiet is reopened at once. report (may be empty) hears "no error" at
// each connection and each failure's error; logf (may be empty) gets one
// "hue dials: <error>; trying again" per distinct error. clock null: the
// system's.
void RunDials(const platform::Context& ctx, TurnStream& stream, const std::vector<std::shared_ptr<Dial>>& dials,
              const std::function<void(const std::optional<platform::Error>&)>& report, const platform::LogFunc& logf,
              platform::Clock* clock = nullptr);

}  // namespace brivanta::drivers::hue
