/*
 * Exercises the per-minute history behind the graphs, the gzipped JSON file it is kept in, and the
 * server that samples and saves it. The history tests feed samples through record and read the
 * result back with view, at times the tests choose, so every expected figure can be worked out by
 * hand. The file tests build gzip data in memory and check what parsing accepts, refuses and
 * restores. The server tests go through a temporary folder: starting a server reads the graphs
 * file, Run samples and then writes it, and a second server must come up with the same history.
 */
#include "internal/ui/history.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "internal/helper/state.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::ui {
namespace {

using namespace std::chrono_literals;
using HistTime = Clock::time_point;

// 2027-01-15 08:00:00 UTC, the start of a minute.
const HistTime kHistT0{1'800'000'000s};

// The minute of the history that holds Unix minute m, or an empty one.
minute histMinute(const history& h, HistTime at) {
  // A window of one bucket, one minute wide, starting on the minute that holds the given time,
  // shows that minute's own figures unmixed with its neighbours'.
  auto w = h.view(HistTime(std::chrono::floor<std::chrono::minutes>(at.time_since_epoch())), 1min, 1);
  const bucket& b = w.buckets.at(0);
  // A minute with nothing recorded comes back as all zeros, so a test that expects a count of 0
  // passes both for an empty minute and for one that was dropped.
  if (!b.has) return minute{};
  return minute{unixMinute(at), b.timers, b.alerts, b.lines, b.problems, b.mem, b.cpu, b.wall};
}

// The sequence number decides whether the history has already counted a line, so each test numbers
// its own lines.
Line histLine(std::uint64_t seq, std::string text, HistTime at) { return Line{seq, std::move(text), at, std::nullopt}; }

// The time left is not worked out from the deadline. The caller passes both and has to make them
// agree: a sample taken three minutes before a noon deadline passes 180.
helper::Running histRunning(std::int64_t timer, HistTime deadline, std::int64_t seconds, std::int64_t left,
                            std::string label = "") {
  helper::Running r;
  r.Timer = timer;
  r.Label = std::move(label);
  r.Seconds = seconds;
  r.Left = left;
  r.Deadline = deadline;
  return r;
}

TEST(History, CountsEachLineOnceInTheMinuteItIsDated) {
  struct Case {
    const char* name;
    HistTime at;
    HistTime counted;  // the minute it lands in
  };
  const HistTime now = kHistT0 + 30s;
  // The span is 24 hours and now is 08:00:30. A line dated 08:01:30 today is in the future and
  // counts at 08:00, as does one without a time. A line dated 08:00:30 yesterday is just out of
  // the span and also moves to now, while 08:01:30 yesterday is still in it and keeps its own
  // minute.
  const Case cases[] = {
      {"ten minutes ago", now - 10min, now - 10min},
      {"in the future", now + 1min, now},
      {"untimed", HistTime{}, now},
      {"a whole span ago", now - 24h, now},
      {"just inside the span", now - 24h + 1min, now - 24h + 1min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history h;
    // Lines are counted without a helper snapshot too. One of the two counts as a problem, judged
    // by its text.
    h.record(now, nullptr, {histLine(7, "Connection refused", c.at), histLine(8, "fine", c.at)}, 0, {}, false);
    minute m = histMinute(h, c.counted);
    EXPECT_EQ(m.lines, 2);
    EXPECT_EQ(m.problems, 1);
    EXPECT_EQ(h.lastSeq(), 8u);
    // The same lines again, and an older one, are not counted twice.
    h.record(now, nullptr, {histLine(6, "error", c.at), histLine(8, "fine", c.at)}, 0, {}, false);
    EXPECT_EQ(histMinute(h, c.counted).lines, 2);
  }
}

TEST(History, SumsCPUOnlyBetweenCloseSamples) {
  struct Sample {
    Clock::duration gap;  // after the previous sample
    Clock::duration cpu;
    bool valid;
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    double cpu, wall;  // in the last sample's minute
  };
  // Readings are running totals, so each pair adds its difference: 1 s to 1.5 s over 5 s gives 0.5
  // CPU and 5 wall. A gap of 61 s, a total that went down or a time that went back adds nothing,
  // but after a drop the lower reading is the new base: 2 s to 2.25 s gives 0.25. An invalid
  // reading is passed over and the base stays, so 1 s to 2 s spans both gaps: 1 CPU over 10 wall.
  const Case cases[] = {
      {"five seconds apart", {{0s, 1s, true}, {5s, 1500ms, true}}, 0.5, 5},
      {"61 seconds apart", {{0s, 1s, true}, {61s, 3s, true}}, 0, 0},
      {"CPU went back, then forward", {{0s, 5s, true}, {5s, 2s, true}, {5s, 2250ms, true}}, 0.25, 5},
      {"a sample from the past", {{0s, 1s, true}, {-2s, 2s, true}}, 0, 0},
      {"an invalid reading in between", {{0s, 1s, true}, {5s, 9s, false}, {5s, 2s, true}}, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history h;
    // Starting ten seconds into the minute keeps the short gaps, forwards and back, within one
    // minute. The 61 s gap ends in the next minute, which is why the check below looks up the last
    // sample's time.
    HistTime at = kHistT0 + 10s;
    for (const Sample& s : c.samples) {
      at += s.gap;
      h.record(at, nullptr, {}, 0, s.cpu, s.valid);
    }
    minute m = histMinute(h, at);
    EXPECT_DOUBLE_EQ(m.cpu, c.cpu);
    EXPECT_DOUBLE_EQ(m.wall, c.wall);
  }
}

// Timers and alerts keep the highest count of the minute, so the later sample with none running
// doesn't lower them. Memory keeps the last known figure, 300 over the earlier 100.
TEST(History, KeepsTheMinutesPeaksAndLastMemory) {
  history h;
  helper::Snapshot two;
  two.Running = {histRunning(1, kHistT0 + 1h, 3600, 3600), histRunning(2, kHistT0 + 1h, 3600, 3600)};
  two.Showing = {4};
  helper::Snapshot none;
  h.record(kHistT0 + 1s, &two, {}, 100, {}, false);
  h.record(kHistT0 + 6s, &none, {}, 300, {}, false);
  h.record(kHistT0 + 11s, nullptr, {}, 0, {}, false);  // unknown memory keeps the last figure
  minute m = histMinute(h, kHistT0);
  EXPECT_EQ(m.timers, 2);
  EXPECT_EQ(m.alerts, 1);
  EXPECT_EQ(m.mem, 300u);
  // A bucket takes the peaks, the sums and the latest memory of its minutes.
  h.record(kHistT0 + 61s, &none, {histLine(1, "x", kHistT0 + 61s)}, 200, {}, false);
  h.record(kHistT0 + 121s, &none, {histLine(2, "x", kHistT0 + 121s)}, 0, {}, false);
  // The first bucket covers 08:00 to 08:05 and merges three recorded minutes: timers peak at 2,
  // the lines add up to 1 + 1, and memory is the 200 of 08:01, as 08:02 knew none. The second
  // bucket has no data but still carries its start time.
  auto w = h.view(kHistT0, 5min, 2);
  ASSERT_EQ(w.buckets.size(), 2u);
  EXPECT_TRUE(w.buckets[0].has);
  EXPECT_EQ(w.buckets[0].timers, 2);
  EXPECT_EQ(w.buckets[0].lines, 2);
  EXPECT_EQ(w.buckets[0].mem, 200u);
  EXPECT_FALSE(w.buckets[1].has);
  EXPECT_EQ(w.buckets[1].from, kHistT0 + 5min);
  // The first sample came at 08:00:01, yet the history is dated from the start of that minute.
  EXPECT_EQ(w.since, kHistT0);
}

TEST(History, OpensAndEndsTimerRuns) {
  const HistTime noon = kHistT0 + 4h;  // 12:00:00
  struct Step {
    Clock::duration at;  // from noon
    std::vector<helper::Running> running;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<std::string, Clock::duration>> runs;  // ended word ("" open) and end (start when open)
  };
  // A run is told apart by its timer and deadline, and starts its length before the deadline. In
  // the first case a deadline of 12:05 less 600 s gives 11:55, although the change was seen at
  // 11:58, which is when the old run ends as restarted. In the last case the old run finishes at
  // 12:00:00 rather than at the sample of 12:00:03, and the next starts at 12:01:00 less 60 s, so
  // the two meet without a gap.
  const Case cases[] = {
      {"deadline moved: restarted, and a new run",
       {{-3min, {histRunning(1, noon, 600, 180)}}, {-2min, {histRunning(1, noon + 5min, 600, 420)}}},
       {{"restarted", -2min}, {"", -5min}}},
      {"gone after its deadline: finished at the deadline",
       {{-2s, {histRunning(1, noon, 60, 2)}}, {3s, {}}},
       {{"finished", 0s}}},
      {"gone before its deadline: stopped then",
       {{-2s, {histRunning(1, noon, 60, 2)}}, {-1s, {}}},
       {{"stopped", -1s}}},
      {"a start after now is now", {{-10s, {histRunning(1, noon + 10s, 0, 0)}}}, {{"", -10s}}},
      {"a repeating timer's next deadline after the old one passed",
       {{-2s, {histRunning(1, noon, 60, 2)}}, {3s, {histRunning(1, noon + 60s, 60, 57)}}},
       {{"finished", 0s}, {"", 0s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history h;
    for (const Step& s : c.steps) {
      helper::Snapshot snap;
      snap.Running = s.running;
      h.record(noon + s.at, &snap, {}, 0, {}, false);
    }
    // Asking for no buckets still returns the runs, including those that ended before the window's
    // start, such as the one restarted at 11:58.
    auto runs = h.view(noon, 1min, 0).runs;
    ASSERT_EQ(runs.size(), c.runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].ended, c.runs[i].first) << i;
      EXPECT_EQ(runs[i].ended.empty() ? runs[i].start : runs[i].end, noon + c.runs[i].second) << i;
    }
  }
}

TEST(History, TakesARunsStartFromTheTimersState) {
  const HistTime deadline = kHistT0 + 10min;
  struct Case {
    const char* name;
    HistTime started;
    HistTime start;
  };
  // The run is 300 s plus up to 60 s at random: it began at most 360 s
  // before the deadline.
  const Case cases[] = {
      {"within the random allowance", deadline - 330s, deadline - 330s},
      {"earlier than the timer allows", deadline - 400s, deadline - 300s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history h;
    helper::Snapshot snap;
    snap.Running = {histRunning(3, deadline, 300, 200, "Porch")};
    helper::Timer t;
    t.Seconds = 300;
    t.Random = 60;
    t.Started = c.started;
    t.Deadline = deadline;
    // The timer's state is found by its number, which must match the running entry. Its start time
    // is believed if the deadline allows it: 330 s before is within the 360 s, but 400 s is not,
    // and the start falls back to the deadline less the plain 300 s.
    snap.State.Timers[3] = t;
    h.record(deadline - 200s, &snap, {}, 0, {}, false);
    auto runs = h.view(kHistT0, 1min, 0).runs;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].start, c.start);
    EXPECT_EQ(runs[0].label, "Porch");
  }
}

TEST(History, TrimsEndedRunsToAThousandKeepingOpenOnes) {
  history h;
  // The samples below cover 10010 s, under three hours, so with this span no run is old enough to
  // go by age and what is dropped goes by count.
  h.setSpan(48h);
  HistTime at = kHistT0;
  helper::Snapshot open;
  // This timer's deadline less its length lies 39 hours ahead, so its start is taken as the first
  // sample's time. That makes it the oldest run, the first to go if open runs were not spared.
  open.Running = {histRunning(99, kHistT0 + 40h, 3600, 3600)};
  h.record(at, &open, {}, 0, {}, false);
  // 1001 runs of timer 1, each stopped by the next sample.
  for (int i = 0; i < 1001; ++i) {
    helper::Snapshot snap;
    snap.Running = {histRunning(99, kHistT0 + 40h, 3600, 3600), histRunning(1, at + 1h, 3600, 3600)};
    at += 5s;
    h.record(at, &snap, {}, 0, {}, false);
    at += 5s;
    h.record(at, &open, {}, 0, {}, false);
  }
  auto runs = h.view(kHistT0, 1min, 0).runs;
  // There were 1002 runs: the open one and 1001 stopped ones. The limit counts the open run too,
  // so 999 stopped runs stay. Run i starts 10 × i seconds in, so with runs 0 and 1 gone the first
  // one left starts at 20 s.
  ASSERT_EQ(runs.size(), 1000u);
  EXPECT_EQ(runs[0].timer, 99);
  EXPECT_TRUE(runs[0].open());
  EXPECT_EQ(runs[1].start, kHistT0 + 20s);  // the two oldest stopped runs went
  EXPECT_EQ(runs.back().ended, "stopped");
}

TEST(History, NotesEachFiringOnce) {
  history h;
  const HistTime now = kHistT0 + 1h;
  auto snapWith = [](std::map<std::int64_t, HistTime> fired) {
    helper::Snapshot s;
    for (auto [n, t] : fired) s.State.Alerts[n] = helper::Alert{"alert " + std::to_string(n), t};
    return s;
  };
  // One alert for each outcome: 1 and 4 fired within the span, 2 is dated ahead of now and 3 is
  // older than 24 hours. The two that are listed come out by time, 4 before 1, not by number.
  auto a = snapWith({{1, now - 10min}, {2, now + 1min}, {3, now - 25h}, {4, now - 20min}});
  h.record(now, &a, {}, 0, {}, false);
  h.record(now + 5s, &a, {}, 0, {}, false);
  auto fires = h.view(now, 1min, 0).fires;
  ASSERT_EQ(fires.size(), 2u);
  EXPECT_EQ(fires[0].alert, 4);
  EXPECT_EQ(fires[1].alert, 1);
  EXPECT_EQ(fires[1].message, "alert 1");
  // Alert 2's time comes round; it was seen already and stays unlisted.
  h.record(now + 2min, &a, {}, 0, {}, false);
  EXPECT_EQ(h.view(now, 1min, 0).fires.size(), 2u);
  // A new firing time of alert 1 is a new firing.
  auto b = snapWith({{1, now + 2min}});
  h.record(now + 3min, &b, {}, 0, {}, false);
  // The pair of alert and firing time makes a firing, so alert 1 is listed twice. Alert 4 is
  // missing from the last snapshot and its firing stays listed.
  EXPECT_EQ(h.view(now, 1min, 0).fires.size(), 3u);
}

TEST(History, CapsFiringsAtAThousand) {
  history h;
  HistTime now = kHistT0;
  for (int i = 0; i < 1005; ++i) {
    helper::Snapshot s;
    s.State.Alerts[1] = helper::Alert{"", now};
    h.record(now, &s, {}, 0, {}, false);
    now += 5s;
  }
  auto fires = h.view(now, 1min, 0).fires;
  ASSERT_EQ(fires.size(), 1000u);
  // The same alert fires 1005 times, 5 s apart, and each new time counts. The oldest five go, so
  // the first one left is number 5, at 25 s.
  EXPECT_EQ(fires.front().at, kHistT0 + 25s);
}

TEST(History, SpanChanges) {
  struct Case {
    Clock::duration set;
    Clock::duration want;
  };
  // A span is cut to whole minutes and is at least one hour: 90 minutes 30 seconds becomes 90
  // minutes, while 59 minutes 30 seconds and zero both become an hour.
  const Case cases[] = {{59min + 30s, 1h}, {90min + 30s, 90min}, {0s, 1h}, {200h, 200h}};
  for (const Case& c : cases) {
    history h;
    EXPECT_EQ(h.span(), 24h);
    h.setSpan(c.set);
    EXPECT_EQ(h.span(), c.want);
  }
  // Shrinking keeps, for each new slot, the latest old minute.
  history h;
  h.setSpan(3h);
  h.record(kHistT0, nullptr, {histLine(1, "old", kHistT0)}, 0, {}, false);
  h.record(kHistT0 + 1h, nullptr, {histLine(2, "new", kHistT0 + 1h), histLine(3, "new", kHistT0 + 1h)}, 0, {}, false);
  h.setSpan(3h);  // the same span changes nothing
  EXPECT_EQ(histMinute(h, kHistT0).lines, 1);
  // 08:00 and 09:00 are 60 minutes apart, so a one-hour span has room for one of them. The later
  // minute wins, with its two lines, and the earlier one reads as empty.
  h.setSpan(1h);
  EXPECT_EQ(histMinute(h, kHistT0).lines, 0);
  EXPECT_EQ(histMinute(h, kHistT0 + 1h).lines, 2);
}

// --- graphs.json.gz

std::string histGzip(std::string_view text, int level = Z_DEFAULT_COMPRESSION) {
  // Zeroing the stream leaves its allocator hooks null, which makes zlib use its own.
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH is sure to
  // reach the end of the stream. The unused tail is cut off below.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// A gzip member of n blanks, compressed as it goes.
std::string histGzipBlanks(std::size_t n) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string blanks(1 << 20, ' ');
  std::string out;
  char buf[1 << 14];
  while (true) {
    std::size_t take = std::min(n, blanks.size());
    n -= take;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blanks.data()));
    z.avail_in = static_cast<uInt>(take);
    // The last piece has to carry Z_FINISH, or the trailer is not written. For exactly 1 MiB that
    // is the first piece; for 2.5 MiB it is the third, of half a mebibyte.
    int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    // The inner loop stops once deflate leaves room in the buffer, which means that it has no more
    // output waiting for this piece.
    if (flush == Z_FINISH) {
      EXPECT_EQ(rc, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&z);
  return out;
}

std::string histGunzip(const std::string& gz) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  // The text must fit in 1 MiB. A longer one would not reach the end of the stream in this single
  // call, and the check below would fail.
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

TEST(GraphsFile, RefusesWhatItCannotTrust) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* err;  // a part of the error
  };
  // The cut keeps 15 bytes: the 10-byte gzip header and 5 of the data, so the header is accepted
  // and the body fails. A missing version reads as 0 and is refused like any other layout. A null
  // error marks a file that must be read.
  const Case cases[] = {
      {"not gzip", "{\"version\":1}", "gzip: invalid header"},
      {"cut short", histGzip("{\"version\":1}").substr(0, 15), "gzip"},
      {"not JSON", histGzip("{\"version\":"), "json"},
      {"another layout", histGzip("{\"version\":2}"), "layout 2, not 1"},
      {"no layout", histGzip("{}"), "layout 0, not 1"},
      {"a row of texts", histGzip(R"({"version":1,"dashboard":{"minutes":[["a"]]}})"), "json"},
      {"unknown keys", histGzip(R"({"version":1,"more":[1,2],"dashboard":{"x":1}})"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = parseGraphs(c.bytes);
    if (c.err == nullptr) {
      EXPECT_TRUE(f) << f.error().Text();
    } else {
      ASSERT_FALSE(f);
      EXPECT_NE(f.error().Text().find(c.err), std::string::npos) << f.error().Text();
    }
  }
}

// Each refusal of the file's JSON names what it refused, the first in the
// file's layout; a damaged member is refused before a foreign layout.
TEST(GraphsFile, NamesWhatItRefuses) {
  struct Case {
    const char* json;
    const char* err;  // empty: read
  };
  // The order of the checks follows the layout, not the text: a bad timer is named before a bad
  // ended that stands ahead of it, and a bad since before a bad firing. Keys match whatever their
  // case, as "Timer" shows. 9223372036854775808 is one more than a signed 64-bit number can hold.
  // A null dashboard is read, as are a null in a minute and extra values after the eighth.
  const Case cases[] = {
      {"null", "json: the document is not an object"},
      {"[1]", "json: the document is not an object"},
      {R"({"version":1.5})", "json: version is not a whole number"},
      {R"({"version":9223372036854775808})", "json: version out of range"},
      {R"({"version":1,"saved":5})", "json: saved is not a time"},
      {R"({"version":1,"dashboard":[]})", "json: dashboard is not an object"},
      {R"({"version":1,"dashboard":{"minutes":{}}})", "json: minutes is not a list"},
      {R"({"version":1,"dashboard":{"minutes":[[1],null]}})", "json: a minute is not a list"},
      {R"({"version":1,"dashboard":{"minutes":[[1,"a"]]}})", "json: a minute holds a non-number"},
      {R"({"version":1,"dashboard":{"minutes":[[1,2,3,4,5,6,7,8,"not read"],[null]]}})", ""},
      {R"({"version":1,"dashboard":{"runs":1}})", "json: runs is not a list"},
      {R"({"version":1,"dashboard":{"runs":[{},1]}})", "json: a run is not an object"},
      {R"({"version":1,"dashboard":{"runs":[{"ended":1,"Timer":"x"}]}})", "json: timer is not a whole number"},
      {R"({"version":1,"dashboard":{"runs":[{"ended":1}]}})", "json: ended is not a text"},
      {R"({"version":1,"dashboard":{"runs":[{"timer":18446744073709551615}]}})", "json: timer out of range"},
      {R"({"version":1,"dashboard":{"fires":[null]}})", "json: a firing is not an object"},
      {R"({"version":1,"dashboard":{"fires":[{"at":true,"alert":-1}]}})", "json: at is not a time"},
      {R"({"version":1,"dashboard":{"fires":[{"alert":2.5}],"since":[]}})", "json: since is not a time"},
      {R"({"version":2,"dashboard":{"since":1}})", "json: since is not a time"},
      {R"({"version":1,"saved":"0001-01-01T00:00:00Z","dashboard":null})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto f = parseGraphs(histGzip(c.json));
    if (*c.err == '\0') {
      EXPECT_TRUE(f) << f.error().Text();
      continue;
    }
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Text(), c.err);
  }
  auto f = parseGraphs(histGzip(R"({"version":1,"dashboard":{"minutes":[[1,2,3,4,5,6,7,8,"x"],[null,0.5]],
      "runs":[{"timer":3,"start":"2026-01-05T10:00:00Z","ended":"stopped"}],"fires":[{"alert":4}]}})"));
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_TRUE(f->dashboard.has_value());
  const savedDashboard& d = *f->dashboard;
  // The ninth value is dropped without being checked, null becomes 0, and a short row is filled up
  // with zeros.
  EXPECT_EQ(d.minutes, (std::vector<std::array<double, 8>>{{1, 2, 3, 4, 5, 6, 7, 8}, {0, 0.5}}));
  ASSERT_EQ(d.runs.size(), 1u);
  EXPECT_EQ(d.runs[0].timer, 3);
  EXPECT_TRUE(d.runs[0].start.has_value());
  EXPECT_FALSE(d.runs[0].end.has_value());
  EXPECT_EQ(d.runs[0].ended, "stopped");
  ASSERT_EQ(d.fires.size(), 1u);
  EXPECT_EQ(d.fires[0].alert, 4);
  EXPECT_FALSE(f->saved.has_value());
}

TEST(GraphsFile, ReadsUpTo64MiBAndNoMore) {
  // 64 members of 1 MiB each.
  const std::string member = histGzipBlanks(1u << 20);
  std::string exact;
  for (int i = 0; i < 64; ++i) exact += member;
  auto whole = gunzipGraphs(exact);
  ASSERT_TRUE(whole) << whole.error().Text();
  // Members one after another are read as one text. 64 × 1048576 is 67108864, and a text of
  // exactly that size is still accepted.
  EXPECT_EQ(whole->size(), 67108864u);
  // One byte more, in a second member.
  auto over = gunzipGraphs(exact + histGzip(" "));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "too big");
}

// A file of many gzip members, each inflating to 1 MiB: a gibibyte in all,
// refused once the bound is passed.
TEST(GraphsFile, RefusesAGzipBomb) {
  const std::string member = histGzipBlanks(1u << 20);
  std::string bomb = histGzip("{\"version\":1}");
  for (int i = 0; i < 1024; ++i) bomb += member;
  // Compressed, the file is far smaller than the 64 MiB bound, so the refusal has to come from
  // counting the inflated bytes.
  ASSERT_LT(bomb.size(), 8u << 20);
  auto f = parseGraphs(bomb);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), "too big");
}

