#pragma once
// The shades of a PowerView hub in Home: each shade a Window Covering with a
// Battery service (with its charge on a generation 2 hub). One request per
// poll (the hub's shade list, every 30 s, 60 s while it fails) serves every
// shade; Home's target becomes one move. While a moved shade travels, its
// target is held at what Home asked for, for 30 s or until the shade gets
// there, so the slider does not jump back with each poll.
//
//   auto hub = powerview::NewHub(client, ids, logf, cfg);
//   unit.Go(ctx, [hub](platform::Context c) { hub->Run(c); });
//
// Thread-safety: Run and Poll on the hub's task, moves on the accessory
// server's; a shade's hold is guarded by its own lock, never held across a
// request; characteristics guard their values.
// Lifetime: the write handlers hold the hub weakly; Clock, when set, must
// outlive the hub.
// Errors: a move gives the client's error; Poll gives the shade list's.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/poll.h"
#include "internal/drivers/powerview/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::powerview {

// How long Home's target is held after a move.
inline constexpr std::chrono::seconds kHold{30};

class Hub;

// The hub of a saved entry, with one accessory per shown shade (none when
// the serial number isn't valid; shades with invalid or repeated IDs left
// out). logf and clock may be null. Gives the bridge's numbering errors.
[[nodiscard]] platform::Result<std::shared_ptr<Hub>> NewHub(std::shared_ptr<const Client> c, bridge::IDs& ids,
                                                            platform::LogFunc logf, const Config& cfg,
                                                            platform::Clock* clock = nullptr);

class Hub {
 public:
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<Hub>> NewHub(std::shared_ptr<const Client>, bridge::IDs&,
                                                         platform::LogFunc, const Config&, platform::Clock*);
  };
  Hub(Key, std::shared_ptr<const Client> c, platform::LogFunc logf, Config cfg, platform::Clock* clock);

  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;  // one per shade, saved order
  driver::reportFunc Report;  // each poll's and each move's outcome; set before Run

  // One shade list, shown on every shade.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls at once, then 30 s after a good poll and 60 s after a failed one,
  // until ctx ends; a hub without shades returns at once.
  void Run(const platform::Context& ctx);

 private:
  friend platform::Result<std::shared_ptr<Hub>> NewHub(std::shared_ptr<const Client>, bridge::IDs&,
                                                       platform::LogFunc, const Config&, platform::Clock*);
  using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;
  struct shade {
    ShadeConfig cfg;
    std::string name;
    CharPtr cur, tgt, fault, low, lvl;  // lvl: generation 2 only
    std::mutex mu;
    std::int64_t held = 0;                   // guarded by mu
    platform::Clock::Time until{};           // guarded by mu; the zero time: no hold
  };
  [[nodiscard]] platform::Result<void> move(shade& s, std::int64_t pct);
  void show(shade& s, const Shade& listed, platform::Clock::Time now);

  const std::shared_ptr<const Client> c_;
  const platform::LogFunc logf_;
  const Config cfg_;
  platform::Clock& clock_;
  std::vector<std::unique_ptr<shade>> shades_;
};

}  // namespace brivanta::drivers::powerview
