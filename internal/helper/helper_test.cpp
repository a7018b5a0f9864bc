#include "internal/helper/helper.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/helper/state_json.h"
#include "internal/helper/testdata/bench.h"
#include "platform/json.h"
#include "platform/task_group.h"

namespace brivanta::helper {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(HelperNew, Refusals) {
  struct Case {
    const char* name;
    Counts counts;
    std::string unique;
    const char* want;
  };
  const Case cases[] = {
      {"50 timers", {.Timers = 50}, "", "helper: at most 49 of each accessory"},
      {"-1 alerts", {.Alerts = -1}, "", "helper: at most 49 of each accessory"},
      {"50 dates", {.Dates = 50}, "", "helper: at most 49 of each accessory"},
      {"10 modes", {.Modes = 10}, "", "helper: -modes is 0 to 9"},
      {"2 started", {.Started = 2}, "", "helper: -started is 0 to 1"},
      {"17-byte unique ID", {}, "12345678901234567", "helper: UniqueID is up to 16 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    static_cast<Counts&>(cfg) = c.counts;
    cfg.UniqueID = c.unique;
    auto h = Helper::New(std::move(cfg));
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().Text(), c.want);
  }
  Config ok;
  static_cast<Counts&>(ok) = Counts{.Timers = 49, .Alerts = 49, .Dates = 49};
  ok.UniqueID = "1234567890123456";
  EXPECT_TRUE(Helper::New(std::move(ok)));
}

// The endpoint layout: numbers, parents, device types and server clusters.
TEST(HelperAdd, Layout) {
  Bench b({.Timers = 2, .Alerts = 1, .Dates = 1, .Numbers = 1, .Modes = 1, .Counters = 1, .Started = 1, .Hooks = 1});
  b.Add();
  struct Want {
    std::uint16_t id;
    std::uint16_t parent;
    std::string types;
    std::string clusters;
  };
  // Descriptor 0x1d is the registry's own.
  const Want wants[] = {
      {1, 0, "e/2", "1d fff1fc00"},
      {102, 1, "10a/3 13/3", "3 4 6 1d 39 fff1fc00"},
      {103, 102, "f/3", "3 1d 3b"},
      {104, 1, "10a/3 13/3", "3 4 6 1d 39 fff1fc00"},
      {105, 104, "f/3", "3 1d 3b"},
      {202, 1, "10a/3 13/3", "3 4 6 1d 39 fff1fc00"},
      {203, 202, "15/2", "3 1d 45"},
      {301, 1, "15/2 13/3", "3 1d 39 45 fff1fc00"},
      {401, 1, "101/3 13/3", "3 4 6 8 1d 39 fff1fc00"},
      {510, 1, "10a/3 13/3", "3 4 6 1d 39 fff1fc00"},
      {511, 510, "10a/3", "3 4 6 1d"},
      {517, 510, "10a/3", "3 4 6 1d"},
      {604, 1, "10a/3 13/3", "3 4 6 1d 39 fff1fc00"},
      {605, 604, "15/2", "3 1d 45"},
      {606, 604, "10a/3", "3 4 6 1d"},
      {700, 1, "f/3 13/3", "3 1d 39 3b"},
      {801, 1, "f/3 13/3", "3 1d 39 3b fff1fc00"},
  };
  std::vector<std::uint16_t> ids;
  for (const auto& ep : *b.reg.Endpoints()) ids.push_back(ep->ID);
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 102, 103, 104, 105, 202, 203, 301, 401, 510, 511, 512, 513, 514,
                                              515, 516, 517, 604, 605, 606, 700, 801}));
  for (const Want& w : wants) {
    SCOPED_TRACE(w.id);
    auto ep = b.reg.Endpoint(w.id);
    ASSERT_TRUE(ep);
    EXPECT_EQ(ep->Parent, w.parent);
    std::string types, clusters;
    for (const auto& t : ep->DeviceTypes) types += fmt::format("{}{:x}/{}", types.empty() ? "" : " ", t.ID, t.Revision);
    for (const auto& c : ep->Clusters()) clusters += fmt::format("{}{:x}", clusters.empty() ? "" : " ", c->Info().ID);
    EXPECT_EQ(types, w.types);
    EXPECT_EQ(clusters, w.clusters);
  }
  // Bridged Device Basic Information: vendor, product, unique ID, label.
  EXPECT_EQ(b.Read(104, 0x0039, 0x0001), "0c 08 42 72 69 76 61 6e 74 61");  // "Brivanta"
  EXPECT_EQ(b.Read(104, 0x0039, 0x0012), "0c 09 55 2d 54 69 6d 65 72 2d 32");  // "U-Timer-2"
  EXPECT_EQ(b.Read(700, 0x0039, 0x0005),
            "0c 12 42 72 69 76 61 6e 74 61 20 53 74 61 72 74 65 64 20 31");  // "Brivanta Started 1"
}

