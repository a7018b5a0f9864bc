#pragma once
// A robot vacuum in Home: a Switch that is on while it cleans (on starts
// cleaning, off sends it back to its dock), a Battery service and a Filter
// Maintenance service. The vacuum is polled every 30 s and 5 s after each
// command; Home's writes are relayed by a task of their own so the write is
// answered at once, and only the latest wish is sent.
//
//   auto dev = roborock::NewDevice(client, {.ID = 123, ...}, logf, ids, clock, tasks);
//   dev->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [d = *dev](platform::Context c) { d->Run(c); });
//
// After three failed status polls in a row the vacuum counts as not
// answering: writes to On are refused with -70402 until a poll works.
//
// Thread-safety: Run, Poll, the writes and the relay may run at once; the
// fields the lock guards are never held across a miIO call.
// Lifetime: the accessory's write handler holds the device weakly. The
// client, clock and task group must outlive the device; the relay runs in
// the task group.
// Errors: NewDevice gives the bridge's numbering errors.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/driver/polled_device.h"
#include "internal/driver/relay.h"
#include "internal/drivers/roborock/miio.h"
#include "internal/drivers/roborock/vacuum.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::roborock {

inline constexpr auto kPollEvery = std::chrono::seconds(30);
inline constexpr auto kPollAfterCommand = std::chrono::seconds(5);
inline constexpr auto kCommandLimit = std::chrono::seconds(10);

// The saved identity of a vacuum.
struct Device {
  std::uint32_t ID = 0;
  std::string Name, Model, Firmware;
};

// The firmware shown in Home: the text when it starts with three dotted
// numbers, else "1.0.0".
[[nodiscard]] std::string firmware(std::string_view text);

class HomeDevice;

[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Client> c, const Device& dev,
                                                                      platform::LogFunc logf, bridge::IDs& ids,
                                                                      platform::Clock& clock,
                                                                      platform::TaskGroup& tasks);

class HomeDevice final : public driver::polledDevice, public std::enable_shared_from_this<HomeDevice> {
 public:
  HomeDevice(Key, std::shared_ptr<Client> c, Device dev, platform::LogFunc logf, platform::Clock& clock,
             platform::TaskGroup& tasks);

  // Polls at once, then every 30 s and on each wake, until ctx ends.
  void Run(const platform::Context& ctx) override;
  // One status (and, when it worked, consumables) read, then Update.
  void Poll(const platform::Context& ctx) override;
  // Writes the characteristics from the last reads.
  void Update() override;

 private:
  friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Client>, const Device&,
                                                                 platform::LogFunc, bridge::IDs&, platform::Clock&,
                                                                 platform::TaskGroup&);
  [[nodiscard]] platform::Result<void> set(bool on);
  void send(bool on);  // one command, then the wake after it
  void wake();

  // Fixed after construction.
  const std::shared_ptr<Client> c_;
  const Device dev_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  platform::TaskGroup& tasks_;
  platform::Chan<bool> poke_{1};
  std::shared_ptr<pellow::hap::Characteristic> on_, level_, charging_, low_, change_, life_;

  std::mutex mu_;
  // Guarded by mu_.
  Status st_;
  Consumables cons_;
  bool polled_ = false, hasCons_ = false;
  int missed_ = 0;
  std::int64_t lastErr_ = 0;
  platform::Clock::Timer later_;  // the wake 5 s after a command

  driver::latestSender<bool> relay_;  // the commands waiting to be sent
};

}  // namespace brivanta::drivers::roborock