TEST(GraphsFile, RestoresOnlyWhatFitsTheSpanAndPassesTheChecks) {
  const HistTime now = kHistT0 + 3h;
  const double nowMin = static_cast<double>(unixMinute(now));
  savedDashboard d;
  d.since = kHistT0 - 72h;
  // A row holds the Unix minute, timers, alerts, lines, problems, memory, CPU and wall time. Each
  // dropped row breaks one rule, and one bad value drops the whole row. 2147483648 is one more
  // than a signed 32-bit count can hold.
  d.minutes = {
      {nowMin - 1, 1, 2, 3, 4, 5, 0.5, 5},        // kept
      {nowMin - 2, 2.5, 0, 0, 0, 0, 0, 0},        // a count of 2.5
      {nowMin - 3, -1, 0, 0, 0, 0, 0, 0},         // a negative count
      {nowMin - 4, 2147483648.0, 0, 0, 0, 0, 0, 0},  // a count past the limit
      {nowMin - 5, 0, 0, 0, 0, -1, 0, 0},         // negative memory
      {nowMin - 6, 0, 0, 0, 0, 0, -0.1, 0},       // negative CPU
      {nowMin - 7 * 60, 1, 0, 0, 0, 0, 0, 0},     // older than the 6 hours
      {nowMin + 1, 1, 0, 0, 0, 0, 0, 0},          // in the future
  };
  auto run = [](std::int64_t timer, HistTime start, std::optional<HistTime> end, HistTime deadline, std::string ended) {
    return savedRun{timer, start, end, deadline, std::move(ended)};
  };
  // With a span of 6 hours, a run that ended 7 hours ago is out. Timer 5 has two open runs, and a
  // timer can have just one, so the earlier is closed as restarted at the moment the later one
  // starts.
  d.runs = {
      run(1, now - 8h, now - 7h, now - 7h, "finished"),      // ended before the span
      run(2, now - 1h, now - 50min, now - 50min, "finished"),  // kept
      run(3, now - 1h, std::nullopt, now, "finished"),       // "finished" but no end
      run(4, now - 1h, now - 50min, now, "paused"),          // an unknown word
      run(5, now - 2h, std::nullopt, now + 1h, ""),          // open, closed by the next
      run(5, now - 1h, std::nullopt, now + 1h, ""),          // open, kept open
      run(6, now + 1min, std::nullopt, now + 1h, ""),        // starts in the future
  };
  // Out of order on purpose of the check below: the two firings of alert 7 must come back by time,
  // while 8 is older than the span and 9 is in the future.
  d.fires = {{7, now - 1h}, {8, now - 7h}, {9, now + 1min}, {7, now - 2h}};

  history h;
  // The span has to be set before restoring, because restore drops what doesn't fit it. With the
  // default 24 hours the entries from 7 hours ago would be kept.
  h.setSpan(6h);
  h.restore(&d, now);
  auto s = h.save(now);
  // The start of the history is kept as saved, even though it lies well before the span.
  EXPECT_EQ(s.since, kHistT0 - 72h);
  ASSERT_EQ(s.minutes.size(), 1u);
  EXPECT_EQ(s.minutes[0], (std::array<double, 8>{nowMin - 1, 1, 2, 3, 4, 5, 0.5, 5}));
  auto w = h.view(now, 1min, 0);
  ASSERT_EQ(w.runs.size(), 3u);
  EXPECT_EQ(w.runs[0].timer, 2);
  EXPECT_EQ(w.runs[1].timer, 5);
  EXPECT_EQ(w.runs[1].ended, "restarted");
  EXPECT_EQ(w.runs[1].end, now - 1h);
  EXPECT_TRUE(w.runs[2].open());
  ASSERT_EQ(w.fires.size(), 2u);
  EXPECT_EQ(w.fires[0].at, now - 2h);
  EXPECT_EQ(w.fires[1].at, now - 1h);

  // The restored firing is not noted again; the open run goes on.
  helper::Snapshot snap;
  snap.State.Alerts[7] = helper::Alert{"", now - 1h};
  // Same timer and same deadline as the restored open run, so the sample continues it instead of
  // closing it and opening another.
  snap.Running = {histRunning(5, now + 1h, 0, 3600)};
  h.record(now + 5s, &snap, {}, 0, {}, false);
  w = h.view(now, 1min, 0);
  EXPECT_EQ(w.fires.size(), 2u);
  ASSERT_EQ(w.runs.size(), 3u);
  EXPECT_TRUE(w.runs[2].open());
}

