/*
 * Drives Switcher against a simulated home behind a fake bridge and checks three things: the plan
 * Switch returns, the PUTs that reach the bridge, and the report lines. PowerRig wires these
 * together: the bridge hands requests to Home, which keeps the lamp state and changes it on each
 * PUT it accepts, so a read-back sees what the commands really did. Pauses run on the rig's clock.
 * Switch returns before its background task has finished, so the tests call Wait before they look
 * at PUTs or lines.
 */
#include "internal/drivers/hue/light/power.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "internal/drivers/hue/light/fake_bridge.h"
#include "internal/drivers/hue/light/auto_clock.h"
#include "platform/task.h"

namespace brivanta::drivers::hue::light {
namespace {

using namespace std::chrono;
using platform::Context;
using testing::Answer;
using testing::FakeBridge;
using testing::AutoClock;
using testing::Request;

// A bridge whose lamps change state when told to; rooms hold lamps, zones
// hold lights.
struct Home {
  // Taken by Handle only. The tests fill the home before their first Switch, while no request can
  // be running.
  std::mutex mu;
  std::map<std::string, std::pair<std::string, bool>> lights;  // light → (lamp, on)
  // Light IDs as they were added; Handle lists lights in this order, not in the sorted order of
  // the map.
  std::vector<std::string> order;
  // A room or zone. Children may be lamp IDs or light IDs, and Handle accepts both; grouped is the
  // last path segment of its grouped-light command.
  struct G {
    std::string id, grouped;
    std::vector<std::string> children;
  };
  std::vector<G> rooms, zones;
  // Holds whole request targets, such as "/clip/v2/resource/grouped_light/gr", not bare IDs.
  std::set<std::string> failing;  // targets whose PUT fails
  // An entry is used up by the first command that reaches the light, so a resend works.
  std::set<std::string> deaf;     // lights that ignore their next command

