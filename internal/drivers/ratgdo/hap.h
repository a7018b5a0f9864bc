#pragma once
// A ratgdo board in Home: one garage door opener (current and target door
// state, obstruction, Status Fault) and, when the board has them, a
// Lightbulb for the opener's light, a Lock Mechanism for its remote lockout
// and a Motion Sensor. The device keeps the board's event stream open for
// as long as the bridge runs, turning each state event into characteristic
// values, and turns Home's writes into board commands.
//
//   auto dev = ratgdo::NewDevice(client, ids, logf, {.ID = id, .Name = name, ...});
//   dev->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [d = *dev](platform::Context c) { d->Run(c); });
//
// A connection counts as up from its first state event (pings alone don't):
// the fault clears and the report says so. When it breaks, only motion is
// cleared; the rest keep their last values.
//
// Thread-safety: Run and Apply run on the device's task, the writes on the
// accessory server's; the entities commands go to and the last door state
// are guarded by the device's lock, held for the map access only, never
// across a command. Characteristics guard their own values.
// Lifetime: the accessory's write handlers hold the device weakly; a write
// after the device is gone fails. The client's clock and HTTP client must
// outlive the device.
// Errors: NewDevice gives the bridge's numbering errors; a write gives
// "ratgdo: the board hasn't reported its <kind> yet" or the client's error.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/ratgdo/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::ratgdo {

// What the device is built from: the saved board.
struct Saved {
  std::string ID, Name, Firmware;
  std::vector<std::string> Features;
};

// Current Door State of an event, if it gives one: 0 open, 1 closed, 2
// opening, 3 closing, 4 stopped.
[[nodiscard]] std::optional<std::int64_t> doorState(const State& s);

// The wait before the stream is opened again after the given one: doubled,
// at most 60 s.
[[nodiscard]] std::chrono::seconds nextRetry(std::chrono::seconds last);

class Device;

// The device of a saved board with its accessory ("ratgdo:" + ID), numbered
// through ids. logf may be empty.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(Client c, bridge::IDs& ids, platform::LogFunc logf,
                                                                  const Saved& saved);

class Device {
 public:
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<Device>> NewDevice(Client, bridge::IDs&, platform::LogFunc, const Saved&);
  };
  Device(Key, Client c, platform::LogFunc logf);

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  // Told of each stream's first state (std::nullopt) and of each break; set
  // before Run.
  std::function<void(const std::optional<platform::Error>&)> Report;

  // Keeps the event stream open until ctx ends, again after each break
  // (1 s, 2 s, 4 s ... at most 60 s later).
  void Run(const platform::Context& ctx);
  // Applies one state event to the characteristics.
  void Apply(const State& s);

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(Client, bridge::IDs&, platform::LogFunc, const Saved&);
  [[nodiscard]] platform::Result<void> command(const std::string& kind, std::string_view action);
  [[nodiscard]] platform::Result<void> setTarget(std::int64_t target);

  // Fixed after construction.
  const Client c_;
  const platform::LogFunc logf_;
  std::shared_ptr<pellow::hap::Characteristic> current_, target_, obstruction_, fault_;
  std::shared_ptr<pellow::hap::Characteristic> lightOn_, lockCur_, lockTarget_, motion_;  // null when absent

  std::mutex mu_;
  std::map<std::string, Entity> entities_;  // guarded by mu_: by kind, the entity commands go to
  std::int64_t door_ = 1;                   // guarded by mu_: the last Current Door State applied
};

}  // namespace brivanta::drivers::ratgdo
