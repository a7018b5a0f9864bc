#pragma once
// Account is one saved Ring account shown in Apple Home: a bridged accessory
// for every saved item that is not a camera (alarm and lighting hub devices,
// a camera's light and siren, chimes, location modes, intercoms), one
// location socket per location with hub items, the writes Home makes to them
// and the values Ring reports back. Cameras get servers of their own
// (camera.h); the account keeps their device-list records for them.
//
//   auto a = ring::NewAccount(client, items, ids, logf, {.clock = env.Clock, .tasks = env.Tasks});
//   a.value()->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [acc = *a](platform::Context c) { acc->Run(c); });
//
// Writes to the cloud (camera lights and sirens, chimes, modes, intercoms)
// are accepted at once and carried out by a task of their own bounded by
// 30 s; writes to a hub wait for the socket write only. Either way Home keeps
// showing the written value for up to 60 s, until Ring reports it.
//
// Thread-safety: Run runs on one task; Update, PollCameras, online, show,
// pressBell and the write handlers may run on any task at once. mu guards
// the fields under "Guarded by mu"; it is never held across a network call,
// a socket write or a characteristic update. Lock order: a Location's lock
// and a characteristic's lock are taken only after mu is released.
// Lifetime: made by NewAccount and held by std::shared_ptr; tasks and
// timers it starts hold it weakly or for at most 30 s. The clock and the
// task group given must outlive the account.
// Errors: NewAccount gives the bridge's numbering errors, and "ring: no task
// group" without one. Write handlers refuse with the HomeKit status -70402
// (Ring can't carry it out now, or a hub call failed: a set point beyond the
// thermostat's limits fails its hub call, so it is logged and refused so) or
// -70410 (a value that makes no sense for the device).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/ring/devices.h"
#include "internal/drivers/ring/items.h"
#include "internal/drivers/ring/location.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"
#include "pellow/hap/value.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::ring {

class Client;
class CameraAccessory;  // camera.h
struct PushEvent;       // push.h

// The bridge's numbering as the account asks for it: AID(key) and
// Block(key, name), stable across runs.
using IDs = bridge::IDs;

using ServicePtr = std::shared_ptr<pellow::hap::Service>;

// How long a value written from Home is shown before Ring must report it.
inline constexpr std::chrono::seconds kHoldFor{60};
// How long a cloud call started by a write may take.
inline constexpr std::chrono::seconds kCloudCallLimit{30};
// How often the device list is read.
inline constexpr std::chrono::seconds kPollEvery{20};
// Device-list reads failed in a row before the list counts as lost.
inline constexpr int kMissedLimit = 3;
// Chime cloud calls running at once per account; a write past it is refused.
inline constexpr int kChimeCallsAtOnce = 4;

// A camera light or siren value (or a chime's snooze) written from Home and
// not yet reported by Ring.
struct want {
  bool on = false;
  platform::Clock::Time until{};
};

// A hub value written from Home and held.
struct held {
  pellow::hap::Value v;
  platform::Clock::Time until{};
};

// A location mode written from Home: the HomeKit security-system state asked
// for.
struct modeWant {
  std::int64_t state = 0;
  platform::Clock::Time until{};
};

// The three switch services of one chime.
struct chimeSvc {
  ServicePtr snooze, ding, motion;
};

// The account's push receiver (push.h), as the start-up wires it: Arm points
// the receiver's events at the account's push handler (camera.h) and Run
// runs the receiver for those device IDs until ctx ends. Run of Account calls
// Arm, then Run on a task of its own.
struct PushHooks {
  std::function<void()> Arm;
  std::function<void(const platform::Context& ctx, const std::vector<std::int64_t>& ids)> Run;
};

struct AccountOptions {
  platform::Clock* clock = nullptr;      // null: the system's
  // Runs the cloud calls of writes; required, and must outlive every write
  // (the driver environment's group does).
  platform::TaskGroup* tasks = nullptr;
  // How location sockets are reached; none: the client's cloud's.
  std::optional<SocketOptions> Socket{};
  // How a location's socket ticket is fetched; empty: through the client.
  TicketFunc Tickets{};
};

class Account;

// Whether a kind's accessory has a battery service.
[[nodiscard]] bool batteryKind(std::string_view kind);
// An ID text read as a decimal 64-bit integer; none when it isn't one.
[[nodiscard]] std::optional<std::int64_t> decimalID(std::string_view id);
// A written whole number, whatever width or form it came in; none for
// anything else.
[[nodiscard]] std::optional<std::int64_t> wholeOf(const pellow::hap::Value& v);

// A service of that type holding those characteristics, to be numbered.
[[nodiscard]] ServicePtr newService(std::string type, bool primary,
                                    std::vector<std::shared_ptr<pellow::hap::Characteristic>> chars);
// Sets the characteristic of that type of s, when s is there and has one.
void setChar(const ServicePtr& s, std::string_view type, const pellow::hap::Input& v);
// A written switch value: true only for a written true.
[[nodiscard]] bool writtenOn(const pellow::hap::Value& v);
// A written brightness as a hub's level: the whole percent ÷ 100, 0 to 1.
[[nodiscard]] double levelOf(const pellow::hap::Value& v);

