#include "internal/drivers/govee/hap.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/govee/testing/fake_govee.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::govee {
namespace {

using namespace std::chrono_literals;
namespace hap = pellow::hap;
using platform::net::Addr;
using platform::net::IP;

// The reports of a device's checks.
struct reports {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<platform::Error>> got;
  driver::reportFunc func() {
    return [this](const std::optional<platform::Error>& e) {
      std::lock_guard lk(mu);
      got.push_back(e);
      cv.notify_all();
    };
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return got.size() >= n; });
  }
};

// A hub on loopback and a fake light at 127.0.0.2 that answers it.
class GoveeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sock = platform::net::UDPConn::Listen(Addr{IP::V4(127, 0, 0, 1), 0});
    ASSERT_TRUE(sock) << sock.error().Text();
    const std::uint16_t hubPort = (*sock)->LocalAddr().port;
    auto l = testing::FakeGovee::Listen({}, IP::V4(127, 0, 0, 2), {.Scan = 0, .Control = 0, .Answer = hubPort});
    ASSERT_TRUE(l) << l.error().Text();
    light = std::move(*l);
    hub = Hub::New(std::move(*sock), {.ScanPort = light->ScanAddr().port,
                                      .ControlPort = light->ControlAddr().port,
                                      .Clock = &clock});
  }
  std::shared_ptr<Device> make(const std::string& sku, const std::string& name, const std::string& ip = "127.0.0.2") {
    auto d = NewDevice(*hub, "1F:80:C5:32:32:36:72:4E", ip, sku, name, ids, log.Func(), &clock);
    EXPECT_TRUE(d) << d.error().Text();
    return d ? *d : nullptr;
  }
  static std::shared_ptr<hap::Characteristic> ch(const Device& d, const char* type) {
    return d.Accessory->Services.at(1)->Char(type);
  }
  // Runs d on a task of its own until the test ends or stopRun.
  void runDevice(const std::shared_ptr<Device>& d) {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    stopRun = cancel;
    (void)runs.Go("govee run", [d, c = ctx] { d->Run(c); });
  }
  void TearDown() override {
    if (stopRun) stopRun();
    runs.Wait();
  }
  // Waits (bounded) until the light has taken n messages.
  std::vector<std::string> received(std::size_t n) {
    for (int i = 0; i < 10000 && light->Received().size() < n; ++i) std::this_thread::sleep_for(1ms);
    return light->Received();
  }

  platform::testing::FakeClock clock;
  std::unique_ptr<testing::FakeGovee> light;
  std::unique_ptr<Hub> hub;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  platform::CancelFunc stopRun;
  platform::TaskGroup runs;
};

TEST_F(GoveeDevice, TheAccessory) {
  struct Case {
    const char* sku;
    const char* name;
    const char* shown, *model;
  };
  const Case cases[] = {{"H6159", "Desk", "Desk", "H6159"}, {"H6159", "", "Govee H6159", "H6159"}, {"", "", "Govee Light", "Light"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    driver::testing::testIDs fresh;
    auto d = NewDevice(*hub, "1F:80:C5:32:32:36:72:4E", "127.0.0.2", c.sku, c.name, fresh, nullptr);
    ASSERT_TRUE(d);
    const auto& acc = *(*d)->Accessory;
    EXPECT_EQ(acc.AID, fresh.aidOf("govee:1F:80:C5:32:32:36:72:4E"));
    ASSERT_EQ(acc.Services.size(), 2u);
    const auto& info = *acc.Services[0];
    EXPECT_EQ(info.IID, 1u);
    std::vector<std::string> texts;
    for (const char* t : {"20", "21", "23", "30", "52"}) texts.push_back(std::get<std::string>(info.Char(t)->Value()));
    EXPECT_EQ(texts, (std::vector<std::string>{"Govee", c.model, c.shown, "1F:80:C5:32:32:36:72:4E", "1.0.0"}));
    const auto& light = *acc.Services[1];
    EXPECT_EQ(light.Type, "43");
    EXPECT_TRUE(light.Primary);
    EXPECT_EQ(light.IID, 32u) << "block 2: the information's block is asked for first";
    std::vector<std::string> types;
    std::vector<std::uint64_t> iids;
    for (const auto& x : light.Chars) {
      types.push_back(x->Type);
      iids.push_back(x->IID);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"25", "8", "13", "2F", "23"})) << "no Status Fault; Name last";
    EXPECT_EQ(iids, (std::vector<std::uint64_t>{33, 34, 35, 36, 37}));
    EXPECT_EQ(std::get<std::string>(light.Char("23")->Value()), c.shown);
  }
}

