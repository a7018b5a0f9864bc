#include "internal/drivers/reolink/accessory.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "internal/drivers/reolink/testdata/camera.h"
#include "pellow/hap/service.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::reolink {
namespace {

using testing::CameraOptions;
using testing::FakeIDs;
using testing::StreamCamera;

std::vector<std::string> typesOf(const std::vector<hapcam::ServicePtr>& services) {
  std::vector<std::string> out;
  for (const auto& s : services) out.push_back(s->Type);
  return out;
}

std::string text(const hapcam::ServicePtr& s, const char* type) {
  const auto v = s->Char(type)->Value();
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "";
}

std::int64_t number(const hapcam::ServicePtr& s, const char* type) {
  const auto v = s->Char(type)->Value();
  return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1;
}

Dialer refuse() {
  return [](const platform::Context&) -> platform::Result<std::unique_ptr<rl::Conn>> {
    return platform::Fail(platform::Error("no camera here"));
  };
}

TEST(ReolinkCamera, Key) {
  EXPECT_EQ((Camera{.UID = "95270000ABCDEFGH", .Serial = "S1"}).Key(), "reolink:95270000ABCDEFGH");
  EXPECT_EQ((Camera{.Serial = "S1"}).Key(), "reolink:S1");
}

// What a camera shows in Home by kind: the engine's services are checked by
// identity, the accessory's own by type and order.
TEST(ReolinkAccessory, ServicesByKind) {
  FakeIDs ids;
  {
    // Neither recording nor secure, no UID: information, the camera, the views.
    auto a = Accessory::New(ids, refuse(), {}, {}, Camera{.Serial = "S1", .Views = {{3, "Porch"}}});
    std::vector<hapcam::ServicePtr> want = {a->Services[0]};
    for (auto& s : a->Cam->Services()) want.push_back(s);
    ASSERT_EQ(a->Cam->Services().size(), 4u);
    want.push_back(a->Services.back());
    EXPECT_EQ(a->Services, want);
    EXPECT_EQ(a->Services.back()->Type, "49");
    EXPECT_EQ(a->Rec, nullptr);
    EXPECT_EQ(a->String(), "reolink camera ");
    // An empty name shows as "Reolink" in Home; the engine keeps it empty.
    const auto& info = a->Services[0];
    EXPECT_EQ(info->Type, "3E");
    EXPECT_EQ(info->IID, 1u);
    EXPECT_EQ(info->Chars[0]->IID, 2u);
    EXPECT_EQ(text(info, "23"), "Reolink");
    EXPECT_EQ(text(info, "20"), "Reolink");
    EXPECT_EQ(text(info, "21"), "Reolink Camera");
    EXPECT_EQ(text(info, "30"), "S1");
    EXPECT_EQ(text(info, "52"), "1.0.0");
    EXPECT_EQ(a->Cam->Name, "");
    a->Close();
  }
  {
    // Recording and a UID: the motion sensor, Secure Video, the battery.
    auto a = Accessory::New(ids, refuse(), {}, {},
                            Camera{.UID = "95270000ABCDEFGH", .Name = "Door", .Model = "Argus", .Record = true});
    std::vector<hapcam::ServicePtr> want = {a->Services[0]};
    for (auto& s : a->Cam->Services()) want.push_back(s);
    const std::size_t sensor = want.size();
    want.push_back(a->Services[sensor]);
    ASSERT_NE(a->Rec, nullptr);
    for (auto& s : a->Rec->Services()) want.push_back(s);
    want.push_back(a->Services.back());
    EXPECT_EQ(a->Services, want);
    const auto& motion = a->Services[sensor];
    EXPECT_EQ(motion->Type, "85");
    EXPECT_EQ(typesOf({motion}), std::vector<std::string>{"85"});
    std::vector<std::string> chars;
    for (auto& c : motion->Chars) chars.push_back(c->Type);
    EXPECT_EQ(chars, (std::vector<std::string>{"23", "22", "77", "75"}));
    EXPECT_EQ(text(motion, "23"), "Door Motion");
    const auto& bat = a->Services.back();
    EXPECT_EQ(bat->Type, "96");
    chars.clear();
    for (auto& c : bat->Chars) chars.push_back(c->Type);
    EXPECT_EQ(chars, (std::vector<std::string>{"68", "8F", "79"}));
    EXPECT_EQ(text(a->Services[0], "30"), "95270000ABCDEFGH");
    EXPECT_EQ(text(a->Services[0], "21"), "Argus");
    EXPECT_EQ(a->UID(), "95270000ABCDEFGH");
    a->Close();
  }
  {
    // Secure: eight engine services, and recording even without Record.
    auto a = Accessory::New(ids, refuse(), {}, {}, Camera{.Name = "Yard", .Serial = "S2", .Secure = true});
    EXPECT_TRUE(a->Cam->Secure());
    EXPECT_EQ(a->Cam->Services().size(), 8u);
    ASSERT_NE(a->Rec, nullptr);
    EXPECT_EQ(a->Services.size(), 1 + 8 + 1 + a->Rec->Services().size());
    EXPECT_EQ(a->Cam->Name, "Yard");
    a->Close();
  }
}

// Every service sits in the block Block keeps for its name: IID block × 16,
// its characteristics after it. A view keeps its block when its name changes
// only in letter case (Unicode included); another ID is another block.
TEST(ReolinkAccessory, InstanceNumbersFollowTheBlocks) {
  FakeIDs ids;
  const Camera cam{.UID = "95270000ABCDEFGH", .Name = "Door", .Record = true, .Views = {{3, "Été"}}};
  auto a = Accessory::New(ids, refuse(), {}, {}, cam);
  const auto names = ids.Names("reolink:95270000ABCDEFGH");
  for (const char* n : {"stream", "microphone", "speaker", "picture", "motion", "recording", "operating",
                        "datastream", "battery", "view:3:été"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  }
  FakeIDs check;
  for (std::size_t i = 1; i < a->Services.size(); ++i) {
    const auto& s = a->Services[i];
    EXPECT_EQ(s->IID % 16, 0u) << s->Type;
    for (std::size_t k = 0; k < s->Chars.size(); ++k) EXPECT_EQ(s->Chars[k]->IID, s->IID + k + 1) << s->Type;
  }
  const auto viewIID = a->Services.back()->IID;
  a->Close();

  auto b = Accessory::New(ids, refuse(), {}, {},
                          Camera{.UID = cam.UID, .Name = "Door", .Record = true, .Views = {{3, "ÉTÉ"}, {4, "été"}}});
  ASSERT_EQ(b->Services.back()->Type, "49");
  EXPECT_EQ(b->Services[b->Services.size() - 2]->IID, viewIID);
  EXPECT_NE(b->Services.back()->IID, viewIID);
  EXPECT_EQ(text(b->Services[b->Services.size() - 2], "23"), "ÉTÉ");
  b->Close();

  // A secure camera's recorder adds to the motion sensor: that too is
  // numbered, and no two characteristics share a number.
  auto c = Accessory::New(ids, refuse(), {}, {}, Camera{.Name = "Yard", .Serial = "S2", .Secure = true});
  std::set<std::uint64_t> seen;
  for (const auto& s : c->Services) {
    EXPECT_TRUE(seen.insert(s->IID).second) << s->Type;
    for (const auto& ch : s->Chars) EXPECT_TRUE(ch->IID != 0 && seen.insert(ch->IID).second) << s->Type << " " << ch->Type;
  }
  c->Close();
}

// The one-off session: refused while a live view runs (checked in the live
// stream's tests), otherwise dials, runs the work, reads the battery once
// when it was never read, signs out and closes.
TEST(ReolinkAccessory, SessionReadsTheBatteryOnce) {
  StreamCamera cam(CameraOptions{.percent = 64});
  platform::testing::LogLines log;
  FakeIDs ids;
  auto dials = std::make_shared<std::atomic<int>>(0);
  auto a = Accessory::New(ids, testing::DialFake(cam.Port(), dials), {}, log.Func(),
                          Camera{.UID = "95270000ABCDEFGH", .Name = "Door"});
  int ran = 0;
  auto work = [&](rl::Conn& c) -> platform::Result<void> {
    ++ran;
    EXPECT_LE(c.Timeout, std::chrono::seconds(10));
    return {};
  };
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(30));
  ASSERT_TRUE(a->TEST_Session(ctx, work));
  ASSERT_TRUE(a->TEST_Session(ctx, work));
  cancel();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(dials->load(), 2);
  const auto& bat = a->Services.back();
  EXPECT_EQ(number(bat, "68"), 64);
  const auto cmds = cam.Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 253u), 1) << "the battery is read only when never read";
  EXPECT_TRUE(log.Has("reolink Door: battery 64%")) << log.All();

  // A failing work is returned unchanged, and reads no battery.
  const platform::Error boom("boom");
  auto r = a->TEST_Session(platform::Context::Background(), [&](rl::Conn&) -> platform::Result<void> {
    return platform::Fail(boom);
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), boom));
  // A dial error too.
  auto b = Accessory::New(ids, refuse(), {}, {}, Camera{.Serial = "S9"});
  auto d = b->TEST_Session(platform::Context::Background(), work);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "no camera here");
  a->Close();
  b->Close();
}