  void Lamp(const std::string& lamp, std::vector<std::string> ls, bool on) {
    for (auto& l : ls) {
      lights[l] = {lamp, on};
      order.push_back(l);
    }
  }
  // Answers the light, zone and room lists and all PUTs from the current state; nullopt means the
  // request is none of these.
  std::optional<Answer> Handle(const Request& r) {
    std::lock_guard lk(mu);
    using J = nlohmann::json;
    if (r.method == "GET" && r.target == "/clip/v2/resource/light") {
      J data = J::array();
      for (const auto& id : order) {
        data.push_back({{"id", id},
                        {"owner", {{"rid", lights[id].first}, {"rtype", "device"}}},
                        {"on", {{"on", lights[id].second}}}});
      }
      return Answer{200, J{{"errors", J::array()}, {"data", data}}.dump()};
    }
    for (auto [kind, list] : {std::pair<const char*, std::vector<G>*>{"zone", &zones}, {"room", &rooms}}) {
      if (r.method == "GET" && r.target == std::string("/clip/v2/resource/") + kind) {
        J data = J::array();
        for (const G& g : *list) {
          J kids = J::array();
          for (const auto& c : g.children) kids.push_back({{"rid", c}, {"rtype", "x"}});
          data.push_back({{"id", g.id},
                          {"metadata", {{"name", g.id}}},
                          {"children", kids},
                          {"services", {{{"rid", g.grouped}, {"rtype", "grouped_light"}}}}});
        }
        return Answer{200, J{{"data", data}}.dump()};
      }
    }
    if (r.method == "PUT") {
      // Checked before any state changes, so a refused command leaves its lamps as they were.
      if (failing.contains(r.target)) return Answer{500, "busy"};
      const bool on = J::parse(r.body)["on"]["on"].get<bool>();
      const std::string id = r.target.substr(r.target.rfind('/') + 1);
      // erase returns 1 for a deaf light, which skips the change once. The PUT is still answered
      // with 200, so the miss shows only when the lights are read back.
      auto set = [&](const std::string& l) {
        if (deaf.erase(l) == 0) lights[l].second = on;
      };
      if (r.target.starts_with("/clip/v2/resource/light/")) set(id);
      for (const auto* list : {&rooms, &zones}) {
        for (const G& g : *list) {
          // Single-light PUTs pass through this loop too and match nothing, as long as no group's
          // grouped ID equals a light ID.
          if (g.grouped != id) continue;
          for (const auto& c : g.children) {
            // A zone's child is a light and is set directly; a room's child is a lamp, so every
            // light it owns is set.
            if (lights.contains(c)) set(c);
            for (const auto& l : order) {
              if (lights[l].first == c) set(l);
            }
          }
        }
      }
      return Answer{200, R"({"data":[]})"};
    }
    return std::nullopt;
  }
};

// The switcher is declared last and so destroyed first: its destructor waits for background tasks
// while the bridge, home, clock and lines they use still exist.
struct PowerRig {
  FakeBridge bridge;
  Home home;
  AutoClock clock;
  std::mutex mu;
  std::vector<std::string> lines;
  Switcher sw;
  PowerRig() {
    bridge.handler = [this](const Request& r) { return home.Handle(r); };
    sw.Bridge = [this]() -> platform::Result<Hue> { return bridge.Client(); };
    sw.clock = &clock;
    sw.Logf = [this](std::string_view l) {
      // Report lines come from the background task, while the test may read them from its own.
      std::lock_guard lk(mu);
      lines.emplace_back(l);
    };
  }
  // The commands in the order received, refused ones included, shortened to forms like "light/l1"
  // or "grouped_light/g1".
  std::vector<std::string> Puts() {
    std::vector<std::string> out;
    for (const auto& r : bridge.Requests()) {
      if (r.method == "PUT") out.push_back(r.target.substr(std::string("/clip/v2/resource/").size()));
    }
    return out;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu);
    return lines;
  }
};

// The room holds d1 to d4 and d3 is on. Asking for d1 and d2 fits one grouped command only if d4
// is on as well; with d4 off, that command would light a lamp nobody asked for, so two single
// commands are planned. A lamp listed twice counts once.
TEST(Switcher, RoomWideWhereItFits) {
  struct Case {
    const char* name;
    bool othersOn;
    std::vector<std::string> ids;
    int rooms, lamps;
    std::vector<std::string> puts;
  } const cases[] = {
      {"the rest of the room is on already", true, {"d1", "d2"}, 1, 0, {"grouped_light/g1"}},
      {"one of the rest is off", false, {"d1", "d2"}, 0, 2, {"light/l1", "light/l2"}},
      {"one lamp is no room", true, {"d1"}, 0, 1, {"light/l1"}},
      {"the same lamp twice", false, {"d1", "d1"}, 0, 1, {"light/l1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerRig rig;
    rig.home.Lamp("d1", {"l1"}, false);
    rig.home.Lamp("d2", {"l2"}, false);
    rig.home.Lamp("d3", {"l3"}, true);
    rig.home.Lamp("d4", {"l4"}, c.othersOn);
    rig.home.rooms = {{"Office", "g1", {"d1", "d2", "d3", "d4"}}};
    auto got = rig.sw.Switch(Context::Background(), c.ids, true);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Rooms, c.rooms);
    EXPECT_EQ(got->Lamps, c.lamps);
    EXPECT_TRUE(got->Failed.empty());
    rig.sw.Wait();
    EXPECT_EQ(rig.Puts(), c.puts);
    if (c.rooms > 0) {
      EXPECT_EQ(rig.Lines(),
                (std::vector<std::string>{"hue: switch on: every lamp got there (1 room-wide, 0 one by one)"}));
    } else {
      EXPECT_TRUE(rig.Lines().empty()) << "all in place at once and no room-wide command: nothing to report";
    }
  }
}

TEST(Switcher, ZonesRefusalsFallbacksAndResends) {
  {
    PowerRig rig;
    for (int i = 1; i <= 5; ++i) rig.home.Lamp("d" + std::to_string(i), {"l" + std::to_string(i)}, false);
    rig.home.rooms = {{"Room", "gr", {"d1", "d2", "d3"}}};
    // The zone also reaches d4 and d5, which are off and not asked for, so it can't be used. The
    // room holds exactly the three known lamps, and the unknown ID doesn't spoil that match.
    rig.home.zones = {{"Zone", "gz", {"l1", "l2", "l3", "l4", "l5"}}};
    auto got = rig.sw.Switch(Context::Background(), {"d1", "d2", "d3", "nope"}, true);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Rooms, 1) << "the zone is considered first but is not usable; the room takes the three";
    ASSERT_EQ(got->Failed.size(), 1u);
    EXPECT_EQ(got->Failed.at("nope").Text(), "hue: the bridge has no such light");
    rig.sw.Wait();
    EXPECT_EQ(rig.Puts(), (std::vector<std::string>{"grouped_light/gr"}));
  }
  {
    PowerRig rig;
    rig.home.Lamp("d1", {"l1a", "l1b"}, false);
    rig.home.Lamp("d2", {"l2"}, false);
    rig.home.rooms = {{"Room", "gr", {"d1", "d2"}}};
    // The grouped command gets a 500, so all three lights behind it must follow one by one. Rooms
    // stays 1 because it counts planned commands, not successful ones.
    rig.home.failing = {"/clip/v2/resource/grouped_light/gr"};
    auto got = rig.sw.Switch(Context::Background(), {"d1", "d2"}, true);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Rooms, 1);
    rig.sw.Wait();
    EXPECT_EQ(rig.Puts(), (std::vector<std::string>{"grouped_light/gr", "light/l1a", "light/l1b", "light/l2"}));
    EXPECT_EQ(rig.Lines().front(), "hue: switch on: 1 of the commands failed");
  }
  {
    PowerRig rig;
    rig.home.Lamp("d1", {"l1a", "l1b"}, true);
    rig.home.Lamp("d2", {"l2"}, false);
    // The first pass sends 3 commands and l1b ignores its own. The read-back finds d1 incomplete
    // and sends both its lights again, which makes 3 + 2 = 5 in the final line.
    rig.home.deaf = {"l1b"};
    // Read before the switch: its task may already have slept (moving the
    // fake clock) by the time Switch returns.
    const auto start = rig.clock.Elapsed();
    auto got = rig.sw.Switch(Context::Background(), {"d1", "d2"}, false);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Lamps, 3) << "a lamp with two lights counts two";
    rig.sw.Wait();
    EXPECT_EQ(rig.Lines(),
              (std::vector<std::string>{"hue: switch off: 2 lamps missed it; sent again one by one",
                                        "hue: switch off: every lamp got there (0 room-wide, 5 one by one)"}))
        << "the lamp that missed gets both its lights again, counted as commands";
    // The two read-backs alone take 2 + 4 = 6 s; pauses between commands can only add to that,
    // hence a lower bound.
    EXPECT_GE(rig.clock.Elapsed() - start, seconds(6)) << "read back after 2 s and then 4 s";
  }
}

