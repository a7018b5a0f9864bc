#include "internal/drivers/reolink/switches.h"

#include <gtest/gtest.h>

#include "internal/accounts/accounts.h"
#include "internal/hapcam/camera.h"
#include "pellow/hap/characteristic.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::reolink {
namespace {

namespace hap = pellow::hap;

// A camera that never streams: the switches are all this test looks at.
class idleSource final : public hapcam::Source {
 public:
  platform::Result<std::shared_ptr<hapcam::Stream>> Live(const platform::Context&, hapcam::Sink) override {
    return platform::Fail(platform::Error("idle"));
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context&) override {
    return platform::Fail(platform::Error("idle"));
  }
};

std::vector<ReolinkAccount> saved(const std::string& dir) {
  auto a = accounts::Load(dir);
  EXPECT_TRUE(a.has_value());
  return a ? savedList(*a) : std::vector<ReolinkAccount>{};
}

std::shared_ptr<hapcam::Camera> secureCamera(const std::string& dir, const ReolinkAccount& acc) {
  hapcam::Secure s{.ID = "reolink:" + acc.UID};
  s.Switches = savedSwitches(acc);
  s.Save = switchSaver(dir, acc);
  return hapcam::Camera::NewSecure(std::make_shared<idleSource>(), {}, {}, std::move(s));
}

hapcam::CharPtr globalChar(const hapcam::Camera& cam, const char* type) { return cam.Services()[1]->Char(type); }

TEST(ReolinkSwitches, HomesChoiceOutlivesARestart) {
  platform::testing::TempDir dir("reolink-switches");
  ASSERT_TRUE(platform::WriteFileAtomic(dir.path() + "/accounts.json",
                                        R"({"reolink":[{"uid":"A1","address":"10.0.0.2","password":"p","name":"Porch"},)"
                                        R"({"uid":"B2","address":"10.0.0.3","password":"q","name":"Yard"}]})")
                  .has_value());
  auto before = saved(dir.path());
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(savedSwitches(before[1]), hapcam::SecureSwitches{}) << "a record without the keys is all on";

  auto cam = secureCamera(dir.path(), before[1]);
  ASSERT_TRUE(globalChar(*cam, "21B")->OnWrite(hap::Value(std::int64_t{0})).has_value());
  ASSERT_TRUE(globalChar(*cam, "8041")->OnWrite(hap::Value(false)).has_value());
  cam.reset();

  auto after = saved(dir.path());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(savedSwitches(after[0]), hapcam::SecureSwitches{}) << "the other camera is untouched";
  EXPECT_EQ(savedSwitches(after[1]), (hapcam::SecureSwitches{.Camera = false, .Global = false, .Tier = true}));
  EXPECT_TRUE(after[1].toJSON().contains("camera_off"));
  EXPECT_FALSE(after[1].toJSON().contains("tier_off")) << "a switch that is on is left out";

  // The restarted camera shows what was saved.
  auto again = secureCamera(dir.path(), after[1]);
  EXPECT_EQ(globalChar(*again, "21B")->Value(), hap::Value(std::int64_t{0}));
  EXPECT_EQ(globalChar(*again, "8041")->Value(), hap::Value(false));
  EXPECT_EQ(again->Services()[3]->Char("75")->Value(), hap::Value(false));
  EXPECT_FALSE(again->streamAllowed());
  EXPECT_FALSE(again->picturesAllowed());
}

TEST(ReolinkSwitches, ACameraWithoutUIDIsFoundByItsSerial) {
  platform::testing::TempDir dir("reolink-switches");
  ASSERT_TRUE(platform::WriteFileAtomic(dir.path() + "/accounts.json",
                                        R"({"reolink":[{"uid":"X9","serial":"S2","address":"10.0.0.1","password":"p"},)"
                                        R"({"serial":"S1","address":"10.0.0.2","password":"p","name":"Porch"},)"
                                        R"({"serial":"S2","address":"10.0.0.3","password":"q","name":"Yard"}]})")
                  .has_value());
  const auto before = saved(dir.path());
  ASSERT_EQ(before.size(), 3u);
  auto cam = secureCamera(dir.path(), before[2]);
  ASSERT_TRUE(globalChar(*cam, "8041")->OnWrite(hap::Value(false)).has_value());
  const auto after = saved(dir.path());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(savedSwitches(after[0]), hapcam::SecureSwitches{}) << "a camera with a UID is known by it alone";
  EXPECT_EQ(savedSwitches(after[1]), hapcam::SecureSwitches{}) << "another serial";
  EXPECT_EQ(savedSwitches(after[2]), (hapcam::SecureSwitches{.Camera = true, .Global = false, .Tier = true}));
}

TEST(ReolinkSwitches, AWriteThatCannotBeSavedIsRefusedAndForgotten) {
  platform::testing::TempDir dir("reolink-switches");
  ASSERT_TRUE(platform::WriteFileAtomic(dir.path() + "/accounts.json",
                                        R"({"reolink":[{"uid":"A1","address":"10.0.0.2","password":"p","name":"Porch"}]})")
                  .has_value());
  const auto acc = saved(dir.path()).at(0);
  auto cam = secureCamera(dir.path(), acc);
  // The camera was removed meanwhile.
  ASSERT_TRUE(platform::WriteFileAtomic(dir.path() + "/accounts.json", R"({"reolink":[]})").has_value());

  auto r = globalChar(*cam, "21B")->OnWrite(hap::Value(std::int64_t{0}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "reolink: camera Porch is no longer saved");
  EXPECT_TRUE(cam->cameraOn()) << "a change that was not saved is not taken";
  EXPECT_EQ(cam->Services()[3]->Char("75")->Value(), hap::Value(true));
}

}  // namespace
}  // namespace brivanta::drivers::reolink
