#include "internal/drivers/daikin/hap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/driver/testing/run_loop.h"
#include "internal/drivers/daikin/fake_adapter_test.h"
#include "pellow/hap/status.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::daikin {
namespace {

namespace hap = pellow::hap;
using namespace std::chrono_literals;

class DaikinDevice : public ::testing::Test {
 protected:
  void make(Config cfg) {
    cfg.Host = fake.Host();
    auto d = NewDevice(Client{.Host = fake.Host()}, ids, log.Func(), cfg, &clock);
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
    reports.clear();
    dev->Report = [this](const std::optional<platform::Error>& e) { reports.push_back(e.has_value()); };
  }
  void SetUp() override {
    make({.ID = "a1b2c3d4e5f6", .Name = "Living", .Model = "0AB9", .Firmware = "1.14.48", .Fan = true,
          .Swing = true, .Outdoor = true});
  }
  const hap::Service& service(std::size_t i) const { return *dev->Accessories.at(0)->Services.at(i); }
  hap::Value value(const char* type, std::size_t svc = 1) const { return service(svc).Char(type)->Value(); }
  std::int64_t whole(const char* type, std::size_t svc = 1) const { return std::get<std::int64_t>(value(type, svc)); }
  double real(const char* type, std::size_t svc = 1) const { return std::get<double>(value(type, svc)); }
  platform::Result<void> write(const char* type, hap::Value v) { return service(1).Char(type)->OnWrite(v); }
  std::string lastSet() {
    auto s = fake.Sets();
    return s.empty() ? "" : s.back();
  }

