#include "internal/reolink/wire.h"

#include <gtest/gtest.h>

#include "platform/hex.h"

namespace brivanta::reolink::detail {
namespace {

TEST(Md5Modern, KnownAnswer) { EXPECT_EQ(md5Modern("abc"), "900150983CD24FB0D6963F7D28E17F7"); }

}  // namespace
}  // namespace brivanta::reolink::detail