// Battery readings into Home: level, charging, low (the camera's flag or
// below 20 %); only the first reading since start is logged. Pictures read
// the battery on their connection every time.
TEST(ReolinkAccessory, BatteryReadings) {
  struct Case {
    const char* name;
    int percent;
    const char* charge;
    int lowPower;
    std::int64_t charging, low;
  };
  const Case cases[] = {
      {"plain", 80, "none", 0, 0, 0},
      {"charging", 55, "charging", 0, 1, 0},
      {"full counts as not charging", 100, "chargeComplete", 0, 0, 0},
      {"below 20 is low", 19, "none", 0, 0, 1},
      {"20 is not low", 20, "none", 0, 0, 0},
      {"the camera says low", 60, "none", 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamCamera cam(CameraOptions{.percent = c.percent, .charge = c.charge, .lowPower = c.lowPower});
    platform::testing::LogLines log;
    FakeIDs ids;
    auto a = Accessory::New(ids, testing::DialFake(cam.Port()), {}, log.Func(),
                            Camera{.UID = "95270000ABCDEFGH", .Name = "Door"});
    for (int i = 0; i < 2; ++i) {
      auto pic = a->Snapshot(platform::Context::Background());
      ASSERT_TRUE(pic) << pic.error().Text();
      EXPECT_EQ(*pic, (testing::Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
    }
    const auto& bat = a->Services.back();
    EXPECT_EQ(number(bat, "68"), c.percent);
    EXPECT_EQ(number(bat, "8F"), c.charging);
    EXPECT_EQ(number(bat, "79"), c.low);
    const auto cmds = cam.Commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 253u), 2);
    EXPECT_EQ(log.All(), fmt::format("reolink Door: battery {}%\n", c.percent));
    a->Close();
  }
}

}  // namespace
}  // namespace brivanta::drivers::reolink