TEST(HelperAdd, NothingButTheRoot) {
  Bench b({});
  b.Add();
  ASSERT_EQ(b.reg.Endpoints()->size(), 1u);
  EXPECT_EQ(b.Read(1, kSettings, 0x0010), "04 02");
}

TEST(HelperAdd, FirstErrorStops) {
  Bench b({.Timers = 1});
  auto r = b.h->Add([](const dm::Endpoint& ep, std::vector<std::shared_ptr<dm::Cluster>>) -> platform::Result<void> {
    if (ep.ID == 102) return platform::Fail("dm: endpoint 102 exists");
    return {};
  }, b.Now());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "dm: endpoint 102 exists");
}

// Running timers survive a restart: one within the count comes back on
// without a new wait; one beyond it is stopped and saved so.
TEST(HelperAdd, RestoresRunningTimers) {
  State st;
  st.Timers[2].Seconds = 60;
  st.Timers[2].Deadline = At("2026-06-01T12:00:30Z");
  st.Timers[2].Started = At("2026-06-01T11:59:30Z");
  st.Timers[5].Seconds = 60;
  st.Timers[5].Deadline = At("2026-06-01T12:00:30Z");
  Bench b({.Timers = 3}, [&](Config& c) { c.State = st; });
  auto r = b.h->Add([&](const dm::Endpoint& ep, std::vector<std::shared_ptr<dm::Cluster>> cs) {
    return b.reg.AddEndpoint(ep, std::move(cs));
  }, b.Now());
  ASSERT_TRUE(r);
  EXPECT_TRUE(b.On(104));
  EXPECT_FALSE(b.On(102));
  EXPECT_TRUE(b.lines.empty());  // no second "waiting" line
  ASSERT_EQ(b.saves.size(), 1u);
  EXPECT_FALSE(b.saves[0].Timers[5].Deadline);
  EXPECT_TRUE(b.saves[0].Timers[5].Stopped);
  EXPECT_EQ(b.saves[0].Timers[2], st.Timers[2]);
  EXPECT_EQ(b.timers().Remaining(2, b.Now()), 30);
}

