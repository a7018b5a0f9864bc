// The dashboard's history: the minute ring, the timer runs and the alert
// firings, fed by the sampler; and the sampler itself.
#include "internal/ui/history.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "internal/helper/state.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

namespace {

// track drops the oldest closed runs beyond this number; open runs stay however many there are.
constexpr std::size_t kHistMaxRuns = 1000;
constexpr std::size_t kHistMaxFires = 1000;
constexpr Clock::duration kHistDefaultSpan = std::chrono::hours(24);

// The ring position of Unix minute m in a ring of n slots.
std::size_t histSlot(std::int64_t m, std::size_t n) {
  // In C++ % takes the sign of its left side, so the length is added and the remainder taken
  // again: minute -1 in a ring of 60 gives -1, then 59. n must not be zero.
  auto len = static_cast<std::int64_t>(n);
  return static_cast<std::size_t>(((m % len) + len) % len);
}

// A duration as fractional seconds.
double histSeconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::duration<double>>(d).count();
}

}  // namespace

std::int64_t unixMinute(Clock::time_point t) {
  // Rounding down keeps times before 1970 in their own minute: one second before the epoch is
  // minute -1, not 0.
  return std::chrono::floor<std::chrono::minutes>(t.time_since_epoch()).count();
}

std::uint64_t readMem() {
  // The resident set: what the process holds of the system's memory now,
  // after whatever it handed back.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  int got = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  long page = sysconf(_SC_PAGESIZE);
  if (got != 2 || page <= 0) return 0;
  // statm counts in pages: 2500 pages of 4096 bytes are 10240000 bytes. The failures above give 0,
  // which record takes as unknown.
  return resident * static_cast<std::uint64_t>(page);
}

std::pair<Clock::duration, bool> cpuTime() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return {Clock::duration{}, false};
  auto tv = [](const timeval& v) {
    return std::chrono::seconds(v.tv_sec) + std::chrono::microseconds(v.tv_usec);
  };
  return {std::chrono::duration_cast<Clock::duration>(tv(u.ru_utime) + tv(u.ru_stime)), true};
}

// Zero means no span was set. The caller holds mu_, which isn't recursive, so code under the lock
// must use this and not span().
Clock::duration history::spanLocked() const { return span_ > Clock::duration::zero() ? span_ : kHistDefaultSpan; }

Clock::duration history::span() const {
  std::lock_guard lock(mu_);
  return spanLocked();
}

void history::setSpan(Clock::duration d) {
  // 90 min 30 s becomes 90 min and 20 min becomes an hour, so a ring made from span_ has at least
  // 60 slots.
  d = std::chrono::floor<std::chrono::minutes>(d);
  if (d < std::chrono::hours(1)) d = std::chrono::hours(1);
  std::lock_guard lock(mu_);
  if (span_ > Clock::duration::zero() && span_ == d) return;
  ++gen_;
  span_ = d;
  std::vector<minute> old = std::move(mins_);
  mins_.clear();
  // A ring without data stays unallocated; minuteLocked sizes it by the new span when it is first
  // needed.
  bool any = std::any_of(old.begin(), old.end(), [](const minute& m) { return m.at > 0; });
  if (!any) return;
  mins_.assign(static_cast<std::size_t>(d / std::chrono::minutes(1)), minute{});
  for (const minute& m : old) {
    if (m.at <= 0) continue;
    minute& slot = mins_[histSlot(m.at, mins_.size())];
    // Shrinking from 120 to 60 slots puts minutes 1000 and 1060 both in slot 40; 1060 wins in
    // whichever order they are met.
    if (slot.at < m.at) slot = m;
  }
}

minute& history::minuteLocked(Clock::time_point t) {
  if (mins_.empty()) mins_.assign(static_cast<std::size_t>(spanLocked() / std::chrono::minutes(1)), minute{});
  std::int64_t m = unixMinute(t);
  minute& slot = mins_[histSlot(m, mins_.size())];
  // The slot still holds a minute from an earlier turn of the ring, so it is emptied before it
  // counts for m.
  if (slot.at != m) {
    slot = minute{};
    slot.at = m;
  }
  if (since_ == Clock::time_point{} || t < since_) since_ = Clock::time_point(std::chrono::minutes(m));
  return slot;
}

