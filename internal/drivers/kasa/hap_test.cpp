/*
 * These tests check the plug driver end to end: configuration records, the accessories built from
 * them, polling, controller writes and the polling loop. Most of the later ones start a fake
 * device behind a loopback server, build a Device from the fake's own system information, then
 * change the fake or write to a characteristic and compare the two sides. A poll carries state
 * from device to characteristics, while a write goes to the device and shows only after a later
 * poll. The loop test adds a fake clock, so ten-second intervals pass without real waiting.
 */
#include "internal/drivers/kasa/hap.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "internal/drivers/kasa/testing/fake_device.h"
#include "internal/driver/testing/ids.h"
#include "pellow/hap/service.h"
#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::kasa {
namespace {

using namespace std::chrono_literals;
using pellow::hap::Characteristic;

// Counts the events the model asks a server to send, per characteristic.
class eventCounter final : public pellow::hap::EventSink {
 public:
  // Both overloads record just the characteristic's type, so a test compares which types were sent
  // and in what order, not their values or accessories.
  void notify(Characteristic& c, const pellow::hap::conn*) override {
    std::lock_guard lk(mu);
    events.push_back(c.Type);
  }
  void notifyValue(Characteristic& c, const pellow::hap::conn*, pellow::hap::Value, bool) override {
    std::lock_guard lk(mu);
    events.push_back(c.Type);
  }
  // Returns a copy made under the lock, so the caller can compare it while further events arrive.
  std::vector<std::string> Events() {
    std::lock_guard lk(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::string> events;
};

// A fake device on loopback reached by every Client the test makes.
struct hapRig {
  // Port 0 lets the system pick a free port, so rigs can run side by side; client() reads the
  // chosen one back from the server.
  explicit hapRig(testing::FakePlug plug) : device(std::move(plug)) {
    auto s = testing::FakeServer::Listen(device, *platform::net::Addr::Parse("127.0.0.1:0"));
    EXPECT_TRUE(s);
    server = std::move(*s);
  }
  // The lambda ignores the host and port it is asked for and dials the loopback server instead, so
  // the configured address is never contacted. It captures the rig's address, so the rig must stay
  // in place and outlive every client made from it.
  Client client() {
    return Client{.Host = "192.0.2.30", .Dial = [port = server->Addr().port, this](const platform::Context& ctx,
                                                                                    std::string_view, std::string_view) {
                    // Runs on the dialling task before the connection is opened, so a hook that
                    // blocks here holds up the whole request. An unset hook is skipped.
                    if (onDial) onDial();
                    return platform::net::DialTCP(ctx, "127.0.0.1", port);
                  }};
  }
  // Declared before the server, so it is destroyed after it: the server answers from this object
  // until it is gone.
  testing::FakeDevice device;
  std::unique_ptr<testing::FakeServer> server;
  std::function<void()> onDial;
};

// The information service comes first in an accessory and the main service second; these helpers
// rely on that order. std::get throws if the value isn't a string, which fails the test.
std::string nameOf(const pellow::hap::Accessory& a) {
  return std::get<std::string>(a.Services[0]->Char("23")->Value());
}
std::string infoOf(const pellow::hap::Accessory& a, const char* type) {
  return std::get<std::string>(a.Services[0]->Char(type)->Value());
}
const pellow::hap::Service& mainOf(const pellow::hap::Accessory& a) { return *a.Services[1]; }
pellow::hap::Value valueOf(const pellow::hap::Accessory& a, const char* type) { return mainOf(a).Char(type)->Value(); }

TEST(KasaConfig, JSONKeysAndOmissions) {
  // Empty strings stand for unset values. The expected text shows that name, model, firmware and
  // sockets are left out when empty, also the name within a socket, while id, ip and kind are
  // written even when empty.
  Config c{.ID = "8006AB", .Name = "", .IP = "192.0.2.30", .Model = "", .Kind = "strip", .Firmware = "",
           .Sockets = {{"8006AB00", "Lamp"}, {"8006AB01", ""}}};
  EXPECT_EQ(platform::json::Marshal(c.toJSON()),
            R"({"id":"8006AB","ip":"192.0.2.30","kind":"strip","sockets":[{"id":"8006AB00","name":"Lamp"},{"id":"8006AB01"}]})");
  Config plain{.ID = "", .Name = "", .IP = "", .Model = "", .Kind = "", .Firmware = "", .Sockets = {}};
  EXPECT_EQ(platform::json::Marshal(plain.toJSON()), R"({"id":"","ip":"","kind":""})");
  // Reading back what was written must keep both sockets, including the one whose name was left
  // out.
  auto back = Config::fromJSON(c.toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Sockets.size(), 2u);
  EXPECT_EQ(back->Sockets[0].Name, "Lamp");
  // No member is required, so an empty object is accepted; a member of the wrong type, such as a
  // number for the sockets, fails the whole record.
  EXPECT_TRUE(Config::fromJSON(platform::json::OrderedJson::object()));
  EXPECT_FALSE(Config::fromJSON(platform::json::OrderedJson{{"sockets", 3}}));
}

TEST(KasaConfig, FromInfo) {
  SysInfo s;
  s.DeviceID = "8006AB";
  s.Alias = "Desk";
  s.Model = "KP303(UK)";
  s.SWVer = "1.0.6 Build 20 Rel.9";
  s.Type = "IOT.SMARTPLUGSWITCH";
  // One socket for each form of ID a reply can hold: "00" gets the device ID before it, "1" gets
  // the device ID and a "0", and the full "8006AB02" stays as it is.
  s.Children = {{"00", "Lamp", 1}, {"1", "Fan", 0}, {"8006AB02", "", 0}};
  const Config c = FromInfo("192.0.2.30", s);
  EXPECT_EQ(c.ID, "8006AB");
  EXPECT_EQ(c.Name, "Desk");
  EXPECT_EQ(c.IP, "192.0.2.30");
  // The kind comes from the reply's children, not from the model name.
  EXPECT_EQ(c.Kind, "strip");
  // The configuration keeps the full version text; it is shortened when the accessory is built.
  EXPECT_EQ(c.Firmware, "1.0.6 Build 20 Rel.9");
  ASSERT_EQ(c.Sockets.size(), 3u);
  EXPECT_EQ(c.Sockets[0].ID, "8006AB00");
  EXPECT_EQ(c.Sockets[1].ID, "8006AB01");
  EXPECT_EQ(c.Sockets[1].Name, "Fan");
  EXPECT_EQ(c.Sockets[2].ID, "8006AB02");
}

TEST(KasaFirmware, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Three numeric parts are needed, or the result falls back to 1.0.0: "1.2" has too few and
  // "v1.0.6" doesn't start with a digit. Anything after the third part is dropped, and a leading
  // zero goes too, so "01.2.3" gives "1.2.3".
  const Case cases[] = {
      {"1.0.6 Build 20 Rel.9", "1.0.6"}, {"", "1.0.0"},      {"1.2", "1.0.0"}, {"2.0.10", "2.0.10"},
      {"v1.0.6", "1.0.0"},              {"1.0.6.7", "1.0.6"}, {"01.2.3", "1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(firmware(c.in), c.want);
  }
}

TEST(KasaNewDevice, Shapes) {
  struct Case {
    const char* name;
    Config cfg;
    std::vector<std::string> names;  // accessory names; empty: no device
    const char* service;
    std::vector<std::string> chars;  // the main service's characteristic types
  };
  // Names fall back in steps: a socket's own name, then the strip's name with the socket's
  // position counted from 1, then a general name. A single device without a name uses its model,
  // as in "Kasa HS220".
  const Case cases[] = {
      {"strip of six without names",
       {.ID = "S", .Name = "Kitchen", .IP = "", .Model = "HS300", .Kind = "strip", .Firmware = "",
        .Sockets = {{"S00", ""}, {"S01", ""}, {"S02", ""}, {"S03", ""}, {"S04", ""}, {"S05", ""}}},
       {"Kitchen 1", "Kitchen 2", "Kitchen 3", "Kitchen 4", "Kitchen 5", "Kitchen 6"},
       "47",
       {"23", "25", "26", "77"}},
      {"strip without a name or model",
       {.ID = "S", .Name = "", .IP = "", .Model = "", .Kind = "strip", .Firmware = "",
        .Sockets = {{"S00", ""}, {"S01", "Fan"}}},
       {"Kasa plug 1", "Fan"},
       "47",
       {"23", "25", "26", "77"}},
      {"dimmer", {.ID = "D", .Name = "", .IP = "", .Model = "HS220", .Kind = "dimmer", .Firmware = "", .Sockets = {}},
       {"Kasa HS220"}, "43", {"23", "25", "8", "77"}},
      {"switch", {.ID = "W", .Name = "Hall", .IP = "", .Model = "", .Kind = "switch", .Firmware = "", .Sockets = {}},
       {"Hall"}, "49", {"23", "25", "77"}},
      {"outlet", {.ID = "O", .Name = "Lamp", .IP = "", .Model = "", .Kind = "outlet", .Firmware = "", .Sockets = {}},
       {"Lamp"}, "47", {"23", "25", "26", "77"}},
      {"strip without sockets",
       {.ID = "S", .Name = "", .IP = "", .Model = "", .Kind = "strip", .Firmware = "", .Sockets = {}}, {}, "", {}},
      {"kind edited by hand", {.ID = "X", .Name = "", .IP = "", .Model = "", .Kind = "bulb", .Firmware = "", .Sockets = {}},
       {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh ID source for each case, so no case depends on the ones before it.
    driver::testing::testIDs ids;
    auto d = NewDevice(Client{}, ids, nullptr, c.cfg);
    ASSERT_TRUE(d);
    if (c.names.empty()) {
      // A configuration with nothing to show is a success holding a null device, not an error, so
      // callers must check both the result and the pointer.
      EXPECT_EQ(*d, nullptr);
      continue;
    }
    ASSERT_NE(*d, nullptr);
    ASSERT_EQ((*d)->Accessories.size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const auto& a = *(*d)->Accessories[i];
      EXPECT_EQ(nameOf(a), c.names[i]);
      EXPECT_EQ(mainOf(a).Type, c.service);
      EXPECT_TRUE(mainOf(a).Primary);
      std::vector<std::string> types;
      // Collected in order, so the comparison also fails when a characteristic moves, not just
      // when one is missing.
      for (const auto& ch : mainOf(a).Chars) types.push_back(ch->Type);
      EXPECT_EQ(types, c.chars);
      // Holds for each socket of a strip as well: the numbering starts again at 16 for every
      // accessory instead of running on through the device.
      EXPECT_EQ(mainOf(a).IID, 16u) << "block 1 of its own key";
      EXPECT_EQ(mainOf(a).Chars[0]->IID, 17u);
    }
  }
}

TEST(KasaNewDevice, KeysSerialsAndInformation) {
  driver::testing::testIDs ids;
  Config strip{.ID = "8006AB", .Name = "Desk", .IP = "", .Model = "", .Kind = "strip",
               .Firmware = "1.0.6 Build 20 Rel.9", .Sockets = {{"8006AB00", ""}, {"8006AB01", ""}}};
  auto d = NewDevice(Client{}, ids, nullptr, strip);
  ASSERT_TRUE(d && *d);
  // A strip's accessories are keyed by socket ID and a single plug by its device ID, both behind
  // "kasa:". Changing the key would give a known socket a different accessory ID.
  EXPECT_EQ((*d)->Accessories[0]->AID, ids.aidOf("kasa:8006AB00"));
  EXPECT_EQ((*d)->Accessories[1]->AID, ids.aidOf("kasa:8006AB01"));
  EXPECT_EQ(infoOf(*(*d)->Accessories[1], "30"), "8006AB01");
  EXPECT_EQ(infoOf(*(*d)->Accessories[1], "20"), "TP-Link");
  // The model is empty here, so the general name stands in; the plug below has a model and shows
  // it unchanged.
  EXPECT_EQ(infoOf(*(*d)->Accessories[1], "21"), "Kasa");
  EXPECT_EQ(infoOf(*(*d)->Accessories[1], "52"), "1.0.6");

  // Without sockets the device ID serves as both key and serial number, and the empty firmware
  // text becomes 1.0.0.
  Config plug{.ID = "80AA", .Name = "", .IP = "", .Model = "HS103(US)", .Kind = "outlet", .Firmware = "",
              .Sockets = {}};
  auto p = NewDevice(Client{}, ids, nullptr, plug);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->Accessories[0]->AID, ids.aidOf("kasa:80AA"));
  EXPECT_EQ(infoOf(*(*p)->Accessories[0], "30"), "80AA");
  EXPECT_EQ(infoOf(*(*p)->Accessories[0], "21"), "HS103(US)");
  EXPECT_EQ(infoOf(*(*p)->Accessories[0], "52"), "1.0.0");
}

// Sends the fake's own JSON through the real decoder and FromInfo, so kind and socket IDs arise as
// they would from a device. It needs a fake whose answer decodes and holds system information, as
// neither is checked.
Config configOf(const testing::FakeDevice& f) {
  auto r = DecodeReply(f.SysInfoJSON());
  return FromInfo("192.0.2.30", *r->GetSysinfo);
}

// What a poll shows, and that it reaches subscribed controllers as events:
// a plug switched at the plug itself must show in Home without a read.
TEST(KasaPoll, ShowsTheDeviceWithEvents) {
  hapRig rig({.DeviceID = "8006AB", .Kind = "strip", .Alias = "Desk", .Sockets = {"A", "B", "C"}});
  driver::testing::testIDs ids;
  auto d = NewDevice(rig.client(), ids, nullptr, configOf(rig.device));
  ASSERT_TRUE(d && *d);
  Device& dev = **d;
  eventCounter sink;
  // Binding comes before the first poll, so that poll's changes are counted. Just the main
  // services are bound; events of the information service would not be seen.
  for (const auto& a : dev.Accessories) {
    for (const auto& ch : mainOf(*a).Chars) ch->bind(&sink, a->AID);
  }
  // Switched on the fake directly, not through a write, so only the poll can bring the change to
  // the accessory.
  rig.device.SetSocket(1, true);
  ASSERT_TRUE(dev.Poll(platform::Context::Background()));
  EXPECT_EQ(valueOf(*dev.Accessories[0], "25"), pellow::hap::Value(false));
  EXPECT_EQ(valueOf(*dev.Accessories[1], "25"), pellow::hap::Value(true));
  EXPECT_EQ(valueOf(*dev.Accessories[1], "26"), pellow::hap::Value(true)) << "in use follows on";
  // Exactly two events: the sockets that were off already and stayed off send nothing.
  EXPECT_EQ(sink.Events(), (std::vector<std::string>{"25", "26"}));

  // Only what changed is sent: the fault goes up on a failed poll, and the
  // sockets keep their values.
  rig.device.Refuse(-1, "busy");
  auto failed = dev.Poll(platform::Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "kasa: device refused: -1 busy");
  EXPECT_EQ(valueOf(*dev.Accessories[1], "25"), pellow::hap::Value(true));
  for (const auto& a : dev.Accessories) EXPECT_EQ(valueOf(*a, "77"), pellow::hap::Value(std::int64_t{1}));
  // Two events from the first poll and one fault from each of the three accessories; the unchanged
  // on and in-use values add none.
  EXPECT_EQ(sink.Events().size(), 2u + 3u);
  // Code 0 makes the fake answer normally again, and one good poll is enough to clear the fault on
  // every socket.
  rig.device.Refuse(0, "");
  ASSERT_TRUE(dev.Poll(platform::Context::Background()));
  for (const auto& a : dev.Accessories) EXPECT_EQ(valueOf(*a, "77"), pellow::hap::Value(std::int64_t{0}));
}

TEST(KasaPoll, DimmerBrightness) {
  hapRig rig({.DeviceID = "D1", .Kind = "dimmer", .Alias = "Hall"});
  driver::testing::testIDs ids;
  auto d = NewDevice(rig.client(), ids, nullptr, configOf(rig.device));
  ASSERT_TRUE(d && *d);
  struct Case {
    std::int64_t reported;
    std::int64_t shown;
  };
  // 0 leaves the last value; above 100 shows 100.
  const Case cases[] = {{40, 40}, {0, 40}, {100, 100}, {130, 100}};
  // The cases share one device and their order matters: the report of 0 expects 40 because the
  // case before it left 40 there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    rig.device.SetBrightness(c.reported);
    ASSERT_TRUE((*d)->Poll(platform::Context::Background()));
    EXPECT_EQ(valueOf(*(*d)->Accessories[0], "8"), pellow::hap::Value(c.shown));
  }
}

TEST(KasaWrites, ReachTheDevice) {
  hapRig strip({.DeviceID = "S1", .Kind = "strip", .Alias = "Desk", .Sockets = {"A", "B"}});
  driver::testing::testIDs ids;
  auto s = NewDevice(strip.client(), ids, nullptr, configOf(strip.device));
  ASSERT_TRUE(s && *s);
  // The first socket is on before the second is written, so a request that switched the wrong
  // socket or reset the others would show up below.
  strip.device.SetSocket(0, true);
  ASSERT_TRUE(mainOf(*(*s)->Accessories[1]).Char("25")->OnWrite(true));
  EXPECT_TRUE(strip.device.SocketOn(0)) << "the other socket keeps its state";
  EXPECT_TRUE(strip.device.SocketOn(1));
  // The socket "01" of device "S1" is addressed by its full ID "S101"; without the context member
  // the request would be for the whole device.
  EXPECT_EQ(strip.device.Requests().back(),
            R"({"context":{"child_ids":["S101"]},"system":{"set_relay_state":{"state":1}}})");
  // The write handler sends the command but doesn't update the characteristic, so it still reads
  // false although the socket is on.
  EXPECT_EQ(valueOf(*(*s)->Accessories[1], "25"), pellow::hap::Value(false)) << "the next poll shows it";

  hapRig dimmer({.DeviceID = "D1", .Kind = "dimmer", .Alias = "Hall"});
  platform::testing::LogLines log;
  auto d = NewDevice(dimmer.client(), ids, log.Func(), configOf(dimmer.device));
  ASSERT_TRUE(d && *d);
  auto& bri = *mainOf(*(*d)->Accessories[0]).Char("8");
  // Switched on first, so that the check after the brightness write can tell a relay left alone
  // from one switched off.
  dimmer.device.SetRelay(true);
  ASSERT_TRUE(bri.OnWrite(std::int64_t{60}));
  EXPECT_EQ(dimmer.device.Brightness(), 60);
  EXPECT_TRUE(dimmer.device.Relay()) << "brightness leaves the relay";
  ASSERT_TRUE(bri.OnWrite(std::int64_t{0}));
  EXPECT_FALSE(dimmer.device.Relay()) << "0 switches off";
  EXPECT_EQ(dimmer.device.Brightness(), 60) << "and sends no brightness";
  // Out of range is refused with an error to the caller and a log line that starts with the
  // device's name; it isn't lowered to 100 as a reported value is.
  auto tooBright = bri.OnWrite(std::int64_t{101});
  ASSERT_FALSE(tooBright);
  EXPECT_TRUE(log.Has("kasa: Hall: kasa: brightness 101 isn't 1 to 100"));
  ASSERT_TRUE(mainOf(*(*d)->Accessories[0]).Char("25")->OnWrite(std::string("yes")));
  EXPECT_FALSE(dimmer.device.Relay()) << "a value that is not a bool is off";
}

// The loop polls at once and then every 10 s on the clock, failing or not,
// and a poll that outlasts a tick is followed by the next at once.
TEST(KasaRun, Cadence) {
  hapRig rig({.DeviceID = "P1", .Kind = "outlet", .Alias = "Lamp"});
  driver::testing::testIDs ids;
  platform::testing::FakeClock clock;
  auto d = NewDevice(rig.client(), ids, nullptr, configOf(rig.device), {.clock = &clock});
  ASSERT_TRUE(d && *d);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> reports;  // true: a success
  (*d)->Report = [&](const std::optional<platform::Error>& e) {
    // Report is called from the loop's task while the test reads the list from its own, hence the
    // lock.
    std::lock_guard lk(mu);
    reports.push_back(!e);
    cv.notify_all();
  };
  // The 60 s are real time, not the fake clock's: a loop that hangs fails the test instead of
  // blocking it. The predicate also covers reports that came in before the wait began.
  auto waitReports = [&](std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 60s, [&] { return reports.size() >= n; });
  };
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  // A failed check returns early: the loop must still end, or the group
  // waits for it forever.
  struct stopRun {
    platform::CancelFunc& cancel;
    platform::TaskGroup& tasks;
    ~stopRun() {
      // Cancel must come before Wait, since Run goes on until its context ends.
      cancel();
      tasks.Wait();
    }
  } stop{cancel, tasks};
  (void)tasks.Go("kasa run", [&, c = ctx] { (*d)->Run(c); });

  // The first report arrives with the clock untouched, which shows that the loop doesn't wait an
  // interval before its first poll.
  ASSERT_TRUE(waitReports(1));
  // The report comes before the loop is waiting on its timer again. Moving the clock without this
  // wait could happen too early and miss the timer.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(clock.DueIn(10s));
  rig.device.Refuse(-1, "busy");
  for (std::size_t n = 2; n <= 4; ++n) {
    clock.Advance(10s);
    ASSERT_TRUE(waitReports(n));
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_TRUE(clock.DueIn(10s)) << "no back-off after failures";
  }
  rig.device.Refuse(0, "");
  // The next poll takes 25 s: the tick at 10 s is kept, the one at 20 s is
  // lost, and the ticks keep their phase.
  // The poll holds its connection while the test moves the clock on, so
  // only the test's task ever moves it.
  bool dialling = false, released = false, once = true;
  // Set while the loop waits on its timer, so no poll is reading the hook at the same moment.
  rig.onDial = [&] {
    std::unique_lock lk(mu);
    // Only the first dial is held; the poll that follows it passes straight through.
    if (!std::exchange(once, false)) return;
    dialling = true;
    cv.notify_all();
    // Waiting releases the mutex, so the test can see dialling and set released.
    cv.wait_for(lk, 60s, [&] { return released; });
  };
  clock.Advance(10s);
  {
    std::unique_lock lk(mu);
    // The clock may move on only once the poll is under way; otherwise the 25 s would not count as
    // time spent in it.
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return dialling; }));
  }
  clock.Advance(25s);
  {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  // Six reports without another advance: the held poll is the fifth, and the tick kept from its
  // tenth second starts the sixth at once.
  ASSERT_TRUE(waitReports(6));
  ASSERT_TRUE(clock.WaitForTimers(1));
  // Counted from the start of the held poll, ticks fall at 10, 20 and 30 s and the clock stands at
  // 25 s, so the next is 5 s away. An interval restarted after the poll would give 10 s.
  EXPECT_TRUE(clock.DueIn(5s));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(reports, (std::vector<bool>{true, false, false, false, true, true}));
  }
}

}  // namespace
}  // namespace brivanta::drivers::kasa