TEST(Switcher, ANewerRequestWins) {
  PowerRig rig;
  rig.home.Lamp("d1", {"l1"}, false);
  rig.home.Lamp("d2", {"l2"}, false);
  // While the first request paces its commands, the second takes d2.
  std::atomic<bool> once{false};
  // Runs inside the sending task at its first sleep, so the second request arrives with the first
  // one half sent. The flag lets this happen once; otherwise the second request's own sleeps would
  // start more requests. The real sleep still follows, so time moves on.
  rig.clock.OnSleep = [&](const Context& ctx, Nanos d, platform::Clock& inner) {
    if (!once.exchange(true)) (void)rig.sw.Switch(Context::Background(), {"d2"}, false);
    return inner.Sleep(ctx, d);
  };
  ASSERT_TRUE(rig.sw.Switch(Context::Background(), {"d1", "d2"}, true));
  rig.sw.Wait();
  int toD2 = 0;
  for (const auto& r : rig.bridge.Requests()) {
    // d2 was off from the start, yet the newer request still sends its command. Exactly one PUT
    // also shows that the older request's read-back didn't send to d2 again.
    if (r.method == "PUT" && r.target.ends_with("/l2")) {
      ++toD2;
      EXPECT_EQ(r.body, R"({"on":{"on":false}})") << "the older request dropped its command for d2";
    }
  }
  EXPECT_EQ(toD2, 1);
  EXPECT_TRUE(rig.sw.Switch(Context::Background(), {}, true)) << "nothing asked, nothing sent";
}

// The answer comes before the sending: when the sending task can't start,
// the answer says every lamp failed instead of planning commands never sent.
TEST(Switcher, NoTaskToSendFailsEveryLamp) {
  PowerRig rig;
  rig.home.Lamp("d1", {"l1"}, false);
  rig.home.Lamp("d2", {"l2"}, false);
  rig.home.rooms = {{"Office", "g1", {"d1", "d2"}}};
  platform::testing::FailTaskStarts(1, "hue switch");
  auto got = rig.sw.Switch(Context::Background(), {"d1", "d2", "d9"}, true);
  // Reset before the first ASSERT, which would leave the test early and keep the setting for later
  // tests.
  platform::testing::FailTaskStarts(0);
  ASSERT_TRUE(got) << got.error().Text();
  // The room would have taken d1 and d2 with one grouped command, but the counts must not promise
  // commands that nobody will send.
  EXPECT_EQ(got->Rooms, 0);
  EXPECT_EQ(got->Lamps, 0);
  // Copied out as text so that the whole map can be compared at once. The unknown d9 keeps its own
  // reason.
  std::map<std::string, std::string> failed;
  for (const auto& [id, err] : got->Failed) failed.emplace(id, err.Text());
  EXPECT_EQ(failed, (std::map<std::string, std::string>{
                        {"d1", "hue: no task could be started to switch the lights"},
                        {"d2", "hue: no task could be started to switch the lights"},
                        {"d9", "hue: the bridge has no such light"},
                    }));
  rig.sw.Wait();
  EXPECT_TRUE(rig.Puts().empty());
}

}  // namespace
}  // namespace brivanta::drivers::hue::light
