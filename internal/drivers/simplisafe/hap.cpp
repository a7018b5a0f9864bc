/*
 * Shows one alarm system and its sensors as HomeKit accessories and keeps them in step with the
 * cloud. New builds the accessories from saved data; after that, Run polls in a loop while Event
 * applies pushed changes straight away and usually asks for a further poll. Writes from Home pass
 * through setAlarm or setLock into a command queue that a single drain task empties, and every
 * finished command wakes the poll loop again. The state used to judge faults, rate limits and the
 * armed mode is guarded by mu_, the command queue by cmdMu_.
 */
#include "internal/drivers/simplisafe/hap.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::drivers::simplisafe {

namespace {

namespace hap = pellow::hap;
using platform::Context;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

// After a rate-limit error, polls are skipped and writes from Home are refused for this long.
constexpr auto kRateLimitPause = 300s;
constexpr auto kCommandLimit = 30s;
// Wait before the poll that follows a refused disarm or unlock. That poll writes the real target
// back, so Home does not keep showing the change that was refused.
constexpr auto kRefusedWake = 100ms;
constexpr auto kWakeDelay = 1s;
// Wake-up timers kept at once; older ones have fired long before.
constexpr std::size_t kWakeTimers = 8;

// Chooses which service New builds. Several type numbers can share a shape, and kSmoke covers type
// 14 too, which gets a second service for CO.
enum class Shape { kButton, kPanic, kMotion, kContact, kCO, kSmoke, kLeak, kTemperature, kSiren, kLock };

struct typeRow {
  int type;
  const char* kind;
  Shape shape;
};

// A type without a row here gets no accessory. The kind text also serves as the model, and as the
// name of a sensor that has none.
constexpr typeRow kTypes[] = {
    {0, "Remote", Shape::kButton},
    {1, "Keypad", Shape::kButton},
    {2, "Keychain Remote", Shape::kButton},
    {253, "Lock Keypad", Shape::kButton},
    {3, "Panic Button", Shape::kPanic},
    {4, "Motion Sensor", Shape::kMotion},
    {20, "Motion Sensor", Shape::kMotion},
    {5, "Entry Sensor", Shape::kContact},
    {6, "Glass Break Sensor", Shape::kMotion},
    {7, "CO Detector", Shape::kCO},
    {8, "Smoke Detector", Shape::kSmoke},
    {14, "Smoke and CO Detector", Shape::kSmoke},
    {9, "Water Sensor", Shape::kLeak},
    {10, "Temperature Sensor", Shape::kTemperature},
    {13, "Siren", Shape::kSiren},
    {22, "Outdoor Siren", Shape::kSiren},
    {16, "Smart Lock", Shape::kLock},
};

// The result points into the static table, so it may be kept; null means the type is not
// supported.
const typeRow* rowOf(int type) {
  for (const typeRow& r : kTypes) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

// Types whose arm and disarm events are also passed on as button presses.
bool arming(int type) { return type == 0 || type == 1 || type == 2 || type == 253; }
bool button(int type) { return arming(type) || type == 3; }
bool siren(int type) { return type == 13 || type == 22; }
// Sensors whose motion comes from events rather than polls. Type 6 shares their service but is
// left out, because ApplySensors reads its trigger from the poll.
bool motionType(int type) { return type == 4 || type == 20; }

// Event tests the state sets in a fixed order and takes the first match. The two press sets are
// looked up separately, so 1400 both disarms and counts as a single press.
const std::set<int> kDisarmed = {1400, 1406, 1407};
const std::set<int> kArmedHome = {3441, 3491};
const std::set<int> kArmedAway = {3401, 3407, 3481, 3487};
const std::set<int> kArmingHome = {9441};
const std::set<int> kArmingAway = {9401, 9407};
const std::set<int> kAlarm = {1110, 1120, 1132, 1134, 1154, 1159, 1162};
const std::set<int> kSinglePress = {1400, 1407};
const std::set<int> kDoublePress = {3401, 3407, 9401, 9407};

// An empty value leaves that characteristic as it is. HOME_COUNT sets only the target to 0, so
// Home shows the change as under way, and ALARM sets only the current state, so the target still
// tells how the system was armed.
struct stateRow {
  const char* state;
  std::optional<std::int64_t> current, target;
};
constexpr std::int64_t kDisarmedState = 3;
const stateRow kStates[] = {
    {"OFF", 3, 3},
    {"HOME", 0, 0},
    {"AWAY", 1, 1},
    {"HOME_COUNT", std::nullopt, 0},
    {"AWAY_COUNT", std::nullopt, 1},
    {"ALARM", 4, std::nullopt},
};

// Gives -1 for a value that is neither integer nor bool; no state handled here uses that number.
std::int64_t intOf(const hap::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return -1;
}

// Degrees Celsius to one decimal from degrees Fahrenheit.
double fToC(double f) { return std::round((f - 32) * 50 / 9) / 10; }

// A jam wins over whatever state is reported. A missing or unlisted state gives 3, while 0 and 2
// both give 0.
std::int64_t lockFrom(const SensorStatus& s) {
  if (s.LockJamState != 0) return 2;
  if (!s.LockState) return 3;
  if (*s.LockState == 1) return 1;
  if (*s.LockState == 0 || *s.LockState == 2) return 0;
  return 3;
}

// The target follows only for 0 and 1. Jammed (2) and unknown (3) are not positions one can ask
// for, so the last target stays.
void showLock(const hap::Service& main, std::int64_t state) {
  main.Char("1D")->SetValue(state);
  if (state == 0 || state == 1) main.Char("1E")->SetValue(state);
}

// Ignores a null service or a characteristic the service lacks. Callers rely on this to send the
// same update to every sensor, such as a fault flag to a button that has none, or to an absent CO
// service.
void setChar(const std::shared_ptr<hap::Service>& s, std::string_view type, const hap::Input& v) {
  if (!s) return;
  if (auto c = s->Char(type)) c->SetValue(v);
}

std::shared_ptr<hap::Service> service(std::string type, bool primary, std::vector<hap::CharPtr> chars) {
  auto s = std::make_shared<hap::Service>();
  s->Type = std::move(type);
  s->Primary = primary;
  s->Chars = std::move(chars);
  return s;
}

// Adds the fault and low-battery characteristics that ApplySensors and sensorFaults later set.
std::shared_ptr<hap::Service> sensorService(std::string type, const std::string& name, hap::CharPtr reading,
                                            bool primary = true) {
  return service(std::move(type), primary,
                 {hap::Name(name), std::move(reading), hap::StatusFault(), hap::StatusLowBattery()});
}

std::shared_ptr<hap::Service> batteryService() {
  auto level = hap::BatteryLevel();
  level->Update(std::int64_t{100});
  auto charging = hap::ChargingState();
  charging->Update(std::int64_t{2});
  return service("96", false, {std::move(level), std::move(charging), hap::StatusLowBattery()});
}

// Leaves read and notify but drops write, so Home can show the value and not change it.
void readOnly(hap::Characteristic& c) { c.Perms = {"pr", "ev"}; }

}  // namespace

std::string Kind(int type) {
  const typeRow* r = rowOf(type);
  return r ? r->kind : "";
}

// An empty mode means full control. An unknown one is an error, which New answers by falling back
// to read-only.
Result<std::string> ControlMode(std::string_view mode) {
  if (mode.empty()) return std::string("control");
  if (mode == "control" || mode == "arm-only" || mode == "read-only") return std::string(mode);
  return Fail(platform::Errorf("simplisafe: control {}: want control, arm-only or read-only", platform::Quote(mode)));
}

std::string Key(std::string_view serial) { return "simplisafe:" + std::string(serial); }

// build looks up accessory and block ids by this string, so a change to its format changes what
// the ids are looked up under.
std::string SensorKey(std::string_view serial, std::string_view sensor) {
  return Key(serial) + ":" + std::string(sensor);
}

// The serial is added only when there are several systems to tell apart, and then just its last
// four characters: "AB12CD34" gives "SimpliSafe CD34".
std::string Name(std::string_view serial, std::size_t systems) {
  if (systems <= 1 || serial.empty()) return "SimpliSafe";
  return "SimpliSafe " + std::string(serial.size() <= 4 ? serial : serial.substr(serial.size() - 4));
}

System::System(Config cfg)
    : c_(std::move(cfg.client)),
      sys_(std::move(cfg.saved)),
      clock_(cfg.clock ? *cfg.clock : platform::SystemClock()),
      tasks_(cfg.tasks),
      control_(std::move(cfg.control)),
      logf_(std::move(cfg.logf)),
      ids_(cfg.ids) {}

void System::log(const std::string& line) const {
  if (logf_) logf_(line);
}

// Fails only when an id cannot be had; a bad control mode is logged and downgraded instead.
Result<std::shared_ptr<System>> System::New(Config cfg) {
  // cfg is moved from here on, so the code below reads s->sys_ and s->control_. The object belongs
  // to a shared_ptr from the start because wakeSoon and enqueue call weak_from_this.
  std::shared_ptr<System> s(new System(std::move(cfg)));
  auto mode = ControlMode(s->control_);
  if (!mode) {
    s->log(fmt::format("{}; using read-only", mode.error().Text()));
    s->control_ = "read-only";
  } else {
    s->control_ = *mode;
  }
  const bool ro = s->control_ == "read-only";
  // The write handlers are stored in characteristics that the system itself owns. A strong pointer
  // in them would form a cycle and keep the system alive for good.
  std::weak_ptr<System> weak = s;

  const std::string name = s->sys_.Name.empty() ? "SimpliSafe" : s->sys_.Name;
  auto current = hap::SecurityCurrentState();
  // Shown as disarmed until the first poll or event brings the real state.
  current->Update(kDisarmedState);
  auto target = hap::SecurityTargetState({0, 1, 3});
  target->Update(kDisarmedState);
  if (ro) {
    readOnly(*target);
  } else {
    target->OnWrite = [weak](const hap::Value& v) -> Result<void> {
      auto self = weak.lock();
      if (!self) return Fail(hap::Status{hap::kUnableToCommunicate});
      return self->setAlarm(v);
    };
  }
  s->alarm_ = service("7E", true, {hap::Name(name), current, target, hap::StatusFault()});
  // Built before the sensors, so the alarm accessory comes ahead of them in Accessories.
  if (auto r = s->build(Key(s->sys_.Serial), name, "SimpliSafe 3", s->sys_.Serial, {{"alarm", s->alarm_}}, {"alarm"});
      !r) {
    return Fail(r.error());
  }

  for (const Sensor& saved : s->sys_.Sensors) {
    const typeRow* row = rowOf(saved.Type);
    if (!row || saved.Serial.empty() || saved.Hidden) continue;
    const std::string sname = saved.Name.empty() ? row->kind : saved.Name;
    sensor sn;
    sn.saved = saved;
    switch (row->shape) {
      case Shape::kButton:
        sn.main = service("89", true, {hap::Name(sname), hap::SwitchEvent({0, 1})});
        break;
      case Shape::kPanic:
        // Offers a single press only, which is the one kind press sends for type 3.
        sn.main = service("89", true, {hap::Name(sname), hap::SwitchEvent({0})});
        break;
      case Shape::kMotion:
        sn.main = sensorService("85", sname, hap::MotionDetected());
        break;
      case Shape::kContact:
        sn.main = sensorService("80", sname, hap::ContactState());
        break;
      case Shape::kCO:
        sn.main = sensorService("7F", sname, hap::CODetected());
        break;
      case Shape::kSmoke:
        sn.main = sensorService("87", sname, hap::SmokeDetected());
        // The combined detector reports smoke and CO apart, so CO gets a service of its own, not
        // primary.
        if (saved.Type == 14) sn.co = sensorService("7F", sname + " CO", hap::CODetected(), false);
        break;
      case Shape::kLeak:
        sn.main = sensorService("83", sname, hap::LeakDetected());
        break;
      case Shape::kTemperature:
        sn.main = sensorService("8A", sname, hap::CurrentTemperature());
        break;
      case Shape::kSiren: {
        auto on = hap::On();
        // The switch only mirrors whether the alarm is sounding; there is no command behind it.
        readOnly(*on);
        sn.main = service("49", true, {hap::Name(sname), std::move(on)});
        break;
      }
      case Shape::kLock: {
        auto lockTarget = hap::LockTargetState();
        if (ro) {
          readOnly(*lockTarget);
        } else {
          lockTarget->OnWrite = [weak, serial = saved.Serial](const hap::Value& v) -> Result<void> {
            auto self = weak.lock();
            if (!self) return Fail(hap::Status{hap::kUnableToCommunicate});
            return self->setLock(serial, intOf(v) == 1);
          };
        }
        sn.main = service("45", true, {hap::Name(sname), hap::LockCurrentState(), std::move(lockTarget)});
        break;
      }
    }
    if (button(saved.Type) || siren(saved.Type)) sn.bat = batteryService();
    // Types 4 and 20 alone do not need the sensor list. Any other supported sensor turns on sensor
    // polling and shortens the interval in Run from 60 to 20 seconds.
    if (!motionType(saved.Type)) s->pollS_ = true;
    std::map<std::string, std::shared_ptr<hap::Service>> svcs = {{"main", sn.main}};
    // The map sorts by name, which would put "battery" before "main", so the order of services is
    // kept separately.
    std::vector<std::string> order = {"main"};
    if (sn.co) {
      svcs["co"] = sn.co;
      order.push_back("co");
    }
    if (sn.bat) {
      svcs["battery"] = sn.bat;
      order.push_back("battery");
    }
    if (auto r = s->build(SensorKey(s->sys_.Serial, saved.Serial), sname, row->kind, saved.Serial, svcs, order); !r) {
      return Fail(r.error());
    }
    // build has just appended this accessory, so the last one is the right one only while nothing
    // comes between.
    sn.acc = s->Accessories.back();
    s->sensors_.emplace(saved.Serial, std::move(sn));
  }
  return s;
}

// The accessory is appended only once all its ids are found, so an error leaves no half-built
// entry. Each name in order must be a key of svcs, or at() throws.
Result<void> System::build(const std::string& key, const std::string& name, const std::string& model,
                           const std::string& serial, const std::map<std::string, std::shared_ptr<hap::Service>>& svcs,
                           const std::vector<std::string>& order) {
  auto aid = ids_->AID(key);
  if (!aid) return Fail(aid.error());
  auto info = hap::NewInfo({.Name = name,
                            .Manufacturer = "SimpliSafe",
                            .Model = model,
                            .Serial = serial,
                            .Firmware = "1.0.0",
                            .Identify = nullptr});
  bridge::NumberInfo(*info);
  auto acc = std::make_shared<hap::Accessory>(*aid);
  acc->Services.push_back(std::move(info));
  for (const std::string& n : order) {
    auto block = ids_->Block(key, n);
    if (!block) return Fail(block.error());
    const auto& svc = svcs.at(n);
    bridge::NumberInBlock(*svc, *block);
    acc->Services.push_back(svc);
  }
  Accessories.push_back(std::move(acc));
  return {};
}

std::string System::alarmState() const {
  std::lock_guard lk(mu_);
  return state_;
}

void System::backOff() {
  std::lock_guard lk(mu_);
  until_ = clock_.Now() + kRateLimitPause;
}

bool System::limited() const {
  std::lock_guard lk(mu_);
  return clock_.Now() < until_;
}

// The caller must hold mu_. One or two failed polls in a row are tolerated; the third, or an
// offline report, counts as a fault.
bool System::faultedLocked() const { return missed_ >= 3 || offline_; }

bool System::faulted() const {
  std::lock_guard lk(mu_);
  return faultedLocked();
}

std::size_t System::TEST_pendingCommands() const {
  std::lock_guard lk(cmdMu_);
  return commands_.size();
}

// Requests made before Run takes the signal collapse into one. If the signal cannot be sent, the
// flag is cleared again, or later wake-ups would be swallowed.
void System::wake() {
  if (poked_.exchange(true)) return;
  if (!signals_.TrySend({Signal::kPoke, 0})) poked_ = false;
}

void System::wakeSoon(platform::Clock::Duration d) {
  std::weak_ptr<System> weak = weak_from_this();
  auto t = clock_.AfterFunc(d, [weak] {
    if (auto s = weak.lock()) s->wake();
  });
  std::lock_guard lk(mu_);
  wakeTimers_.push_back(std::move(t));
  while (wakeTimers_.size() > kWakeTimers) wakeTimers_.pop_front();
}

// Polls soon and again after each delay in rereads_, because the cloud may not show a change at
// once.
void System::after() {
  wake();
  for (auto d : rereads_) wakeSoon(d);
}

// Polls at once, then waits for the interval to pass or for a wake-up, until the context ends.
void System::Run(const Context& ctx) {
  const auto interval = pollS_ ? 20s : 60s;
  std::uint64_t gen = 0;
  while (!ctx.Done()) {
    Poll(ctx, true);
    ++gen;
    const platform::Clock::Timer tick = clock_.AfterFunc(interval, [this, gen] {
      (void)signals_.TrySend({Signal::kTick, gen});
    });
    for (;;) {
      auto s = signals_.Recv(ctx);
      if (!s) return;
      // Drops a tick left over from an earlier round. If a wake-up led to poll 5, a tick already
      // queued by the timer of round 4 would otherwise cause a needless extra poll.
      if (s->kind == Signal::kTick && s->gen != gen) continue;
      if (s->kind == Signal::kPoke) {
        // Taken now: a wake-up during the second that follows is for a
        // further poll, since the one about to run may read the cloud
        // before it has caught up with what woke us again.
        poked_ = false;
        if (!clock_.Sleep(ctx, kWakeDelay)) return;
      }
      break;
    }
  }
}

// Reads the subscription first and the sensors only if that worked. Requests and updates run
// without mu_ held, since ApplyState and ApplySensors lock it themselves.
void System::Poll(const Context& ctx, bool full) {
  int before = 0;
  {
    std::lock_guard lk(mu_);
    // A skipped poll neither counts as missed nor reaches Report.
    if (clock_.Now() < until_) return;
    before = missed_;
  }
  auto sub = c_->GetSubscription(ctx, sys_.SID);
  std::optional<Result<std::vector<SensorInfo>>> sensors;
  // After three misses the sensors are marked faulty, so even a poll that is not full reads them,
  // to replace those marks with real readings.
  if (sub && pollS_ && (full || before > 2)) sensors = c_->Sensors(ctx, sys_.SID);
  std::optional<platform::Error> err;
  if (sensors && !*sensors) err = sensors->error();
  // Sensors are read only after a good subscription, so at most one of these two lines sets an
  // error.
  if (!sensors && !sub) err = sub.error();
  int missed = 0;
  {
    std::lock_guard lk(mu_);
    if (err) {
      ++missed_;
      if (RateLimited(*err)) until_ = clock_.Now() + kRateLimitPause;
    } else {
      // The count has to be settled before ApplyState runs, which works out the alarm's fault flag
      // from it.
      missed_ = 0;
    }
    missed = missed_;
  }
  const bool applied = sensors && *sensors;
  // Back in touch but without a sensor list, for instance when pollS_ is false, so the fault marks
  // are cleared here rather than by ApplySensors.
  if (!err && before > 2 && !applied) sensorFaults(false);
  // Applied even when the sensor request failed, as the alarm state itself was read.
  if (sub) ApplyState(sub->Location.System);
  if (applied) ApplySensors(**sensors);
  if (err) {
    // Only the first and third miss in a row are logged, so a long outage does not fill the log.
    if (missed == 1 || missed == 3) log(fmt::format("simplisafe {}: {}", sys_.Serial, err->Text()));
    if (missed >= 3) {
      setChar(alarm_, "77", std::int64_t{1});
      sensorFaults(true);
    }
  }
  if (Report && !ctx.Done()) Report(err);
}

// A state string not in kStates leaves the current and target values alone, unless IsAlarming is
// set, which still shows the alarm.
void System::ApplyState(const Base& b) {
  const stateRow* row = nullptr;
  for (const stateRow& r : kStates) {
    if (b.AlarmState == r.state) row = &r;
  }
  sound(b.IsAlarming || b.AlarmState == "ALARM");
  // The flag takes precedence over the table: AWAY while alarming shows current 4 with target 1.
  if (b.IsAlarming) {
    setChar(alarm_, "66", std::int64_t{4});
  } else if (row && row->current) {
    setChar(alarm_, "66", *row->current);
  }
  if (row && row->target) {
    setChar(alarm_, "67", *row->target);
    noteTarget(*row->target);
  }
  bool fault = false;
  {
    std::lock_guard lk(mu_);
    offline_ = b.IsOffline;
    state_ = b.AlarmState;
    fault = faultedLocked();
  }
  setChar(alarm_, "77", std::int64_t{fault ? 1 : 0});
  applyCameras(b.Cameras);
}

// Entries whose serial has no accessory are skipped. Types 4 and 20 get only fault and battery
// flags here, since Event drives their motion.
void System::ApplySensors(const std::vector<SensorInfo>& list) {
  const bool fault = faulted();
  for (const SensorInfo& e : list) {
    auto it = sensors_.find(e.Serial);
    if (it == sensors_.end()) continue;
    const sensor& s = it->second;
    // A fault of the whole system marks each listed sensor, whatever the sensor says of itself.
    const bool malfunction = fault || e.Flags.Offline || e.Status.Malfunction;
    const bool low = e.Flags.LowBattery || e.Status.LockLowBattery;
    if (s.bat) {
      setChar(s.bat, "79", std::int64_t{low ? 1 : 0});
      setChar(s.bat, "68", std::int64_t{low ? 10 : 100});
    }
    for (const auto& svc : {s.main, s.co}) {
      setChar(svc, "77", std::int64_t{malfunction ? 1 : 0});
      setChar(svc, "79", std::int64_t{low ? 1 : 0});
    }
    const SensorStatus& st = e.Status;
    switch (s.saved.Type) {
      case 5:
        setChar(s.main, "6A", std::int64_t{st.Triggered ? 1 : 0});
        break;
      case 6:
        setChar(s.main, "22", st.Triggered);
        break;
      case 7:
        setChar(s.main, "69", std::int64_t{st.Triggered || st.COTriggered ? 1 : 0});
        break;
      case 8:
        setChar(s.main, "76", std::int64_t{st.Triggered || st.SmokeTriggered ? 1 : 0});
        break;
      case 14:
        // Uses only the specific flags. Types 7 and 8 also accept the general Triggered flag, but
        // here it would not tell smoke from CO.
        setChar(s.main, "76", std::int64_t{st.SmokeTriggered ? 1 : 0});
        setChar(s.co, "69", std::int64_t{st.COTriggered ? 1 : 0});
        break;
      case 9:
        setChar(s.main, "70", std::int64_t{st.Triggered ? 1 : 0});
        break;
      case 10:
        // Without a reading the last one stays. 70 degrees Fahrenheit becomes 21.1: 38 * 50 / 9 is
        // about 211.1, rounded to 211, then divided by 10.
        if (st.Temperature) setChar(s.main, "11", fToC(*st.Temperature));
        break;
      case 16:
        showLock(*s.main, lockFrom(st));
        break;
      default:
        break;
    }
  }
}

// Overwrites each sensor's own fault flag; the next ApplySensors sets it again from the sensor's
// status.
void System::sensorFaults(bool on) {
  for (const auto& [serial, s] : sensors_) {
    setChar(s.main, "77", std::int64_t{on ? 1 : 0});
    setChar(s.co, "77", std::int64_t{on ? 1 : 0});
  }
}

void System::sound(bool on) {
  for (const auto& [serial, s] : sensors_) {
    if (siren(s.saved.Type)) setChar(s.main, "25", on);
  }
}

// Remembers the last armed target, with -1 for disarmed, so that setAlarm can restore it when a
// command fails during an alarm.
void System::noteTarget(std::int64_t t) {
  std::lock_guard lk(mu_);
  if (t == 0 || t == 1) armed_ = t;
  if (t == 3) armed_ = -1;
}

std::int64_t System::armedMode() const {
  std::lock_guard lk(mu_);
  return armed_;
}

// Code 1400 from a keypad gives a single press and 9401 a double one; 3441 gives none, being in
// neither press set. A type 3 sensor reacts only to 1120.
void System::press(const simplisafe::Event& e) {
  if (e.SensorSerial.empty()) return;
  auto it = sensors_.find(e.SensorSerial);
  if (it == sensors_.end()) return;
  const int type = it->second.saved.Type;
  std::optional<std::int64_t> kind;
  if (arming(type) && kSinglePress.contains(e.CID)) kind = 0;
  if (arming(type) && kDoublePress.contains(e.CID)) kind = 1;
  if (type == 3 && e.CID == 1120) kind = 0;
  if (kind) (void)hap::Press(*it->second.main, *kind);
}

void System::Event(const simplisafe::Event& e) {
  // An event without a system id is accepted; one for another system is ignored.
  if (e.SID != 0 && e.SID != sys_.SID) return;
  if (cameraEvent(e)) return;
  press(e);
  auto device = sensors_.find(e.SensorSerial);
  const sensor* dev = e.SensorSerial.empty() || device == sensors_.end() ? nullptr : &device->second;
  if (kDisarmed.contains(e.CID)) {
    sound(false);
    setChar(alarm_, "66", std::int64_t{3});
    setChar(alarm_, "67", std::int64_t{3});
    noteTarget(3);
  } else if (kArmedHome.contains(e.CID)) {
    setChar(alarm_, "66", std::int64_t{0});
    setChar(alarm_, "67", std::int64_t{0});
    noteTarget(0);
  } else if (kArmedAway.contains(e.CID)) {
    setChar(alarm_, "66", std::int64_t{1});
    setChar(alarm_, "67", std::int64_t{1});
    noteTarget(1);
  } else if (kArmingHome.contains(e.CID)) {
    // Only the target moves while arming. The current state follows with the armed event or a
    // later poll.
    setChar(alarm_, "67", std::int64_t{0});
    noteTarget(0);
  } else if (kArmingAway.contains(e.CID)) {
    setChar(alarm_, "67", std::int64_t{1});
    noteTarget(1);
  } else if (kAlarm.contains(e.CID)) {
    // The target is left alone, so it still shows the mode in which the alarm went off.
    sound(true);
    setChar(alarm_, "66", std::int64_t{4});
  } else if (e.CID == 1350) {
    {
      std::lock_guard lk(mu_);
      // Stays set until ApplyState reads the offline flag anew; until then faulted() is true and
      // writes from Home are refused.
      offline_ = true;
    }
    setChar(alarm_, "77", std::int64_t{1});
    return;
  } else if (e.CID == 1409) {
    if (dev && motionType(dev->saved.Type)) {
      setChar(dev->main, "22", true);
      std::weak_ptr<System> weak = weak_from_this();
      // No event handled here marks the end of motion, so a timer clears it after motion_. The
      // serial is copied because the event may be gone by then, and at() finds it because dev came
      // from the same map.
      auto end = clock_.AfterFunc(motion_, [weak, serial = e.SensorSerial] {
        auto self = weak.lock();
        if (!self) return;
        setChar(self->sensors_.at(serial).main, "22", false);
      });
      std::lock_guard lk(mu_);
      sensors_.at(e.SensorSerial).motionEnd = std::move(end);
      return;
    }
  } else if (e.CID == 9700 || e.CID == 9701 || e.CID == 9703) {
    if (dev && dev->saved.Type == 16) {
      if (e.CID == 9700) showLock(*dev->main, 0);
      if (e.CID == 9701) showLock(*dev->main, 1);
      // A jam says nothing about the wanted position, so the target keeps its value.
      if (e.CID == 9703) setChar(dev->main, "1D", std::int64_t{2});
    }
  }
  wake();
}

// Puts the target back to the current state after a failed command, so Home stops showing a change
// under way. With current 3 and a failed request for 1, the target returns to 3. A current value
// outside the list, such as 4 for an alarm, is not a valid target and changes nothing.
void System::failed(const platform::Error& err, hap::Characteristic& current, hap::Characteristic& target,
                    std::initializer_list<std::int64_t> values) {
  if (RateLimited(err)) backOff();
  const std::int64_t now = intOf(current.Value());
  if (std::find(values.begin(), values.end(), now) != values.end()) target.SetValue(now);
}

// Success means that the command was queued, not that the cloud accepted it. A later failure is
// shown by moving the target back.
Result<void> System::setAlarm(const hap::Value& v) {
  const std::int64_t t = intOf(v);
  std::string state;
  if (t == 0) state = "home";
  if (t == 1) state = "away";
  if (t == 3) state = "off";
  if (state.empty()) return Fail(hap::Status{hap::kInvalidValue});
  if (faulted() || limited()) return Fail(hap::Status{hap::kUnableToCommunicate});
  if (state == "off" && control_ == "arm-only") {
    log(fmt::format("simplisafe {}: Home asked to disarm; arm-only, so not sent", sys_.Serial));
    wakeSoon(kRefusedWake);
    return Fail(hap::Status{hap::kReadOnly});
  }
  log(fmt::format("simplisafe {}: Home asked for {}", sys_.Serial, state));
  // The last resort for restoring the target during an alarm, used when armedMode has no mode to
  // offer.
  const std::int64_t previous = intOf(alarm_->Char("67")->Value());
  std::weak_ptr<System> weak = weak_from_this();
  const bool queued = enqueue([weak, state, previous](const Context& ctx) {
    auto self = weak.lock();
    if (!self) return;
    auto r = self->c_->SetState(ctx, self->sys_.SID, state);
    if (!r) {
      self->log(fmt::format("simplisafe {}: setting {}: {}", self->sys_.Serial, state, r.error().Text()));
      auto current = self->alarm_->Char("66");
      auto target = self->alarm_->Char("67");
      self->failed(r.error(), *current, *target, {0, 1, 3});
      // During an alarm failed() cannot copy the current state. If the system was armed away and a
      // request to disarm fails, armed_ is still 1 and the target goes back from 3 to 1.
      if (intOf(current->Value()) == 4) {
        const std::int64_t armed = self->armedMode();
        if (armed == 0 || armed == 1) {
          target->SetValue(armed);
        } else if (previous == 0 || previous == 1) {
          target->SetValue(previous);
        }
      }
    }
    // Runs after success and failure alike, so the next polls settle what Home shows.
    self->after();
  });
  if (!queued) {
    // Stopping, or no task: nothing will reach the cloud, so the write
    // fails instead of leaving Home showing a change under way for good.
    log(fmt::format("simplisafe {}: setting {}: no task could be started for it", sys_.Serial, state));
    return Fail(hap::Status{hap::kUnableToCommunicate});
  }
  return {};
}

Result<void> System::setLock(const std::string& serial, bool lock) {
  if (faulted() || limited()) return Fail(hap::Status{hap::kUnableToCommunicate});
  const char* verb = lock ? "lock" : "unlock";
  // Arm-only refuses unlocking but still lets a lock request through.
  if (!lock && control_ == "arm-only") {
    log(fmt::format("simplisafe {}: Home asked to unlock {}; arm-only, so not sent", sys_.Serial, serial));
    wakeSoon(kRefusedWake);
    return Fail(hap::Status{hap::kReadOnly});
  }
  log(fmt::format("simplisafe {}: Home asked to {} {}", sys_.Serial, verb, serial));
  std::weak_ptr<System> weak = weak_from_this();
  // verb points to a string literal, so copying the pointer is enough for a command that runs
  // later.
  const bool queued = enqueue([weak, serial, lock, verb](const Context& ctx) {
    auto self = weak.lock();
    if (!self) return;
    auto r = self->c_->SetLock(ctx, self->sys_.SID, serial, lock);
    if (!r) {
      self->log(fmt::format("simplisafe {}: {} {}: {}", self->sys_.Serial, verb, serial, r.error().Text()));
      if (auto it = self->sensors_.find(serial); it != self->sensors_.end()) {
        // Jammed and unknown are not in the list, so in those states the target stays as it is.
        self->failed(r.error(), *it->second.main->Char("1D"), *it->second.main->Char("1E"), {1, 0});
      }
    }
    self->after();
  });
  if (!queued) {
    log(fmt::format("simplisafe {}: {} {}: no task could be started for it", sys_.Serial, verb, serial));
    return Fail(hap::Status{hap::kUnableToCommunicate});
  }
  return {};
}

// True means the command is queued for the drain task. At most one such task runs, marked by
// draining_, so commands go out one at a time in the order they came.
bool System::enqueue(command c) {
  {
    std::lock_guard lk(cmdMu_);
    if (stopped_) return false;
    commands_.push_back(std::move(c));
    // The running task will reach the new command, so no second one is started.
    if (draining_) return true;
    draining_ = true;
  }
  std::weak_ptr<System> weak = weak_from_this();
  const bool started = tasks_ && tasks_->Go(
                                     "simplisafe " + sys_.Serial + " commands",
                                     [weak] {
                                       if (auto self = weak.lock()) self->drain();
                                     },
                                     // The bridge stopping cuts the running command short and drops the rest.
                                     [weak] {
                                       if (auto self = weak.lock()) self->stopCommands();
                                     });
  if (!started) {
    std::lock_guard lk(cmdMu_);
    commands_.clear();
    // Cleared so that the next command tries to start a task again instead of waiting for one that
    // does not exist.
    draining_ = false;
  }
  return started;
}

// From now on enqueue refuses new commands. The running one is cancelled here, and drain drops the
// others when it next looks at the queue.
void System::stopCommands() {
  std::lock_guard lk(cmdMu_);
  stopped_ = true;
  if (cancelCommand_) cancelCommand_();
}

void System::drain() {
  for (;;) {
    command c;
    // Each command has a limit of its own on the clock, apart from the poll
    // loop's context, so a restart of the loop does not cut it short.
    auto [ctx, cancel, limit] = platform::WithLimit(clock_, Context::Background(), kCommandLimit);
    {
      std::lock_guard lk(cmdMu_);
      // The empty check and the clearing of draining_ share one lock. A command added at this
      // moment is therefore either seen here or finds draining_ false and starts a new task.
      if (commands_.empty() || stopped_) {
        commands_.clear();
        draining_ = false;
        return;
      }
      // Copied, not removed: the command stays at the front while it runs, so the pending count
      // includes it.
      c = commands_.front();
      cancelCommand_ = cancel;
    }
    // Runs without cmdMu_, so new commands can be queued and stopCommands can cancel this one
    // during a slow request.
    c(ctx);
    limit.Stop();
    cancel();
    std::lock_guard lk(cmdMu_);
    // Forgotten once the command is done, so that stopCommands does not call the cancel function
    // of a finished one.
    cancelCommand_ = nullptr;
    if (!commands_.empty()) commands_.pop_front();
  }
}

}  // namespace brivanta::drivers::simplisafe
