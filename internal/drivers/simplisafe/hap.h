#pragma once
// System is one SimpliSafe 3 alarm system in Home: a security system
// accessory and one accessory per shown sensor, button, siren and smart lock,
// kept current by its poll loop and by the events of the user's event socket,
// and carrying Home's arming and locking back to the cloud.
//
//   auto sys = simplisafe::System::New({.client = c, .control = "control", .ids = ids,
//                                       .saved = savedSystem, .tasks = &tasks});
//   run.Accessories = (*sys)->Accessories;
//   (*sys)->Report = ...;               // the health unit's Report
//   (*sys)->Run(ctx);                   // the poll loop, until ctx ends
//
// Home's writes return at once: the cloud command runs on a task of its own,
// and the commands of one system reach the cloud one after another in the
// order Home gave them. A refused write fails with a HomeKit status: -70410
// for a target with no SimpliSafe state (night), -70402 while the system is
// faulted or paused after a rate limit, -70404 for a disarm or unlock in
// arm-only mode.
//
// Thread-safety: Poll, Event and the write handlers may run at once on
// different tasks; the fields that change are guarded by mu_, and each
// characteristic guards its own value. Accessories and Report are set before
// the system is shared and only read afterwards.
// Lifetime: a System is shared (timers and command tasks hold weak
// references); its tasks run in the TaskGroup it is given, which must
// outlive it or be waited for first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/poll.h"
#include "internal/drivers/simplisafe/client.h"
#include "internal/drivers/simplisafe/proto.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace platform {
class TaskGroup;
}
namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::simplisafe {

// The English name of a sensor type code; empty for a type never shown.
[[nodiscard]] std::string Kind(int type);
// The control mode in force for a saved mode text.
[[nodiscard]] platform::Result<std::string> ControlMode(std::string_view mode);
// The accessory keys of a system and of one of its sensors.
[[nodiscard]] std::string Key(std::string_view serial);
[[nodiscard]] std::string SensorKey(std::string_view serial, std::string_view sensor);
// The default name of a system at sign-in, given how many systems the user has.
[[nodiscard]] std::string Name(std::string_view serial, std::size_t systems);

class CameraAccessory;  // camera.h

class System : public std::enable_shared_from_this<System> {
 public:
  struct Config {
    std::shared_ptr<Client> client;
    std::string control;
    bridge::IDs* ids = nullptr;
    platform::LogFunc logf;  // may be empty
    SavedSystem saved;
    platform::TaskGroup* tasks = nullptr;  // the command tasks
    platform::Clock* clock = nullptr;      // null: the system's
  };
  // Builds the accessories of every shown sensor; fails only when the
  // bridge's numbering does.
  [[nodiscard]] static platform::Result<std::shared_ptr<System>> New(Config cfg);

  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;
  driver::reportFunc Report;

  // The poll loop: polls at once, then on every tick (20 s with polled
  // sensors, else 60 s) and 1 s after a wake-up, until ctx ends.
  void Run(const platform::Context& ctx);
  void Poll(const platform::Context& ctx, bool full);
  void Event(const simplisafe::Event& e);
  void ApplyState(const Base& b);
  void ApplySensors(const std::vector<SensorInfo>& list);
  // A wake-up of Run that never blocks and merges with one pending.
  void wake();

  [[nodiscard]] const SavedSystem& Saved() const { return sys_; }
  [[nodiscard]] std::string alarmState() const;
  // Pauses every cloud call of the system for 300 s.
  void backOff();
  [[nodiscard]] bool limited() const;
  [[nodiscard]] bool faulted() const;

  // Home's writes (the target states' handlers).
  [[nodiscard]] platform::Result<void> setAlarm(const pellow::hap::Value& v);
  [[nodiscard]] platform::Result<void> setLock(const std::string& serial, bool lock);

  // The cameras (camera.h, pictures.cpp). NewCamera builds a shown
  // camera's accessory numbered through ids and enters it in the table by
  // UUID, replacing an earlier one; the bridge calls it while it starts,
  // before the System runs.
  [[nodiscard]] std::shared_ptr<CameraAccessory> NewCamera(bridge::IDs& ids, const SavedCamera& saved);
  // A camera event (motion 1170, doorbell 1458) goes to its camera; false
  // for any other event.
  bool cameraEvent(const simplisafe::Event& e);
  // Each record to the camera with its UUID.
  void applyCameras(const std::vector<CameraInfo>& list);
  // The latest picture link of every camera among the latest 50 events, at
  // most once per 30 minutes.
  void lookUpPictures(const platform::Context& ctx);
  [[nodiscard]] std::vector<std::shared_ptr<CameraAccessory>> cameras() const;
  [[nodiscard]] Client& client() const { return *c_; }
  [[nodiscard]] const platform::LogFunc& logger() const { return logf_; }

  // For tests: commands queued and not yet finished.
  [[nodiscard]] std::size_t TEST_pendingCommands() const;

 private:
  struct sensor {
    Sensor saved;
    std::shared_ptr<pellow::hap::Accessory> acc;
    std::shared_ptr<pellow::hap::Service> main, co, bat;
    platform::Clock::Timer motionEnd;  // guarded by mu_
  };
  enum class Signal { kTick, kPoke };
  struct signal {
    Signal kind;
    std::uint64_t gen;
  };
  using command = std::function<void(const platform::Context&)>;

  explicit System(Config cfg);

  void log(const std::string& line) const;
  [[nodiscard]] platform::Result<void> build(const std::string& key, const std::string& name, const std::string& model,
                                             const std::string& serial,
                                             const std::map<std::string, std::shared_ptr<pellow::hap::Service>>& svcs,
                                             const std::vector<std::string>& order);
  void after();
  void wakeSoon(platform::Clock::Duration d);
  void failed(const platform::Error& err, pellow::hap::Characteristic& current, pellow::hap::Characteristic& target,
              std::initializer_list<std::int64_t> values);
  void noteTarget(std::int64_t t);
  [[nodiscard]] std::int64_t armedMode() const;
  void press(const simplisafe::Event& e);
  void sound(bool on);
  void sensorFaults(bool on);
  // Queues a cloud command behind the system's others; false when no task
  // will run it (the commands are stopping, or none could be started).
  [[nodiscard]] bool enqueue(command c);
  void drain();
  void stopCommands();
  [[nodiscard]] bool faultedLocked() const;

  // Fixed after construction.
  const std::shared_ptr<Client> c_;
  const SavedSystem sys_;
  platform::Clock& clock_;
  platform::TaskGroup* const tasks_;
  std::string control_;
  platform::LogFunc logf_;
  bridge::IDs* ids_;
  std::shared_ptr<pellow::hap::Service> alarm_;
  std::map<std::string, sensor> sensors_;  // entries fixed after New; motionEnd guarded by mu_
  bool pollS_ = false;
  const std::vector<std::chrono::seconds> rereads_{std::chrono::seconds(3), std::chrono::seconds(15)};
  const std::chrono::seconds motion_{10};

  platform::Chan<signal> signals_{8};
  std::atomic<bool> poked_{false};

  mutable std::mutex mu_;
  // Guarded by mu_.
  int missed_ = 0;
  bool offline_ = false;
  platform::Clock::Time until_{};
  std::string state_;
  std::int64_t armed_ = -1;
  std::deque<platform::Clock::Timer> wakeTimers_;
  std::map<std::string, std::shared_ptr<CameraAccessory>> cams_;  // by UUID

  std::mutex lookMu_;  // held for a whole look-up of past events; never with mu_
  std::optional<platform::Clock::Time> lookedAt_;  // guarded by lookMu_

  mutable std::mutex cmdMu_;  // never held with mu_
  // Guarded by cmdMu_.
  std::deque<command> commands_;
  bool draining_ = false;
  bool stopped_ = false;
  platform::CancelFunc cancelCommand_;  // of the command running
};

}  // namespace brivanta::drivers::simplisafe
