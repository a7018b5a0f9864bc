#pragma once
// history is the dashboard's memory of what the helper process has been
// doing: one record per minute (timers running and alerts showing at most,
// log lines and those that mention a problem, memory, CPU and wall seconds),
// the timer runs with how each ended, and the alert firings. The web Server
// owns one as its member `hist`; its sampler (Server::Run) feeds it every
// 5 seconds, the dashboard feeds one more sample before drawing, and
// graphs.json.gz keeps it across restarts (save/restore).
//
// Minutes are kept in a ring whose length is the span in minutes; the slot
// of Unix minute m is m modulo that length, and a slot whose `at` is not m
// belongs to an older minute and counts as empty for m.
//
// Reading it for the charts and lists: `view` copies, under the history's one
// lock, the buckets of a chart window (summed by `bucket`), the runs and the
// firings, with the effective span and `since`; nothing returned points into
// the history. `span` gives the effective span alone (for the range choice).
//
//   ui::history h;
//   h.setSpan(std::chrono::hours(48));
//   h.record(now, &snap, lines, readMem(), cpu, ok);
//   auto v = h.view(from, std::chrono::minutes(5), 72);
//
// Thread-safety: every public method takes the history's lock itself and
// calls nothing that locks while holding it; all may be called from any task.
// Errors: none; bad input is ignored (see each method).
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ui/logs.h"
#include "platform/error.h"

namespace brivanta::helper {
struct Snapshot;
struct Running;
struct Timer;
struct Alert;
}  // namespace brivanta::helper

namespace brivanta::ui {

using Clock = std::chrono::system_clock;

// The Unix minute of t: whole seconds since 1970-01-01 00:00 UTC divided by
// 60, rounded towards minus infinity.
[[nodiscard]] std::int64_t unixMinute(Clock::time_point t);

// One minute of the ring.
struct minute {
  std::int64_t at = 0;       // the Unix minute; 0: a never-used slot
  int timers = 0;            // the most timers running seen in this minute
  int alerts = 0;            // the most alerts showing seen in this minute
  int lines = 0;             // log lines dated in this minute
  int problems = 0;          // of those, the ones that mention a problem
  std::uint64_t mem = 0;     // bytes: the last non-zero figure of the minute
  double cpu = 0;            // CPU seconds between consecutive samples, summed
  double wall = 0;           // wall seconds between those samples, summed

  bool operator==(const minute&) const = default;
};

// One run of one rule-helper timer.
struct timerRun {
  std::int64_t timer = 0;      // from 1
  std::string label;           // as last seen while running; not saved
  Clock::time_point start{};
  Clock::time_point end{};      // zero while open
  Clock::time_point deadline{};
  std::string ended;           // empty while open; "finished", "stopped" or "restarted"

  [[nodiscard]] bool open() const { return ended.empty(); }
  bool operator==(const timerRun&) const = default;
};

// One firing of one alert.
struct alertFire {
  std::int64_t alert = 0;  // from 1
  std::string message;     // when it fired; not saved
  Clock::time_point at{};

  bool operator==(const alertFire&) const = default;
};

// The summary of consecutive minutes: one bucket of a chart.
struct bucket {
  bool has = false;  // some minute in it has data
  Clock::time_point from{};
  int timers = 0;          // largest
  int alerts = 0;          // largest
  int lines = 0;           // sum
  int problems = 0;        // sum
  std::uint64_t mem = 0;   // of the latest minute with a non-zero one
  double cpu = 0;          // sum
  double wall = 0;         // sum

