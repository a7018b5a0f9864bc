#pragma once
// The tests' share of cmake/pch_warm.h: the comparisons most tests make, for
// gtest's comparison and printing templates.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivanta_pch_warm {

inline void useAssertions() {
  EXPECT_EQ(std::string(), std::string());
  EXPECT_EQ(std::string(), "x");
  EXPECT_EQ(std::string_view(), std::string_view());
  EXPECT_EQ(1, 1);
  EXPECT_EQ(std::size_t{1}, 1u);
  EXPECT_EQ(std::size_t{1}, std::size_t{1});
  EXPECT_EQ(std::int64_t{1}, 1);
  EXPECT_EQ(std::uint16_t{1}, 1);
  EXPECT_EQ(std::vector<std::string>(), std::vector<std::string>());
  EXPECT_EQ(std::vector<std::uint8_t>(), std::vector<std::uint8_t>());
  EXPECT_NE(std::string(), std::string());
  EXPECT_NE(std::string(), "x");
  EXPECT_NE(1, 1);
}

}  // namespace brivanta_pch_warm
