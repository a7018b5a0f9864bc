#include "internal/drivers/shelly/hap.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/shelly/fake_device_test.h"
#include "pellow/hap/service.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::shelly {
namespace {

using testing::fakeDevice;

struct logged {
  std::mutex mu;
  std::vector<std::string> lines;
  platform::LogFunc func() {
    return [this](std::string_view l) {
      std::lock_guard lk(mu);
      lines.emplace_back(l);
    };
  }
};

std::int64_t intOf(const pellow::hap::Characteristic& c) { return std::get<std::int64_t>(c.Value()); }
bool boolOf(const pellow::hap::Characteristic& c) { return std::get<bool>(c.Value()); }
std::string nameOf(const pellow::hap::Service& s) { return std::get<std::string>(s.Chars.front()->Value()); }

TEST(ShellyParts, RelayModeParsePartFirmware) {
  EXPECT_EQ(*RelayMode(""), "switch");
  EXPECT_EQ(*RelayMode("outlet"), "outlet");
  EXPECT_EQ(RelayMode("Outlet").error().Text(), R"(shelly: relay mode "Outlet": want switch or outlet)");

  struct PartCase {
    const char* text;
    bool ok;
    const char* kind;
    std::int64_t n;
  };
  const PartCase parts[] = {
      {"switch:0", true, "switch", 0}, {"cover:12", true, "cover", 12}, {"switch:00", true, "switch", 0},
      {"relay:1", false, "", 0},       {"switch", false, "", 0},        {"light:-1", false, "", 0},
      {"light:", false, "", 0},        {"light:1a", false, "", 0},
  };
  for (const PartCase& c : parts) {
    auto p = ParsePart(c.text);
    ASSERT_EQ(p.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(p->Kind, c.kind);
      EXPECT_EQ(p->N, c.n);
    }
  }

  const std::pair<const char*, const char*> fw[] = {
      {"20230913-112003/v1.14.0-gcb84623", "1.14.0"},
      {"20231107-162425/1.0.8-g", "1.0.0"},  // no "/v": "20231107" alone is one number
      {"1.0.8", "1.0.8"},
      {"v/v01.002.3-beta", "1.2.3"},
      {"1.2", "1.0.0"},
      {"", "1.0.0"},
  };
  for (const auto& [in, want] : fw) EXPECT_EQ(firmware(in), want) << in;
}

TEST(ShellyAccessory, Services) {
  driver::testing::testIDs ids;
  logged log;
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    const char* mode;
    std::vector<std::string> types;   // after the information service
    std::vector<std::string> labels;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"two relays", {"switch:0", "switch:1"}, "switch", {"49", "49"}, {"Kitchen 1", "Kitchen 2"}, {}},
      {"outlets", {"switch:0", "switch:1"}, "outlet", {"47", "47"}, {"Kitchen 1", "Kitchen 2"}, {}},
      {"a bad mode shows switches", {"switch:0"}, "Outlet", {"49"}, {"Kitchen"},
       {R"(shelly: relay mode "Outlet": want switch or outlet; using switch)"}},
      {"an invalid part still counts for the labels", {"switch:0", "relay:1"}, "", {"49"}, {"Kitchen 1"},
       {R"(shelly: part "relay:1" skipped)"}},
      {"light and cover: each numbered by its own index", {"light:0", "cover:0"}, "", {"43", "8C"}, {"Kitchen 1", "Kitchen 1"}, {}},
      {"the largest index a saved text can hold", {"switch:0", "switch:9223372036854775807"}, "", {"49", "49"},
       {"Kitchen 1", "Kitchen 9223372036854775808"}, {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    auto dev = NewDevice(Client{}, c.parts, c.mode, ids, log.func(),
                         {.MAC = fmt::format("AA:BB:CC:00:00:0{}", i++), .Gen = 2, .Model = "Plus2PM", .Name = "Kitchen",
                          .Firmware = "1.0.8"});
    ASSERT_TRUE(dev) << dev.error().Text();
    const auto& svcs = (*dev)->Accessory->Services;
    ASSERT_EQ(svcs.size(), c.types.size() + 1);
    EXPECT_EQ(svcs[0]->Type, "3E");
    for (std::size_t k = 0; k < c.types.size(); ++k) {
      EXPECT_EQ(svcs[k + 1]->Type, c.types[k]);
      EXPECT_EQ(nameOf(*svcs[k + 1]), c.labels[k]);
      EXPECT_EQ(svcs[k + 1]->Primary, k == 0);
      EXPECT_EQ(svcs[k + 1]->IID % 16, 0u);
    }
    EXPECT_EQ(log.lines, c.logs);
  }
  EXPECT_NE(ids.aidOf("shelly:aabbcc000000"), 0u);
}

TEST(ShellyAccessory, PollsAndWrites) {
  fakeDevice dev(2);
  dev.Answer("/rpc/Shelly.GetStatus", 200,
             R"({"light:0":{"output":true,"brightness":120},"cover:0":{"state":"closing","current_pos":40}})");
  driver::testing::testIDs ids;
  logged log;
  auto d = NewDevice(Client{.Host = dev.Host(), .Gen = 2}, {"light:0", "cover:0"}, "switch", ids, log.func(),
                     {.MAC = "a8032ab12345", .Gen = 2, .Model = "", .Name = "", .Firmware = ""});
  ASSERT_TRUE(d) << d.error().Text();
  auto& light = *(*d)->Accessory->Services[1];
  auto& cover = *(*d)->Accessory->Services[2];
  EXPECT_EQ(nameOf(light), "Shelly 1");
  auto& on = *light.Chars[1];
  auto& bri = *light.Chars[2];
  auto &current = *cover.Chars[1], &target = *cover.Chars[2], &state = *cover.Chars[3];
  EXPECT_EQ(intOf(state), 2);

  ASSERT_TRUE(target.OnWrite(std::int64_t{70}));
  EXPECT_EQ(dev.Requests().back().target, "/rpc/Cover.GoToPosition?id=0&pos=70");
  ASSERT_TRUE((*d)->Poll(platform::Context::Background()));
  EXPECT_TRUE(boolOf(on));
  EXPECT_EQ(intOf(bri), 100);
  EXPECT_EQ(intOf(state), 0);
  EXPECT_EQ(intOf(current), 40);
  EXPECT_EQ(intOf(target), 0);  // Home's write is kept while the cover moves

  dev.Answer("/rpc/Shelly.GetStatus", 200,
             R"({"light:0":{"output":false,"brightness":-5},"cover:0":{"state":"stopped","current_pos":40}})");
  ASSERT_TRUE((*d)->Poll(platform::Context::Background()));
  EXPECT_FALSE(boolOf(on));
  EXPECT_EQ(intOf(bri), 0);
  EXPECT_EQ(intOf(state), 2);
  EXPECT_EQ(intOf(target), 40);

  // Uncalibrated: only the state moves.
  dev.Answer("/rpc/Shelly.GetStatus", 200, R"({"cover:0":{"state":"opening"}})");
  ASSERT_TRUE((*d)->Poll(platform::Context::Background()));
  EXPECT_EQ(intOf(state), 1);
  EXPECT_EQ(intOf(current), 40);

  // Failures: reported each time, logged once at the third, not responding
  // from then until a good poll.
  std::vector<bool> reports;
  (*d)->Report = [&reports](const std::optional<platform::Error>& e) { reports.push_back(e.has_value()); };
  dev.Answer("/rpc/Shelly.GetStatus", 500, "{}");
  for (int k = 0; k < 4; ++k) {
    EXPECT_FALSE((*d)->Poll(platform::Context::Background()));
    EXPECT_EQ((*d)->Accessory->Reachable(), k < 2) << k;
  }
  EXPECT_EQ(log.lines, std::vector<std::string>{"shelly: /rpc/Shelly.GetStatus: 500 Internal Server Error "});
  EXPECT_EQ(intOf(state), 1);  // last values kept
  dev.Answer("/rpc/Shelly.GetStatus", 200, R"({"cover:0":{"state":"stopped"}})");
  ASSERT_TRUE((*d)->Poll(platform::Context::Background()));
  EXPECT_TRUE((*d)->Accessory->Reachable());
  EXPECT_EQ(reports, (std::vector<bool>{true, true, true, true, false}));

  // A failed write is logged and refused.
  dev.Answer("/rpc/Light.Set", 500, R"({"message":"busy"})");
  auto w = on.OnWrite(true);
  ASSERT_FALSE(w);
  EXPECT_EQ(log.lines.back(), "shelly: /rpc/Light.Set: 500 Internal Server Error busy");
}

// Writes between two polls ask for one extra poll, however many there are.
TEST(ShellyAccessory, WritesPokeOneExtraPoll) {
  fakeDevice dev(1);
  driver::testing::testIDs ids;
  platform::testing::FakeClock clock;
  auto d = NewDevice(Client{.Host = dev.Host(), .Gen = 1}, {"switch:0"}, "switch", ids, nullptr,
                     {.MAC = "a4cf12f45b01", .Gen = 1, .Model = "SHSW-1", .Name = "Hall", .Firmware = ""}, &clock);
  ASSERT_TRUE(d);
  auto& on = *(*d)->Accessory->Services[1]->Chars[1];
  ASSERT_TRUE(on.OnWrite(true));
  ASSERT_TRUE(on.OnWrite(false));
  auto statuses = [&dev] {
    int n = 0;
    for (const auto& r : dev.Requests()) n += r.path == "/status";
    return n;
  };
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::vector<int> seen;
  std::mutex mu;
  std::condition_variable cv;
  (*d)->Report = [&](const std::optional<platform::Error>&) {
    std::lock_guard lk(mu);
    seen.push_back(statuses());
    cv.notify_all();
  };
  platform::TaskGroup tasks;
  (void)tasks.Go("shelly run", [&, c = ctx] { (*d)->Run(c); });
  auto waitPolls = [&](std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return seen.size() >= n; });
  };
  ASSERT_TRUE(waitPolls(2));  // the first poll, then the one extra
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(seen.size(), 2u);  // and then it waits for the tick
  clock.Advance(kPollEvery);
  ASSERT_TRUE(waitPolls(3));
  cancel();
  tasks.Wait();
}

}  // namespace
}  // namespace brivanta::drivers::shelly
