#include "internal/drivers/wled/hap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/wled/fake_controller_test.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::wled {
namespace {

namespace hap = pellow::hap;

// Counts the events a served characteristic would send.
class countingSink final : public hap::EventSink {
 public:
  void notify(hap::Characteristic&, const hap::conn*) override { ++events; }
  void notifyValue(hap::Characteristic&, const hap::conn*, hap::Value, bool) override { ++events; }
  std::atomic<int> events{0};
};

class WLEDDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = NewDevice(Client{.Host = fake.Host()}, ids, log.Func(),
                       Config{"a1b2c3d4e5f6", "Desk", "127.0.0.1", "WLED esp32", "0.14.4-b1", 30});
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
    light = dev->Accessory->Services.at(1);
    for (const auto& c : light->Chars) c->bind(&sink, dev->Accessory->AID);
  }
  std::shared_ptr<hap::Characteristic> ch(const char* type) const { return light->Char(type); }
  void setState(const std::string& json) {
    std::lock_guard lk(fake.mu);
    fake.state = nlohmann::json::parse(json);
  }
  std::string lastPost() {
    auto p = fake.Posts();
    return p.empty() ? "" : p.back().dump();
  }

  testing::fakeController fake;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  countingSink sink;
  std::shared_ptr<Device> dev;
  std::shared_ptr<hap::Service> light;
  const platform::Context ctx = platform::Context::Background();
};

TEST_F(WLEDDevice, TheAccessory) {
  const auto& acc = *dev->Accessory;
  EXPECT_EQ(acc.AID, 2u);
  ASSERT_EQ(acc.Services.size(), 2u);
  const auto& info = *acc.Services[0];
  EXPECT_EQ(info.IID, 1u);
  std::vector<std::string> texts;
  for (const char* t : {"20", "21", "23", "30", "52"}) texts.push_back(std::get<std::string>(info.Char(t)->Value()));
  EXPECT_EQ(texts, (std::vector<std::string>{"WLED", "WLED esp32", "Desk", "a1b2c3d4e5f6", "0.14.4"}));
  EXPECT_EQ(light->Type, "43");
  EXPECT_TRUE(light->Primary);
  EXPECT_EQ(light->IID, 16u);  // block 1 of "wled:a1b2c3d4e5f6"
  std::vector<std::string> types;
  std::vector<std::uint64_t> iids;
  for (const auto& c : light->Chars) {
    types.push_back(c->Type);
    iids.push_back(c->IID);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"23", "25", "8", "13", "2F", "77"}));
  EXPECT_EQ(iids, (std::vector<std::uint64_t>{17, 18, 19, 20, 21, 22}));
  EXPECT_EQ(ids.AID("wled:a1b2c3d4e5f6").value(), 2u) << "the key is wled: and the ID";
}

TEST(WLEDFirmware, ShownInHome) {
  struct Case {
    const char* saved;
    const char* want;
  };
  const Case cases[] = {{"0.14.4-b1", "0.14.4"}, {"0.15.0", "0.15.0"}, {"abc", "1.0.0"},
                        {"", "1.0.0"},           {"1.2", "1.0.0"},     {"0.14.4.9", "0.14.4"}};
  for (const Case& c : cases) EXPECT_EQ(firmwareText(c.saved), c.want) << c.saved;
}

TEST_F(WLEDDevice, BrightnessWrites) {
  struct Case {
    hap::Value written;
    const char* want;
  };
  const Case cases[] = {
      {std::int64_t{0}, R"({"on":false})"},          {std::int64_t{1}, R"({"bri":3,"on":true})"},
      {std::int64_t{50}, R"({"bri":128,"on":true})"}, {std::int64_t{100}, R"({"bri":255,"on":true})"},
      {std::int64_t{150}, R"({"bri":255,"on":true})"}, {std::int64_t{-5}, R"({"on":false})"},
      {40.7, R"({"bri":102,"on":true})"},            // truncated to 40: 40 × 255 / 100 = 102
      {std::string("x"), R"({"on":false})"},         // not a number: 0
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ch("8")->OnWrite(c.written));
    EXPECT_EQ(lastPost(), c.want);
  }
}

TEST_F(WLEDDevice, OnWrites) {
  ASSERT_TRUE(ch("25")->OnWrite(true));
  EXPECT_EQ(lastPost(), R"({"on":true})");
  ASSERT_TRUE(ch("25")->OnWrite(std::int64_t{1}));
  EXPECT_EQ(lastPost(), R"({"on":false})") << "a value that isn't a bool counts as false";
}

