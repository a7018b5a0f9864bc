// The demo's made-up home. Everything is computed from one present, so every
// page shows the same home at the same moment and nothing is random.
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "internal/helper/state.h"
#include "internal/ui/demo.h"
#include "internal/ui/history.h"
#include "internal/ui/logs.h"
#include "platform/clock.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// A timer's number isn't stored: it is the position in demoTimers plus one. Moving an entry
// renumbers it, and the rows of demoRunRows then point at another timer.
struct demoTimer {
  std::string label;
  std::int64_t seconds = 0;
};

// Timers 1 to 8.
const std::vector<demoTimer>& demoTimers() {
  // Built once and then only read, so a reference can be handed out. Timer 8 has no label, the
  // case demoTimerName covers with the number, and no row of demoRunRows starts it.
  static const std::vector<demoTimer> t = {
      {"Porch light, off after 10 min", 600},    {"Laundry check, step 2", 2700},
      {"Hall light, off after 5 min", 300},      {"Garage door, remind after 30 min", 1800},
      {"Bathroom fan, off after 20 min", 1200},  {"Kids' bedtime, lights dim", 900},
      {"Coffee machine, off after 1 h", 3600},   {"", 60},
  };
  return t;
}

// Entry 0 is alert 1. The list needs the same length as demoFired, because demoHelper walks this
// one and indexes the other, while demoLogs does the reverse.
const std::vector<std::string>& demoAlertTexts() {
  static const std::vector<std::string> a = {"The laundry is done", "The garage door has been open for 30 minutes",
                                             "Water detected under the sink", "Back door opened while you're away"};
  return a;
}

// When alerts 1 to 4 fired, before the present; none: never.
std::vector<std::optional<Clock::duration>> demoFired() {
  // Alert 3 fired 20 seconds ago, so it is still showing at the present. demoHelper states that
  // with a fixed Showing list, while demoHistory works it out from these times; a change here may
  // need that list changed too.
  return {minutes(38), hours(6) + minutes(50), seconds(20), std::nullopt};
}

// A run relative to the present: before is how long ago it started, and early marks one stopped
// after a third of the timer's length.
struct demoRunRow {
  std::int64_t timer = 0;
  Clock::duration before{};
  bool early = false;
};

// Rows go from the oldest start to the newest, and demoHelper relies on it: the last row of a
// timer decides that timer's state. Put a new row at its place in time, with a timer number from 1
// to 8, since demoRuns looks it up without a check.
const std::vector<demoRunRow>& demoRunRows() {
  static const std::vector<demoRunRow> r = {
      {1, hours(23), false},
      {7, hours(21) + minutes(30), false},
      {3, hours(18) + minutes(20), false},
      {2, hours(16) + minutes(20), false},
      {6, hours(14) + minutes(30), false},
      {5, hours(11) + minutes(40), false},
      {3, hours(8) + minutes(40), true},
      {4, hours(6) + minutes(50), false},
      {1, hours(5) + minutes(30), false},
      {5, hours(4) + minutes(20), false},
      {3, hours(3) + minutes(5), false},
      {6, hours(2) + minutes(10), true},
      {2, hours(1) + minutes(35), false},
      {3, minutes(52), false},
      {1, minutes(31), false},
      {2, minutes(14), false},
      {3, minutes(2) + seconds(30), false},
  };
  return r;
}

// One run at the given present.
struct demoRun {
  std::int64_t timer = 0;
  Clock::time_point start;
  Clock::time_point end;
  bool early = false;
};

// demoHelper, demoLogs and demoHistory each build their runs here, so they agree as long as they
// get the same present. An end after now means the run is still going.
std::vector<demoRun> demoRuns(Clock::time_point now) {
  std::vector<demoRun> out;
  for (const auto& r : demoRunRows()) {
    const std::int64_t full = demoTimers()[static_cast<std::size_t>(r.timer - 1)].seconds;
    const Clock::time_point start = now - r.before;
    // Timer 3 lasts 300 s, so its early run ends 300 / 3 = 100 s after the start; the early run of
    // timer 6 ends after 900 / 3 = 300 s.
    out.push_back({r.timer, start, start + seconds(r.early ? full / 3 : full), r.early});
  }
  return out;
}

