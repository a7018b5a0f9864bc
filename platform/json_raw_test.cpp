/*
 * Checks that raw values come out byte for byte, and that compacting and indenting change only
 * what they should. The inputs put brackets, commas, colons and escaped quotes inside strings,
 * where a scanner that looked only at single characters would split wrongly.
 */
#include "platform/json_raw.h"

#include <gtest/gtest.h>

namespace platform::json {
namespace {

TEST(RawMembers, KeepsValuesAsWritten) {
  // The blanks before the comma in the list belong to the value; those around the value itself do
  // not.
  const std::string text = " {\"a\" : [1.0, 2e3 ,\"x\\u00e9\"], \"b\\\"c\":{\"k\":null},\"a\":true, \"d\":\"}]\"} ";
  auto got = RawMembers(text);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].key, "a");
  EXPECT_EQ((*got)[0].value, "[1.0, 2e3 ,\"x\\u00e9\"]");
  EXPECT_EQ((*got)[1].key, "b\"c");
  EXPECT_EQ((*got)[1].value, "{\"k\":null}");
  EXPECT_EQ((*got)[2].value, "true");  // repeated keys are all reported, in order
  EXPECT_EQ((*got)[3].value, "\"}]\"");
}

TEST(RawMembers, Errors) {
  struct Case {
    const char* name;
    const char* text;
  };
  // Truncated, empty and trailing text fails the syntax check; "[1]" and "null" are good JSON and
  // fail on the kind of the outer value.
  const Case cases[] = {
      {"not JSON", "{\"a\":"},
      {"array", "[1]"},
      {"null", "null"},
      {"trailing garbage", "{} x"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(RawMembers(c.text).has_value());
  }
  // White space alone between the braces gives success with no members, not an error.
  auto empty = RawMembers(" { } ");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(RawElements, SplitsAnArray) {
  // The second element holds ",]" inside its string, and 3.50 must keep its last zero.
  auto got = RawElements("[ {\"a\": [1, 2]}, \"s,]\" , 3.50 ,null]");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0], "{\"a\": [1, 2]}");
  EXPECT_EQ((*got)[1], "\"s,]\"");
  EXPECT_EQ((*got)[2], "3.50");
  EXPECT_EQ((*got)[3], "null");
  EXPECT_TRUE(RawElements("[]")->empty());
  EXPECT_FALSE(RawElements("{}").has_value());
}

TEST(Compact, DropsSpaceAndEscapesLikeTheWriter) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  // Numbers must not pass through a double: 1.0 would lose its fraction and 1e3 its exponent.
  const Case cases[] = {
      {"space between tokens", " { \"a\" :\n [ 1 , 2 ] } ", "{\"a\":[1,2]}"},
      {"space inside strings kept", "[\" a b \"]", "[\" a b \"]"},
      {"html characters", "\"<a>&\"", "\"\\u003ca\\u003e\\u0026\""},
      {"line separators", "\"\xE2\x80\xA8\xE2\x80\xA9\"", "\"\\u2028\\u2029\""},
      {"escapes as written", "\"\\u00e9\\\"\\\\\"", "\"\\u00e9\\\"\\\\\""},
      {"numbers as written", "[1.0,1e3,-0]", "[1.0,1e3,-0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compact(c.in), c.want);
  }
}

TEST(Indent, OneMemberALine) {
  // Covers nesting, an opening brace inside a string, and empty containers, which take no line of
  // their own inside.
  EXPECT_EQ(Indent("{\"a\":[1,{\"b\":\"x,:{\"}],\"c\":{},\"d\":[]}", 2),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"x,:{\"\n    }\n  ],\n  \"c\": {},\n  \"d\": []\n}");
  EXPECT_EQ(Indent("{}", 2), "{}");
  EXPECT_EQ(Indent("\"s\"", 2), "\"s\"");
}

}  // namespace
}  // namespace platform::json
