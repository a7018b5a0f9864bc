#pragma once
// Helper is the set of virtual Matter accessories that the companion app's
// rules are built from: timers, alerts, date ranges, numbers, house modes,
// counters, the started button and web hooks. It owns their clusters, their
// persisted settings (State) and their run state, all under one lock.
//
// The program core builds it once with New, puts its endpoints on the node
// with Add, calls Tick every second, and hands every saved state to its
// state saver through OnSave of the Config.
//
// Accessories are numbered from 1 within their kind. Setters refuse a number
// outside 1 to the kind's count ("no timer 4"), actions ignore it, getters
// give zero values.
//
// Thread-safety: every operation may be called from any task. One lock (mu_)
// guards the state and the run state. Lock, then notify: a change collects the
// cluster updates it needs while holding the lock, releases it, then runs
// them; no cluster, no callback but OnSave and no log line runs under the
// lock. Operations never hold the lock while calling another that takes it.
// Lifetime: the node's clusters call back into the helper, so the helper must
// outlive every use of the node it was added to.
// Errors: the texts of each operation, as below; New's start with "helper: ".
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
#include <tuple>
#include <utility>
#include <vector>

#include "internal/helper/config.h"
#include "internal/helper/defaults.h"
#include "internal/helper/derived.h"
#include "internal/helper/manifest.h"
#include "internal/helper/settings.h"
#include "internal/helper/sources.h"
#include "internal/helper/state.h"
#include "platform/chan.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/task_group.h"
#include "tandrel/cluster/identify.h"
#include "tandrel/cluster/level_control.h"
#include "tandrel/cluster/on_off.h"
#include "tandrel/cluster/sensors.h"
#include "tandrel/dm/node.h"

namespace brivanta::helper {

// The longest wait or random part of a timer: a week.
inline constexpr std::int64_t kMaxSeconds = 604800;

// Adds one endpoint with its server clusters to the node (the node's
// AddEndpoint); fails when the endpoint exists, its parent is missing or
// its number is reserved.
using AddFunc = std::function<platform::Result<void>(const tandrel::dm::Endpoint&,
                                                     std::vector<std::shared_ptr<tandrel::dm::Cluster>>)>;

class Helper {
 public:
  // Errors: "helper: at most 49 of each accessory" (timers, alerts, dates),
  // "helper: " around CheckMore's error, "helper: UniqueID is up to 16
  // bytes", "helper: hook token: ..." when no token can be drawn.
  [[nodiscard]] static platform::Result<std::unique_ptr<Helper>> New(Config cfg);
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper();

  // Puts every accessory on the node, in the endpoint layout's order, and
  // turns stored running timers back on. now is the start time (the started
  // button counts its delay from it). Called once, before serving; the first
  // error of add is returned and the endpoints added so far stay.
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time now);
  // The per-second pass: ends timers and alert holds, follows the date
  // ranges, the counters' windows and the started button.
  void Tick(Time now);
  // An independent copy of the persisted state.
  [[nodiscard]] helper::State State();
  [[nodiscard]] helper::Snapshot Snapshot();