// Whole seconds, cut toward zero. The callers pass only deadlines that are still ahead, so the
// result isn't negative for them.
std::int64_t demoSecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<seconds>(to - from).count();
}

// n is a timer number counted from 1, not an index.
std::string demoTimerName(std::int64_t n) {
  const std::string& label = demoTimers()[static_cast<std::size_t>(n - 1)].label;
  return label.empty() ? fmt::format("timer {}", n) : label;
}

}  // namespace

// The instant lies on a whole minute, so the 30-second steps of demoHistory end exactly on it.
Clock::time_point demoPresent() {
  // 2026-10-17 19:42:00 UTC.
  return Clock::time_point(seconds(1792266120));
}

// The fades refer to lights of the same file by name, and Sunrise and Wind Down appear again as
// devices in demoStatus, so a rename has to be made in each place.
std::map<std::string, std::string> demoFiles() {
  return {
      {"hue.json",
       "{\n"
       "  \"hue\": {\"bridge_ip\": \"192.168.1.2\", \"bridge_id\": \"001788fffe000000\", \"app_key\": \"dEm0k3y5\"},\n"
       "  \"lights\": [{\"name\": \"Bedside\", \"light_id\": \"1\"}, {\"name\": \"Living Room\", \"light_id\": \"2\"}],\n"
       "  \"fades\": [{\"name\": \"Sunrise\", \"light\": \"Bedside\"}, {\"name\": \"Wind Down\", \"light\": \"Living "
       "Room\"}]\n"
       "}\n"},
      {"doorwatch.json", "{\"delay\": \"30m\", \"doors\": [\"Garage\", \"Back Door\"]}\n"},
  };
}

// Replays the runs over the timer table to reach the state at now, then adds the alerts and date
// ranges. Timers, alerts and dates are keyed from 1, while the tables behind them are indexed from
// 0.
helper::Snapshot demoHelper(Clock::time_point now) {
  helper::Snapshot s;
  // These are plain numbers, so they have to follow the lengths of demoTimers and demoAlertTexts
  // and the two Dates entries below.
  s.Counts.Timers = 8;
  s.Counts.Alerts = 4;
  s.Counts.Dates = 2;
  for (std::size_t i = 0; i < demoTimers().size(); ++i) {
    helper::Timer& t = s.State.Timers[static_cast<std::int64_t>(i + 1)];
    t.Seconds = demoTimers()[i].seconds;
    t.Label = demoTimers()[i].label;
  }
  std::map<std::int64_t, helper::Running> running;
  // Each run overwrites what an earlier run of the same timer left. The last run of timer 3
  // started 150 s ago and lasts 300 s, so it is left running with 150 s to go; timer 2 started 14
  // minutes ago, lasts 45 and has 1860 s left.
  for (const demoRun& r : demoRuns(now)) {
    helper::Timer& t = s.State.Timers[r.timer];
    t.Started = r.start;
    // A run that ends exactly at the present counts as finished, the same rule by which demoLogs
    // writes its closing line.
    if (r.end > now) {
      t.Deadline = r.end;
      t.Ended.reset();
      t.Stopped = false;
      running[r.timer] = helper::Running{r.timer, t.Label, t.Seconds, demoSecondsBetween(now, r.end), r.end};
    } else {
      t.Deadline.reset();
      t.Ended = r.end;
      t.Stopped = r.early;
      running.erase(r.timer);
    }
  }
  // The map yields the runs by timer number, and the stable sort keeps that order among equal
  // deadlines. At the present this gives timer 3, then timer 2.
  for (auto& [n, r] : running) s.Running.push_back(std::move(r));
  std::stable_sort(s.Running.begin(), s.Running.end(),
                   [](const helper::Running& a, const helper::Running& b) { return a.Deadline < b.Deadline; });
  const auto fired = demoFired();
  for (std::size_t i = 0; i < demoAlertTexts().size(); ++i) {
    helper::Alert& a = s.State.Alerts[static_cast<std::int64_t>(i + 1)];
    a.Message = demoAlertTexts()[i];
    if (fired[i]) a.Fired = now - *fired[i];
  }
  // A day is written as month times 100 plus day: 1201 to 106 goes from 1 December over the new
  // year to 6 January, 401 to 1031 from 1 April to 31 October.
  s.State.Dates[1] = helper::Dates{1201, 106};
  s.State.Dates[2] = helper::Dates{401, 1031};
  const std::time_t tt = Clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  // tm_mon counts from 0, hence the + 1: 17 October gives (9 + 1) * 100 + 17 = 1017, inside the
  // second range. The day is the UTC one, not that of the home's time zone.
  const int mmdd = (tm.tm_mon + 1) * 100 + tm.tm_mday;
  const bool second = mmdd > 400 && mmdd < 1032;
  s.InRange[1] = !second;
  s.InRange[2] = second;
  s.Showing = {3};
  return s;
}