// The getters read what is kept for accessories 1 to the count; a record
// kept for a number beyond it (left from a larger count) reads as the zero
// value, as do 0 and negative numbers.
TEST(HelperGetters, NumbersOutsideTheCountReadAsZero) {
  State st;
  const Time deadline = At("2026-06-01T12:00:30Z");
  for (std::int64_t n : {3, 5}) {
    st.Timers[n] = Timer{.Seconds = 60, .Random = 7, .Repeat = true, .Label = "kept", .Deadline = deadline};
    st.Alerts[n].Message = "kept";
    st.Dates[n] = Dates{1201, 106};
    st.Numbers[n] = Number{.Level = 9, .On = true, .Min = 0, .Max = 100, .Unit = "kept"};
    st.Modes[n] = Mode{.Current = 0, .Names = {"kept"}};
    st.Counters[n] = Counter{.Target = 7, .Window = 60};
    st.Hooks[n].Token = "00112233445566778899aabbccddeeff";
    st.Compares[n] = Compare{.A = "kept", .Op = 1, .Offset = 5};
    st.Sensors[n] = Sensor{.Sources = "kept", .Function = 1, .Threshold = 5};
  }
  const Counts three{.Timers = 3, .Alerts = 3, .Dates = 3, .Numbers = 3, .Modes = 3, .Counters = 3,
                     .Hooks = 3, .Compares = 3, .Sensors = 3};
  Bench b(three, [&](Config& c) { c.State = st; });
  struct Case {
    const char* name;
    std::function<std::string(Bench&, std::int64_t)> get;
    const char* kept;  // what accessory 3 reads
    const char* zero;  // what 5, 0 and -1 read
  };
  auto text = [](auto v) { return fmt::format("{}", v); };
  const Case cases[] = {
      {"timer duration", [&](Bench& b, std::int64_t n) { return text(b.timers().Duration(n)); }, "60", "0"},
      {"timer random", [&](Bench& b, std::int64_t n) { return text(b.timers().Random(n)); }, "7", "0"},
      {"timer repeats", [&](Bench& b, std::int64_t n) { return text(b.timers().Repeats(n)); }, "true", "false"},
      {"timer label", [&](Bench& b, std::int64_t n) { return b.timers().Label(n); }, "kept", ""},
      {"timer remaining", [&](Bench& b, std::int64_t n) { return text(b.timers().Remaining(n, b.Now())); }, "30",
       "0"},
      {"alert message", [&](Bench& b, std::int64_t n) { return b.alerts().Message(n); }, "kept", ""},
      {"dates", [&](Bench& b, std::int64_t n) {
         auto [from, until] = b.dates().Dates(n);
         return fmt::format("{}-{}", from, until);
       }, "1201-106", "0-0"},
      {"number", [&](Bench& b, std::int64_t n) {
         auto r = b.numbers().Number(n);
         return fmt::format("{} {} {}", r.Level, r.On, r.Unit);
       }, "9 true kept", "0 false "},
      {"mode names", [&](Bench& b, std::int64_t n) {
         auto names = b.modes().Mode(n).Names;
         return names.empty() ? std::string() : names[0];
       }, "kept", ""},
      {"counter", [&](Bench& b, std::int64_t n) {
         auto r = b.counters().Counter(n);
         return fmt::format("{} {}", r.Target, r.Window);
       }, "7 60", "0 0"},
      {"hook token", [&](Bench& b, std::int64_t n) { return b.hooks().HookToken(n); },
       "00112233445566778899aabbccddeeff", ""},
      {"comparison", [&](Bench& b, std::int64_t n) {
         auto r = b.compares().CompareSettings(n);
         return fmt::format("{} {} {}", r.A, r.Op, r.Offset);
       }, "kept 1 5", " 0 0"},
      {"sensor", [&](Bench& b, std::int64_t n) {
         auto r = b.sensors().SensorSettings(n);
         return fmt::format("{} {} {}", r.Sources, r.Function, r.Threshold);
       }, "kept 1 5", " 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.get(b, 3), c.kept);
    for (std::int64_t n : {5, 0, -1}) EXPECT_EQ(c.get(b, n), c.zero) << "accessory " << n;
  }
  // Nothing kept is lost: the record returns when the count grows again.
  EXPECT_EQ(b.h->State().Timers[5].Label, "kept");
}

TEST(HelperSnapshot, BlanksSecretsAndListsRunning) {
  State st;
  st.Hooks[1].Token = "00112233445566778899aabbccddeeff";
  st.Weather = Weather{.Latitude = 515000, .Longitude = -1200, .RainHours = 3};
  Bench b({.Timers = 2, .Hooks = 1}, [&](Config& c) { c.State = st; });
  b.Add();
  auto empty = SnapshotJSON(b.h->Snapshot());
  EXPECT_EQ(empty["running"].dump(), "[]");
  EXPECT_EQ(empty["showing"].dump(), "[]");
  EXPECT_EQ(empty["hooks"]["1"]["token"], "");
  EXPECT_EQ(empty["weather"].dump(), R"({"latitude":0,"longitude":0,"rainHours":3})");
  EXPECT_EQ(empty["counts"]["Timers"], 2);
  // The stored state keeps them.
  EXPECT_EQ(b.h->State().Hooks[1].Token, "00112233445566778899aabbccddeeff");

  ASSERT_TRUE(b.timers().SetDuration(1, 90));
  ASSERT_TRUE(b.timers().SetDuration(2, 30));
  ASSERT_TRUE(b.timers().SetLabel(1, "oven"));
  ASSERT_TRUE(b.timers().StartTimer(1, b.Now()));
  ASSERT_TRUE(b.timers().StartTimer(2, b.Now()));
  b.Advance(10s + 200ms);
  auto s = b.h->Snapshot();
  ASSERT_EQ(s.Running.size(), 2u);
  EXPECT_EQ(s.Running[0].Timer, 2);  // soonest first
  EXPECT_EQ(s.Running[0].Seconds, 30);
  EXPECT_EQ(s.Running[0].Left, 20);
  EXPECT_EQ(s.Running[0].Done(), 10);
  EXPECT_EQ(s.Running[1].Label, "oven");
  EXPECT_EQ(SnapshotJSON(s)["running"][0].dump(),
            R"({"timer":2,"seconds":30,"left":20,"deadline":"2026-06-01T12:00:30Z"})");
}

TEST(HelperState, JSONRoundTrip) {
  const char* text = R"({"timers":{"1":{"seconds":60,"random":5,"repeat":true,"label":"a","deadline":"2026-06-01T12:01:00.5Z","started":"2026-06-01T12:00:00Z","stopped":true}},)"
                     R"("alerts":{"2":{"message":"hi","fired":"2026-06-01T12:00:00Z"}},"dates":{"1":{"from":1201,"until":106}},)"
                     R"("numbers":{"1":{"level":128,"on":true,"min":0,"max":100,"unit":"%"}},"modes":{"1":{"current":2,"names":["a","","b"]}},)"
                     R"("counters":{"1":{"target":3,"window":600}},"hooks":{"1":{"token":"ab","called":"2026-06-01T12:00:00Z"}},)"
                     R"("weather":{"latitude":1,"longitude":-2,"set":true,"rainHours":4,"frost":-50},)"
                     R"("compares":{"1":{"a":"number:1","op":1,"margin":5}},"sensors":{"1":{"sources":"number:2","function":3}}})";
  auto j = platform::json::ParseOrdered(text);
  ASSERT_TRUE(j);
  auto s = StateFromJSON(*j);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Timers[1].Deadline, At("2026-06-01T12:01:00.5Z"));
  EXPECT_EQ(s->Modes[1].Names.size(), 3u);
  EXPECT_EQ(StateJSON(*s).dump(), text);

  // An empty state keeps its three first maps.
  EXPECT_EQ(StateJSON(State{}).dump(), R"({"timers":{},"alerts":{},"dates":{}})");

  struct Bad {
    const char* name;
    const char* text;
  };
  const Bad bads[] = {
      {"key not a number", R"({"timers":{"x":{}}})"},
      {"seconds a string", R"({"timers":{"1":{"seconds":"60"}}})"},
      {"deadline not a time", R"({"timers":{"1":{"deadline":"soon"}}})"},
      {"names not a list", R"({"modes":{"1":{"names":"a"}}})"},
  };
  for (const Bad& c : bads) {
    SCOPED_TRACE(c.name);
    auto bj = platform::json::ParseOrdered(c.text);
    ASSERT_TRUE(bj);
    auto r = StateFromJSON(*bj);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("helper: state: ")) << r.error().Text();
  }
}

