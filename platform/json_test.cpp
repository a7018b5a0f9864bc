#include "platform/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace platform::json {
namespace {

TEST(Json, MarshalEscapesLikeTheFilesExpect) {
  struct Case {
    const char* name;
    OrderedJson in;
    const char* want;
  };
  const Case cases[] = {
      {"html characters", "a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line separators", "\xE2\x80\xA8x\xE2\x80\xA9", R"("\u2028x\u2029")"},
      {"controls", "\n\t\x01", R"("\n\t\u0001")"},
      {"invalid utf-8", "a\xFF", R"("a\ufffd")"},
      {"keeps utf-8", "h\xC3\xA9", "\"h\xC3\xA9\""},
      {"exact uint64", std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {"negative int64", std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {"float shortest", 0.1, "0.1"},
      {"float integral", 2.0, "2"},
      {"float tiny", 1e-7, "1e-7"},
      {"float huge", 1e21, "1e+21"},
      {"empty object", OrderedJson::object(), "{}"},
      {"empty array", OrderedJson::array(), "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Marshal(c.in), c.want);
  }
}

TEST(Json, IndentedFormKeepsOrder) {
  OrderedJson v;
  v["Fabrics"] = nullptr;
  v["Regulatory"] = 0;
  v["List"] = {1, 2};
  EXPECT_EQ(Marshal(v, 2), "{\n  \"Fabrics\": null,\n  \"Regulatory\": 0,\n  \"List\": [\n    1,\n    2\n  ]\n}");
}

TEST(Json, FindMatchesCaseInsensitivelyPreferringExact) {
  auto v = *Parse(R"({"passcode": 1, "Passcode": 2, "Other": 3})");
  EXPECT_EQ(Find(v, "Passcode")->get<int>(), 2);
  EXPECT_EQ(Find(v, "OTHER")->get<int>(), 3);
  EXPECT_EQ(Find(v, "missing"), nullptr);
  EXPECT_FALSE(Parse("{broken"));
}

TEST(Json, Base64RoundTripAndErrors) {
  const std::vector<std::uint8_t> cases[] = {{}, {1}, {1, 2}, {1, 2, 3}, {0xff, 0xfe, 0xfd, 0xfc}};
  for (const auto& b : cases) {
    auto back = FromBase64(Base64(b));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(Base64(std::vector<std::uint8_t>{'f', 'o'}), "Zm8=");
  EXPECT_FALSE(FromBase64("Zm8"));
  EXPECT_FALSE(FromBase64("Z!8="));
  EXPECT_FALSE(FromBase64("Zm==Zm8="));
}

}  // namespace
}  // namespace platform::json
