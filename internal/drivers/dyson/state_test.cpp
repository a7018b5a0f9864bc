// The fan's state and readings: the sticker, the password, each kind of
// message from the fan, the air-quality level, the speed codes and the
// requests, as tables of cases.
#include "internal/drivers/dyson/state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json.h"

namespace brivanta::drivers::dyson {
namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

State applied(std::initializer_list<std::string_view> messages) {
  State s;
  for (std::string_view m : messages) EXPECT_TRUE(s.Apply(bytesOf(m))) << m;
  return s;
}

TEST(DysonState, ReadsTheSticker) {
  struct tc {
    std::string ssid;
    std::string want;  // serial|product, or "not ok"
  } cases[] = {
      {"DYSON-NN2-EU-HEA0000A-438", "NN2-EU-HEA0000A|438"},
      {"  dyson-nn2-eu-hea0000a-438 \t", "NN2-EU-HEA0000A|438"},
      {"DYSON-AB1-475", "AB1|475"},
      {"DYSON-NN2-EU-HEA0000A-999", "not ok"},
      {"DYSON--438", "not ok"},
      {"DYSON-438", "not ok"},
      {"DYSON-NN2-EU-HEA0000A-43X", "not ok"},
      {"DYSON-NN2-+438", "not ok"},
      {"NN2-EU-HEA0000A-438", "not ok"},
      {"", "not ok"},
  };
  for (const tc& c : cases) {
    const Sticker s = ParseSSID(c.ssid);
    EXPECT_EQ(s.OK ? s.Serial + "|" + s.Product : (s.Serial.empty() && s.Product.empty() ? "not ok" : "dirty"),
              c.want)
        << c.ssid;
  }
}

TEST(DysonState, HashesTheWiFiPasswordOnce) {
  const std::string h = HashPassword("abcdefgh");
  EXPECT_EQ(h.size(), 88u);
  EXPECT_TRUE(h.ends_with("=="));
  EXPECT_EQ(HashPassword(h), h);
  EXPECT_EQ(HashPassword("  abcdefgh \n"), h);
  EXPECT_EQ(HashPassword(" " + h + " "), h);
  EXPECT_NE(HashPassword("abcdefgi"), h);
  // SHA-512 of the empty text, a known answer.
  EXPECT_EQ(HashPassword(""),
            "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==");
  // 88 characters ending in "==" that are not base64 are hashed.
  const std::string notBase64 = std::string(86, '!') + "==";
  EXPECT_NE(HashPassword(notBase64), notBase64);
}

TEST(DysonState, AppliesSensorMessages) {
  struct tc {
    const char* name;
    std::string data;
    std::string want;  // "C,tempOK,H,humOK,qualityOK"
  } cases[] = {
      {"21.9", R"({"tact":"2950","hact":"0041"})", "21.9,1,41,1,0"},
      {"halves away from zero", R"({"tact":"2951"})", "22,1,0,0,0"},
      {"a list's second text", R"({"tact":["2950","2960"]})", "22.9,1,0,0,0"},
      {"OFF", R"({"tact":"OFF","hact":"OFF"})", "0,0,0,0,0"},
      {"zero kelvin", R"({"tact":"0000"})", "0,0,0,0,0"},
      {"INIT", R"({"tact":"INIT","hact":"INIT"})", "0,0,0,0,0"},
      {"humidity above 100", R"({"hact":"0101"})", "0,0,0,0,0"},
      {"a number, not a text", R"({"tact":2950,"pm25":12})", "0,0,0,0,0"},
      {"a quality key", R"({"pm25":"0003"})", "0,0,0,0,1"},
      {"no data", R"({})", "0,0,0,0,0"},
  };
  for (const tc& c : cases) {
    const State s =
        applied({R"({"msg":"ENVIRONMENTAL-CURRENT-SENSOR-DATA","data":)" + c.data + "}"});
    const Sensors& r = s.Sensor;
    EXPECT_EQ(fmt::format("{},{:d},{},{:d},{:d}", r.Celsius, r.TempOK, r.Humidity, r.HumOK, r.QualityOK), c.want)
        << c.name;
    EXPECT_FALSE(s.Known) << c.name;
  }
}

TEST(DysonState, KeepsTheTemperatureWhenItStopsBeingReported) {
  const State s = applied({R"({"msg":"ENVIRONMENTAL-CURRENT-SENSOR-DATA","data":{"tact":"2950"}})",
                           R"({"msg":"ENVIRONMENTAL-CURRENT-SENSOR-DATA","data":{"tact":"OFF"}})"});
  EXPECT_FALSE(s.Sensor.TempOK);
  EXPECT_DOUBLE_EQ(s.Sensor.Celsius, 21.9);
}

TEST(DysonState, AppliesStateMessages) {
  struct tc {
    const char* name;
    std::string state;
    std::string want;  // "power,auto,swing,speed"
  } cases[] = {
      {"the newer of a pair", R"({"fnsp":["0004","0006"]})", "0,0,0,6"},
      {"auto speed", R"({"fnsp":"AUTO"})", "0,0,0,0"},
      {"speed 11", R"({"fnsp":"0011"})", "0,0,0,0"},
      {"speed 0", R"({"fnsp":"0000"})", "0,0,0,0"},
      {"Link auto", R"({"fmod":"AUTO"})", "1,1,0,0"},
      {"Link fan", R"({"fmod":"FAN"})", "1,0,0,0"},
      {"Link off", R"({"fmod":"OFF"})", "0,0,0,0"},
      {"fpwr and auto win over fmod", R"({"fpwr":"OFF","auto":"ON","fmod":"FAN"})", "0,1,0,0"},
      {"swing", R"({"oson":"ON","fpwr":"ON","fnsp":"0004"})", "1,0,1,4"},
      {"a number is no value", R"({"fpwr":1,"fnsp":4})", "0,0,0,0"},
      {"a list of three is no value", R"({"fpwr":["ON","ON","ON"]})", "0,0,0,0"},
  };
  for (const char* kind : {"CURRENT-STATE", "STATE-CHANGE"}) {
    for (const tc& c : cases) {
      const State s = applied({fmt::format(R"({{"msg":"{}","product-state":{}}})", kind, c.state)});
      EXPECT_EQ(fmt::format("{:d},{:d},{:d},{}", s.Power, s.Auto, s.Swing, s.Speed), c.want) << kind << " " << c.name;
      EXPECT_TRUE(s.Known) << c.name;
    }
  }
}

TEST(DysonState, LeavesWhatAMessageDoesNotName) {
  const State s = applied({R"({"msg":"CURRENT-STATE","product-state":{"fpwr":"ON","fnsp":"0005","oson":"ON"}})",
                           R"({"msg":"STATE-CHANGE","product-state":{"fnsp":"AUTO"}})",
                           R"({"msg":"HELLO","product-state":{"fpwr":"OFF"}})",
                           R"({"product-state":{"fpwr":"OFF"}})"});
  EXPECT_TRUE(s.Power);
  EXPECT_TRUE(s.Swing);
  EXPECT_EQ(s.Speed, 5);
}

TEST(DysonState, RefusesWhatIsNotAJSONObject) {
  for (std::string_view bad : {"", "not json", "[1,2]", "\"text\"", "{\"msg\":"}) {
    State s;
    auto r = s.Apply(bytesOf(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Text().starts_with("dyson: status: ")) << r.error().Text();
  }
}

TEST(DysonState, RatesTheAirByItsWorstReading) {
  struct tc {
    const char* name;
    std::vector<std::string> data;
    int want;
  } cases[] = {
      {"no reading yet", {}, 0},
      {"clean", {R"({"pm25":"0000"})"}, 1},
      {"a kept PM10", {R"({"pm10":"0200"})", R"({"pm25":"0013"})"}, 3},
      {"no quality key", {R"({"pm10":"0400"})", R"({"tact":"2950"})"}, 0},
      {"PM2.5 thresholds", {R"({"pm25":"0035"})"}, 2},
      {"PM2.5 above all", {R"({"pm25":"0151"})"}, 5},
      {"VOC", {R"({"va10":"0081"})"}, 4},
      {"NO2", {R"({"noxl":"0031"})"}, 2},
      {"Link dust", {R"({"pact":"0009"})"}, 5},
      {"Link VOC", {R"({"vact":"0006"})"}, 3},
  };
  for (const tc& c : cases) {
    State s;
    for (const std::string& d : c.data) {
      ASSERT_TRUE(s.Apply(bytesOf(R"({"msg":"ENVIRONMENTAL-CURRENT-SENSOR-DATA","data":)" + d + "}")));
    }
    EXPECT_EQ(s.Sensor.Quality(), c.want) << c.name;
  }
}

TEST(DysonState, CodesTheSpeed) {
  struct tc {
    double percent;
    std::string want;
  } cases[] = {{10, "0001"}, {15, "0002"}, {100, "0010"}, {0, "0001"}, {-5, "0001"}, {140, "0010"}, {44, "0004"}};
  for (const tc& c : cases) EXPECT_EQ(SpeedCode(c.percent), c.want) << c.percent;
}

TEST(DysonState, WritesRequests) {
  using namespace std::chrono;
  const auto t = sys_days{2026y / 12 / 29} + 18h + 4min + 5s + 67ms;
  const Bytes plain = request(kRequestState, nullptr, t);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), R"({"msg":"REQUEST-CURRENT-STATE","time":"2026-12-29T18:04:05.067Z"})");
  const std::map<std::string, std::string> data{{"fnsp", "0004"}};
  const Bytes set = request(kStateSet, &data, t);
  EXPECT_EQ(std::string(set.begin(), set.end()),
            R"({"msg":"STATE-SET","time":"2026-12-29T18:04:05.067Z","mode-reason":"LAPP","data":{"fnsp":"0004"}})");
}

TEST(DysonState, NamesTheModels) {
  EXPECT_EQ(modelName("438"), "Pure Cool Tower");
  EXPECT_EQ(modelName("527"), "Pure Hot+Cool");
  EXPECT_EQ(modelName("999"), "Pure Cool");
  EXPECT_TRUE(isLinkModel("475"));
  EXPECT_FALSE(isLinkModel("438"));
}

}  // namespace
}  // namespace brivanta::drivers::dyson