// A thermostat's set-point limits for writes and display: its setPointMin
// when above 10 (else 10) to its setPointMax when above 0 and below 38 (else
// 38); 10 to 38 without a record.
struct SetPointLimits {
  double lo = 10, hi = 38;
};
[[nodiscard]] SetPointLimits ThermostatLimits(const LocDevice* d);
// Current Heating Cooling State of a thermostat's mode, room temperature and
// set point: 0 idle, 1 heating, 2 cooling.
[[nodiscard]] std::int64_t HeatingCooling(const std::string& mode, std::optional<double> temp,
                                          std::optional<double> setPoint);
// The HomeKit security-system state of a location mode: "away" 1, "home" 0,
// anything else 3.
[[nodiscard]] std::int64_t ModeState(const std::string& mode);

// The account of a client and its saved items, numbered through ids; logf
// may be empty (discarded).
[[nodiscard]] platform::Result<std::shared_ptr<Account>> NewAccount(std::shared_ptr<Client> client,
                                                                    std::vector<Item> items, IDs& ids,
                                                                    platform::LogFunc logf,
                                                                    AccountOptions opts = {});

class Account : public std::enable_shared_from_this<Account> {
 public:
  // Only NewAccount makes accounts.
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<Account>> NewAccount(std::shared_ptr<Client>, std::vector<Item>, IDs&,
                                                                 platform::LogFunc, AccountOptions);
  };
  Account(Key, std::shared_ptr<Client> client, std::vector<Item> items, platform::LogFunc logf,
          AccountOptions opts);
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // Fixed after NewAccount.
  const std::shared_ptr<Client> C;
  // One per non-camera item, in item order.
  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;
  const platform::LogFunc logf;
  const std::vector<Item> items;
  std::map<std::string, std::unique_ptr<Location>> locs;  // by location ID
  std::map<std::string, ServicePtr> svc;                 // item key → main service
  std::map<std::string, ServicePtr> bat;                 // item key → battery service
  std::map<std::string, ServicePtr> co;                  // "smoke-co" key → carbon-monoxide service
  std::map<std::string, chimeSvc> chimes;                // chime key → its switches
  // Item key + "/doorbell", "/motion" or "/freeze" → further service.
  std::map<std::string, ServicePtr> extra;

  // Set by the start-up before Run.
  std::optional<PushHooks> Push;
  // Told each device-list read's result (none after a good one).
  std::function<void(const std::optional<platform::Error>&)> Report;
  // Shows a camera's device-list record on its accessory (camera.h sets
  // it): whether the list is current, and the record.
  std::function<void(CameraAccessory&, bool listCurrent, const Camera&)> cameraUpdate;

  mutable std::mutex mu;
  // Guarded by mu.
  std::map<std::string, std::shared_ptr<CameraAccessory>> cameras;  // device ID text; camera.h fills it
  std::map<std::string, Camera> cams;                                // device ID text → last record
  std::map<std::string, Chime> chimeData;                            // chime ID text → last record
  bool camsOK = false;  // the device list is current
  std::map<std::string, want> camWant;  // kind + ":" + ID
  int missed = 0;                       // device-list reads failed in a row
  std::map<std::string, std::string> health;  // camera ID text → health key last logged
  std::map<std::string, Camera> intercomData;  // intercom ID text → last record
  std::map<std::string, std::string> modes;    // location ID → last known mode
  std::map<std::string, modeWant> modeWants;   // location ID → held mode write
  std::map<std::string, std::int64_t> modeTaken;  // location ID → mode writes completed
  std::map<std::string, platform::Clock::Time> unlocked;  // intercom ID → shown unlocked until
  std::map<std::string, platform::Clock::Time> bells;     // intercom ID → last press shown
  std::map<std::string, held> hubWant;  // item key + "/" + characteristic type

  // The run loop and the updates.

  // Starts the location sockets and the push receiver, then reads the device
  // list at once and every 20 s until ctx ends. An account of hub items alone
  // reads no device list and reports nothing.
  void Run(const platform::Context& ctx);
  // One device-list read with its effects; its error.
  [[nodiscard]] platform::Result<void> PollCameras(const platform::Context& ctx);
  // Turns the latest records into every item's values.
  void Update();
  // The location socket of that ID, or null.
  [[nodiscard]] Location* LocationOf(const std::string& locationID) const;

  // Home's writes.

  // Whether the device list is current (camsOK under mu).
  [[nodiscard]] bool online() const;
  // Runs step against the item's location: -70402 when it is missing or not
  // online (nothing logged), or when the step fails, whatever its error
  // (logged "ring <name>: <err>").
  [[nodiscard]] platform::Result<void> hubWrite(
      const std::function<platform::Result<void>(const platform::Context&, Location&)>& step, const Item& item);
  // A camera's light or siren written from Home.
  [[nodiscard]] platform::Result<void> camWrite(const std::string& id, const std::string& kind, bool on);
  // Wraps the write handlers of a hub item's main service so that each
  // written value is held for 60 s.
  void holdWrites(const std::string& key, pellow::hap::Service& s);
  // Sets a hub characteristic unless a held write still stands for it.
  void show(const std::string& key, pellow::hap::Characteristic& c, const pellow::hap::Input& v);

  // Modes, intercoms and hub extras.

  // A ring of an intercom that arrived by push; false when no intercom of
  // that ID is in Home. A ring within 15 s of the last one shown is
  // swallowed (and still answered true).
  bool pressBell(std::int64_t intercomID, platform::Clock::Time at);
  // Reads the mode of every mode item's location.
  void pollModes(const platform::Context& ctx);

  // Cameras (camera.cpp).

  // The accessory of a camera item on the server that ids numbers, filed in
  // cameras under the item's ID (replacing one of the same ID).
  [[nodiscard]] std::shared_ptr<CameraAccessory> NewCamera(IDs& ids, const Item& item);
  void DropCamera(const std::string& id);
  // The accessory filed under that device ID text, or null.
  [[nodiscard]] std::shared_ptr<CameraAccessory> cameraAcc(const std::string& id) const;
  // A push: to its camera's accessory; else a ding may be an intercom's
  // ring (pressBell); else logged "ring: push for camera <id>, not in Home".
  void pushed(const PushEvent& e);

  // The clock the account runs on.
  [[nodiscard]] platform::Clock& clock() const { return clock_; }

 private:
  friend platform::Result<std::shared_ptr<Account>> NewAccount(std::shared_ptr<Client>, std::vector<Item>, IDs&,
                                                               platform::LogFunc, AccountOptions);

  // Building (hap_account.cpp, chime.cpp, hap_more.cpp).
  [[nodiscard]] platform::Result<std::shared_ptr<pellow::hap::Accessory>> build(IDs& ids, const Item& item);
  [[nodiscard]] platform::Result<std::shared_ptr<pellow::hap::Accessory>> buildChime(IDs& ids, ServicePtr info,
                                                                                     const Item& item);
  [[nodiscard]] platform::Result<std::shared_ptr<pellow::hap::Accessory>> buildMore(IDs& ids, ServicePtr info,
                                                                                    const Item& item);
  [[nodiscard]] platform::Result<void> addFreeze(IDs& ids, pellow::hap::Accessory& acc, const Item& item);
  [[nodiscard]] platform::Result<ServicePtr> addBattery(IDs& ids, const std::string& key);

  // Updates of the kinds of chime.cpp and hap_more.cpp.
  void updateChime(const Item& item);
  void updateMore(platform::Clock::Time now, const Item& item);
  void updateHubMore(Location& loc, bool fault, const Item& item, const LocDevice& d);
  void updateHub(const Item& item, const ServicePtr& main);

  // The writes of chime.cpp and hap_more.cpp.
  [[nodiscard]] platform::Result<void> chimeSnooze(const Item& item, std::int64_t id, bool on);
  [[nodiscard]] platform::Result<void> chimePlay(const Item& item, std::int64_t id, const std::string& kind,
                                                 const std::shared_ptr<pellow::hap::Characteristic>& on);
  [[nodiscard]] platform::Result<void> modeWrite(const pellow::hap::Value& v, const Item& item);
  [[nodiscard]] platform::Result<void> intercomWrite(const pellow::hap::Value& v, const Item& item);

  // A write handler that reaches the account while it lives; a write after
  // the account is gone is refused as unreachable.
  using WriteFn = std::function<platform::Result<void>(Account&, const pellow::hap::Value&)>;
  [[nodiscard]] std::function<platform::Result<void>(const pellow::hap::Value&)> handler(WriteFn fn);
  // The hub writes of the kinds, through hubWrite: settings for the item's
  // device, or a command (null data: {}).
  [[nodiscard]] platform::Result<void> hubSet(const Item& item, const platform::json::OrderedJson& fields);
  [[nodiscard]] platform::Result<void> hubCommand(const Item& item, const std::string& type,
                                                  const platform::json::OrderedJson* data);

  // The bound on chime cloud calls running at once.
  [[nodiscard]] bool takeChimeSlot();
  void freeChimeSlot();

  // Runs fn as a task with a fresh context of its own, ending after 30 s;
  // false (fn dropped) when the task group is closed.
  bool background(std::string name, std::function<void(const platform::Context&)> fn);
  // Runs fn once, d from now, holding the account weakly.
  void after(platform::Clock::Duration d, std::function<void(Account&)> fn);
  void logLine(std::string_view line) const;

  // Fixed after construction.
  platform::Clock& clock_;
  const AccountOptions opts_;

  std::mutex timersMu_;
  // Guarded by timersMu_: the timers armed, each with a flag set once its
  // function has run; those are dropped when the next is armed.
  std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, platform::Clock::Timer>> timers_;

  std::mutex chimeMu_;
  int chimeCalls_ = 0;  // guarded by chimeMu_: chime cloud calls running
};

}  // namespace brivanta::drivers::ring