// Gives each test its own folder and store, a wall time it can move through now_, and the server's
// log lines in logged_. The server's callbacks point back into the fixture, so a server must not
// outlive the test that started it.
class GraphsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a literal.
    char tmpl[] = "/tmp/brivanta-graphs-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    auto store = Store::OpenStore(dir_ + "/ui.json");
    ASSERT_TRUE(store) << store.error().Text();
    store_ = std::shared_ptr<Store>(std::move(*store));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // With a clock, the server's wall time is the clock's and its sampler
  // ticks on it.
  std::unique_ptr<Server> Start(std::function<helper::Snapshot()> snap = {}, platform::Clock* clock = nullptr) {
    Config cfg;
    cfg.Dir = dir_;
    cfg.Store = store_;
    cfg.Now = [this] { return now_; };
    if (clock != nullptr) cfg.Now = [clock] { return clock->Wall(); };
    cfg.clock = clock;
    cfg.Logf = [this](std::string_view line) { logged_.emplace_back(line); };
    cfg.Helper = std::move(snap);
    cfg.Logs = std::make_shared<Logs>(10, [this] { return now_; });
    cfg.Running.HistoryHours = 6;
    auto s = Server::New(std::move(cfg));
    // A fatal assertion can't be used in a function that returns a value. A failed start is noted
    // here and gives null, which the caller has to check before going on.
    EXPECT_TRUE(s) << s.error().Text();
    return s ? std::move(*s) : nullptr;
  }
  std::string path() const { return dir_ + "/graphs.json.gz"; }

  std::string dir_;
  std::shared_ptr<Store> store_;
  HistTime now_ = kHistT0;
  std::vector<std::string> logged_;
};