TEST_F(WLEDDevice, ColourWritesGoToTheFirstSegmentSeen) {
  // Before any poll: segment 0, and Saturation still 0 (white).
  ASSERT_TRUE(ch("13")->OnWrite(120.0));
  EXPECT_EQ(lastPost(), R"({"seg":[{"col":[[255,255,255]],"id":0}]})");
  ch("13")->Update(120.0);
  ASSERT_TRUE(ch("2F")->OnWrite(100.0));
  EXPECT_EQ(lastPost(), R"({"seg":[{"col":[[0,255,0]],"id":0}]})");

  setState(R"({"on":true,"bri":255,"seg":[{"id":3,"col":[[0,0,255]]},{"id":4,"col":[[255,0,0]]}]})");
  ASSERT_TRUE(dev->Poll(ctx));
  EXPECT_EQ(dev->segment(), 3);
  ch("2F")->Update(100.0);
  ASSERT_TRUE(ch("13")->OnWrite(0.0));
  EXPECT_EQ(lastPost(), R"({"seg":[{"col":[[255,0,0]],"id":3}]})") << "a colour write does not switch the light on";
}

TEST_F(WLEDDevice, PollsShowTheState) {
  struct Case {
    const char* state;
    bool on;
    std::int64_t bri;  // shown
    double hue, sat;
  };
  ch("8")->Update(37);
  ch("13")->Update(10.0);
  ch("2F")->Update(20.0);
  const Case cases[] = {
      {R"({"on":true,"bri":0,"seg":[]})", true, 37, 10, 20},        // bri 0 and no segment leave them
      {R"({"on":false,"bri":1,"seg":[{"id":0,"col":[[0,0,0]]}]})", false, 1, 10, 20},  // black leaves the colour
      {R"({"on":true,"bri":128,"seg":[{"id":0,"col":[[0,0,255]]}]})", true, 50, 240, 100},
      {R"({"on":true,"bri":255,"seg":[{"id":0,"col":[[255,0,255,0]]}]})", true, 100, 300, 100},
      {R"({"on":true,"bri":300,"seg":[{"id":0,"col":[]}]})", true, 100, 300, 100},  // no primary colour
      {R"({"on":true,"bri":255,"seg":[{"id":0,"col":[[128,128,128]]}]})", true, 100, 0, 0},
  };
  for (const Case& c : cases) {
    setState(c.state);
    ASSERT_TRUE(dev->Poll(ctx)) << c.state;
    EXPECT_EQ(ch("25")->Value(), hap::Value(c.on)) << c.state;
    EXPECT_EQ(ch("8")->Value(), hap::Value(c.bri)) << c.state;
    EXPECT_EQ(ch("13")->Value(), hap::Value(c.hue)) << c.state;
    EXPECT_EQ(ch("2F")->Value(), hap::Value(c.sat)) << c.state;
  }
}

TEST_F(WLEDDevice, AnUnchangedPollSendsNoEvents) {
  ASSERT_TRUE(dev->Poll(ctx));
  EXPECT_GT(sink.events.load(), 0);
  sink.events = 0;
  ASSERT_TRUE(dev->Poll(ctx));
  EXPECT_EQ(sink.events.load(), 0);
  setState(R"({"on":false,"bri":128,"seg":[{"id":0,"col":[[255,160,0]]}]})");
  ASSERT_TRUE(dev->Poll(ctx));
  EXPECT_EQ(sink.events.load(), 1) << "only On changed";
}

TEST_F(WLEDDevice, AFailedPollRaisesStatusFaultAndKeepsTheRest) {
  ASSERT_TRUE(dev->Poll(ctx));
  const hap::Value bri = ch("8")->Value();
  {
    std::lock_guard lk(fake.mu);
    fake.override = platform::http::ServerResponse{500, {}, "busy"};
  }
  auto r = dev->Poll(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "wled: GET /json/state: 500 Internal Server Error");
  EXPECT_EQ(ch("77")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(ch("8")->Value(), bri);
  EXPECT_EQ(ch("25")->Value(), hap::Value(true));

  // A write fails the same way, and says so in the log.
  auto w = ch("25")->OnWrite(false);
  ASSERT_FALSE(w);
  EXPECT_TRUE(log.Has("wled: Desk: wled: POST /json/state: 500 Internal Server Error"));
  {
    std::lock_guard lk(fake.mu);
    fake.override.reset();
  }
  ASSERT_TRUE(dev->Poll(ctx));
  EXPECT_EQ(ch("77")->Value(), hap::Value(std::int64_t{0}));
}

TEST_F(WLEDDevice, AWriteAfterTheDeviceIsGoneFails) {
  auto on = ch("25");
  dev.reset();
  EXPECT_FALSE(on->OnWrite(true));
  EXPECT_TRUE(fake.Posts().empty());
}

}  // namespace
}  // namespace brivanta::drivers::wled