void history::record(Clock::time_point now, const helper::Snapshot* snap, const std::vector<Line>& lines,
                     std::uint64_t mem, Clock::duration cpu, bool cpuValid) {
  std::lock_guard lock(mu_);
  ++gen_;
  sampled_ = now;
  minute* cur = &minuteLocked(now);
  if (mem > 0) cur->mem = mem;
  // CPU and wall time are added as differences between two samples: 2.0 s then 2.5 s of CPU, taken
  // 5 s apart, add 0.5 and 5. The first sample, a gap of a minute or more, or a falling CPU figure
  // adds nothing but still becomes the base for the next difference.
  if (cpuValid && now > lastAt_) {
    Clock::duration d = now - lastAt_;
    if (lastAt_ != Clock::time_point{} && d < std::chrono::minutes(1) && cpu >= lastCPU_) {
      cur->cpu += histSeconds(cpu - lastCPU_);
      cur->wall += histSeconds(d);
    }
    lastCPU_ = cpu;
    lastAt_ = now;
  }
  if (snap != nullptr) {
    cur->timers = std::max(cur->timers, static_cast<int>(std::min<std::size_t>(snap->Running.size(), INT32_MAX)));
    cur->alerts = std::max(cur->alerts, static_cast<int>(std::min<std::size_t>(snap->Showing.size(), INT32_MAX)));
  }
  Clock::duration span = spanLocked();
  for (const Line& l : lines) {
    // The sampler and the dashboard can both fetch the same lines before either records them, so
    // those already counted are skipped here. Lines must come in rising Seq order, or the lower
    // numbers are lost.
    if (l.Seq <= seq_) continue;
    seq_ = l.Seq;
    Clock::time_point at = l.At;
    // A line without a time, from the future or older than the span counts in the minute of this
    // sample.
    if (at == Clock::time_point{} || at > now || at <= now - span) at = now;
    minute& m = minuteLocked(at);
    ++m.lines;
    if (problem(l.Text)) ++m.problems;
  }
  // No snapshot says nothing about the timers; passing an empty list to track would end the open
  // runs.
  if (snap != nullptr) {
    track(now, snap->Running, snap->State.Timers);
    trackFires(now, snap->State.Alerts);
  }
}

std::uint64_t history::lastSeq() const {
  std::lock_guard lock(mu_);
  return seq_;
}

std::uint64_t history::generation() const {
  std::lock_guard lock(mu_);
  return gen_;
}

Clock::time_point history::lastSample() const {
  std::lock_guard lock(mu_);
  return sampled_;
}

// Closes run i; the caller holds mu_. Once the deadline has passed, word is ignored: a timer due
// at 12:00:00 and missed at 12:00:03 is "finished" at 12:00:00.
void history::end(std::size_t i, Clock::time_point now, std::string_view word) {
  timerRun& r = runs_[i];
  open_.erase(r.timer);
  if (now < r.deadline) {
    r.end = now;
    r.ended = std::string(word);
  } else {
    r.end = r.deadline;
    r.ended = "finished";
  }
}

void history::track(Clock::time_point now, const std::vector<helper::Running>& running,
                    const std::map<std::int64_t, helper::Timer>& timers) {
  std::set<std::int64_t> seen;
  for (const helper::Running& r : running) {
    seen.insert(r.Timer);
    if (auto it = open_.find(r.Timer); it != open_.end()) {
      // The same timer with the same deadline is the same run. Its label is refreshed, which also
      // fills the empty label of a restored run; another deadline closes the run and opens a new
      // one.
      if (runs_[it->second].deadline == r.Deadline) {
        runs_[it->second].label = r.Label;
        continue;
      }
      end(it->second, now, "restarted");
    }
    // First estimate of the start: a deadline of 12:10:00 with Seconds 300 and Left 480 gives
    // 12:02:00.
    Clock::time_point start = r.Deadline - std::chrono::seconds(std::max(r.Seconds, r.Left));
    if (auto t = timers.find(r.Timer); t != timers.end()) {
      const helper::Timer& st = t->second;
      // The recorded start is used only if it belongs to this deadline and isn't too early: with
      // Seconds 600, Random 60 and a deadline of 12:11, a start before 12:00 is ignored.
      if (st.Started && st.Deadline && *st.Deadline == r.Deadline) {
        Clock::time_point earliest = r.Deadline - std::chrono::seconds(st.Seconds + st.Random);
        if (!(*st.Started < earliest)) start = *st.Started;
      }
    }
    if (start > now) start = now;
    runs_.push_back(timerRun{r.Timer, r.Label, start, Clock::time_point{}, r.Deadline, ""});
    open_[r.Timer] = runs_.size() - 1;
  }
  // end erases from open_, so the indexes are collected first and the map isn't changed while it
  // is walked.
  std::vector<std::size_t> gone;
  for (const auto& [timer, i] : open_) {
    if (!seen.contains(timer)) gone.push_back(i);
  }
  for (std::size_t i : gone) end(i, now, "stopped");

  Clock::time_point cutoff = now - spanLocked();
  // With 1003 runs excess is 3. Runs dropped for their age lower it too, so only the rest are
  // dropped for the count. It goes below zero, hence the signed type.
  std::int64_t excess = static_cast<std::int64_t>(runs_.size()) - static_cast<std::int64_t>(kHistMaxRuns);
  // Compacted in place: a sample allocates nothing for the trim.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    timerRun& r = runs_[i];
    if (!r.open() && (r.end < cutoff || excess > 0)) {
      --excess;
      continue;
    }
    if (kept != i) runs_[kept] = std::move(r);
    ++kept;
  }
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(kept), runs_.end());
  // Compacting moved the runs, so the indexes in open_ are stale and are built again.
  open_.clear();
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (runs_[i].open()) open_[runs_[i].timer] = i;
  }
}

