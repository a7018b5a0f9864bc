#include "internal/drivers/mqtt/hap.h"

#include <gtest/gtest.h>

#include <mutex>
#include <variant>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/mqtt/broker.h"
#include "pellow/hap/service.h"

namespace brivanta::drivers::mqtt {
namespace {

// Records what Home's writes publish; fails while told to.
class fakePublisher final : public Publisher {
 public:
  platform::Result<void> Publish(const std::string& topic, std::span<const std::uint8_t> payload,
                                 bool retain) override {
    std::lock_guard lk(mu);
    if (refuse) return platform::Fail(ErrNotConnected);
    sent.push_back(topic + " " + std::string(payload.begin(), payload.end()) + (retain ? " retained" : ""));
    return {};
  }
  std::mutex mu;
  bool refuse = false;
  std::vector<std::string> sent;
};

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

pellow::hap::Characteristic& charOf(HomeDevice& d, std::string_view type) {
  return *d.Accessory->Services.at(1)->Char(type);
}

std::shared_ptr<HomeDevice> device(const Thing& t, std::shared_ptr<fakePublisher> pub = {},
                                   platform::LogFunc logf = {}) {
  static driver::testing::testIDs ids;
  if (!pub) pub = std::make_shared<fakePublisher>();
  auto d = NewDevice(pub, "b1", ids, std::move(logf), t);
  EXPECT_TRUE(d) << d.error().Text();
  return d ? *d : nullptr;
}

TEST(MqttDevice, ServicesByType) {
  struct Case {
    Thing t;
    const char* service;
    std::vector<std::string> chars;  // after Name
    const char* model;
  } const cases[] = {
      {{.ID = "1", .Name = "S", .Type = "switch", .Set = "s"}, "49", {"25"}, "MQTT Switch"},
      {{.ID = "2", .Name = "O", .Type = "outlet", .Set = "o"}, "47", {"25", "26"}, "MQTT Outlet"},
      {{.ID = "3", .Name = "L", .Type = "lightbulb", .Set = "l"}, "43", {"25"}, "MQTT Lightbulb"},
      {{.ID = "4", .Name = "L", .Type = "lightbulb", .Set = "l", .SetBrightness = "b"}, "43", {"25", "8"},
       "MQTT Lightbulb"},
      {{.ID = "5", .Name = "C", .Type = "contact", .Get = "c"}, "80", {"6A", "77"}, "MQTT Contact"},
      {{.ID = "6", .Name = "M", .Type = "motion", .Get = "m"}, "85", {"22", "77"}, "MQTT Motion"},
      {{.ID = "7", .Name = "T", .Type = "temperature", .Get = "t"}, "8A", {"11", "77"}, "MQTT Temperature"},
      {{.ID = "8", .Name = "H", .Type = "humidity", .Get = "h"}, "82", {"10", "77"}, "MQTT Humidity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.Type + " " + c.t.ID);
    auto d = device(c.t);
    ASSERT_TRUE(d);
    const auto& main = *d->Accessory->Services.at(1);
    EXPECT_EQ(main.Type, c.service);
    EXPECT_TRUE(main.Primary);
    ASSERT_EQ(main.Chars.size(), c.chars.size() + 1);
    EXPECT_EQ(main.Chars[0]->Type, "23");
    for (std::size_t i = 0; i < c.chars.size(); ++i) EXPECT_EQ(main.Chars[i + 1]->Type, c.chars[i]);
    // Block 1 of the key: 16, its characteristics from 17.
    EXPECT_EQ(main.IID, 16u);
    EXPECT_EQ(main.Chars[0]->IID, 17u);
    const auto& info = *d->Accessory->Services.at(0);
    EXPECT_EQ(info.IID, 1u);
    EXPECT_EQ(std::get<std::string>(info.Char("21")->Value()), c.model);
    EXPECT_EQ(std::get<std::string>(info.Char("30")->Value()), c.t.ID);
    if (auto fault = main.Char("77")) {
      EXPECT_EQ(std::get<std::int64_t>(fault->Value()), 1);
    }
    if (auto inUse = main.Char("26")) {
      EXPECT_EQ(std::get<bool>(inUse->Value()), true);
    }
  }
}

TEST(MqttDevice, Messages) {
  struct Case {
    const char* name;
    Thing t;
    const char* filter;
    const char* payload;
    const char* ch;
    pellow::hap::Value want;
    std::int64_t fault;  // -1: no Status Fault
  } const cases[] = {
      {"default on", {.Name = "S", .Type = "switch", .Get = "g"}, "g", "true", "25", true, -1},
      {"default payloads exact", {.Name = "S", .Type = "switch", .Get = "g"}, "g", "True", "25", false, -1},
      {"spaces trimmed", {.Name = "S", .Type = "switch", .Get = "g", .OnValue = "ON"}, "g", " ON \n", "25", true, -1},
      {"on payload false means on", {.Name = "O", .Type = "outlet", .Get = "g", .OnValue = "false"}, "g", "false",
       "25", true, -1},
      {"contact open", {.Name = "C", .Type = "contact", .Get = "g"}, "g", "true", "6A", std::int64_t{1}, 0},
      {"contact unknown payload keeps fault", {.Name = "C", .Type = "contact", .Get = "g"}, "g", "maybe", "6A",
       std::int64_t{0}, 1},
      {"motion", {.Name = "M", .Type = "motion", .Get = "g", .OnValue = "1", .OffValue = "0"}, "g", "1", "22", true, 0},
      {"temperature rounds half away", {.Name = "T", .Type = "temperature", .Get = "g"}, "g", "21.25", "11", 21.3, 0},
      {"negative temperature", {.Name = "T", .Type = "temperature", .Get = "g"}, "g", "-21.25", "11", -21.3, 0},
      {"temperature out of range", {.Name = "T", .Type = "temperature", .Get = "g"}, "g", "150", "11", 0.0, 1},
      {"humidity clamped high", {.Name = "H", .Type = "humidity", .Get = "g"}, "g", "105", "10", 100.0, 0},
      {"humidity clamped low", {.Name = "H", .Type = "humidity", .Get = "g"}, "g", "-3", "10", 0.0, 0},
      {"humidity not rounded", {.Name = "H", .Type = "humidity", .Get = "g"}, "g", "41.7", "10", 41.7, 0},
      {"humidity NaN ignored", {.Name = "H", .Type = "humidity", .Get = "g"}, "g", "NaN", "10", 0.0, 1},
      {"brightness rounds", {.Name = "L", .Type = "lightbulb", .Get = "g", .GetBrightness = "b"}, "b", "49.5", "8",
       std::int64_t{50}, -1},
      {"brightness clamped", {.Name = "L", .Type = "lightbulb", .Get = "g", .GetBrightness = "b"}, "b", "250", "8",
       std::int64_t{100}, -1},
      {"brightness topic is not the state", {.Name = "L", .Type = "lightbulb", .Get = "g", .GetBrightness = "b"}, "b",
       "true", "25", false, -1},
      {"wildcard filter", {.Name = "S", .Type = "switch", .Get = "home/+/state"}, "home/+/state", "true", "25", true,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = device(c.t);
    ASSERT_TRUE(d);
    d->Message(c.filter, bytes(c.payload));
    EXPECT_EQ(charOf(*d, c.ch).Value(), c.want);
    if (c.fault >= 0) {
      EXPECT_EQ(charOf(*d, "77").Value(), pellow::hap::Value(c.fault));
    }
  }
}

TEST(MqttDevice, SameTopicForStateAndBrightness) {
  auto d = device({.Name = "L", .Type = "lightbulb", .Get = "l", .OnValue = "40", .GetBrightness = "l"});
  d->Message("l", bytes("40"));
  EXPECT_EQ(charOf(*d, "8").Value(), pellow::hap::Value(std::int64_t{40}));
  EXPECT_EQ(charOf(*d, "25").Value(), pellow::hap::Value(true));
}

TEST(MqttDevice, OfflineSetsFaultUntilTheNextReading) {
  auto d = device({.Name = "C", .Type = "contact", .Get = "c"});
  d->Message("c", bytes("false"));
  EXPECT_EQ(charOf(*d, "77").Value(), pellow::hap::Value(std::int64_t{0}));
  d->SetOnline(false);
  EXPECT_EQ(charOf(*d, "77").Value(), pellow::hap::Value(std::int64_t{1}));
  d->SetOnline(true);
  EXPECT_EQ(charOf(*d, "77").Value(), pellow::hap::Value(std::int64_t{1}));
  d->Message("c", bytes("true"));
  EXPECT_EQ(charOf(*d, "77").Value(), pellow::hap::Value(std::int64_t{0}));
}

TEST(MqttDevice, HomeWrites) {
  struct Case {
    const char* name;
    Thing t;
    const char* ch;
    pellow::hap::Value written;
    std::string sent;  // empty: the write fails
    std::string err;
  } const cases[] = {
      {"on", {.Name = "S", .Type = "switch", .Set = "s"}, "25", true, "s true", ""},
      {"off, retained", {.Name = "S", .Type = "switch", .Set = "s", .OffValue = "OFF", .Retain = true}, "25", false,
       "s OFF retained", ""},
      {"a non-zero integer is on", {.Name = "S", .Type = "outlet", .Set = "s", .OnValue = "1"}, "25",
       std::int64_t{1}, "s 1", ""},
      {"brightness rounds", {.Name = "L", .Type = "lightbulb", .Set = "l", .SetBrightness = "b"}, "8", 57.4, "b 57",
       ""},
      {"brightness clamped", {.Name = "L", .Type = "lightbulb", .Set = "l", .SetBrightness = "b"}, "8",
       std::int64_t{150}, "b 100", ""},
      {"no brightness set topic", {.Name = "Desk", .Type = "lightbulb", .Get = "l", .GetBrightness = "gb"}, "8",
       std::int64_t{30}, "", "mqtt: Desk has no brightness set topic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pub = std::make_shared<fakePublisher>();
    auto d = device(c.t, pub);
    ASSERT_TRUE(d);
    auto& ch = charOf(*d, c.ch);
    ASSERT_TRUE(ch.OnWrite);
    auto r = ch.OnWrite(c.written);
    if (c.sent.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
      EXPECT_TRUE(pub->sent.empty());
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(pub->sent, std::vector<std::string>{c.sent});
    }
  }
}

TEST(MqttDevice, WithoutSetHomeCannotWriteOn) {
  auto d = device({.Name = "L", .Type = "lightbulb", .Get = "l", .SetBrightness = "b"});
  auto& on = charOf(*d, "25");
  EXPECT_EQ(on.Perms, (std::vector<std::string>{"pr", "ev"}));
  EXPECT_FALSE(on.OnWrite);
  EXPECT_EQ(charOf(*d, "8").Perms, (std::vector<std::string>{"pr", "pw", "ev"}));
}

TEST(MqttDevice, FailedPublishIsLoggedAndFailsTheWrite) {
  auto pub = std::make_shared<fakePublisher>();
  pub->refuse = true;
  std::vector<std::string> lines;
  auto d = device({.Name = "Lamp", .Type = "switch", .Set = "s"}, pub,
                  [&lines](std::string_view l) { lines.emplace_back(l); });
  auto r = charOf(*d, "25").OnWrite(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrNotConnected));
  EXPECT_EQ(lines, std::vector<std::string>{"mqtt: Lamp: mqtt: not connected to the broker"});
}

TEST(MqttBroker, SubscribesOnceAndDispatches) {
  driver::testing::testIDs ids;
  std::vector<std::string> lines;
  auto client = std::make_shared<Client>();
  client->Topics = {"left over"};
  const std::vector<Thing> things = {
      {.ID = "a", .Name = "Kitchen", .Type = "switch", .Get = "home/+/state"},
      {.ID = "b", .Name = "Hall", .Type = "outlet", .Get = "home/+/state"},
      {.ID = "c", .Name = "PIR", .Type = "motion", .Get = "m", .Set = "m/set"},
      {.ID = "d", .Name = "Bad", .Type = "switch", .Set = "x/+"},
      {.ID = "e", .Name = "Lamp", .Type = "lightbulb", .Get = "l/#", .GetBrightness = "l/b"},
      {.ID = "f", .Name = "Door", .Type = "contact", .Get = "door"},
  };
  auto b = NewBroker(client, "b1", things, ids, [&lines](std::string_view l) { lines.emplace_back(l); });
  ASSERT_EQ(b->Devices.size(), 4u);
  EXPECT_EQ(lines, (std::vector<std::string>{"mqtt: a motion only reads, so PIR takes no set topic; skipped",
                                             "mqtt: can't publish to the wildcard topic \"x/+\"; skipped"}));
  EXPECT_EQ(client->Topics, (std::vector<std::string>{"home/+/state", "l/#", "l/b", "door"}));
  EXPECT_EQ(ids.aidOf("mqtt:b1:a"), 2u);

  client->OnMessage("home/kitchen/state", bytes("true"));
  EXPECT_EQ(charOf(*b->Devices[0], "25").Value(), pellow::hap::Value(true));
  EXPECT_EQ(charOf(*b->Devices[1], "25").Value(), pellow::hap::Value(true));
  // Both of the lamp's filters match l/b: a brightness and a (refused) state.
  client->OnMessage("l/b", bytes("30"));
  EXPECT_EQ(charOf(*b->Devices[2], "8").Value(), pellow::hap::Value(std::int64_t{30}));

  std::vector<std::optional<platform::Error>> reports;
  b->Report = [&reports](const std::optional<platform::Error>& e) { reports.push_back(e); };
  client->OnMessage("door", bytes("false"));
  EXPECT_EQ(charOf(*b->Devices[3], "77").Value(), pellow::hap::Value(std::int64_t{0}));
  client->OnState(platform::Error("mqtt: connect: EOF"));
  EXPECT_EQ(charOf(*b->Devices[3], "77").Value(), pellow::hap::Value(std::int64_t{1}));
  client->OnState(std::nullopt);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]->Text(), "mqtt: connect: EOF");
  EXPECT_FALSE(reports[1]);
}

}  // namespace
}  // namespace brivanta::drivers::mqtt