  // Timers.
  [[nodiscard]] std::int64_t Duration(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetDuration(std::int64_t n, std::int64_t seconds);
  [[nodiscard]] std::int64_t Random(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetRandom(std::int64_t n, std::int64_t seconds);
  [[nodiscard]] bool Repeats(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetRepeat(std::int64_t n, bool repeat);
  [[nodiscard]] std::string Label(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetLabel(std::int64_t n, const std::string& label);
  // Whole seconds to the deadline, rounded up; 0 when idle or past it.
  [[nodiscard]] std::int64_t Remaining(std::int64_t n, Time now);
  // Starts a wait unless one runs; "timer has no duration" without seconds.
  [[nodiscard]] platform::Result<void> StartTimer(std::int64_t n, Time now);
  void StopTimer(std::int64_t n);
  // The web page's cancel: "timer 2 isn't running" when idle.
  [[nodiscard]] platform::Result<void> Cancel(std::int64_t n);

  // Alerts.
  [[nodiscard]] std::string Message(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetMessage(std::int64_t n, const std::string& text);
  void FireAlert(std::int64_t n, Time now);

  // Date ranges: (from, until) as MMDD.
  [[nodiscard]] std::pair<std::int64_t, std::int64_t> Dates(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetDates(std::int64_t n, std::int64_t from, std::int64_t until, Time now);

  // Numbers: the record or its default (level 1, off, 0 to 100).
  [[nodiscard]] helper::Number Number(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetNumberRange(std::int64_t n, std::int64_t min, std::int64_t max,
                                                      const std::string& unit);

  // House modes.
  [[nodiscard]] helper::Mode Mode(std::int64_t n);
  // state 0 turns the current state off; 1 to 8 turns that one on.
  [[nodiscard]] platform::Result<void> SetMode(std::int64_t n, std::int64_t state);
  [[nodiscard]] platform::Result<void> SetModeNames(std::int64_t n, const std::vector<std::string>& names);

  // Counters: the record or its default (target 3, window 600 s).
  [[nodiscard]] helper::Counter Counter(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetCounter(std::int64_t n, std::int64_t target, std::int64_t window);
  void CountPress(std::int64_t n, Time at);
  void ResetCounter(std::int64_t n);
  // The presses inside the window at now, at most 65535.
  [[nodiscard]] std::int64_t Count(std::int64_t n, Time now);

  // Web hooks. CallHook presses the hook whose token equals token and gives
  // its number; (0, false) for an empty or unknown token.
  [[nodiscard]] std::pair<std::int64_t, bool> CallHook(const std::string& token, Time now);
  [[nodiscard]] std::string HookToken(std::int64_t n);
  [[nodiscard]] platform::Result<void> NewHookToken(std::int64_t n);

  // Weather: the effective settings (rain hours 0 read as 3).
  [[nodiscard]] helper::Weather WeatherSettings();
  // Applies change to a copy of the effective settings; "no weather" without
  // the accessory, "latitude is ±90°, longitude ±180°" or "rain hours are 1
  // to 24, frost ±10 °C" for values out of range.
  [[nodiscard]] platform::Result<void> SetWeather(const std::function<platform::Result<void>(helper::Weather&)>& change);
  // One fetch of the forecast; errors start with "weather: " and never hold
  // the service's address.
  [[nodiscard]] platform::Result<void> FetchWeather(const platform::Context& ctx, const platform::http::Client& client);
  // The fetch loop: at once, then every 30 minutes or after a change of the
  // settings, until ctx ends. Returns at once without a weather accessory.
  void RunWeather(const platform::Context& ctx, const platform::http::Client& client);
  // When the usable forecast was read; the zero time without one.
  [[nodiscard]] Time WeatherUpdated();

  // Comparisons and made-up sensors: the record or zeros.
  [[nodiscard]] helper::Compare CompareSettings(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetCompare(std::int64_t n,
                                                  const std::function<platform::Result<void>(helper::Compare&)>& change);
  [[nodiscard]] helper::Sensor SensorSettings(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetSensor(std::int64_t n,
                                                 const std::function<platform::Result<void>(helper::Sensor&)>& change);
  // The sensor's last value, and whether it has one.
  [[nodiscard]] std::pair<bool, double> SensorReading(std::int64_t n);

  // The manifest's entries, each as its own compact JSON text.
  [[nodiscard]] std::vector<std::string> Manifest() const;
  // A home controller's request for count accessories of a kind: ErrCantGrow
  // for an unknown kind, above its maximum or more than 16 more; the error
  // of OnGrow (ErrCountFixed when the option fixes it); ErrUnsupported
  // without OnGrow.
  [[nodiscard]] platform::Result<void> Grow(const std::string& kind, std::int64_t count);
  // Moves a watched Zigbee network to one of its channels: ErrCantMoveZigbee
  // when there is no such network, it is moving, its channel is unknown or
  // not allowed; otherwise OnZigbee's error.
  [[nodiscard]] platform::Result<void> MoveZigbee(const std::string& id, std::int64_t channel);

  // The settings API: GET /v1/state and /v1/manifest, PUT /v1/timers/{n},
  // POST /v1/timers/{n}/cancel, PUT /v1/alerts/{n} and /v1/dates/{n}, each
  // behind "Bearer " and token (an empty token refuses everything). now is
  // the clock of date ranges. The handler borrows the helper, which must
  // outlive the server that calls it.
  [[nodiscard]] platform::http::Handler Handler(std::string token, std::function<Time()> now);

 private:
  friend class settings;
  using Action = std::function<void()>;
  using Actions = std::vector<Action>;
  using OnOffPtr = std::shared_ptr<tandrel::cluster::OnOff>;
  using BoolPtr = std::shared_ptr<tandrel::cluster::BooleanState>;
  using SwitchPtr = std::shared_ptr<tandrel::cluster::Switch>;
  using SettingsPtr = std::shared_ptr<settings>;

  struct timerEP {
    OnOffPtr start;
    SwitchPtr done;
    SettingsPtr set;
    // Set only while the helper itself turns the switch off at the end of a
    // wait, so the switch's callback does not take it for a stop.
    std::atomic<bool> ending{false};
  };
  struct alertEP {
    OnOffPtr fire;
    BoolPtr sensor;
    SettingsPtr set;
    std::atomic<bool> own{false};      // the helper itself turns the switch on
    std::atomic<bool> changed{false};  // a change to on already fired the alert
  };
  struct numberEP {
    OnOffPtr on;
    std::shared_ptr<tandrel::cluster::LevelControl> level;
    SettingsPtr set;
  };
  struct modeEP {
    std::vector<OnOffPtr> states;  // state 1 first
    SettingsPtr set;
  };
  struct counterEP {
    OnOffPtr count;
    BoolPtr reached;
    OnOffPtr reset;
    SettingsPtr set;
  };
  struct hookEP {
    SwitchPtr button;
    SettingsPtr set;
  };
  using TempPtr = std::shared_ptr<tandrel::cluster::TemperatureMeasurement>;
  struct weatherEP {
    TempPtr temp;
    BoolPtr rain;
    BoolPtr frost;
    SettingsPtr set;
  };
  struct compareEP {
    BoolPtr yes;
    SettingsPtr set;
  };
  struct sensorEP {
    TempPtr value;
    BoolPtr yes;
    SettingsPtr set;
  };
  // The further kinds' clusters and in-memory run state.
  struct more {
    std::vector<numberEP> numbers;
    std::vector<modeEP> modes;
    std::vector<counterEP> counters;
    SwitchPtr started;
    std::vector<hookEP> hooks;
    // Guarded by mu_.
    std::optional<Time> startAt;  // when the started button is due; none once pressed
    std::map<std::int64_t, std::deque<Time>> presses;
    std::map<std::int64_t, bool> reached;
    std::map<std::int64_t, std::int64_t> counted;
    std::map<std::int64_t, Time> numberAt;
    // Weather, comparisons and made-up sensors.
    std::optional<weatherEP> weather;
    std::vector<compareEP> compares;
    std::vector<sensorEP> sensors;
    // Guarded by mu_.
    helper::forecast forecast;
    Time derivedAt{};
    std::map<std::int64_t, bool> compareYes;
    std::map<std::int64_t, sensorRun> sensorRuns;
    // Wakes the weather loop; room for one pending nudge.
    platform::Chan<bool> weatherNudge{1};
  };
  enum class Force { kNo, kYes };
  enum class DateEnd { kFrom, kUntil };

  explicit Helper(Config cfg);

  [[nodiscard]] platform::Result<void> newMore();
  [[nodiscard]] platform::Result<void> addMore(const AddFunc& add, Time start);
  [[nodiscard]] Actions tickMoreLocked(Time now);

  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) {
    cfg_.Logf(fmt::format(f, std::forward<Args>(args)...));
  }
  static void run(const Actions& actions);
  // The clusters every accessory's first endpoint or child shares.
  std::shared_ptr<tandrel::cluster::Identify> newIdentify();
  // A new Identify first, then Groups when the endpoint has one and the node
  // serves them, then the rest.
  [[nodiscard]] std::vector<std::shared_ptr<tandrel::dm::Cluster>> withIdentify(
      bool groups, std::vector<std::shared_ptr<tandrel::dm::Cluster>> rest);
  std::shared_ptr<tandrel::dm::Cluster> info(const char* kind, std::int64_t n);

  void saveLocked();
  [[nodiscard]] helper::State copyLocked() const;
  // The record stored for n in one of state_'s maps, or fallback, read under
  // mu_.
  template <typename T>
  [[nodiscard]] T readStored(const std::map<std::int64_t, T>& records, std::int64_t n, T fallback = T{}) {
    std::lock_guard lock(mu_);
    return storedOr(records, n, std::move(fallback));
  }

  // Timers.
  [[nodiscard]] bool timerKnown(std::int64_t n) const { return n >= 1 && n <= cfg_.Timers; }
  // Stores one setting of timer n and reports its attribute; an unchanged
  // value is neither saved nor reported.
  template <typename V>
  void setTimerField(std::int64_t n, V helper::Timer::*field, const V& value, std::uint32_t attr);
  // Whole seconds from now to deadline, rounded up; 0 once it passed.
  [[nodiscard]] static std::int64_t secondsLeft(Time deadline, Time now);
  std::chrono::seconds waitLocked(const helper::Timer& t);
  void timerSwitch(std::int64_t n, bool on);
  [[nodiscard]] bool counting(std::int64_t n);
  void tickTimersLocked(Time now, Actions& acts, bool& changed);
  Action timerDone(std::int64_t n);
  Action timerRepeat(std::int64_t n, std::int64_t again);

  // Alerts and date ranges.
  [[nodiscard]] bool isShowing(std::int64_t n);
  void alertSwitch(std::int64_t n, bool on);
  void alertCommand(std::int64_t n, bool on);
  Action holdEnd(std::int64_t n);
  [[nodiscard]] platform::Result<void> setDatesEnd(std::int64_t n, DateEnd which, std::int64_t value, Time now);
  [[nodiscard]] Actions reportDates(std::int64_t n, Time now, Force force);

  // Numbers and modes.
  [[nodiscard]] platform::Result<void> updateNumber(std::int64_t n,
                                                    const std::function<platform::Result<void>(helper::Number&)>& change);
  void setNumberOn(std::int64_t n, bool on);
  void setNumberLevel(std::int64_t n, std::uint8_t level);
  void modeSwitch(std::int64_t n, std::int64_t k, bool on);
  void modeOthersOff(std::int64_t n);

  // Counters and hooks.
  void pruneLocked(std::int64_t n, Time now);
  [[nodiscard]] Actions reportCounterLocked(std::int64_t n, Time now);

  // The manifest.
  struct manifest {
    ManifestBridge bridge;
    std::vector<ManifestKind> kinds;  // in the manifest's order
    std::vector<ManifestZigbee> zigbee;
  };
  [[nodiscard]] manifest manifestEntries() const;
  [[nodiscard]] std::vector<ManifestZigbee> zigbee() const;
  [[nodiscard]] std::optional<ManifestKind> kind(std::string_view name) const;

  // Weather, value sources, comparisons and made-up sensors.
  void newDerived();
  [[nodiscard]] platform::Result<void> addDerived(const AddFunc& add);
  [[nodiscard]] helper::Weather weatherLocked() const;
  // (time of the forecast, known, °C).
  [[nodiscard]] std::tuple<Time, bool, double> weatherTempLocked(Time now) const;
  [[nodiscard]] Actions reportWeatherLocked(Time now);
  [[nodiscard]] std::tuple<Time, bool, double> oneValueLocked(const source& alt, Time now) const;
  [[nodiscard]] std::pair<bool, double> valueLocked(const sourceAlts& alts, Time now) const;
  [[nodiscard]] Actions deriveLocked(Time now, Force forced);
  [[nodiscard]] bool compareLocked(const helper::Compare& c, bool wasYes, Time now) const;
  void sensorLocked(const helper::Sensor& s, sensorRun& run, Time now) const;

  // Fixed after construction.
  Config cfg_;
  std::deque<timerEP> timers_;
  std::deque<alertEP> alerts_;
  std::vector<BoolPtr> dates_;
  std::vector<SettingsPtr> dset_;
  SettingsPtr root_;
  more more_;

  std::mutex mu_;
  // Guarded by mu_.
  helper::State state_;
  std::map<std::int64_t, Time> showing_;  // alert → the end of its hold
  std::map<std::int64_t, bool> inRange_;  // date range → the value last reported
  // The alert notices in flight. Last, so that it is destroyed first: a
  // notice logs through cfg_ and must end before the helper does.
  platform::TaskGroup notices_;
};

extern const platform::Error ErrCantGrow;        // "helper: can't grow to that"
extern const platform::Error ErrCountFixed;      // "helper: that count is set on the command line"
extern const platform::Error ErrCantMoveZigbee;  // "helper: can't move that Zigbee network there"
extern const platform::Error ErrUnsupported;     // "unsupported operation"

// A fresh hook token: 16 random bytes as 32 lower-case hex digits.
[[nodiscard]] platform::Result<std::string> newToken();

}  // namespace brivanta::helper
