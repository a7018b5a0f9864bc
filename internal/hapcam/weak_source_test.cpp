#include "internal/hapcam/weak_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace brivanta::hapcam {
namespace {

// Answers every call with what it was made with: a one-byte picture, taken
// at 42 s past the epoch when timed; a live view it refuses.
class plainCam : public Source {
 public:
  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context&, Sink) override {
    return platform::Fail("cam: busy");
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context&) override {
    return std::vector<std::uint8_t>{1};
  }
};
class timedCam final : public plainCam, public TimedSource {
 public:
  platform::Result<TimedPicture> SnapshotAt(const platform::Context&) override {
    return TimedPicture{{2}, platform::Clock::WallTime(std::chrono::seconds(42))};
  }
};

TEST(WeakSource, ReachesTheCameraWhileItLivesAndKeepsItsTimes) {
  const auto ctx = platform::Context::Background();
  const platform::Error gone("acme: the camera's accessory is gone");
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "timed" : "plain");
    std::shared_ptr<Source> cam = timed ? std::shared_ptr<Source>(std::make_shared<timedCam>())
                                        : std::shared_ptr<Source>(std::make_shared<plainCam>());
    const std::shared_ptr<Source> src = WeakSource(cam, gone);
    auto* srcTimed = dynamic_cast<TimedSource*>(src.get());
    ASSERT_EQ(srcTimed != nullptr, timed) << "the engine asks for times only of a timed camera";

    auto pic = src->Snapshot(ctx);
    ASSERT_TRUE(pic);
    EXPECT_EQ(*pic, std::vector<std::uint8_t>{1});
    auto live = src->Live(ctx, {});
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error().Text(), "cam: busy");
    if (timed) {
      auto at = srcTimed->SnapshotAt(ctx);
      ASSERT_TRUE(at);
      EXPECT_EQ(at->JPEG, std::vector<std::uint8_t>{2});
      EXPECT_EQ(at->Taken, platform::Clock::WallTime(std::chrono::seconds(42)));
    }

    // The source alone doesn't keep the camera; once it's gone every call
    // says so.
    const std::weak_ptr<Source> held = cam;
    cam.reset();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(src->Snapshot(ctx).error().Text(), gone.Text());
    EXPECT_EQ(src->Live(ctx, {}).error().Text(), gone.Text());
    if (timed) {
      EXPECT_EQ(srcTimed->SnapshotAt(ctx).error().Text(), gone.Text());
    }
  }
}

}  // namespace
}  // namespace brivanta::hapcam
