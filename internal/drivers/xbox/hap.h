#pragma once
// An Xbox console in Home: a television with one thing to do, switch the
// console on, and show whether it is on. Home's reads of Active ask the
// console (a discovery exchange of at most 1 s) unless its state was learned
// in the last 5 s; a write of 1 sends the power-on request; a write of 0 is
// refused, since nothing switches a console off this way. Nothing polls.
//
//   auto dev = xbox::New(ids, client, cfg, &clock);
//   dev->Report = [&unit](const auto& err) { unit.Report(err); };
//   ... dev->Close();   // when the bridge stops
//
// Thread-safety: reads hold the device's lock across their exchange, so
// concurrent reads share one answer; a write's exchange runs without it.
// Lifetime: the accessory's handlers hold the device weakly; Close ends
// every exchange, later ones fail at once.
// Errors: New gives the bridge's numbering errors; reads and writes answer
// HAP statuses (-70404 for a write of 0, -70402 when the console can't be
// reached).
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/driver/poll.h"
#include "internal/drivers/xbox/smartglass.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/value.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::xbox {

// One console.
struct Config {
  std::string ID;      // the key of the console: its live ID
  std::string Name;    // may be empty
  std::string Addr;    // host:port
  std::string LiveID;  // 16 upper-case letters and digits
};

class HomeDevice;

// The device of one console with its accessory ("xbox:" + ID); clock null
// means the system's.
[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> New(bridge::IDs& ids, Client client, const Config& cfg,
                                                                platform::Clock* clock = nullptr);

class HomeDevice {
 public:
  HomeDevice(Client client, Config cfg, platform::Clock& clock);
  ~HomeDevice();

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  driver::reportFunc Report;  // set before the accessory is served

  // Ends the device's own context: every exchange, now and later.
  void Close();

  // Active's handlers.
  [[nodiscard]] platform::Result<void> write(const pellow::hap::Value& v);
  [[nodiscard]] platform::Result<pellow::hap::Input> read();

 private:
  const Client client_;
  const Config cfg_;
  platform::Clock& clock_;
  platform::Context ctx_;
  platform::CancelFunc cancel_;

  std::mutex mu_;
  // Guarded by mu_: when the state was last learned, and that state.
  std::optional<platform::Clock::Time> at_;
  bool on_ = false;
};

}  // namespace brivanta::drivers::xbox