TEST_F(GraphsServerTest, SurvivesARestart) {
  auto snap = [this] {
    helper::Snapshot s;
    s.Running = {histRunning(2, now_ + 10min, 900, 600, "Lamp")};
    s.State.Alerts[1] = helper::Alert{"Door", kHistT0 - 1min};
    return s;
  };
  auto a = Start(snap);
  ASSERT_TRUE(a);
  // A first start without a graphs file is normal: nothing is written and nothing is logged.
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_TRUE(logged_.empty());
  a->config().Logs->Write("ui: something failed\nplain\n");
  // A stopped sampler samples once and saves on its way out.
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  a->Run(ctx);
  ASSERT_TRUE(std::filesystem::exists(path()));
  EXPECT_EQ(std::filesystem::status(path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto before = a->hist.save(now_);
  ASSERT_EQ(before.minutes.size(), 1u);
  EXPECT_EQ(before.minutes[0][3], 2);  // lines
  EXPECT_EQ(before.minutes[0][4], 1);  // problems
  EXPECT_EQ(before.runs.size(), 1u);
  EXPECT_EQ(before.fires.size(), 1u);

  // The file: compact JSON, keys in order, local times.
  std::ifstream in(path(), std::ios::binary);
  const std::string gz((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string text = histGunzip(gz);
  EXPECT_EQ(text.rfind("{\"version\":1,\"saved\":\"", 0), 0u) << text;
  EXPECT_NE(text.find("\"dashboard\":{\"since\":"), std::string::npos) << text;
  // None of the values saved here holds a blank, so one anywhere in the text would come from
  // spacing between the JSON's parts.
  EXPECT_EQ(text.find(' '), std::string::npos) << text;

  now_ += 1min;
  auto b = Start();
  ASSERT_TRUE(b);
  // Saved as of the same moment as the first server's copy, so the two can be compared field by
  // field although a minute has passed.
  const auto after = b->hist.save(now_ - 1min);
  EXPECT_EQ(after.since, before.since);
  EXPECT_EQ(after.minutes, before.minutes);
  ASSERT_EQ(after.runs.size(), 1u);
  EXPECT_EQ(after.runs[0].start, before.runs[0].start);
  EXPECT_EQ(after.runs[0].deadline, before.runs[0].deadline);
  EXPECT_FALSE(after.runs[0].end);
  ASSERT_EQ(after.fires.size(), 1u);
  EXPECT_EQ(after.fires[0].at, before.fires[0].at);
  EXPECT_TRUE(logged_.empty());
}

// The sampler keeps to its clock: a sample on each 5 s tick, and the graphs
// saved once ten minutes have passed since the start, not before.
TEST_F(GraphsServerTest, SamplesOnEachTickAndSavesAfterTenMinutes) {
  platform::testing::FakeClock clock;
  std::atomic<int> samples{0};
  auto s = Start(
      [&] {
        ++samples;
        return helper::Snapshot{};
      },
      &clock);
  ASSERT_TRUE(s);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup sampler;
  // The context is a structured binding, which a lambda can't capture by default before C++20, so
  // it is copied under its own name.
  sampler.Go("sampler", [&, ctx = ctx] { s->Run(ctx); });
  // A sample at once; the sampler then waits for its next tick. Advance runs
  // the tick's timer, so a timer pending afterwards is the one after.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(samples.load(), 1);
  EXPECT_TRUE(clock.DueIn(5s));
  // 119 ticks of 5 s come to 595 s, with 120 samples counting the one at the start. The next tick
  // reaches 600 s, takes sample 121 and saves.
  for (int tick = 1; tick < 120; ++tick) {
    clock.Advance(5s);
    // Waiting for the next timer shows that the sampler has finished this tick. Without it the
    // count could be read too early, or the clock moved before the sampler was waiting on it.
    ASSERT_TRUE(clock.WaitForTimers(1)) << "tick " << tick;
    ASSERT_EQ(samples.load(), tick + 1);
  }
  EXPECT_FALSE(std::filesystem::exists(path())) << "saved before ten minutes";
  clock.Advance(5s);
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(samples.load(), 121);
  EXPECT_TRUE(std::filesystem::exists(path()));
  cancel();
  sampler.Wait();
  EXPECT_EQ(samples.load(), 121);  // ending saves again without sampling
}

TEST_F(GraphsServerTest, LogsAFileItCannotReadAndStartsEmpty) {
  graphsFile f;
  f.version = 2;
  f.saved = now_;
  f.dashboard = savedDashboard{};
  auto gz = encodeGraphs(f);
  ASSERT_TRUE(gz);
  // The stream is a temporary, closed and flushed at the end of this statement, so the whole file
  // is on disk before the server starts and reads it.
  std::ofstream(path(), std::ios::binary) << *gz;
  auto s = Start();
  ASSERT_TRUE(s);
  EXPECT_EQ(logged_, (std::vector<std::string>{"ui: graphs.json.gz: layout 2, not 1; the graphs start again"}));
  EXPECT_TRUE(s->hist.save(now_).minutes.empty());
}

TEST_F(GraphsServerTest, LogsAFailedSave) {
  auto s = Start();
  ASSERT_TRUE(s);
  // Made after the start, so that the server doesn't meet the folder while loading and the one
  // line logged comes from the save.
  std::filesystem::create_directory(path());  // the rename can't replace a folder
  s->saveGraphs();
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].rfind("ui: couldn't save the graphs: ", 0), 0u) << logged_[0];
}

TEST(GraphsFile, WritesAnEmptyHistoryWithTheZeroTime) {
  history h;
  graphsFile f;
  f.version = 1;
  f.saved = kHistT0;
  f.dashboard = h.save(kHistT0);
  auto gz = encodeGraphs(f);
  ASSERT_TRUE(gz);
  const std::string text = histGunzip(*gz);
  // The closing brace straight after since shows that empty lists are left out altogether. The
  // zero time stands for no start and is read back below as no value.
  EXPECT_NE(text.find(R"("dashboard":{"since":"0001-01-01T00:00:00Z"})"), std::string::npos) << text;
  auto back = parseGraphs(*gz);
  ASSERT_TRUE(back) << back.error().Text();
  ASSERT_TRUE(back->dashboard);
  EXPECT_FALSE(back->dashboard->since);
  EXPECT_TRUE(back->dashboard->minutes.empty());
}

}  // namespace
}  // namespace brivanta::ui