  bool operator==(const bucket&) const = default;
};

// What graphs.json.gz holds of a history. Times absent from the file are
// empty optionals; a zero time reads back as absent.
struct savedRun {
  std::int64_t timer = 0;
  std::optional<Clock::time_point> start;
  std::optional<Clock::time_point> end;
  std::optional<Clock::time_point> deadline;
  std::string ended;
};
struct savedFire {
  std::int64_t alert = 0;
  std::optional<Clock::time_point> at;
};
struct savedDashboard {
  std::optional<Clock::time_point> since;
  // The eight numbers of a minute, in `minute`'s order.
  std::vector<std::array<double, 8>> minutes;
  std::vector<savedRun> runs;
  std::vector<savedFire> fires;
};
struct graphsFile {
  std::int64_t version = 0;
  std::optional<Clock::time_point> saved;
  std::optional<savedDashboard> dashboard;
};

// The decompressed bytes of a graphs.json.gz: one or more gzip members of at
// most 64 MiB in all; "too big" as soon as the output passes that, so a small
// file that would inflate to gigabytes costs no more than the bound.
[[nodiscard]] platform::Result<std::string> gunzipGraphs(std::string_view gz);
// Decodes the bytes of a graphs.json.gz: a gzip stream of at most 64 MiB
// decompressed ("too big" past it, found without inflating further) holding
// the JSON document of version 1 ("layout %d, not %d" otherwise). Unknown
// keys are ignored.
[[nodiscard]] platform::Result<graphsFile> parseGraphs(std::string_view gz);
// parseGraphs of the file at path; a failure to open it (its absence
// included) is returned as the open's error.
[[nodiscard]] platform::Result<graphsFile> readGraphs(const std::string& path);
// The gzip bytes of f, written compactly at the default level.
[[nodiscard]] platform::Result<std::string> encodeGraphs(const graphsFile& f);

// The process's memory held from the system less what it gave back, in
// bytes; 0 when unknown.
[[nodiscard]] std::uint64_t readMem();
// The process's CPU time so far, user plus kernel, and whether it could be
// read.
[[nodiscard]] std::pair<Clock::duration, bool> cpuTime();

class history {
 public:
  // Sets the span, cut to whole minutes and at least one hour, and re-files
  // the ring (the later minute wins a shared slot). The same span again
  // changes nothing.
  void setSpan(Clock::duration d);
  // The effective span: the span set, or 24 hours before any.
  [[nodiscard]] Clock::duration span() const;

  // One sample taken at now: the timers and alerts of snap (none: no counts,
  // runs and firings untouched), the log lines not counted yet, the memory
  // figure (0: unknown) and the CPU time when cpuValid.
  void record(Clock::time_point now, const helper::Snapshot* snap, const std::vector<Line>& lines,
              std::uint64_t mem, Clock::duration cpu, bool cpuValid);
  // The highest log sequence number counted so far.
  [[nodiscard]] std::uint64_t lastSeq() const;
  // A number that changes whenever anything view could return does: each
  // sample, setSpan and restore move it on. What was drawn from a view of
  // one generation is right for any later moment of the same generation
  // and window.
  [[nodiscard]] std::uint64_t generation() const;
  // The time the last sample was taken at; zero before any.
  [[nodiscard]] Clock::time_point lastSample() const;

  // What the charts and lists read, copied under one lock.
  struct window {
    Clock::duration span{};         // the effective span
    Clock::time_point since{};      // the earliest minute's start; zero before any
    std::vector<bucket> buckets;    // bucket i from from + i·step, summed over step
    std::vector<timerRun> runs;     // in the order they were opened
    std::vector<alertFire> fires;   // oldest first
    std::uint64_t generation = 0;   // of the history when copied
  };
  // The n buckets from `from` in steps of step, and every run and firing.
  [[nodiscard]] window view(Clock::time_point from, Clock::duration step, int n) const;

  // The history as graphs.json.gz keeps it: the minutes within the span
  // before now, oldest first, every run and every firing.
  [[nodiscard]] savedDashboard save(Clock::time_point now) const;
  // Adds what d holds (nothing when absent), checked and trimmed to the span
  // before now; rows, runs and firings that fail a check are skipped.
  void restore(const savedDashboard* d, Clock::time_point now);

 private:
  [[nodiscard]] Clock::duration spanLocked() const;
  minute& minuteLocked(Clock::time_point t);
  void track(Clock::time_point now, const std::vector<helper::Running>& running,
             const std::map<std::int64_t, helper::Timer>& timers);
  void trackFires(Clock::time_point now, const std::map<std::int64_t, helper::Alert>& alerts);
  void end(std::size_t i, Clock::time_point now, std::string_view word);
  [[nodiscard]] bucket bucketLocked(Clock::time_point from, Clock::duration step) const;

  mutable std::mutex mu_;
  // Guarded by mu_.
  Clock::duration span_{};
  std::vector<minute> mins_;
  Clock::time_point since_{};
  std::vector<timerRun> runs_;
  std::map<std::int64_t, std::size_t> open_;
  std::vector<alertFire> fires_;
  std::map<std::int64_t, Clock::time_point> fired_;
  std::uint64_t seq_ = 0;
  Clock::duration lastCPU_{};
  Clock::time_point lastAt_{};
  std::uint64_t gen_ = 0;
  Clock::time_point sampled_{};
};

}  // namespace brivanta::ui
