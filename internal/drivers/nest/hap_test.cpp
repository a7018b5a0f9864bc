/*
 * Drives a HomeDevice through its public side, with the real Client talking to the fake Google
 * server. Polls are called directly instead of through Run, and writes go through the
 * characteristics' OnWrite handlers as Home's would. The tests then compare characteristic values,
 * the commands the server recorded and the log lines. Time moves only when a test advances the
 * clock, which makes the hold after a write exact.
 */
#include "internal/drivers/nest/hap.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/nest/fake_google_test.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::nest {
namespace {

namespace hap = pellow::hap;

// dev is declared after the server, clock, IDs and log, so it is destroyed before the things it
// uses.
class NestThermostat : public ::testing::Test {
 protected:
  // Builds the record by hand instead of fetching it, so a test picks the offered modes. Until the
  // first Poll the characteristics show only this sparse record. A second call replaces dev.
  void make(std::vector<std::string> modes) {
    auto c = std::make_shared<Client>();
    c->ProjectID = "p1";
    c->ClientID = "cid";
    c->ClientSecret = "csec";
    c->RefreshToken = "rt-1";
    c->Clock = &clock;
    c->Where = google.Where();
    Device rec;
    rec.Name = "enterprises/p1/devices/t1";
    rec.Type = "sdm.devices.types.THERMOSTAT";
    rec.T.CustomName = "Hall";
    rec.T.Available = std::move(modes);
    auto d = NewDevice(c, ids, log.Func(), rec, clock);
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
  }
  // Service 0 is the accessory information; the thermostat is service 1.
  std::shared_ptr<hap::Characteristic> ch(const char* type) { return dev->Accessory->Services.at(1)->Char(type); }
  // Goes through double so that whole-number states and real temperatures compare the same way.
  double num(const char* type) { return hap::toFloat(hap::Input(ch(type)->Value())).first; }
  void setDevice(const std::function<void(nlohmann::json&)>& f) {
    // The server's answers take this same lock, so a request never sees a half-made change.
    std::lock_guard lk(google.mu);
    f(google.devices[0]);
  }
  std::vector<nlohmann::json> commands() {
    std::lock_guard lk(google.mu);
    return google.commands;
  }

