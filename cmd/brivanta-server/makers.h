#pragma once
// The makers the bridge start-up calls in its fixed order, each through a
// plain function. A maker whose glue is not part of the program yet has an
// empty function here: the start-up then gets no accessories and no cameras
// from it and says nothing. Tests install fakes in a makers record of their
// own; the program uses programMakers().
//
// Rain Bird is assembled by the start-up itself from three pieces: the
// controller (one per saved entry), the HomeKit device over it, and the
// watering policy over all controllers.
//
// Thread-safety: a makers record is filled before the bridge starts and only
// read afterwards. The functions are called on the start-up's task; what
// they start runs under the context and the health registry they are given.
// Lifetime: accessories and camera servers are shared with whoever serves
// them; a controller lives as long as the start-up's record of it.
// Errors: makers never fail: what they cannot start they log or leave out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/brivanta-server/drivers.h"
#include "pellow/hap/db.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::accounts {
struct Accounts;
struct RainBirdAccount;
}  // namespace brivanta::accounts
namespace brivanta::bridge {
class IDs;
}

namespace brivanta {

// A Rain Bird controller as the start-up sees it. The hooks are set before
// Run and not changed afterwards.
class rainbirdController {
 public:
  virtual ~rainbirdController() = default;
  // The poll loop; returns when ctx ends.
  virtual void Run(const platform::Context& ctx) = 0;

  std::function<void()> Changed;                                     // its state changed
  std::function<void(const std::optional<platform::Error>&)> Report;  // each poll's result
};

// What the start-up gives a new controller besides its saved entry.
struct rainbirdHooks {
  platform::LogFunc Logf;
  // The client learnt a scheme or a certificate hash; it is saved back.
  std::function<void(const std::string& scheme, const std::string& pin)> Saved;
  // The controller read its description; zones are its zone numbers.
  std::function<void(const std::vector<std::int64_t>& zones)> InfoSaved;
  // Unset unless the entry has a saved MAC address; gives a new address or
  // empty text.
  std::function<std::string()> Relocate;
};

// The HomeKit irrigation system over one controller.
struct rainbirdDevice {
  std::shared_ptr<pellow::hap::Accessory> Acc;
  std::function<void()> Update;  // refreshes the characteristics from the controller
};

// Ends when the watering policy's runner has finished; none when no policy runs.
using irrigationDone = std::optional<platform::Context>;

struct makerCameras {
  pellow::hap::AccessoryList Accessories;
  std::vector<camServer> Cameras;
};

// One function per maker, in the start-up's order; an empty one brings
// nothing into Home. ids is the bridge the maker's devices go on.
struct makers {
  // (entry, hooks) → the controller, or null when it cannot be made.
  std::function<std::shared_ptr<rainbirdController>(const accounts::RainBirdAccount&, rainbirdHooks)> RainBird;
  // (controller, ids, name, zones to show, log) → the HomeKit device.
  std::function<rainbirdDevice(rainbirdController&, bridge::IDs&, const std::string& name,
                               const std::vector<std::int64_t>& show, const platform::LogFunc&)>
      RainBirdDevice;
  // (ctx, dir, time zone, controllers by serial, log) → the policy's end.
  std::function<irrigationDone(const platform::Context&, const std::string& dir, const std::string& tz,
                               const std::map<std::string, std::shared_ptr<rainbirdController>>&,
                               const platform::LogFunc&)>
      Irrigation;
  // (dir, serial, change) → the change saved in the entry with that serial.
  std::function<platform::Result<void>(const std::string& dir, const std::string& serial,
                                       const std::function<void(accounts::RainBirdAccount&)>&)>
      UpdateRainBird;

  std::function<pellow::hap::AccessoryList(const platform::Context&, const std::string& dir, bridge::IDs&,
                                           health::Registry&, const platform::LogFunc&, const accounts::Accounts&)>
      Vesync, Flo;
  // (ctx, dir, ids, registry, setup code, accounts, log, verbose)
  std::function<makerCameras(const platform::Context&, const std::string& dir, bridge::IDs&, health::Registry&,
                             const std::string& code, const accounts::Accounts&, const platform::LogFunc&, bool)>
      Simplisafe, Ring;
  std::function<pellow::hap::AccessoryList(const platform::Context&, const std::string& dir, bridge::IDs&,
                                           const platform::LogFunc&, const accounts::Accounts&)>
      Virtual;
  // (ctx, dir, time zone, ids, registry, log)
  std::function<pellow::hap::AccessoryList(const platform::Context&, const std::string& dir, const std::string& tz,
                                           bridge::IDs&, health::Registry&, const platform::LogFunc&)>
      Hue;
  std::function<pellow::hap::AccessoryList(const platform::Context&, const std::string& dir, bridge::IDs&,
                                           health::Registry&, const platform::LogFunc&)>
      Doorwatch;
  // (ctx, dir, setup code, picture life, log, verbose, accounts)
  std::function<std::vector<camServer>(const platform::Context&, const std::string& dir, const std::string& code,
                                       std::chrono::minutes picture, const platform::LogFunc&, bool,
                                       const accounts::Accounts&)>
      Reolink;
};

// The makers the program has.
[[nodiscard]] makers programMakers();

// Waits for the watering policy's end, a minute at most (then logs
// "irrigation: still writing the controller after a minute; stopping
// anyway"); returns at once for none. The minute passes on clock.
void waitIrrigation(const irrigationDone& done, const platform::LogFunc& logf,
                    platform::Clock& clock = platform::SystemClock());

// The MAC address of the device at addr, which the Rain Bird add command
// stores with a new controller. FIXME: no lookup yet; it gives empty text.
[[nodiscard]] std::string macOf(const std::string& addr);

}  // namespace brivanta