// The drivers' device counts repeat what the lists hold: 3 for Rain Bird, 3 for Moen, 1 for
// VeSync, and 5 for Ring, which are the child bridge's 3 devices plus the 2 cameras. demoAccounts
// gives the same figures in its texts, so a device added here has to be counted there too.
Status demoStatus(Clock::time_point now) {
  Status s;
  s.Interface = "en0";
  s.Addrs = {"192.168.1.20"};
  s.Port = 5540;
  s.TimeZone = "America/Los_Angeles";
  s.Homes = {Home{1, 0x1349, ""}, Home{2, 0x1384, ""}};
  BridgeStatus b;
  b.Port = 51826;
  b.Paired = true;
  b.Devices = {
      {"", "Sprinkler", "Rain Bird", "ESP-TM2"},
      {"", "Front Lawn", "Rain Bird", "Zone 1"},
      {"", "Back Garden", "Rain Bird", "Zone 2"},
      {"", "Water Shutoff", "Moen", "Flo Smart Water Shutoff"},
      {"", "Under the Sink", "Moen", "Flo Water Detector"},
      {"", "Laundry Floor", "Moen", "Flo Water Detector"},
      {"", "Bedroom Humidifier", "Levoit", "Classic 300S"},
      {"", "Sunrise", "Philips Hue", "Fade"},
      {"", "Wind Down", "Philips Hue", "Fade"},
      {"", "Garage Timer", "Brivanta", "Door reminder"},
      {"", "Garage Left Open", "Brivanta", "Door reminder"},
      {"", "Movie Night", "Brivanta", "Virtual switch"},
  };
  b.Cameras = {{"", "Front Door", 40000, true}, {"", "Driveway", 40001, true}};
  b.Children = {{"Ring Bridge",
                 51830,
                 true,
                 {{"", "Alarm", "Ring", "Alarm Base Station"},
                  {"", "Back Door", "Ring", "Contact Sensor"},
                  {"", "Hallway Motion", "Ring", "Motion Detector"}}}};
  // ok is how long ago the driver last succeeded. Without it Since and LastOK keep their defaults,
  // as for the two drivers below that don't poll.
  const auto driver = [now](std::string name, std::string kind, health::State st, std::int64_t devices,
                            std::optional<Clock::duration> ok, bool restart) {
    health::Status d;
    d.Name = std::move(name);
    d.Kind = std::move(kind);
    d.State = st;
    d.Devices = devices;
    d.Restart = restart;
    if (ok) {
      d.Since = now - hours(76);
      d.LastOK = now - *ok;
    }
    return d;
  };
  b.Drivers.push_back(driver("Rain Bird Sprinkler", "rainbird", health::State::kOK, 3, seconds(20), true));
  b.Drivers.push_back(driver("Moen Flo", "flo", health::State::kOK, 3, seconds(45), true));
  // The one failing driver: it last succeeded 3 minutes ago and failed 40 seconds ago. demoLogs
  // has a line with the same error text at the same moment, so change both together.
  health::Status vesync = driver("VeSync", "vesync", health::State::kFailing, 1, minutes(3), true);
  vesync.LastFail = now - seconds(40);
  vesync.Err = "the VeSync service didn't answer in time";
  vesync.Fails = 1;
  b.Drivers.push_back(std::move(vesync));
  // Index 2 is the Ring entry of demoAccounts, so reordering that list would change this driver's
  // name.
  b.Drivers.push_back(driver("Ring " + demoAccounts()[2].Name, "ring", health::State::kOK, 5, seconds(10), true));
  for (health::Status quiet : {driver("Hue fades", "hue", health::State::kOK, 2, std::nullopt, false),
                               driver("Door reminders", "doorwatch", health::State::kOK, 3, std::nullopt, false)}) {
    quiet.Polls = false;  // fades and reminders run on timers
    b.Drivers.push_back(std::move(quiet));
  }
  s.Bridge = std::move(b);
  return s;
}

