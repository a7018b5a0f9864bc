#include "internal/drivers/govee/proto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brivanta::drivers::govee {
namespace {

// A light's answers as such lights send them.
constexpr const char* kScanAnswer =
    R"({"msg":{"cmd":"scan","data":{"ip":"192.168.1.23","device":"1F:80:C5:32:32:36:72:4E","sku":"H618E",)"
    R"("bleVersionHard":"3.01.01","bleVersionSoft":"1.03.01","wifiVersionHard":"1.00.10","wifiVersionSoft":"1.02.03"}}})";
constexpr const char* kStatusAnswer =
    R"({"msg":{"cmd":"devStatus","data":{"onOff":1,"brightness":100,"color":{"r":255,"g":0,"b":0},"colorTemInKelvin":7200}}})";

TEST(GoveeMessages, TheCommandsSent) {
  EXPECT_EQ(ScanCmd(), R"({"msg":{"cmd":"scan","data":{"account_topic":"reserve"}}})");
  EXPECT_EQ(StatusCmd(), R"({"msg":{"cmd":"devStatus","data":{}}})");
  EXPECT_EQ(TurnCmd(true), R"({"msg":{"cmd":"turn","data":{"value":1}}})");
  EXPECT_EQ(TurnCmd(false), R"({"msg":{"cmd":"turn","data":{"value":0}}})");
  EXPECT_EQ(BrightnessCmd(40), R"({"msg":{"cmd":"brightness","data":{"value":40}}})");
  EXPECT_EQ(BrightnessCmd(150), R"({"msg":{"cmd":"brightness","data":{"value":100}}})");
  EXPECT_EQ(ColorCmd({0, 255, 0}),
            R"({"msg":{"cmd":"colorwc","data":{"color":{"b":0,"g":255,"r":0},"colorTemInKelvin":0}}})");
}

TEST(GoveeMessages, Replies) {
  auto scan = Parse(std::string_view(kScanAnswer));
  ASSERT_TRUE(scan) << scan.error().Text();
  EXPECT_EQ(std::get<ScanReply>(*scan), (ScanReply{"192.168.1.23", "1F:80:C5:32:32:36:72:4E", "H618E"}));
  auto st = Parse(std::string_view(kStatusAnswer));
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(std::get<Status>(*st), (Status{1, 100, {255, 0, 0}, 7200}));

  struct Case {
    const char* name;
    const char* text;
    const char* want;  // the error; empty: parses
  };
  const Case cases[] = {
      {"a scan answer without ip", R"({"msg":{"cmd":"scan","data":{"device":"AA","sku":""}}})", ""},
      {"no device ID", R"({"msg":{"cmd":"scan","data":{"ip":"192.168.1.23","sku":"H618E"}}})",
       "govee: scan reply without a device ID"},
      {"a bad address", R"({"msg":{"cmd":"scan","data":{"ip":"192.168.1.300","device":"AA"}}})",
       R"(govee: bad address "192.168.1.300")"},
      {"another command", R"({"msg":{"cmd":"turn","data":{"value":1}}})", R"(govee: unknown reply "turn")"},
      {"no envelope", R"({"cmd":"devStatus","data":{}})", R"(govee: unknown reply "")"},
      {"a device ID that is a number", R"({"msg":{"cmd":"scan","data":{"device":7}}})",
       R"(json: cannot decode number into "device" of type string)"},
      {"a colour that is a list", R"({"msg":{"cmd":"devStatus","data":{"color":[1,2,3]}}})", "*"},
      {"brightness as text", R"({"msg":{"cmd":"devStatus","data":{"brightness":"50"}}})", "*"},
      {"a status without data", R"({"msg":{"cmd":"devStatus"}})", "json: unexpected end of JSON input"},
      {"msg as text", R"({"msg":"scan"})", "*"},
      {"not JSON", "scan", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Parse(std::string_view(c.text));
    if (*c.want == 0) {
      EXPECT_TRUE(r) << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r);
    if (std::string_view(c.want) != "*") {
      EXPECT_EQ(r.error().Text(), c.want);
    }
  }
}

TEST(GoveeMessages, EveryCutAnswerIsRefused) {
  for (const std::string whole : {kScanAnswer, kStatusAnswer}) {
    for (std::size_t n = 0; n < whole.size(); ++n) {
      // A copy of exactly n bytes, so the sanitizer sees any read past it.
      const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_FALSE(Parse(cut)) << n;
    }
  }
}

TEST(GoveeColour, HSVToRGB) {
  struct Case {
    double h, s;
    RGB want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 100, {255, 0, 0}},
      {120, 100, {0, 255, 0}},
      {240, 100, {0, 0, 255}},
      {200, 0, {255, 255, 255}},  // any hue without saturation is white
      {30, 50, {255, 191, 128}},  // x = 0.5 × 0.5 = 0.25, m = 0.5: 255, 191.25, 127.5
      {360, 100, {255, 0, 0}},    // 360 is 0
      {-30, 100, {255, 0, 0}},    // negative counts as 0
      {300, 150, {255, 0, 255}},  // saturation limited to 100
      {nan, nan, {255, 255, 255}},
      {std::numeric_limits<double>::infinity(), 100, {255, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(HSVToRGB(c.h, c.s), c.want) << c.h << " " << c.s;
}

TEST(GoveeColour, RGBToHS) {
  struct Case {
    RGB c;
    HS want;
  };
  const Case cases[] = {
      {{0, 0, 255}, {240, 100}},
      {{0, 0, 0}, {0, 0}},
      {{128, 128, 128}, {0, 0}},
      {{255, 191, 128}, {30, 50}},  // hue 60 × 63/127 = 29.76, saturation 127/255 = 49.8 %
      {{255, 0, 128}, {330, 100}},  // red the largest, (g − b)/d negative: + 360, rounded
  };
  for (const Case& c : cases) EXPECT_EQ(RGBToHS(c.c), c.want) << c.c.R << " " << c.c.G << " " << c.c.B;
}

}  // namespace
}  // namespace brivanta::drivers::govee
