#pragma once
// Door reminders: HomeKit accessories without hardware with which Home
// automations remind the user of a door left open. Per door a Timer accessory
// (a switch the automations turn on while the door is open, and a contact
// sensor that opens once the switch has stayed on for the configured delay)
// and a Left Open accessory (a switch that may be turned on only after that,
// opening its contact sensor and logging a line); once for all doors a Ready
// sensor that reads closed for the first minute and open from then on, so an
// automation can ignore what happens while the bridge starts. Nothing is
// stored: after a restart every door starts closed.
//
//   auto cfg = doorwatch::Load(dir + "/doorwatch.json");   // none: no file
//   auto r = doorwatch::Reminders::New(**cfg, ids, logf);
//   publish((*r)->Accessories);  ...  (*r)->Run(ctx);
//
// Thread-safety: the HomeKit server's tasks call the switches' write
// handlers, Run's task calls Tick; one lock serialises them. Characteristic
// values are set with that lock held, so the lock order is the reminders'
// lock first, then the HomeKit library's own.
// Lifetime: Reminders is held by std::shared_ptr; the switches' handlers hold
// it weakly, so a write after it is gone does nothing. The clock must outlive
// it.
// Errors: Parse and Load give "doorwatch.json: ..." (see Parse); New gives the
// numbering's error when an accessory or block number cannot be saved.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/bridge/ids.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::doorwatch {

// The content of doorwatch.json.
struct Config {
  std::string Delay;               // "delay": a duration text ("30m", "1h30m")
  std::vector<std::string> Doors;  // "doors": the door names, in order
  std::chrono::nanoseconds delay{};  // Delay once parsed
};

// Reads doorwatch.json strictly (keys other than "delay" and "doors" are
// refused) and checks it. Errors: "doorwatch.json: <decoder's text>",
// "doorwatch.json: delay: <duration parser's text>", "doorwatch.json: delay
// must be at least a minute", "doorwatch.json: door names must be set and
// different", "doorwatch.json: no doors".
[[nodiscard]] platform::Result<Config> Parse(std::string_view data);

// Parse of the file at path; a missing file gives no Config and no error,
// another read error is returned as it is.
[[nodiscard]] platform::Result<std::optional<Config>> Load(const std::string& path);

// One door's countdown on the monotonic clock.
struct Timer {
  std::chrono::nanoseconds Delay{};
  std::optional<platform::Clock::Time> OpenedAt;  // none while the door is closed
  bool Elapsed = false;  // the door has been open for at least Delay

  // Sets Elapsed once the door has been open for Delay; it stays set until
  // the door closes.
  void Tick(platform::Clock::Time now);
};

class Reminders : public std::enable_shared_from_this<Reminders> {
 public:
  // Makes the accessories: Ready first, then each door's Timer and Left Open.
  // logf may be empty (no log lines); clock null means the system clock.
  [[nodiscard]] static platform::Result<std::shared_ptr<Reminders>> New(Config cfg, bridge::IDs& ids,
                                                                        platform::LogFunc logf,
                                                                        platform::Clock* clock = nullptr);

  // Calls Tick every second until ctx ends.
  void Run(const platform::Context& ctx);
  // One pass over the doors and the Ready sensor, with one reading of the
  // clock.
  void Tick();

  // Ready, then for each door its Timer and its Left Open accessory. Fixed
  // after New.
  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;

  struct Key {};  // only New makes a Reminders
  Reminders(Key, platform::LogFunc logf, platform::Clock& clock);

 private:
  struct door {
    std::string name;
    Timer timer;
    std::shared_ptr<pellow::hap::Characteristic> start;    // Timer's switch
    std::shared_ptr<pellow::hap::Characteristic> confirm;  // Left Open's switch
    std::shared_ptr<pellow::hap::Characteristic> elapsed;  // Timer's contact
    std::shared_ptr<pellow::hap::Characteristic> alert;    // Left Open's contact
  };

  void observe(std::size_t i, bool open);
  [[nodiscard]] platform::Result<void> confirmed(std::size_t i, bool on);

  // Fixed after construction.
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  platform::Clock::Time started_{};
  std::shared_ptr<pellow::hap::Characteristic> ready_;

  std::mutex mu_;
  // Guarded by mu_ once New has returned (the list itself is fixed).
  std::vector<door> doors_;
};

}  // namespace brivanta::doorwatch
