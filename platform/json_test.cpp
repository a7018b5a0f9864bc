/*
 * Checks the JSON text layer: how values are written and escaped, how keys are found, how Base64
 * is read, and what the parsers refuse. The two larger tests wrap readers with different results
 * in one function type, so that a table of texts can be run through each of them. They hold the
 * readers to two rules: an error text gives an offset and a reason but nothing of the input, and
 * text nested beyond kMaxDepth is refused at the bracket that goes too far.
 */
#include "platform/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "platform/json_raw.h"
#include "platform/json_record.h"

namespace platform::json {
namespace {

TEST(Json, MarshalEscapesLikeTheFilesExpect) {
  struct Case {
    const char* name;
    OrderedJson in;
    const char* want;
  };
  // The C++ type of each value picks the number kind stored, hence the explicit 64-bit types. The
  // smallest int64 is written as a subtraction because 9223372036854775808 does not fit a signed
  // literal. An integral double loses its fraction, so 2.0 is written as 2, and very small or
  // large ones use an exponent.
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
  // Keys stay in the order of insertion. A sorted object would put List before Regulatory and fail
  // the comparison below.
  OrderedJson v;
  v["Fabrics"] = nullptr;
  v["Regulatory"] = 0;
  v["List"] = {1, 2};
  EXPECT_EQ(Marshal(v, 2), "{\n  \"Fabrics\": null,\n  \"Regulatory\": 0,\n  \"List\": [\n    1,\n    2\n  ]\n}");
}

TEST(Json, FindMatchesCaseInsensitivelyPreferringExact) {
  auto v = *Parse(R"({"passcode": 1, "Passcode": 2, "Other": 3})");
  // "passcode" comes first in the text and also matches when case is ignored, so returning 2
  // proves that an exact match is preferred over an earlier folded one.
  EXPECT_EQ(Find(v, "Passcode")->get<int>(), 2);
  EXPECT_EQ(Find(v, "OTHER")->get<int>(), 3);
  // A missing key gives a null pointer, so a caller has to test the result before using it.
  EXPECT_EQ(Find(v, "missing"), nullptr);
  EXPECT_FALSE(Parse("{broken"));
}

TEST(Json, Base64RoundTripAndErrors) {
  // Lengths 0 to 4 cover each remainder of a division by three, and with it the endings without
  // padding, with one "=" and with two.
  const std::vector<std::uint8_t> cases[] = {{}, {1}, {1, 2}, {1, 2, 3}, {0xff, 0xfe, 0xfd, 0xfc}};
  for (const auto& b : cases) {
    auto back = FromBase64(Base64(b));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(Base64(std::vector<std::uint8_t>{'f', 'o'}), "Zm8=");
  // Refused in turn: missing padding, a character outside the alphabet, and padding followed by
  // more data.
  EXPECT_FALSE(FromBase64("Zm8"));
  EXPECT_FALSE(FromBase64("Z!8="));
  EXPECT_FALSE(FromBase64("Zm==Zm8="));
}

// A reply cut short or damaged around a secret: the error says where and
// what went wrong, and holds no part of what was read (the parser's own
// message ends with the last text it read, "last read: '\"Qz7Vx9Tk'").
TEST(Json, ParseErrorsNameTheFaultNeverTheText) {
  constexpr std::string_view kSecret = "Qz7Vx9Tk";
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // Parse's error
  };
  const std::string s(kSecret);
  // Offsets count bytes from 0. {"access_token":" is 17 bytes, so with the 8 of the token the cut
  // is found at 25, the end of the text. In {"ticket": the value starts at byte 10, which is where
  // the unquoted literal is reported.
  const Case cases[] = {
      {"token reply cut inside the token", R"({"access_token":")" + s,
       "json: offset 25: syntax error while parsing value - invalid string: missing closing quote"},
      {"token reply cut after the token", R"({"access_token":")" + s + "\"",
       "json: offset 26: syntax error while parsing object - unexpected end of input; expected '}'"},
      {"ticket unquoted", R"({"ticket":)" + s + "}",
       "json: offset 10: syntax error while parsing value - invalid literal"},
      {"bad escape in the token", R"({"token":"Qz7\x9Tk"})",
       "json: offset 14: syntax error while parsing value - invalid string: forbidden character after backslash"},
      {"invalid UTF-8 in the token", "{\"token\":\"Qz7\xff" + s + "\"}",
       "json: offset 13: syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
      {"code too large a number", R"({"code":97159e97159})", "json: offset 18: number out of range"},
      {"token after the document", R"({"a":1})" + s,
       "json: offset 7: syntax error while parsing value - invalid literal"},
      {"empty reply", "", "json: offset 0: syntax error while parsing value - unexpected end of input; expected '[', "
                          "'{', or a literal"},
  };
  // Every way the program reads JSON text.
  auto only = [](auto r) { return r ? Result<void>{} : Fail(r.error()); };
  // The text decoders need somewhere to write; what lands here is not looked at.
  std::string sink;
  const std::pair<const char*, std::function<Result<void>(std::string_view)>> readers[] = {
      {"Parse", [&](std::string_view t) { return only(Parse(t)); }},
      {"ParseOrdered", [&](std::string_view t) { return only(ParseOrdered(t)); }},
      {"ParseFirst", [&](std::string_view t) { return only(ParseFirst(t)); }},
      {"DecodeText", [&](std::string_view t) { return DecodeText(t, {{"token", &sink}}); }},
      {"DecodeTextValue", [&](std::string_view t) { return DecodeTextValue(t, {"token", &sink}); }},
      {"RawMembers", [&](std::string_view t) { return only(RawMembers(t)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = Parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Text(), c.want);
    for (const auto& [reader, read] : readers) {
      SCOPED_TRACE(reader);
      auto r = read(c.text);
      // The first value alone may well be whole.
      if (r) {
        // ParseFirst stops after one value, so it may accept {"a":1} with text behind it. Success
        // from any other reader is a failure of the test.
        EXPECT_STREQ(reader, "ParseFirst");
        continue;
      }
      const std::string text = r.error().Text();
      EXPECT_TRUE(text.starts_with("json: offset ")) << text;
      // Looks for each run of three characters, six in a secret of eight, so that even a fragment
      // quoted in an error is caught, not just the whole.
      for (std::size_t i = 0; i + 3 <= kSecret.size(); ++i) {
        EXPECT_EQ(text.find(kSecret.substr(i, 3)), std::string::npos) << text;
      }
      EXPECT_EQ(text.find("97159"), std::string::npos) << text;
    }
  }
}

// An object whose member "k" holds arrays, so that the whole nests depth
// deep; inside adds text at the innermost level.
std::string NestedText(int depth, std::string_view inside = "") {
  // The object is the first level and the arrays are the rest: depth 3 gives {"k":[[]]}. The depth
  // must be at least 1, since depth - 1 is used as a string length. Brackets in inside add levels
  // of their own.
  return R"({"k":)" + std::string(depth - 1, '[') + std::string(inside) + std::string(depth - 1, ']') + "}";
}

// (DecodeText reads deep text on purpose, without a tree: see JsonRecord.)
TEST(Json, NestingPastTheLimitIsRefusedByTheReadersOfTrees) {
  // Drops the value and keeps success or the error, which gives readers with different result
  // types one signature.
  auto only = [](auto r) { return r ? Result<void>{} : Fail(r.error()); };
  const std::pair<const char*, std::function<Result<void>(std::string_view)>> readers[] = {
      {"Parse", [&](std::string_view t) { return only(Parse(t)); }},
      {"ParseOrdered", [&](std::string_view t) { return only(ParseOrdered(t)); }},
      {"ParseFirst", [&](std::string_view t) { return only(ParseFirst(t)); }},
      {"RawMembers", [&](std::string_view t) { return only(RawMembers(t)); }},
      {"Accept", [&](std::string_view t) { return Accept(t) ? Result<void>{} : Fail("refused"); }},
  };
  // The offset shows where reading stops. {"k": takes bytes 0 to 4, so byte 68 is the 64th "["
  // and, with the object, level 65. The text 100000 deep gives the same offset, so the refusal
  // comes at the first bracket too many. The siblings show that closing a bracket gives its level
  // back, and the texts with brackets in strings that those are not counted.
  const struct {
    const char* name;
    std::string text;
    const char* want;  // empty when every reader takes it
  } cases[] = {
      {"at the limit", NestedText(kMaxDepth), ""},
      {"objects at the limit", NestedText(kMaxDepth - 1, R"({"a":1})"), ""},
      {"one past", NestedText(kMaxDepth + 1), "json: offset 68: nested too deep"},
      {"an object one past", NestedText(kMaxDepth, R"({"a":1})"), "json: offset 68: nested too deep"},
      {"far past", NestedText(100000), "json: offset 68: nested too deep"},
      {"brackets inside texts", NestedText(kMaxDepth, R"("[[[{{\"[[[")"), ""},
      {"past after a text with brackets", R"({"[[[[\"[":)" + NestedText(kMaxDepth) + "}",
       "json: offset 78: nested too deep"},
      {"siblings each at the limit", "[" + NestedText(kMaxDepth - 1) + "," + NestedText(kMaxDepth - 1) + "]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [reader, read] : readers) {
      SCOPED_TRACE(reader);
      auto r = read(c.text);
      if (*c.want == '\0') {
        // RawMembers takes objects only.
        EXPECT_TRUE(r || (std::string_view(reader) == "RawMembers" && c.text[0] == '[')) << r.error().Text();
        continue;
      }
      ASSERT_FALSE(r);
      // Accept answers only yes or no, and its "refused" is made up by the wrapper above, so there
      // is no text to compare.
      if (std::string_view(reader) != "Accept") EXPECT_EQ(r.error().Text(), c.want);
    }
  }
  // What a reader takes, the indented writer writes within a blank per
  // level a line.
  auto v = Parse(NestedText(kMaxDepth, "1"));
  ASSERT_TRUE(v);
  // Each level adds an opening and a closing line, indented by at most two blanks a level. The
  // output thus grows with the square of the depth, and the limit on depth is what bounds it.
  EXPECT_LT(Marshal(*v, 2).size(), std::size_t{2 * kMaxDepth * (2 * kMaxDepth + 4)});
}

}  // namespace
}  // namespace platform::json