  testing::fakeGoogle google;
  platform::testing::FakeClock clock;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  std::shared_ptr<HomeDevice> dev;
  const platform::Context ctx = platform::Context::Background();
};

TEST_F(NestThermostat, TheService) {
  make({"HEAT", "OFF"});
  auto th = dev->Accessory->Services.at(1);
  EXPECT_EQ(th->Type, "4A");
  EXPECT_EQ(th->Chars.size(), 8u);  // no thresholds without HEATCOOL
  EXPECT_EQ(ch("33")->ValidValues, (std::vector<std::int64_t>{0, 1}));
  make({"HEAT", "COOL", "HEATCOOL", "OFF"});
  EXPECT_EQ(dev->Accessory->Services.at(1)->Chars.size(), 10u);
  EXPECT_EQ(ch("33")->ValidValues, (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(clampC(35), 32);
  EXPECT_EQ(clampC(5), 9);
  // 21.25 becomes 212.5 tenths, and the half goes up to 213.
  EXPECT_EQ(clampC(21.25), 21.3);
}

TEST_F(NestThermostat, PollsShowTheThermostat) {
  make({"HEAT", "COOL", "HEATCOOL", "OFF"});
  dev->Poll(ctx);
  EXPECT_EQ(num("11"), 22.4);  // not bounded, rounded to a tenth
  // The fake reports 44.5 percent; humidity is rounded to a whole number, halves away from zero.
  EXPECT_EQ(num("10"), 45);
  EXPECT_EQ(num("33"), 1);
  EXPECT_EQ(num("F"), 1);
  EXPECT_EQ(num("35"), 20);
  setDevice([](nlohmann::json& d) { d["traits"]["sdm.devices.traits.ThermostatEco"]["mode"] = "MANUAL_ECO"; });
  dev->Poll(ctx);
  EXPECT_EQ(num("35"), 15);  // eco's heating value
  setDevice([](nlohmann::json& d) {
    d["traits"]["sdm.devices.traits.ThermostatEco"]["mode"] = "OFF";
    d["traits"]["sdm.devices.traits.ThermostatMode"]["mode"] = "HEATCOOL";
    d["traits"]["sdm.devices.traits.Settings"]["temperatureScale"] = "FAHRENHEIT";
    d["traits"]["sdm.devices.traits.Connectivity"]["status"] = "OFFLINE";
  });
  dev->Poll(ctx);
  // The middle of the normal set points 20 and 24, as eco is off again.
  EXPECT_EQ(num("35"), 22);
  EXPECT_EQ(num("12"), 20);
  EXPECT_EQ(num("D"), 24);
  EXPECT_EQ(num("36"), 1);
  EXPECT_EQ(num("77"), 1);  // offline
}

TEST_F(NestThermostat, WritesAndTheirHold) {
  make({"HEAT", "COOL", "HEATCOOL", "OFF"});
  dev->Poll(ctx);
  // The polled mode is HEAT, so this goes out as SetHeat with 21.3, and the record's heating set
  // point changes with it.
  ASSERT_TRUE(ch("35")->OnWrite(hap::Value(21.25)));
  ASSERT_TRUE(ch("33")->OnWrite(hap::Value(std::int64_t{3})));
  // A poll within 20 s keeps what was written, though the cloud says HEAT.
  dev->Poll(ctx);
  EXPECT_EQ(num("33"), 3);
  // In HEATCOOL with 21.3 and 24, a heating threshold of 25 is refused.
  auto w = ch("12")->OnWrite(hap::Value(25.0));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "cooling threshold is below heating threshold");
  // Only the cooling side is written; the heating side is filled in from the record.
  ASSERT_TRUE(ch("D")->OnWrite(hap::Value(26.0)));
  // A target in HEATCOOL sends nothing.
  ASSERT_TRUE(ch("35")->OnWrite(hap::Value(23.0)));
  EXPECT_EQ(ch("33")->OnWrite(hap::Value(std::int64_t{7})).error().Text(), "unknown mode");
  const auto cmds = commands();
  // SetHeat, SetMode and SetRange. The refused threshold, the target in HEATCOOL and mode 7 sent
  // nothing.
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].dump(),
            R"({"command":"sdm.devices.commands.ThermostatTemperatureSetpoint.SetHeat","params":{"heatCelsius":21.3}})");
  EXPECT_EQ(cmds[1]["params"]["mode"], "HEATCOOL");
  // 21.3 is the value written earlier, not the cloud's 20: the poll in between kept it.
  EXPECT_EQ(cmds[2]["params"], (nlohmann::json{{"coolCelsius", 26.0}, {"heatCelsius", 21.3}}));
  // The hold lasts while less than 20 s have passed, so advancing by exactly 20 s ends it.
  clock.Advance(kWriteHolds);
  dev->Poll(ctx);
  EXPECT_EQ(num("33"), 1);  // the cloud's mode again

  std::lock_guard lk(google.mu);
  google.apiStatus = 500;
}

TEST_F(NestThermostat, FailedPolls) {
  make({"HEAT"});
  std::vector<std::string> reports;
  dev->Report = [&](const std::optional<platform::Error>& e) { reports.push_back(e ? e->Text() : "ok"); };
  {
    std::lock_guard lk(google.mu);
    // This status applies to the device API alone; the token endpoint still answers, so the error
    // comes from the poll itself.
    google.apiStatus = 503;
  }
  // The third miss raises the fault and writes the log line; the fourth shows that the line is not
  // repeated.
  for (int i = 0; i < 4; ++i) dev->Poll(ctx);
  EXPECT_EQ(num("77"), 1);
  EXPECT_EQ(log.All(), "nest t1: google answered 503: Nope\n");
  // A refused command gives its error back to the writer and is logged each time, apart from the
  // count of missed polls.
  auto w = ch("33")->OnWrite(hap::Value(std::int64_t{0}));
  ASSERT_FALSE(w);
  EXPECT_TRUE(log.Has("nest t1: sdm.devices.commands.ThermostatMode.SetMode: google answered 503: Nope"));
  {
    std::lock_guard lk(google.mu);
    google.apiStatus = 0;
  }
  dev->Poll(ctx);
  EXPECT_TRUE(log.Has("nest t1: answering again"));
  // One good answer sets the missed count back to 0, and the fake's record has no connectivity
  // trait to keep the fault up.
  EXPECT_EQ(num("77"), 0);
  // Four failed polls and one good one; the failed write is not reported.
  EXPECT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports.back(), "ok");
}

}  // namespace
}  // namespace brivanta::drivers::nest
