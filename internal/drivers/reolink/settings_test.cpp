#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/drivers/reolink/accessory.h"
#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/drivers/reolink/testdata/fake_reolink.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::reolink {
namespace {

using testing::eventually;
using testing::FakeIDs;
using testing::fakeReolink;

// The settings page's operations are one-off sessions: each dials, gives
// what the camera connection gives, and refuses while a live view runs.
TEST(ReolinkSettings, OneOffSessionsRefusedDuringALiveView) {
  fakeReolink cam;
  FakeIDs ids;
  platform::testing::LogLines log;
  auto a = Accessory::New(ids, cam.Dial(), {}, log.Func(), {.Name = "Porch", .Serial = "S1"});
  const platform::Context bg = platform::Context::Background();

  // What the connection itself reads from this camera.
  auto direct = cam.Dial()(bg);
  ASSERT_TRUE(direct.has_value());
  auto want = (*direct)->Settings();
  ASSERT_TRUE(want.has_value()) << want.error().Text();
  signOff(std::move(*direct));

  auto got = a->Settings(bg);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, *want);
  auto changed = a->SetSettings(bg, {{"no-such-setting", "1"}}, std::chrono::system_clock::now());
  ASSERT_TRUE(changed.has_value()) << changed.error().Text();
  EXPECT_EQ(changed->Settings, *want);
  EXPECT_EQ(cam.Dials(), 3);

  auto view = a->Live(bg, hapcam::Sink{.Video = [](hapcam::RtpPacket) {}});
  ASSERT_TRUE(view.has_value()) << view.error().Text();
  auto refused = a->Settings(bg);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), kLiveViewOn);
  auto refusedSet = a->SetSettings(bg, {}, std::chrono::system_clock::now());
  ASSERT_FALSE(refusedSet.has_value());
  EXPECT_EQ(refusedSet.error().Text(), kLiveViewOn);
  EXPECT_EQ(cam.Dials(), 4);  // the live view's own

  (*view)->Close();
  ASSERT_TRUE(eventually([&] { return a->Settings(bg).has_value(); }));

  // A dial error comes back unchanged.
  const platform::Error down("dial tcp: no route to host");
  cam.FailDials(down);
  auto failed = a->Settings(bg);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(platform::Is(failed.error(), down));
  a->Close();
}

}  // namespace
}  // namespace brivanta::drivers::reolink