std::vector<Account> demoAccounts() {
  return {{"Rain Bird", "Sprinkler", "192.168.1.31"},
          {"Moen Flo", "sam@example.com", "3 devices, valve close-only"},
          {"Ring", "robin@example.com", "5 devices"},
          {"VeSync", "alex@example.com", "1 device"}};
}

Discovery demoDiscovery(Clock::time_point now) {
  using discover::Status;
  const auto e = [](std::string key, std::string kind, std::string name, std::string brand, std::string model,
                    std::string addr, Status st, std::string driver) {
    discover::Entry x;
    x.Key = std::move(key);
    x.Kind = std::move(kind);
    x.Name = std::move(name);
    x.Brand = std::move(brand);
    x.Model = std::move(model);
    x.Addr = std::move(addr);
    x.Status = st;
    x.Driver = std::move(driver);
    return x;
  };
  Discovery d;
  d.At = now - minutes(47);
  // The first entry carries the address demoStatus gives the helper, and the Rain Bird one the
  // address shown in demoAccounts.
  d.Devices = {
      e("hap:demo-1", "hap", "Brivanta Bridge", "Brivanta", "", "192.168.1.20", Status::kBridged, ""),
      e("hap:demo-2", "hap", "Smart Plug 3C1A", "Eve", "Energy", "192.168.1.44", Status::kPairDirectly, ""),
      e("matter:demo-3", "matter", "Kitchen Lights", "Leviton", "", "192.168.1.52", Status::kInHome, ""),
      e("hap:demo-4", "hap", "Living Room", "Apple", "HomePod mini", "192.168.1.60", Status::kInHome, ""),
      e("mac:demo-5", "arp", "Rain Bird LNK", "Rain Bird", "", "192.168.1.31", Status::kBridged, "rainbird"),
      e("mac:demo-6", "arp", "SimpliSafe Base Station", "SimpliSafe", "", "192.168.1.70", Status::kNeedsAccount,
        "simplisafe"),
      e("mac:demo-7", "arp", "Reolink camera", "Reolink", "", "192.168.1.81", Status::kNeedsAccount, "reolink"),
      e("ssdp:demo-8", "ssdp", "Living Room TV", "Samsung", "", "192.168.1.90", Status::kUnsupported, ""),
      e("matter:demo-9", "matter", "Hallway Sensor", "Aqara", "", "192.168.1.95", Status::kOtherHome, ""),
  };
  return d;
}

