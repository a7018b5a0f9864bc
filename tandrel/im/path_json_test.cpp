#include "tandrel/im/path_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tandrel::im {
namespace {

TEST(ImPathJSON, RoundTrip) {
  const AttributePath a{.Endpoint = 1, .Cluster = 6, .Attribute = 0};
  EXPECT_EQ(platform::json::Marshal(ToJSON(a)),
            R"({"EnableTagCompression":null,"Node":null,"Endpoint":1,"Cluster":6,"Attribute":0,)"
            R"("ListIndex":null,"ListAppend":false})");
  const AttributePath full{.EnableTagCompression = true, .Node = 0xFFFFFFFFFFFFFFFF, .Endpoint = 0, .Cluster = 0x3e,
                           .Attribute = 1, .ListIndex = 4, .ListAppend = true};
  const EventPath e{.Endpoint = 0, .Cluster = 0x28, .IsUrgent = false};
  EXPECT_EQ(platform::json::Marshal(ToJSON(e)),
            R"({"Node":null,"Endpoint":0,"Cluster":40,"Event":null,"IsUrgent":false})");
  for (const AttributePath& p : {a, full, AttributePath{}}) {
    auto back = AttributePathFromJSON(platform::json::Json::parse(platform::json::Marshal(ToJSON(p))));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, p);
  }
  auto eb = EventPathFromJSON(platform::json::Json::parse(platform::json::Marshal(ToJSON(e))));
  ASSERT_TRUE(eb.has_value());
  EXPECT_EQ(*eb, e);
}

TEST(ImPathJSON, Reading) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;  // the path's text or the error
  };
  const Case cases[] = {
      {"missing keys are absent", R"({"cluster":29})", "*/0x1d/*"},
      {"unknown keys ignored", R"({"Endpoint":2,"Other":1})", "0x2/*/*"},
      {"endpoint too big", R"({"Endpoint":65536})", "im: path: Endpoint is not a number from 0 to 65535"},
      {"negative cluster", R"({"Cluster":-1})", "im: path: Cluster is not a number from 0 to 4294967295"},
      {"append as a number", R"({"ListAppend":1})", "im: path: ListAppend is not true or false"},
      {"not an object", "[]", "im: path: not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = AttributePathFromJSON(platform::json::Json::parse(c.json));
    EXPECT_EQ(got ? got->String() : got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace tandrel::im
