#pragma once
// One Broadlink blaster in Home: a Switch accessory per learned code, which
// sends the code when switched on (and its off code, when it has one, when
// switched off), and, when asked for, an accessory with the device's
// temperature (and an RM4's humidity). Home's writes only queue the sends;
// the run loop is the one task that talks to the device, sending the queue
// in order and polling every minute, so the device never gets two commands
// at once.
//
//   auto dev = broadlink::NewDevice(cfg.Client(broadlink::UDP(cfg.IP)), cfg.Name, "", cfg.Codes,
//                                   cfg.Sensors, ids, logf, clock);
//   (*dev)->Report = unit.Report;
//   (*dev)->Run(ctx);
//
// A button (a code without an off code) shows on for about a second after a
// good send and then turns itself off. A send that fails puts the switch
// back where it was before Home's write (off for a button or an on code,
// on for an off code) with an event, so Home never shows a state the
// device was not put in.
//
// Thread-safety: Run on one task; Home's writes on others (they only queue).
// mu_ guards the count of missed polls.
// Lifetime: the accessories hold the device weakly; the clock must outlive it.
// Errors: a write fails with "broadlink: too many codes waiting to be sent"
// (HAP status -70402) while 16 sends wait; NewDevice gives the IDs' errors.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/broadlink/protocol.h"
#include "internal/drivers/broadlink/remote.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::broadlink {

inline constexpr auto kPollEvery = std::chrono::minutes(1);
inline constexpr auto kButtonShown = std::chrono::seconds(1);
inline constexpr std::size_t kQueue = 16;
// Polls failed in a row before the accessories show No Response.
inline constexpr int kMissedPolls = 3;

class HomeDevice;

// The device of one saved blaster; model empty gives "RM <type in hex>".
// Makes no request.
[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> NewDevice(
    std::unique_ptr<Client> c, const std::string& name, const std::string& model, const std::vector<Code>& codes,
    bool sensors, bridge::IDs& ids, platform::LogFunc logf, platform::Clock* clock = nullptr);

class HomeDevice {
 public:
  HomeDevice(std::unique_ptr<Client> c, platform::LogFunc logf, platform::Clock* clock);

  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;
  // Told each poll's outcome; empty until the glue sets it.
  std::function<void(const std::optional<platform::Error>&)> Report;

  // Polls at once and every minute, and sends what Home queued, until ctx
  // ends.
  void Run(const platform::Context& ctx);
  // One poll: the sensors, or a handshake as a check that the device answers.
  void Poll(const platform::Context& ctx);

 private:
  friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::unique_ptr<Client>, const std::string&,
                                                                const std::string&, const std::vector<Code>&, bool,
                                                                bridge::IDs&, platform::LogFunc, platform::Clock*);
  // One queued send: the code's name (+ " off"), its bytes and its switch.
  struct job {
    std::string name;
    Bytes data;
    std::shared_ptr<pellow::hap::Characteristic> sw;
    bool button = false;   // turns itself off after a good send
    bool before = false;   // sw's value before Home's write, put back after a failed send
  };
  [[nodiscard]] platform::Result<void> queue(job j);
  void send(const platform::Context& ctx, const job& j);

  // Fixed after construction.
  const std::unique_ptr<Client> c_;
  const std::string mac_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  std::shared_ptr<pellow::hap::Characteristic> temp_, hum_, fault_, humFault_;
  platform::Chan<job> jobs_{kQueue};

  std::mutex mu_;
  int missed_ = 0;  // guarded by mu_
};

}  // namespace brivanta::drivers::broadlink