std::vector<CameraSetting> demoCameraSettings() {
  // Only the number settings give a range and only the choice settings give choices; the others
  // pass 0, 0 and an empty list. A value is text whatever the kind, with "1" or "0" for a check.
  const auto set = [](std::string key, std::string group, std::string label, std::string kind, std::int64_t min,
                      std::int64_t max, std::vector<Option> choices, std::string value) {
    CameraSetting c;
    c.Key = std::move(key);
    c.Group = std::move(group);
    c.Label = std::move(label);
    c.Kind = std::move(kind);
    c.Min = min;
    c.Max = max;
    c.Choices = std::move(choices);
    c.Value = std::move(value);
    return c;
  };
  std::vector<CameraSetting> s = {
      set("turn", "Picture", "Picture turned", "choice", 0, 0, {{"normal", "Normal"}, {"upside-down", "Upside down"}},
          "normal"),
      set("bright", "Picture", "Brightness", "number", 0, 255, {}, "128"),
      set("night", "Picture", "Night vision", "choice", 0, 0,
          {{"auto", "Automatic"}, {"on", "Always on"}, {"off", "Off"}}, "auto"),
      set("led", "Lights", "Status light", "check", 0, 0, {}, "1"),
      set("spot", "Lights", "Spotlight on motion", "check", 0, 0, {}, "0"),
      set("pir", "Motion", "Motion sensitivity", "number", 1, 100, {}, "60"),
      set("clock", "Clock", "Set the camera's clock from the helper's", "action", 0, 0, {}, "0"),
  };
  // Index 5 is the "pir" entry, so a setting inserted before it moves the help text to another
  // one.
  s[5].Help = "Higher catches more, and wakes a battery camera more often.";
  return s;
}

// Gathers lines source by source without regard to order, sorts them by time, and then writes them
// to the ring one at a time under a clock set to each line's moment.
std::shared_ptr<Logs> demoLogs(Clock::time_point now) {
  struct line {
    Clock::time_point at;
    std::string text;
  };
  std::vector<line> lines;
  for (const demoRun& r : demoRuns(now)) {
    const std::int64_t full = demoTimers()[static_cast<std::size_t>(r.timer - 1)].seconds;
    lines.push_back({r.start, fmt::format("helper: Home started timer {} ({}): {}", r.timer, demoTimerName(r.timer),
                                          platform::FormatDuration(seconds(full)))});
    // Timers 2 and 3 are still running at the present, so their last runs get a start line and no
    // closing one.
    if (r.end <= now) {
      lines.push_back({r.end, r.early ? fmt::format("helper: Home stopped timer {} early", r.timer)
                                      : fmt::format("helper: timer {} finished; Home runs the next step", r.timer)});
    }
  }
  const auto fired = demoFired();
  for (std::size_t i = 0; i < fired.size(); ++i) {
    if (!fired[i]) continue;
    lines.push_back({now - *fired[i], fmt::format("helper: alert {} fired: {}", i + 1, demoAlertTexts()[i])});
    lines.push_back({now - *fired[i] + seconds(1), fmt::format("ntfy: sent alert {}", i + 1)});
  }
  // Starting 23 h 53 min back, steps of 37 minutes give 39 lines, and the 3-hour loop below gives
  // 8. With the rest that makes 94, so the ring of 2000 holds the whole day.
  for (auto t = now - hours(23) - minutes(53); t < now; t += minutes(37)) {
    lines.push_back({t, "flo: Home: 62 psi, 21.5 °C, valve open"});
  }
  for (auto t = now - hours(23) - minutes(41); t < now; t += hours(3)) {
    lines.push_back({t, "rainbird: Sprinkler: rain delay 0 days, zones idle"});
  }
  const std::vector<std::pair<Clock::duration, std::string>> single = {
      {hours(17), "rainbird: Sprinkler: Home turned Front Lawn on for 10m0s"},
      {hours(16) + minutes(50), "rainbird: Sprinkler: Front Lawn off"},
      {hours(9), "ring: Front Door: motion"},
      {hours(8) + minutes(59) + seconds(58), "camera Front Door: recording for Home, 14 s"},
      {hours(3) + minutes(12), "ring: Front Door: someone rang"},
      {minutes(71), "vesync: Bedroom Humidifier: mist level 2, humidity 41%"},
      {minutes(47), "discover: 9 devices, 1 to add straight to Home"},
      {seconds(40), "vesync: poll failed: the VeSync service didn't answer in time"},
      {seconds(12), "hue: Wind Down: 62% of the way, 3200 K"},
  };
  for (const auto& [before, text] : single) lines.push_back({now - before, text});
  // demoHistory needs this order: it stops at the first line later than its sample, so a misplaced
  // line would hold back those behind it.
  std::stable_sort(lines.begin(), lines.end(), [](const line& a, const line& b) { return a.at < b.at; });

  // The ring reads each line's own time while it is written, and the real
  // time afterwards.
  auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
  auto logs = std::make_shared<Logs>(2000, [clock] {
    const std::int64_t ns = clock->load();
    return ns == 0 ? platform::SystemClock().Wall()
                   : Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
  });
  for (const line& l : lines) {
    clock->store(std::chrono::duration_cast<std::chrono::nanoseconds>(l.at.time_since_epoch()).count());
    // The stamp inside the text is in the process's local time zone, unlike the UTC day in
    // demoHelper.
    const std::time_t tt = Clock::to_time_t(l.at);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    (void)logs->Write(fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, l.text));
  }
  clock->store(0);
  return logs;
}

