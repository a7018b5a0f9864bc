#include "internal/drivers/awair/hap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/driver/testing/run_loop.h"
#include "internal/drivers/awair/fake_monitor_test.h"
#include "platform/http/client.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::awair {
namespace {

namespace hap = pellow::hap;
using namespace std::chrono_literals;

class AwairDevice : public ::testing::Test {
 protected:
  AwairDevice()
      : http_({.timeout = 5s, .tls = {}, .https_only = false, .max_redirects = 0,
               .proxy = platform::http::Proxy::kNone, .connect_to = {"10.0.0.30:80:" + fake.Host()}}) {}
  void make(Config cfg) {
    auto d = NewDevice(Client{.Host = "10.0.0.30", .Transport = &http_}, ids, log.Func(), cfg, &clock);
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
  }
  const hap::Accessory& acc() const { return *dev->Accessories.at(0); }
  hap::CharPtr ch(const char* svc, const char* type) const {
    for (const auto& s : acc().Services) {
      if (s->Type == svc) return s->Char(type);
    }
    return nullptr;
  }
  double real(const char* svc, const char* type) const { return std::get<double>(ch(svc, type)->Value()); }
  std::int64_t whole(const char* svc, const char* type) const { return std::get<std::int64_t>(ch(svc, type)->Value()); }

  testing::fakeMonitor fake;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  platform::testing::FakeClock clock;
  std::shared_ptr<Device> dev;

 private:
  platform::http::Client http_;
};

TEST_F(AwairDevice, ServicesByKind) {
  struct Case {
    const char* id;
    std::vector<std::string> services;
    std::size_t airChars;
  };
  const Case cases[] = {
      {"awair-element_1", {"3E", "8D", "8A", "82", "97"}, 6},
      {"awair-r2_1", {"3E", "8D", "8A", "82", "97"}, 5},
      {"awair-mint_1", {"3E", "8D", "8A", "82", "84"}, 6},
      {"AWAIR-OMNI_7", {"3E", "8D", "8A", "82", "97", "84"}, 6},
      {"glow", {"3E", "8D", "8A", "82", "97"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    make({.ID = c.id, .IP = "10.0.0.30"});
    std::vector<std::string> types;
    for (const auto& s : acc().Services) types.push_back(s->Type);
    EXPECT_EQ(types, c.services);
    EXPECT_EQ(acc().Services[1]->Chars.size(), c.airChars);
    EXPECT_TRUE(acc().Services[1]->Primary);
    EXPECT_FALSE(acc().Services[2]->Primary);
  }
  make({.ID = "awair-omni_7", .Name = "Office", .IP = "10.0.0.30", .Firmware = "2.1.3-beta"});
  EXPECT_EQ(std::get<std::string>(acc().Services[0]->Char("52")->Value()), "2.1.3");
  EXPECT_EQ(std::get<std::string>(acc().Services[0]->Char("21")->Value()), "Awair Omni");
  EXPECT_EQ(std::get<std::string>(ch("84", "23")->Value()), "Office Light");
  const auto& air = *acc().Services[1];
  EXPECT_EQ(air.IID, ids.Block("awair:awair-omni_7", "air").value() * 16);
  std::vector<std::string> order;
  for (const auto& c : air.Chars) order.push_back(c->Type);
  EXPECT_EQ(order, (std::vector<std::string>{"23", "95", "C8", "C6", "C7", "77"}));
  EXPECT_EQ(air.Chars.back()->IID, air.IID + 6);
  EXPECT_EQ(real("84", "6B"), 0.0001) << "starts at its minimum";
}

TEST_F(AwairDevice, Readings) {
  make({.ID = "awair-omni_7", .IP = "10.0.0.30", .CO2Alert = 0});
  struct Case {
    const char* body;
    std::int64_t quality;
    double voc, temp, lux, co2;
    std::int64_t detected;
  };
  const Case cases[] = {
      {R"({"score":90,"voc":300,"temp":120,"lux":0,"co2":1000})", 1, 1000, 100, 0.0001, 1000, 1},
      {R"({"score":89.9,"voc":10,"temp":-50,"lux":5,"co2":999})", 2, 45, -40, 5, 999, 0},
      {R"({"score":60})", 3, 45, -40, 5, 999, 0},
      {R"({"score":50,"co2":200000})", 4, 45, -40, 5, 100000, 1},
      {R"({"score":49.9})", 5, 45, -40, 5, 100000, 1},
      {R"({})", 5, 45, -40, 5, 100000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fake.answer(c.body);
    ASSERT_TRUE(dev->Poll(platform::Context::Background()));
    EXPECT_EQ(whole("8D", "95"), c.quality);
    EXPECT_EQ(real("8D", "C8"), c.voc);
    EXPECT_EQ(real("8A", "11"), c.temp);
    EXPECT_EQ(real("84", "6B"), c.lux);
    EXPECT_EQ(real("97", "93"), c.co2);
    EXPECT_EQ(whole("97", "92"), c.detected);
  }
}

TEST_F(AwairDevice, SavedCO2Level) {
  make({.ID = "awair-element_1", .IP = "10.0.0.30", .CO2Alert = 600});
  fake.answer(R"({"co2":612})");
  ASSERT_TRUE(dev->Poll(platform::Context::Background()));
  EXPECT_EQ(whole("97", "92"), 1);
}

TEST_F(AwairDevice, FailuresFaultEveryServiceAndLogOncePerRun) {
  make({.ID = "awair-element_1", .Name = "Hall", .IP = "10.0.0.30"});
  ASSERT_TRUE(dev->Poll(platform::Context::Background()));
  EXPECT_EQ(real("8A", "11"), 21.3);
  {
    std::lock_guard lk(fake.mu);
    fake.status = 500;
  }
  std::vector<bool> reports;
  std::mutex mu;
  dev->Report = [&](const std::optional<platform::Error>& e) {
    std::lock_guard lk(mu);
    reports.push_back(e.has_value());
  };
  driver::testing::runLoop loop([&](const platform::Context& c) { dev->Run(c); });
  ASSERT_TRUE(driver::testing::waitsInTurn(clock, {60s, 60s, 60s, 60s}));
  ASSERT_TRUE(clock.WaitForTimers(1));
  for (const char* svc : {"8D", "8A", "82", "97"}) EXPECT_EQ(whole(svc, "77"), 1) << svc;
  EXPECT_EQ(real("8A", "11"), 21.3) << "readings stay";
  {
    std::lock_guard lk(fake.mu);
    fake.status.reset();
  }
  clock.Advance(60s);
  ASSERT_TRUE(driver::testing::waitsNext(clock, 30s)) << "back to 30 s";
  {
    std::lock_guard lk(fake.mu);
    fake.status = 500;
  }
  clock.Advance(30s);
  ASSERT_TRUE(clock.WaitForTimers(1));
  loop.stop();
  EXPECT_EQ(reports, (std::vector<bool>{true, true, true, true, true, false, true}));
  const std::string line = "awair: Hall: awair: /air-data/latest: 500 Internal Server Error (is the Local API on in "
                           "the Awair app?)";
  const std::string all = log.All();
  std::size_t n = 0;
  for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
  EXPECT_EQ(n, 2u) << "once per run of failures:\n" << all;
  for (const char* svc : {"8D", "8A", "82", "97"}) EXPECT_EQ(whole(svc, "77"), 1) << svc;
}

}  // namespace
}  // namespace brivanta::drivers::awair