TEST_F(GoveeDevice, Writes) {
  auto d = make("H6159", "Desk");
  struct Case {
    const char* type;
    hap::Value written;
    std::string want;
  };
  const Case cases[] = {
      {"25", true, TurnCmd(true)},
      {"25", std::int64_t{1}, TurnCmd(false)},  // not a bool: false
      {"8", std::int64_t{0}, TurnCmd(false)},
      {"8", std::int64_t{150}, BrightnessCmd(100)},
      {"8", 0.6, TurnCmd(false)},  // cut towards zero
      {"8", 42.9, BrightnessCmd(42)},
      {"8", std::string("x"), TurnCmd(false)},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_TRUE(ch(*d, c.type)->OnWrite(c.written));
    EXPECT_EQ(received(++n).back(), c.want);
  }
  // A colour is the written value with the other one stored.
  ch(*d, "2F")->Update(100.0);
  ASSERT_TRUE(ch(*d, "13")->OnWrite(120.0));
  EXPECT_EQ(received(++n).back(), ColorCmd({0, 255, 0}));
  ch(*d, "2F")->Update(0.0);
  ASSERT_TRUE(ch(*d, "13")->OnWrite(120.0));
  EXPECT_EQ(received(++n).back(), ColorCmd({255, 255, 255}));
  ch(*d, "13")->Update(30.0);
  ASSERT_TRUE(ch(*d, "2F")->OnWrite(50.0));
  EXPECT_EQ(received(++n).back(), ColorCmd({255, 191, 128}));
  EXPECT_EQ(light->State().Color, (RGB{255, 191, 128}));

  // An address that doesn't parse fails the write and is logged.
  auto bad = make("", "", "light.local");
  auto r = ch(*bad, "25")->OnWrite(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(log.Has(R"(govee light.local: govee: "light.local" isn't an IP address)")) << log.All();
}

TEST_F(GoveeDevice, StatusesShown) {
  auto d = make("H6159", "Desk");
  struct Case {
    const char* name;
    Status s;
    bool on;
    std::int64_t bri;
    double hue, sat;
  };
  const Case cases[] = {
      {"on, a colour", {1, 80, {255, 191, 128}, 0}, true, 80, 30, 50},
      {"off at brightness 0: brightness stays", {0, 0, {255, 191, 128}, 0}, false, 80, 30, 50},
      {"white at 4000 K: the colour stays", {1, 150, {0, 0, 255}, 4000}, true, 100, 30, 50},
      {"black: the colour stays", {1, 20, {0, 0, 0}, 0}, true, 20, 30, 50},
      {"onOff other than 1 is off", {2, 20, {0, 0, 255}, 0}, false, 20, 240, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d->Set(c.s);
    EXPECT_EQ(std::get<bool>(ch(*d, "25")->Value()), c.on);
    EXPECT_EQ(std::get<std::int64_t>(ch(*d, "8")->Value()), c.bri);
    EXPECT_EQ(std::get<double>(ch(*d, "13")->Value()), c.hue);
    EXPECT_EQ(std::get<double>(ch(*d, "2F")->Value()), c.sat);
  }
}

TEST_F(GoveeDevice, RunAsksEveryThirtySecondsAndJudgesSilence) {
  auto d = make("H6159", "Desk");
  reports rep;
  d->Report = rep.func();
  runDevice(d);

  // The first request goes at once and the light's answer is shown.
  ASSERT_EQ(received(1).back(), StatusCmd());
  for (int i = 0; i < 10000 && std::get<std::int64_t>(ch(*d, "8")->Value()) != 60; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(std::get<std::int64_t>(ch(*d, "8")->Value()), 60);

  // It falls silent at 0 s: checks at 30, 60 are fine, 90 s is 90 s of
  // silence.
  light->Silence(true);
  for (int check = 1; check <= 3; ++check) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    ASSERT_TRUE(clock.DueIn(30s));
    clock.Advance(30s);
    ASSERT_TRUE(rep.waitFor(check));
  }
  EXPECT_FALSE(rep.got[0]);
  EXPECT_FALSE(rep.got[1]);
  ASSERT_TRUE(rep.got[2]);
  EXPECT_TRUE(platform::Is(*rep.got[2], ErrNoAnswer));
  EXPECT_EQ(received(4).size(), 4u) << "a request after every wait";

  d->Set({1, 10, {}, 0});  // the light speaks again: the next check is fine
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(30s);
  ASSERT_TRUE(rep.waitFor(4));
  EXPECT_FALSE(rep.got[3]);

  stopRun();
  runs.Wait();
  EXPECT_EQ(rep.got.size(), 4u) << "no report when the context ends";
}

TEST_F(GoveeDevice, ALightSilentFromTheStartFailsAtTheThirdCheck) {
  light->Silence(true);
  auto d = make("H6159", "Desk");
  reports rep;
  d->Report = rep.func();
  runDevice(d);
  for (int check = 1; check <= 3; ++check) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(30s);
    ASSERT_TRUE(rep.waitFor(check));
  }
  EXPECT_FALSE(rep.got[1]);
  ASSERT_TRUE(rep.got[2]);
  EXPECT_EQ(rep.got[2]->Text(), "govee: the light doesn't answer; check LAN control is on in the Govee app");
}

}  // namespace
}  // namespace brivanta::drivers::govee