// The state handed in is copied: later changes reach neither the caller's
// value nor earlier saves.
TEST(HelperState, CopiesAreIndependent) {
  State st;
  st.Timers[1].Seconds = 10;
  Bench b({.Timers = 1}, [&](Config& c) { c.State = st; });
  b.Add();
  ASSERT_TRUE(b.timers().SetDuration(1, 20));
  State first = b.saves.at(0);
  ASSERT_TRUE(b.timers().SetDuration(1, 30));
  EXPECT_EQ(st.Timers[1].Seconds, 10);
  EXPECT_EQ(first.Timers[1].Seconds, 20);
  EXPECT_EQ(b.h->State().Timers[1].Seconds, 30);
}

// The state is written after the helper's lock is released: while one save
// is held up, other calls and the tick go on, a second change waits for its
// own save, and the saves still arrive oldest first.
TEST(HelperState, SavesOutsideTheLock) {
  std::mutex mu;
  std::condition_variable cv;
  bool held = true;        // the first save waits until this is false
  bool gaveUp = false;     // the first save stopped waiting on its own
  std::vector<std::int64_t> saved;  // timer 1's duration in each save
  Bench b({.Timers = 1}, [&](Config& c) {
    c.OnSave = [&](State s) -> platform::Result<void> {
      std::unique_lock lock(mu);
      saved.push_back(s.Timers[1].Seconds);
      cv.notify_all();
      if (saved.size() == 1) gaveUp = !cv.wait_for(lock, 10s, [&] { return !held; });
      return {};
    };
  });
  b.Add();
  auto savedCount = [&](std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return saved.size() >= n; });
  };
  platform::TaskGroup setters;
  setters.Go("first", [&] { EXPECT_TRUE(b.timers().SetDuration(1, 10)); });
  ASSERT_TRUE(savedCount(1));

  // The first save is under way: the state is free to read and to tick.
  EXPECT_EQ(b.timers().Duration(1), 10);
  b.Tick(1s);
  setters.Go("second", [&] { EXPECT_TRUE(b.timers().SetDuration(1, 20)); });
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(gaveUp) << "a call waited for the save";
    held = false;
    cv.notify_all();
  }
  setters.Wait();
  std::lock_guard lock(mu);
  EXPECT_THAT(saved, ElementsAre(10, 20));
  EXPECT_EQ(b.h->State().Timers[1].Seconds, 20);
}

}  // namespace
}  // namespace brivanta::helper

namespace brivanta::helper {
namespace {

using namespace testing;

// Each endpoint's Groups cluster asks that same endpoint's Identify.
TEST(HelperAdd, GroupsAskTheirOwnIdentify) {
  Bench b({.Timers = 2});
  b.Add();
  EXPECT_EQ(b.Invoke(104, 0x0003, 0x00, "15 24 00 0a 18"), "SUCCESS");  // Identify for 10 s
  auto groups = [&](std::uint16_t ep) { return dynamic_cast<FakeGroups&>(b.Cluster(ep, 0x0004)).identifying(); };
  EXPECT_TRUE(groups(104));
  EXPECT_FALSE(groups(102));
}

}  // namespace
}  // namespace brivanta::helper