// Steps through the day and builds for each sample the snapshot as it stood at that moment, from
// the same runs, alert times and log lines the other pages use.
void demoHistory(history& h, const Logs& logs, Clock::time_point now) {
  const std::vector<Line> all = logs.Since(0, "", 0).Lines;
  const std::vector<demoRun> runs = demoRuns(now);
  std::vector<std::pair<std::int64_t, Clock::time_point>> fires;
  const auto fired = demoFired();
  for (std::size_t i = 0; i < fired.size(); ++i) {
    if (fired[i]) fires.emplace_back(static_cast<std::int64_t>(i + 1), now - *fired[i]);
  }
  // Index of the first log line not handed over yet. It only moves forward, so a line goes into
  // one sample: the first at or after its time.
  std::size_t taken = 0;
  std::int64_t cpu = 0;
  // With the present at 19:42:00 the first sample is at 19:43:00 the day before, and the loop
  // records 2879 samples, both ends included.
  const auto first = std::chrono::floor<minutes>(now - hours(23) - minutes(59));
  for (auto t = Clock::time_point(first); t <= now; t += seconds(30)) {
    helper::Snapshot snap;
    for (const demoRun& r : runs) {
      // The start counts as running and the end doesn't, so a timer is gone from the sample taken
      // at its very end.
      if (r.start > t || r.end <= t) continue;
      const demoTimer& dt = demoTimers()[static_cast<std::size_t>(r.timer - 1)];
      // Counted from the full length even for a run stopped early, since the countdown doesn't
      // know of the stop. The early run of timer 3 shows 300, 270, 240 and 210 s left and is then
      // missing at 120 s.
      const Clock::time_point deadline = r.start + seconds(dt.seconds);
      snap.Running.push_back(
          helper::Running{r.timer, dt.label, dt.seconds, demoSecondsBetween(t, deadline), deadline});
    }
    for (const auto& [n, at] : fires) {
      // Once fired, an alert stays in State for the later samples but in Showing for less than two
      // minutes: alert 1, fired on a sample's time, shows in four of them.
      if (at > t) continue;
      snap.State.Alerts[n] = helper::Alert{demoAlertTexts()[static_cast<std::size_t>(n - 1)], at};
      if (t - at < minutes(2)) snap.Showing.push_back(n);
    }
    std::vector<Line> lines;
    while (taken < all.size() && all[taken].At <= t) lines.push_back(all[taken++]);
    // Hours since the epoch feed the sine waves, so the curves depend on the time alone. Memory
    // swings by at most 2.1 around 21 MiB.
    const double hr = std::chrono::duration<double, std::ratio<3600>>(t.time_since_epoch()).count();
    const auto mem =
        static_cast<std::uint64_t>(1048576.0 * (21 + 1.5 * std::sin(0.9 * hr) + 0.6 * std::sin(3.1 * hr)));
    // A running total of nanoseconds. The factor lies between 0.4 - 0.25 - 0.15 = 0 and 0.8, so a
    // 30-second step adds 0 to 0.48 s and the total doesn't fall.
    cpu += static_cast<std::int64_t>(600000000.0 * (0.4 + 0.25 * std::sin(1.7 * hr) + 0.15 * std::sin(5.3 * hr)));
    h.record(t, &snap, lines, mem, std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(cpu)), true);
  }
}

}  // namespace brivanta::ui