  testing::fakeAdapter fake;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  platform::testing::FakeClock clock;
  std::shared_ptr<Device> dev;
  std::vector<bool> reports;  // true: an error
};

TEST_F(DaikinDevice, TheAccessory) {
  const auto& acc = *dev->Accessories.at(0);
  EXPECT_EQ(acc.AID, ids.AID("daikin:a1b2c3d4e5f6").value());
  ASSERT_EQ(acc.Services.size(), 3u);
  std::vector<std::string> texts;
  for (const char* t : {"20", "21", "23", "30", "52"}) texts.push_back(std::get<std::string>(value(t, 0)));
  EXPECT_EQ(texts, (std::vector<std::string>{"Daikin", "0AB9", "Living", "a1b2c3d4e5f6", "1.14.48"}));
  const auto& hc = service(1);
  EXPECT_EQ(hc.IID, ids.Block("daikin:a1b2c3d4e5f6", "heatercooler").value() * 16);
  std::vector<std::uint64_t> iids;
  for (const auto& c : hc.Chars) iids.push_back(c->IID - hc.IID);
  EXPECT_EQ(iids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const auto& out = service(2);
  EXPECT_EQ(out.Type, "8A");
  EXPECT_FALSE(out.Primary);
  EXPECT_EQ(out.IID, ids.Block("daikin:a1b2c3d4e5f6", "outdoor").value() * 16);
  EXPECT_EQ(std::get<std::string>(out.Char("23")->Value()), "Living Outdoor");
}

TEST_F(DaikinDevice, Defaults) {
  make({.ID = "001122334455"});
  const auto& acc = *dev->Accessories.at(0);
  ASSERT_EQ(acc.Services.size(), 2u) << "no outdoor sensor";
  EXPECT_EQ(std::get<std::string>(value("21", 0)), "Daikin Air Conditioner");
  EXPECT_EQ(std::get<std::string>(value("23", 0)), "Daikin");
  EXPECT_EQ(std::get<std::string>(value("52", 0)), "1.0.0");
  EXPECT_EQ(service(1).Chars.size(), 8u) << "no fan speed, no swing";
}

TEST_F(DaikinDevice, Polls) {
  struct Case {
    const char* name;
    Control rec;
    std::int64_t active, current, target;
    double cool, heat, speed;
    std::int64_t swing;
  };
  const Case cases[] = {
      {"cooling at 25", {"1", "3", "25.0", "0", "A", "0"}, 1, 3, 2, 25, 25, 0, 0},
      {"cooling at 16", {"1", "3", "16.0", "0", "3", "1"}, 1, 3, 2, 18, 16, 20, 1},
      {"heating at 31", {"1", "4", "31.0", "0", "7", "3"}, 1, 2, 1, 31, 30, 100, 1},
      {"dry mode", {"1", "2", "--", "50", "A", "0"}, 1, 1, 0, 31, 30, 0, 0},
      {"off", {"0", "4", "21.0", "0", "5", "0"}, 0, 0, 1, 21, 21, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.setControl(c.rec);
    ASSERT_TRUE(dev->Poll(platform::Context::Background()));
    EXPECT_EQ(whole("B0"), c.active);
    EXPECT_EQ(whole("B1"), c.current);
    EXPECT_EQ(whole("B2"), c.target);
    EXPECT_EQ(real("0D"), c.cool);
    EXPECT_EQ(real("12"), c.heat);
    EXPECT_EQ(real("29"), c.speed);
    EXPECT_EQ(whole("B6"), c.swing);
    EXPECT_EQ(real("11"), 21.5);
    EXPECT_EQ(std::get<double>(service(2).Char("11")->Value()), 9);
  }
  // Both readings are held within CurrentTemperature's bounds.
  {
    std::lock_guard lk(fake.mu);
    fake.answers["/aircon/get_sensor_info"] = "ret=OK,htemp=120.5,otemp=-300";
  }
  ASSERT_TRUE(dev->Poll(platform::Context::Background()));
  EXPECT_EQ(real("11"), 100);
  EXPECT_EQ(std::get<double>(service(2).Char("11")->Value()), -270);
}

TEST_F(DaikinDevice, PollFailuresFault) {
  ASSERT_TRUE(dev->Poll(platform::Context::Background()));
  EXPECT_EQ(whole("77"), 0);
  {
    std::lock_guard lk(fake.mu);
    fake.answers["/aircon/get_sensor_info"] = "ret=OK,htemp=22,otemp=-";
  }
  ASSERT_TRUE(dev->Poll(platform::Context::Background()));
  EXPECT_EQ(whole("77"), 0);
  EXPECT_EQ(whole("77", 2), 1) << "the outdoor sensor alone";
  EXPECT_EQ(std::get<double>(service(2).Char("11")->Value()), 9) << "kept";
  {
    std::lock_guard lk(fake.mu);
    fake.status = 500;
  }
  auto r = dev->Poll(platform::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "daikin: /aircon/get_control_info: 500 Internal Server Error");
  EXPECT_EQ(whole("77"), 1);
  EXPECT_EQ(real("11"), 22) << "kept";
}

TEST_F(DaikinDevice, Writes) {
  struct Case {
    const char* name;
    Control rec;
    std::string memories;  // "" keeps the fake's
    const char* type;
    hap::Value v;
    const char* sent;  // "" when nothing is set
  };
  const std::string m = "dt1=22.0,dt3=26.0,dt4=21.0,dh1=0,dh3=0,dh4=0";
  const Case cases[] = {
      {"off", {"1", "3", "25.0", "0", "A", "0"}, m, "B0", false, "pow=0&mode=3&stemp=25.0&shum=0&f_rate=A&f_dir=0"},
      {"on", {"0", "3", "25.0", "0", "A", "0"}, m, "B0", std::int64_t{1},
       "pow=1&mode=3&stemp=25.0&shum=0&f_rate=A&f_dir=0"},
      {"cool from heat takes its memory", {"1", "4", "21.0", "0", "A", "0"}, m, "B2", std::int64_t{2},
       "pow=1&mode=3&stemp=26.0&shum=0&f_rate=A&f_dir=0"},
      {"cool without memory keeps a number", {"1", "4", "21.0", "0", "A", "0"}, "dt3=--", "B2", std::int64_t{2},
       "pow=1&mode=3&stemp=21.0&shum=0&f_rate=A&f_dir=0"},
      {"cool without any number", {"1", "4", "--", "0", "A", "0"}, "dt3=--", "B2", std::int64_t{2},
       "pow=1&mode=3&stemp=24.0&shum=0&f_rate=A&f_dir=0"},
      {"heat default", {"1", "3", "--", "AUTO", "A", "0"}, "x=1", "B2", std::int64_t{1},
       "pow=1&mode=4&stemp=20.0&shum=AUTO&f_rate=A&f_dir=0"},
      {"auto, broken humidity", {"1", "3", "--", "x", "A", "0"}, "x=1", "B2", std::int64_t{0},
       "pow=1&mode=1&stemp=22.0&shum=0&f_rate=A&f_dir=0"},
      {"auto from dry sends nothing", {"1", "2", "--", "50", "A", "0"}, m, "B2", std::int64_t{0}, ""},
      {"same mode sends nothing", {"1", "3", "25.0", "0", "A", "0"}, m, "B2", std::int64_t{2}, ""},
      {"cooling threshold in auto", {"1", "1", "22.0", "0", "A", "0"}, m, "0D", 21.26,
       "pow=1&mode=1&stemp=21.5&shum=0&f_rate=A&f_dir=0"},
      {"cooling threshold while heating", {"1", "4", "22.0", "0", "A", "0"}, m, "0D", 21.26, ""},
      {"heating threshold while heating", {"1", "4", "22.0", "0", "A", "0"}, m, "12", 29.8,
       "pow=1&mode=4&stemp=30.0&shum=0&f_rate=A&f_dir=0"},
      {"heating threshold unchanged", {"1", "4", "30.0", "0", "A", "0"}, m, "12", 29.8, ""},
      {"heating threshold while cooling", {"1", "3", "22.0", "0", "A", "0"}, m, "12", 25.0, ""},
      {"speed 10", {"1", "3", "25.0", "0", "A", "0"}, m, "29", 10.0, "pow=1&mode=3&stemp=25.0&shum=0&f_rate=3&f_dir=0"},
      {"speed 100", {"1", "3", "25.0", "0", "A", "0"}, m, "29", 100.0,
       "pow=1&mode=3&stemp=25.0&shum=0&f_rate=7&f_dir=0"},
      {"swing on", {"1", "3", "25.0", "0", "A", "0"}, m, "B6", std::int64_t{1},
       "pow=1&mode=3&stemp=25.0&shum=0&f_rate=A&f_dir=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.setControl(c.rec, c.memories);
    const std::size_t before = fake.Sets().size();
    reports.clear();
    ASSERT_TRUE(write(c.type, c.v));
    if (std::string(c.sent).empty()) {
      EXPECT_EQ(fake.Sets().size(), before);
      EXPECT_TRUE(reports.empty()) << "nothing changed: no report";
    } else {
      EXPECT_EQ(lastSet(), c.sent);
      EXPECT_EQ(reports, std::vector<bool>{false});
    }
  }
  // What the unit took stands: the record set is shown.
  fake.setControl({"1", "4", "21.0", "0", "A", "0"}, m);
  ASSERT_TRUE(write("B2", std::int64_t{2}));
  EXPECT_EQ(whole("B2"), 2);
  EXPECT_EQ(real("0D"), 26);
}

TEST_F(DaikinDevice, SpeedBelowAStepAsksNothing) {
  int gets = 0;
  {
    std::lock_guard lk(fake.mu);
    gets = fake.gets;
  }
  ASSERT_TRUE(write("29", 9.0));
  std::lock_guard lk(fake.mu);
  EXPECT_EQ(fake.gets, gets);
  EXPECT_TRUE(fake.sets.empty());
}

TEST_F(DaikinDevice, FailedWrites) {
  {
    std::lock_guard lk(fake.mu);
    fake.setAnswer = "ret=PARAM NG";
  }
  auto r = write("B0", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kUnableToCommunicate);
  EXPECT_EQ(reports, std::vector<bool>{true});
  EXPECT_TRUE(log.Has("daikin: Living: daikin: /aircon/set_control_info: the unit said PARAM NG")) << log.All();
  {
    std::lock_guard lk(fake.mu);
    fake.status = 503;
  }
  r = write("B2", std::int64_t{1});
  ASSERT_FALSE(r);
  EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kUnableToCommunicate);
}

TEST_F(DaikinDevice, RunBacksOff) {
  {
    std::lock_guard lk(fake.mu);
    fake.status = 500;
  }
  driver::testing::runLoop loop([&](const platform::Context& c) { dev->Run(c); });
  // Polls after failures wait 20, 40, 60 and 60 s; a success brings back 10 s.
  ASSERT_TRUE(driver::testing::waitsInTurn(clock, {20s, 40s, 60s, 60s}));
  ASSERT_TRUE(clock.WaitForTimers(1));
  {
    std::lock_guard lk(fake.mu);
    fake.status.reset();
  }
  clock.Advance(60s);
  ASSERT_TRUE(driver::testing::waitsNext(clock, 10s));
  loop.stop();
  ASSERT_GE(reports.size(), 6u);
  EXPECT_FALSE(reports.back());
}

}  // namespace
}  // namespace brivanta::drivers::daikin
