#pragma once
// Switcher switches a chosen set of Hue lamps (devices) on or off for the
// companion app. Switch answers at once with a plan; a background task sends
// it: one grouped-light command per room or zone that reaches only lamps
// asked for or already in the wanted state, single-light commands for the
// rest, paced; then it reads the lamps back (after Settle, then twice that)
// and sends again, one by one, to lamps that missed. A newer request for a
// lamp wins: an older one drops its pending commands for it.
//
// Thread-safety: Switch may be called from several tasks at once; mu guards
// the generations and is held only briefly; sending serialises the sending
// passes of all requests and guards the send times. Lock order: sending, then
// mu.
// Lifetime: background tasks run at most 60 s each; Wait waits for them, and
// the destructor does.
// Errors: Switch gives the errors of Bridge and of reading the view;
// refused IDs map to "hue: the bridge has no such light", and every lamp
// asked for to "hue: no task could be started to switch the lights" when the
// sending task can't start.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/drivers/hue/light/hue.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::drivers::hue::light {

struct SwitchResult {
  int Rooms = 0;  // grouped-light commands planned
  int Lamps = 0;  // single-light commands planned (lights of the lamps left)
  std::map<std::string, platform::Error> Failed;
};

class Switcher {
 public:
  std::function<platform::Result<Hue>()> Bridge;  // a fresh bridge-wide client per request
  Nanos GroupPace{0};                             // zero: 1 s
  Nanos LampPace{0};                              // zero: 100 ms
  Nanos Settle{0};                                // zero: 2 s
  platform::LogFunc Logf;                         // report lines; empty: silent
  platform::Clock* clock = nullptr;               // null: the system's

  Switcher() = default;
  Switcher(const Switcher&) = delete;
  Switcher& operator=(const Switcher&) = delete;

  [[nodiscard]] platform::Result<SwitchResult> Switch(const platform::Context& ctx, const std::vector<std::string>& ids,
                                                      bool on);
  // Waits for every background task.
  void Wait() { tasks_.Wait(); }

  struct View;
  struct Plan;

 private:
  std::uint64_t claim(const std::vector<std::string>& lamps);
  bool current(const std::string& lamp, std::uint64_t gen);
  void run(const platform::Context& ctx, const Hue& h, std::uint64_t gen, std::shared_ptr<const Plan> plan,
           std::shared_ptr<const View> view);
  struct Sent {
    int groups = 0, lights = 0, failed = 0;
  };
  Sent send(const platform::Context& ctx, const Hue& h, std::uint64_t gen, const std::string& body, const Plan& plan,
            const View& view);
  platform::Result<void> sendOne(const platform::Context& ctx, const Hue& h, bool group, const std::string& id,
                                 const std::string& body);

  std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, std::uint64_t> gen_;
  std::uint64_t next_ = 0;

  std::mutex sending_;
  // Guarded by sending_.
  std::chrono::steady_clock::time_point lastGroup_{};
  std::chrono::steady_clock::time_point lastSend_{};

  platform::TaskGroup tasks_;  // last: its destructor waits before the rest goes
};

}  // namespace brivanta::drivers::hue::light
