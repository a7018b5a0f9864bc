#pragma once
// A paired Android TV in Home: the shared television (power, the input in
// front, the remote's keys, a speaker with mute and volume buttons) over one
// remote-control connection, opened when needed and dropped when it goes
// quiet. Switching on wakes a sleeping set over the network first; inputs
// open app links or key sequences; polls every 30 seconds, at once when the
// set reports a change, mirror its power and the app in front.
//
//   auto tv = androidtv::NewTV(ids, logf, {.ID = id, .Name = name, .Host = host, .Identity = idty});
//   (*tv)->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [t = *tv](platform::Context c) { t->Run(c); });
//
// Thread-safety: Home's writes arrive on the accessory server's tasks; one
// exchange with the set runs at a time (the turn), polls and key presses
// give up rather than queue behind a long power change.
// Lifetime: the accessory's handlers hold the TV weakly; the background
// tasks a write starts are waited for when Run ends and when the TV goes.
// Errors: "<name> is busy with another request: …", "<name>: request ended
// before its turn: …" (both wrapping HomeKit's -70402), "androidtv: stopped",
// "pressed power, but <name> didn't …", the connection's (connection.h) and
// the input checks' below.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/poll.h"
#include "internal/drivers/androidtv/connection.h"
#include "internal/television/television.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::androidtv {

// One input of a TV, as its saved entry holds it.
struct Input {
  std::string ID;                 // "id": unique within the TV; no space, colon or slash
  std::string Label;              // "label": the name in Home; empty: the ID
  std::string Link;               // "link", left out when empty: an app link to launch
  std::vector<std::string> Keys;  // "keys", left out when empty: "down*3", "ok", …
  std::string Package;            // "package", left out when empty: the app, to know it in front

  friend bool operator==(const Input&, const Input&) = default;
};

// YouTube TV, Prime Video and Apple TV: what a TV with no inputs shows.
[[nodiscard]] std::vector<Input> defaultInputs();
// The inputs shown: inputs, or the default ones when empty.
[[nodiscard]] std::vector<Input> shownInputs(const std::vector<Input>& inputs);
// One key entry ("home", "DOWN*3"): its key code and count.
// Errors: "unknown key %q", "bad count in %q".
[[nodiscard]] platform::Result<std::pair<std::uint32_t, int>> parseKey(std::string_view entry);
// The first problem of the inputs, in input order.
[[nodiscard]] platform::Result<void> CheckInputs(const std::vector<Input>& inputs);
// Whether id names an input (of the default ones when inputs is empty);
// empty and "none" always pass.
[[nodiscard]] platform::Result<void> CheckOnInput(std::string_view id, const std::vector<Input>& inputs);
// The Android key code of a Remote Key value; none for the values ignored.
[[nodiscard]] std::optional<std::uint32_t> keyCodeOf(std::int64_t remoteKey);
// "androidtv:" + id.
[[nodiscard]] std::string AccessoryKey(std::string_view id);

using WakeFunc = std::function<platform::Result<void>(const platform::Context&)>;

struct Config {
  std::string ID;    // the saved entry's "id": the serial number in Home
  std::string Name;  // empty: "TV"
  std::string Host;
  androidtv::Identity Identity{};
  std::vector<Input> Inputs{};  // empty: defaultInputs()
  std::string OnInput{};        // empty: the first input; "none": none
  Dialer Dial{};                // empty: dialTCP
  WakeFunc Wake{};              // empty: the set can't be woken
  platform::Clock* Clock = nullptr;  // null: the system's
};

// How long things take; the timings of a real set, shortened by tests.
struct Timing {
  std::chrono::milliseconds wakeRequest{100'000}, request{20'000}, keyTurn{2'000}, attempt{4'000},
      wakeWindow{30'000}, onWait{60'000}, offWait{4'000}, starting{90'000}, keyPause{250}, homePause{1'500},
      stale{30'000}, poll{15'000}, every{30'000}, after{2'000}, retry{1'000};
};

class TV final : public television::Remote {
 public:
  TV(platform::LogFunc logf, Config cfg, Timing t = {});
  ~TV() override;

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  driver::reportFunc Report;
  std::shared_ptr<television::TV> Shown;

  // Errors only for a set that refuses the helper for good (not paired, its
  // certificate changed); any other trouble shows the set off.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls until ctx ends, then drops the connection and waits for the
  // background tasks.
  void Run(const platform::Context& ctx);
  // Drops the current connection.
  void Close();

  [[nodiscard]] const std::vector<Input>& Inputs() const { return inputs_; }

  platform::Result<void> Power(bool on) override;
  platform::Result<void> Select(const television::Input& input) override;
  platform::Result<void> Key(std::int64_t key) override;
  platform::Result<void> Mute(bool mute) override;
  platform::Result<void> VolumeStep(bool up) override;
  platform::Result<void> PowerMode() override;

 private:
  using Action = std::function<platform::Result<void>(const platform::Context&, androidtv::Remote&)>;
  enum class Event { kPoke, kEnded, kChange, kTick };

  platform::Result<void> relay(bool wake, std::chrono::milliseconds turnWait, const Action& action);
  platform::Result<void> press(std::uint32_t code);
  // The current connection when live, else a new one within ctx.
  platform::Result<std::shared_ptr<androidtv::Remote>> remote(const platform::Context& ctx);
  platform::Result<std::shared_ptr<androidtv::Remote>> attempt(const platform::Context& ctx);
  platform::Result<std::shared_ptr<androidtv::Remote>> wakeAndConnect(const platform::Context& ctx);
  platform::Result<void> setPower(const platform::Context& ctx, androidtv::Remote& rm, bool wanted);
  platform::Result<void> open(const platform::Context& ctx, androidtv::Remote& rm, const Input& in);
  bool starting();
  void powerWorker();
  bool later(std::function<void()> fn);
  // Tells Run when rm reports a change or ends.
  void watch(const std::shared_ptr<androidtv::Remote>& rm);
  platform::Context base();

  const Config cfg_;
  const Timing t_;
  const std::vector<Input> inputs_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  platform::Chan<Event> events_{4};
  platform::Chan<bool> turn_{1};

  std::mutex mu_;  // guards the four below; never held while dialing or talking
  std::shared_ptr<androidtv::Remote> rm_;
  std::optional<platform::Context> ctx_;
  bool stopping_ = false;
  androidtv::Remote* watched_ = nullptr;

  std::mutex pmu_;  // guards the power wishes; never held with mu_
  bool wantOn_ = false;
  bool pending_ = false;
  bool busy_ = false;
  std::optional<platform::Clock::Time> onPressed_;

  platform::TaskGroup work_;  // the power worker, input changes, watchers; last
};

// The TV's accessory, numbered through ids; no network traffic.
[[nodiscard]] platform::Result<std::shared_ptr<TV>> NewTV(bridge::IDs& ids, platform::LogFunc logf, Config cfg,
                                                          Timing t = {});

}  // namespace brivanta::drivers::androidtv