void history::trackFires(Clock::time_point now, const std::map<std::int64_t, helper::Alert>& alerts) {
  Clock::time_point cutoff = now - spanLocked();
  for (const auto& [n, a] : alerts) {
    if (!a.Fired) continue;
    auto it = fired_.find(n);
    // A snapshot repeats an alert's last firing until the next one; fired_ makes it count once.
    if (it != fired_.end() && it->second == *a.Fired) continue;
    fired_[n] = *a.Fired;
    if (*a.Fired > cutoff && *a.Fired <= now) fires_.push_back(alertFire{n, a.Message, *a.Fired});
  }
  auto earlier = [](const alertFire& x, const alertFire& y) { return x.at < y.at; };
  // New firings arrive in order of alert number, not time, and the trim below works only on a list
  // with the oldest first.
  if (!std::is_sorted(fires_.begin(), fires_.end(), earlier)) std::stable_sort(fires_.begin(), fires_.end(), earlier);
  std::size_t drop = 0;
  while (drop < fires_.size() && (fires_[drop].at < cutoff || fires_.size() - drop > kHistMaxFires)) ++drop;
  fires_.erase(fires_.begin(), fires_.begin() + static_cast<std::ptrdiff_t>(drop));
}

bucket history::bucketLocked(Clock::time_point from, Clock::duration step) const {
  bucket b;
  b.from = from;
  if (mins_.empty()) return b;
  // The end is exclusive and computed as the next bucket's start, so neighbours neither overlap
  // nor leave a gap: 10:00 with a step of 5 min covers 10:00 to 10:04.
  std::int64_t last = unixMinute(from + step);
  for (std::int64_t m = unixMinute(from); m < last; ++m) {
    const minute& s = mins_[histSlot(m, mins_.size())];
    if (s.at != m) continue;
    b.has = true;
    b.timers = std::max(b.timers, s.timers);
    b.alerts = std::max(b.alerts, s.alerts);
    b.lines += s.lines;
    b.problems += s.problems;
    if (s.mem > 0) b.mem = s.mem;
    b.cpu += s.cpu;
    b.wall += s.wall;
  }
  return b;
}

history::window history::view(Clock::time_point from, Clock::duration step, int n) const {
  std::lock_guard lock(mu_);
  window w;
  w.span = spanLocked();
  w.since = since_;
  if (n > 0) w.buckets.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) w.buckets.push_back(bucketLocked(from + i * step, step));
  w.runs = runs_;
  w.fires = fires_;
  w.generation = gen_;
  return w;
}

void Server::sample(const helper::Snapshot* snap) {
  if (demo_) return;
  Clock::time_point now = cfg_.Now();
  std::vector<Line> lines;
  if (cfg_.Logs) lines = cfg_.Logs->Since(hist.lastSeq(), "", 0).Lines;
  std::uint64_t mem = readMem();
  auto [cpu, valid] = cpuTime();
  hist.record(now, snap, lines, mem, cpu, valid);
}

void Server::Run(const platform::Context& ctx) {
  constexpr auto tick = std::chrono::seconds(5);
  constexpr auto every = std::chrono::minutes(10);
  // This clock paces the loop; cfg_.Now dates the samples and the saves.
  platform::Clock& clock = cfg_.clock != nullptr ? *cfg_.clock : platform::SystemClock();
  auto next = clock.Now() + tick;
  Clock::time_point lastSave = cfg_.Now();
  for (;;) {
    if (cfg_.Helper) {
      helper::Snapshot snap = cfg_.Helper();
      sample(&snap);
    } else {
      sample(nullptr);
    }
    Clock::time_point now = cfg_.Now();
    // The second test saves at once when the time was set back, instead of waiting for it to catch
    // up.
    if (now - lastSave >= every || now < lastSave) {
      saveGraphs();
      lastSave = now;
    }
    // Ticks missed while sampling are dropped, not caught up.
    const auto at = clock.Now();
    while (next <= at) next += tick;
    // When the sleep is cut short the loop ends, and the save below keeps what was gathered since
    // the last one.
    if (!clock.SleepUntil(ctx, next)) break;
    next += tick;
  }
  saveGraphs();
}

}  // namespace brivanta::ui
