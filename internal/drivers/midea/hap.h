#pragma once
// A Midea air conditioner in Home: one bridged accessory ("midea:" + ID)
// with the climate makers' HeaterCooler (on and off, auto, heat or cool,
// one set point for both thresholds, the indoor temperature and the fan
// speed in whole percent). It polls the unit every 30 s, turns Home's
// writes into set commands, and shows what the unit answers; values the
// unit changed on its own reach controllers as events.
//
//   auto dev = midea::NewDevice(client, "Bedroom", "Midea Air Conditioner", ids, logf);
//   (*dev)->Report = ...;  // the health unit's
//   unit.Go(ctx, [d = *dev](platform::Context c) { d->Run(c); });
//
// Thread-safety: Poll, Run and the writes may run at once on different
// tasks; the device's lock serialises writes and the bookkeeping of polls,
// the client's lock the exchanges with the unit.
// Lifetime: the accessory's write handlers hold the device weakly; a write
// after the device is gone fails. The clock must outlive the device.
// Errors: NewDevice gives the bridge's numbering errors; Poll the client's;
// a failed write HAP status -70402.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/climate/heatercooler.h"
#include "internal/driver/poll.h"
#include "internal/drivers/midea/client.h"
#include "pellow/hap/accessory.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::midea {

// The edit of one write on a copy of the known state.
using Edit = std::function<void(State&)>;

// The edits of Home's writes, from the written value; none for a fan speed
// below 1 % (the write succeeds and nothing is sent).
[[nodiscard]] Edit activeEdit(const pellow::hap::Value& v);
[[nodiscard]] Edit targetEdit(const pellow::hap::Value& v);
[[nodiscard]] Edit thresholdEdit(const pellow::hap::Value& v);
[[nodiscard]] std::optional<Edit> speedEdit(const pellow::hap::Value& v);

class HomeDevice;

[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> NewDevice(Client c, const std::string& name,
                                                                      const std::string& model, bridge::IDs& ids,
                                                                      platform::LogFunc logf,
                                                                      platform::Clock* clock = nullptr);

class HomeDevice {
 public:
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(Client, const std::string&, const std::string&,
                                                                   bridge::IDs&, platform::LogFunc,
                                                                   platform::Clock*);
  };
  HomeDevice(Key, Client c, platform::LogFunc logf, platform::Clock& clock);

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  driver::reportFunc Report;

  // One query of the unit, shown unless a write finished meanwhile.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls at once and every 30 s until ctx ends.
  void Run(const platform::Context& ctx);
  // One write: the known state (queried first when there is none), edited,
  // set; shows what the unit answered.
  [[nodiscard]] platform::Result<void> change(const Edit& edit);
  // Shows a state and keeps it as the known one. Requires: mu_ held.
  void show(const State& s);

  // For tests.
  [[nodiscard]] const climate::HeaterCooler& heaterCooler() const { return hc_; }

 private:
  friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(Client, const std::string&, const std::string&,
                                                                 bridge::IDs&, platform::LogFunc, platform::Clock*);
  Client c_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  climate::HeaterCooler hc_;

  // Held across a whole write, network included, so writes take turns and
  // each edits the state the one before it left.
  std::mutex mu_;
  State st_;
  bool known_ = false;
  int missed_ = 0;
  std::uint64_t gen_ = 0;
};

}  // namespace brivanta::drivers::midea
