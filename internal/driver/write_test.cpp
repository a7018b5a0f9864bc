#include "internal/driver/write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <variant>

namespace brivanta::driver {
namespace {

struct fakeLamp {
  std::int64_t level = 0;
};

TEST(WritesThrough, ReachTheDeviceWhileItLivesAndFailAfter) {
  auto lamp = std::make_shared<fakeLamp>();
  auto bind = writesThrough(std::weak_ptr<fakeLamp>(lamp), "acme: the light is stopped");
  auto write = bind([](fakeLamp& l, const pellow::hap::Value& v) -> platform::Result<void> {
    l.level = std::get<std::int64_t>(v);
    return {};
  });
  ASSERT_TRUE(write(std::int64_t{40}));
  EXPECT_EQ(lamp->level, 40);
  EXPECT_EQ(lamp.use_count(), 1) << "the handler holds the device only during a write";

  lamp.reset();
  auto r = write(std::int64_t{60});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "acme: the light is stopped");
}

TEST(WriteTo, GivesTheDevicesOwnError) {
  auto lamp = std::make_shared<fakeLamp>();
  auto write = writeTo(std::weak_ptr<fakeLamp>(lamp), "acme: the light is stopped",
                       [](fakeLamp&, const pellow::hap::Value&) -> platform::Result<void> {
                         return platform::Fail("acme: 10.0.0.2 didn't answer");
                       });
  auto r = write(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "acme: 10.0.0.2 didn't answer");
}

}  // namespace
}  // namespace brivanta::driver
