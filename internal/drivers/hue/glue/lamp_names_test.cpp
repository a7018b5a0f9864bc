/*
 * Runs the lamp provider against a fake bridge, with hue.json in a temporary folder. The fixture
 * sets the device and room replies; a test writes hue.json before it asks for a provider, since
 * none is made without a valid file. Rewriting or removing the file between calls on one provider
 * shows that each call reads it again. The transport hook leads every client to the fake bridge
 * and notes the address it was made for.
 */
#include "internal/drivers/hue/glue/lamp_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "internal/drivers/hue/light/fake_bridge.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::hue::glue {
namespace {

using drivers::hue::light::testing::FakeBridge;
using platform::Context;

class HueNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One device for each case: d1 is a lamp in a room, d3 a lamp in no room, and d4 has only a
    // button service, so it must not be listed.
    bridge_.Set("GET", "/clip/v2/resource/device", 200, R"({"data":[
      {"id":"d1","metadata":{"name":"Desk lamp"},"services":[{"rid":"l1","rtype":"light"}]},
      {"id":"d3","metadata":{"name":"Floor lamp"},"services":[{"rid":"l3","rtype":"light"}]},
      {"id":"d4","metadata":{"name":"Switch"},"services":[{"rid":"b1","rtype":"button"}]}]})");
    bridge_.Set("GET", "/clip/v2/resource/room", 200, R"({"data":[
      {"id":"r1","metadata":{"name":"Office"},"children":[{"rid":"d1","rtype":"device"}],"services":[]}]})");
  }
  void write(const std::string& ip, const std::string& id = "001788FFFE000001") {
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // the next line reads it. Opening it empties the old content.
    std::ofstream(dir_.path() + "/hue.json")
        << R"({"hue": {"bridge_ip": ")" << ip << R"(", "bridge_id": ")" << id << R"(", "app_key": "app-key-secret"}})";
  }
  std::shared_ptr<HueNames> names() {
    // The fake bridge always answers; on a busy machine its TLS can take
    // longer than a real bridge is given.
    return hueLampNames(
        dir_.path(), {},
        [this](const std::string& addr, const std::string& id) {
          // The hook captures the fixture and may be called from another task than the test's, so
          // the list is locked here and copied out under the same lock in asked().
          std::lock_guard lk(mu_);
          asked_.push_back(addr);
          return bridge_.Transport(addr, "", id);
        },
        std::chrono::minutes(2));
  }
  std::vector<std::string> asked() {
    std::lock_guard lk(mu_);
    return asked_;
  }

  platform::testing::TempDir dir_{"hue-names"};
  FakeBridge bridge_;
  std::mutex mu_;
  std::vector<std::string> asked_;
};

TEST_F(HueNamesTest, NoneWithoutAValidFileAtStart) {
  EXPECT_EQ(hueLampNames(dir_.path(), {}), nullptr);
  // An address alone, with neither bridge ID nor app key.
  std::ofstream(dir_.path() + "/hue.json") << R"({"hue": {"bridge_ip": "192.168.1.20"}})";
  EXPECT_EQ(hueLampNames(dir_.path(), {}), nullptr) << "a file that doesn't validate";
}

TEST_F(HueNamesTest, ListsChecksAndRenamesFromTheFileAsItIsNow) {
  write("192.168.1.20");
  auto n = names();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Pace, std::chrono::milliseconds(150));
  auto list = n->List(Context::Background());
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u) << "the button device is no lamp";
  EXPECT_EQ((*list)[0].ID, "d1");
  EXPECT_EQ((*list)[0].Name, "Desk lamp");
  EXPECT_EQ((*list)[0].Room, "Office");
  EXPECT_EQ((*list)[1].Room, "");

  // Two blanks in front, three in the middle and one at the end: the body sent below has them
  // trimmed and reduced to one.
  ASSERT_TRUE(n->Rename(Context::Background(), "d3", "  Reading   lamp "));
  const auto last = bridge_.Requests().back();
  EXPECT_EQ(last.method, "PUT");
  EXPECT_EQ(last.target, "/clip/v2/resource/device/d3");
  EXPECT_EQ(last.body, R"({"metadata":{"name":"Reading lamp"}})");

  // A new address and an ID in lower case, without a new provider.
  write("192.168.1.77", "001788fffe000001");
  ASSERT_TRUE(n->Check(Context::Background()));
  ASSERT_TRUE(n->List(Context::Background()));
  EXPECT_EQ(asked().back(), "192.168.1.77");

  // Same address as before and only the ID's last digits differ, so a failure here comes from the
  // ID.
  write("192.168.1.77", "001788FFFE00FFFF");
  EXPECT_FALSE(n->Check(Context::Background())) << "another bridge answers at the address";

  std::ofstream(dir_.path() + "/hue.json") << R"({"hue": {"bridge_ip": "x"}})";
  auto bad = n->List(Context::Background());
  ASSERT_FALSE(bad);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(bad.error().Text().rfind("hue.json: ", 0), 0u) << bad.error().Text();

  std::filesystem::remove(dir_.path() + "/hue.json");
  const auto ctx = Context::Background();
  std::vector<std::optional<platform::Error>> errs;
  // The four results have different types, so the generic lambda reduces each to its error. A
  // success is kept as an empty entry, which the loop below then reports as a failure.
  auto keep = [&](const auto& r) { errs.push_back(r ? std::nullopt : std::optional<platform::Error>(r.error())); };
  keep(n->List(ctx));
  keep(n->Check(ctx));
  keep(n->Rename(ctx, "d1", "x"));
  // Switch runs through the switcher, yet must give the same text, as its clients come from the
  // same factory.
  keep(n->Switch(ctx, {"d1"}, true));
  for (const auto& e : errs) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Text(), "no Hue Bridge is set up");
  }
}

TEST_F(HueNamesTest, SwitchReportsRefusedLampsByID) {
  write("192.168.1.20");
  // The lights and zones are set here because SetUp gives only devices and rooms. The one light
  // belongs to d1, so d9 matches nothing.
  bridge_.Set("GET", "/clip/v2/resource/light", 200, R"({"data":[
    {"id":"l1","metadata":{"name":"Desk"},"owner":{"rid":"d1","rtype":"device"},"on":{"on":true}}]})");
  bridge_.Set("GET", "/clip/v2/resource/zone", 200, R"({"data":[]})");
  auto n = names();
  auto r = n->Switch(Context::Background(), {"d9"}, false);
  // An unknown lamp leaves the call itself a success: both counts stay 0 and the reason stands
  // under the ID that was asked for.
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Rooms, 0);
  EXPECT_EQ(r->Lamps, 0);
  EXPECT_EQ(r->Failed, (std::map<std::string, std::string>{{"d9", "hue: the bridge has no such light"}}));
}

}  // namespace
}  // namespace brivanta::drivers::hue::glue
