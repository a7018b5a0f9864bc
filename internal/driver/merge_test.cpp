#include "internal/driver/merge.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brivanta::driver {
namespace {

using entry = std::pair<std::string, std::string>;  // (ID, name)

TEST(MergeByID, ReplacesInPlaceAndAppendsTheNew) {
  struct Case {
    const char* name;
    std::vector<entry> saved, found, want;
  };
  const Case cases[] = {
      {"into nothing", {}, {{"a", "A"}, {"b", "B"}}, {{"a", "A"}, {"b", "B"}}},
      {"the same ID replaced whole, in its place",
       {{"a", "old"}, {"b", "B"}, {"c", "C"}},
       {{"b", "new"}},
       {{"a", "old"}, {"b", "new"}, {"c", "C"}}},
      {"new ones at the end, in their order",
       {{"a", "A"}},
       {{"z", "Z"}, {"a", "A2"}, {"m", "M"}},
       {{"a", "A2"}, {"z", "Z"}, {"m", "M"}}},
      {"nothing found changes nothing", {{"a", "A"}}, {}, {{"a", "A"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mergeByID(c.saved, c.found, [](const entry& e) { return e.first; }), c.want) << c.name;
  }
}

}  // namespace
}  // namespace brivanta::driver
