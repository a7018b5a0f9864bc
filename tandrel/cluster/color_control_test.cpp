#include "tandrel/cluster/color_control.h"

#include <gtest/gtest.h>

#include "tandrel/cluster/testdata/bench.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;
using namespace testing;

struct ColorBench {
  platform::testing::FakeClock time;
  Recorder rec;
  std::shared_ptr<OnOff> sw;
  std::shared_ptr<ColorControl> cc;
  std::vector<Color> changes;

  explicit ColorBench(bool full, Color initial = Color{.Mode = kModeTemperature, .Mireds = 300}, bool on = true)
      : sw(NewOnOff(on)), cc(NewColorControl(sw, full, 153, 500, initial)) {
    cc->clock = &time;
    cc->OnChange = [this](const Color& c) { changes.push_back(c); };
    rec.Add({sw, cc});
  }
  std::string Hue() { return Read(*cc, 0x0000); }
};

// Fields as hex: context-tagged members, then OptionsMask 0 and OptionsOverride 0
// under the next two tags.
std::string F(const std::string& members, int next) {
  return fmt::format("15 {} 24 {:02x} 00 24 {:02x} 00 18", members, next, next + 1);
}

TEST(ClusterColorControl, Description) {
  ColorBench ct(false, HueSatColor(0, 0));
  EXPECT_EQ(ct.cc->Color(), (Color{.Mode = kModeTemperature, .Mireds = 154}).fill(153, 500))
      << "white as a colour temperature";
  const Outcome ct_cases[] = {
      {"no CurrentHue", Read(*ct.cc, 0x0000), "UNSUPPORTED_ATTRIBUTE"},
      {"no CurrentX", Read(*ct.cc, 0x0003), "UNSUPPORTED_ATTRIBUTE"},
      {"no MoveToHue", Invoke(*ct.cc, 0x00, F("24 00 10 24 01 00 24 02 00", 3).c_str()), "UNSUPPORTED_COMMAND"},
      {"no MoveColor", Invoke(*ct.cc, 0x08, F("20 00 01 20 01 01", 2).c_str()), "UNSUPPORTED_COMMAND"},
      {"unknown command", Invoke(*ct.cc, 0x0B, "15 18"), "UNSUPPORTED_COMMAND"},
      {"ColorMode", Read(*ct.cc, 0x0008), "04 02"},
      {"EnhancedColorMode", Read(*ct.cc, 0x4001), "04 02"},
      {"ColorCapabilities", Read(*ct.cc, 0x400A), "04 10"},
      {"FeatureMap", Read(*ct.cc, 0xFFFC), "04 10"},
      {"ClusterRevision", Read(*ct.cc, 0xFFFD), "04 07"},
      {"mireds", Read(*ct.cc, 0x0007), "04 9a"},
      {"physical min", Read(*ct.cc, 0x400B), "04 99"},
      {"physical max", Read(*ct.cc, 0x400C), "05 f4 01"},
      {"couple min", Read(*ct.cc, 0x400D), "04 99"},
      {"primaries", Read(*ct.cc, 0x0010), "04 00"},
      {"start-up", Read(*ct.cc, 0x4010), "14"},
      {"attribute list",
       Read(*ct.cc, 0xFFFB),
       "16 04 02 04 07 04 08 04 0f 04 10 05 01 40 05 0a 40 05 0b 40 05 0c 40 05 0d 40 05 10 40"
       " 05 f8 ff 05 f9 ff 05 fb ff 05 fc ff 05 fd ff 18"},
      {"accepted commands", Read(*ct.cc, 0xFFF9), "16 04 0a 04 47 04 4b 04 4c 18"},
  };
  ExpectOutcomes(ct_cases);
  ColorBench full(true);
  EXPECT_EQ(Read(*full.cc, 0xFFFC), "04 19");
  EXPECT_EQ(Read(*full.cc, 0xFFF9),
            "16 04 00 04 01 04 02 04 03 04 04 04 05 04 06 04 07 04 08 04 09 04 0a 04 47 04 4b 04 4c 18");
  EXPECT_EQ(full.cc->Color().Mode, kModeTemperature);

  // Limits: lo at least 1, hi at least lo, both at most 65279.
  auto odd = NewColorControl(nullptr, true, 0, 0, Color{.Mode = 7, .Sat = 255, .X = 65535, .Y = 65535});
  EXPECT_EQ(Read(*odd, 0x400B), "04 01");
  EXPECT_EQ(Read(*odd, 0x400C), "04 01");
  EXPECT_EQ(odd->Color().Mode, kModeXY) << "an unknown mode is xy";
  EXPECT_EQ(odd->Color().X, 65279);
  EXPECT_EQ(Read(*NewColorControl(nullptr, true, 65535, 0, Color{}), 0x400C), "05 ff fe");
}

TEST(ClusterColorControl, MoveToHueDirections) {
  struct Case {
    const char* name;
    int direction;
    const char* halfway;  // CurrentHue after half the time
  };
  const Case cases[] = {
      {"shortest goes down", 0, "04 e4"},  // 0 - 28 = 228
      {"longest goes up", 1, "04 64"},     // 100
      {"up", 2, "04 64"},
      {"down", 3, "04 e4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorBench b(true, HueSatColor(0, 100));
    const std::string fields = F(fmt::format("24 00 c8 24 01 {:02x} 24 02 0a", c.direction), 3);  // 1 s
    ASSERT_EQ(Invoke(*b.cc, 0x00, fields.c_str()), "SUCCESS");
    EXPECT_TRUE(b.cc->Moving());
    b.time.Advance(500ms);
    EXPECT_EQ(b.Hue(), c.halfway);
    b.time.Advance(500ms);
    EXPECT_EQ(b.Hue(), "04 c8");
    EXPECT_FALSE(b.cc->Moving());
    EXPECT_EQ(b.time.Pending(), 0u);
    ASSERT_FALSE(b.changes.empty());
    EXPECT_EQ(b.changes.back().Hue, 200 << 8);
  }
}

TEST(ClusterColorControl, ReportsDuringATransition) {
  ColorBench b(true);
  // 300 to 400 mireds over 3 s.
  ASSERT_EQ(Invoke(*b.cc, 0x0A, F("25 00 90 01 24 01 1e", 2).c_str()), "SUCCESS");
  EXPECT_EQ(b.rec.Take(), Log{"0x2"}) << "RemainingTime from 0 to 30; nothing moved yet";
  EXPECT_EQ(Read(*b.cc, 0x0002), "04 1e");
  EXPECT_TRUE(b.changes.empty());
  EXPECT_EQ(b.time.NextIn(), 100ms);
  b.time.Advance(900ms);
  EXPECT_TRUE(b.rec.Take().empty()) << "held back within the first second";
  b.time.Advance(100ms);
  EXPECT_EQ(b.rec.Take(), Log{"0x7"});
  EXPECT_EQ(Read(*b.cc, 0x0007), "05 4d 01");  // 333
  ASSERT_EQ(b.changes.size(), 1u);
  EXPECT_EQ(b.changes[0].Mireds, 333);
  b.time.Advance(2s);
  EXPECT_EQ(b.rec.Take(), (Log{"0x7", "0x2", "0x7"})) << "one more second, then the end";
  EXPECT_EQ(Read(*b.cc, 0x0007), "05 90 01");
  EXPECT_EQ(Read(*b.cc, 0x0002), "04 00");
  EXPECT_EQ(b.changes.back().Mireds, 400);
  EXPECT_EQ(b.time.Pending(), 0u);

  // A command that changes nothing calls nothing.
  const auto n = b.changes.size();
  ASSERT_EQ(Invoke(*b.cc, 0x0A, F("25 00 90 01 24 01 00", 2).c_str()), "SUCCESS");
  EXPECT_EQ(b.changes.size(), n);
  EXPECT_TRUE(b.rec.Take().empty());
}

TEST(ClusterColorControl, ModesAndStops) {
  ColorBench b(true, HueSatColor(0, 50));
  // MoveToColor switches to xy: mode reported with the new coordinates.
  ASSERT_EQ(Invoke(*b.cc, 0x07, F("25 00 00 60 25 01 00 50 24 02 00", 3).c_str()), "SUCCESS");
  EXPECT_EQ(b.cc->Color().X, 0x6000);
  EXPECT_EQ(b.cc->Color().Y, 0x5000);
  EXPECT_EQ(b.rec.Take(), (Log{"0x8", "0x4001", "0x3", "0x4"})) << "in order of change: the mode first";
  EXPECT_EQ(b.changes.back().Mode, kModeXY);

  // MoveHue with MoveMode 0 stops a running saturation transition.
  ASSERT_EQ(Invoke(*b.cc, 0x03, F("24 00 fe 24 01 64", 2).c_str()), "SUCCESS");  // to 254 in 10 s
  EXPECT_EQ(b.cc->Color().Mode, kModeHueSat);
  EXPECT_TRUE(b.cc->Moving());
  b.time.Advance(1s);
  ASSERT_EQ(Invoke(*b.cc, 0x01, F("24 00 00 24 01 00", 2).c_str()), "SUCCESS") << "Rate 0 with stop is fine";
  EXPECT_FALSE(b.cc->Moving());
  const auto sat = b.cc->Color().Sat;
  b.time.Advance(5s);
  EXPECT_EQ(b.cc->Color().Sat, sat);

  // MoveHue up: an endless move, RemainingTime 0xFFFF.
  ASSERT_EQ(Invoke(*b.cc, 0x01, F("24 00 01 24 01 0a", 2).c_str()), "SUCCESS");
  EXPECT_EQ(Read(*b.cc, 0x0002), "05 ff ff");
  const auto hue = b.cc->Color().Hue;
  b.time.Advance(2s);
  EXPECT_EQ(b.cc->Color().Hue, static_cast<std::uint16_t>(hue + 20 * 256));
  EXPECT_TRUE(b.cc->Moving());

  // MoveColor with both rates 0 stops everything, also a colour-temperature move.
  ASSERT_EQ(Invoke(*b.cc, 0x4B, F("24 00 01 24 01 0a 24 02 00 24 03 00", 4).c_str()), "SUCCESS");
  EXPECT_EQ(b.cc->Color().Mode, kModeTemperature);
  EXPECT_TRUE(b.cc->Moving());
  ASSERT_EQ(Invoke(*b.cc, 0x08, F("20 00 00 20 01 00", 2).c_str()), "SUCCESS");
  EXPECT_FALSE(b.cc->Moving());
  EXPECT_EQ(b.cc->Color().Mode, kModeTemperature) << "no mode change";
  EXPECT_EQ(Read(*b.cc, 0x0002), "04 00");
  EXPECT_EQ(b.time.Pending(), 0u);

  // MoveColor at a negative rate runs x down to 0 at that many units a second.
  ASSERT_EQ(Invoke(*b.cc, 0x07, F("25 00 e8 03 25 01 00 50 24 02 00", 3).c_str()), "SUCCESS");  // x 1000
  ASSERT_EQ(Invoke(*b.cc, 0x08, F("21 00 18 fc 20 01 00", 2).c_str()), "SUCCESS");             // -1000/s
  b.time.Advance(500ms);
  EXPECT_EQ(b.cc->Color().X, 500);
  b.time.Advance(500ms);
  EXPECT_EQ(b.cc->Color().X, 0);
  EXPECT_FALSE(b.cc->Moving());

  // StopMoveStep stops every axis.
  ASSERT_EQ(Invoke(*b.cc, 0x06, F("24 00 80 24 01 80 24 02 64", 3).c_str()), "SUCCESS");
  EXPECT_TRUE(b.cc->Moving());
  ASSERT_EQ(Invoke(*b.cc, 0x47, F("", 0).c_str()), "SUCCESS");
  EXPECT_FALSE(b.cc->Moving());
}

TEST(ClusterColorControl, TemperatureLimits) {
  struct Case {
    const char* name;
    std::uint32_t cmd;
    std::string fields;
    std::uint16_t want;  // mireds at the end
  };
  const Case cases[] = {
      {"to below lo ends at lo", 0x0A, F("24 00 0a 24 01 00", 2), 153},
      {"to above hi ends at hi", 0x0A, F("25 00 e8 03 24 01 00", 2), 500},
      {"step up with maximum 0 uses hi", 0x4C, F("24 00 01 25 01 e8 03 24 02 00 24 03 00 24 04 00", 5), 500},
      {"step up stops at the maximum", 0x4C, F("24 00 01 25 01 e8 03 24 02 00 24 03 00 25 04 5e 01", 5), 350},
      {"step down stops at the minimum", 0x4C, F("24 00 03 24 01 c8 24 02 00 25 03 fa 00 24 04 00", 5), 250},
      {"a minimum below lo is lo", 0x4C, F("24 00 03 25 01 e8 03 24 02 00 24 03 01 24 04 00", 5), 153},
      {"move down at 1000/s", 0x4B, F("24 00 03 25 01 e8 03 24 02 00 24 03 00", 4), 153},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorBench b(true);
    ASSERT_EQ(Invoke(*b.cc, c.cmd, c.fields.c_str()), "SUCCESS");
    b.time.Advance(2s);
    EXPECT_EQ(b.cc->Color().Mireds, c.want);
    EXPECT_FALSE(b.cc->Moving());
  }
}

TEST(ClusterColorControl, Refusals) {
  ColorBench b(true);
  const Color before = b.cc->Color();
  const Outcome cases[] = {
      {"hue 255", Invoke(*b.cc, 0x00, F("24 00 ff 24 01 00 24 02 00", 3).c_str()), "CONSTRAINT_ERROR"},
      {"direction 4", Invoke(*b.cc, 0x00, F("24 00 10 24 01 04 24 02 00", 3).c_str()), "INVALID_COMMAND"},
      {"transition 0xFFFF", Invoke(*b.cc, 0x00, F("24 00 10 24 01 00 25 02 ff ff", 3).c_str()), "CONSTRAINT_ERROR"},
      {"without OptionsOverride", Invoke(*b.cc, 0x00, "15 24 00 10 24 01 00 24 02 00 24 03 00 18"),
       "INVALID_COMMAND"},
      {"hue above 8 bits", Invoke(*b.cc, 0x00, F("25 00 00 01 24 01 00 24 02 00", 3).c_str()), "INVALID_COMMAND"},
      {"move mode 2", Invoke(*b.cc, 0x01, F("24 00 02 24 01 01", 2).c_str()), "INVALID_COMMAND"},
      {"move up at rate 0", Invoke(*b.cc, 0x04, F("24 00 01 24 01 00", 2).c_str()), "INVALID_COMMAND"},
      {"step mode 0", Invoke(*b.cc, 0x02, F("24 00 00 24 01 01 24 02 00", 3).c_str()), "INVALID_COMMAND"},
      {"step size 0", Invoke(*b.cc, 0x05, F("24 00 01 24 01 00 24 02 00", 3).c_str()), "INVALID_COMMAND"},
      {"saturation 255", Invoke(*b.cc, 0x03, F("24 00 ff 24 01 00", 2).c_str()), "CONSTRAINT_ERROR"},
      {"hue and saturation 255", Invoke(*b.cc, 0x06, F("24 00 10 24 01 ff 24 02 00", 3).c_str()),
       "CONSTRAINT_ERROR"},
      {"x 65280", Invoke(*b.cc, 0x07, F("25 00 00 ff 24 01 00 24 02 00", 3).c_str()), "CONSTRAINT_ERROR"},
      {"step color by nothing", Invoke(*b.cc, 0x09, F("20 00 00 20 01 00 24 02 00", 3).c_str()), "INVALID_COMMAND"},
      {"rate x unsigned too big", Invoke(*b.cc, 0x08, F("25 00 00 80 20 01 00", 2).c_str()), "INVALID_COMMAND"},
      {"mireds 65280", Invoke(*b.cc, 0x0A, F("25 00 00 ff 24 01 00", 2).c_str()), "CONSTRAINT_ERROR"},
      {"temperature minimum above maximum",
       Invoke(*b.cc, 0x4C, F("24 00 01 24 01 0a 24 02 00 25 03 f4 01 25 04 90 01", 5).c_str()), "CONSTRAINT_ERROR"},
      {"temperature maximum 65280", Invoke(*b.cc, 0x4B, F("24 00 01 24 01 0a 24 02 00 25 03 00 ff", 4).c_str()),
       "CONSTRAINT_ERROR"},
      {"temperature move at rate 0", Invoke(*b.cc, 0x4B, F("24 00 03 24 01 00 24 02 00 24 03 00", 4).c_str()),
       "INVALID_COMMAND"},
      {"write Options 2", Write(*b.cc, 0x000F, "04 02"), "CONSTRAINT_ERROR"},
      {"write Options null", Write(*b.cc, 0x000F, "14"), "INVALID_DATA_TYPE"},
      {"write start-up 0", Write(*b.cc, 0x4010, "04 00"), "CONSTRAINT_ERROR"},
      {"write start-up 65280", Write(*b.cc, 0x4010, "05 00 ff"), "CONSTRAINT_ERROR"},
      {"write start-up signed", Write(*b.cc, 0x4010, "00 10"), "INVALID_DATA_TYPE"},
      {"write start-up append", Write(*b.cc, 0x4010, "14", true), "INVALID_DATA_TYPE"},
      {"write mireds", Write(*b.cc, 0x0007, "04 10"), "UNSUPPORTED_WRITE"},
      {"read unknown", Read(*b.cc, 0x0005), "UNSUPPORTED_ATTRIBUTE"},
  };
  ExpectOutcomes(cases);
  EXPECT_EQ(b.cc->Color(), before);
  EXPECT_FALSE(b.cc->Moving());
  EXPECT_TRUE(b.rec.Take().empty());
  EXPECT_TRUE(b.changes.empty());

  EXPECT_EQ(Write(*b.cc, 0x4010, "05 fa 00"), "SUCCESS");
  EXPECT_EQ(b.cc->StartUp(), std::optional<std::uint16_t>(250));
  EXPECT_EQ(Write(*b.cc, 0x4010, "14"), "SUCCESS");
  EXPECT_EQ(Read(*b.cc, 0x4010), "14");
  EXPECT_EQ(Write(*b.cc, 0x000F, "04 01"), "SUCCESS");
  EXPECT_EQ(b.rec.Take(), (Log{"0x4010", "0x4010", "0xf"}));
}

TEST(ClusterColorControl, ExecuteIfOff) {
  struct Case {
    const char* name;
    const char* options;
    std::uint8_t mask, override;
    bool runs;
  };
  const Case cases[] = {
      {"off, options 0", "04 00", 0, 0, false},
      {"off, override within the mask", "04 00", 1, 1, true},
      {"off, options 1", "04 01", 0, 0, true},
      {"off, options 1 masked away", "04 01", 1, 0, false},
      {"off, override outside the mask", "04 00", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorBench b(true, Color{.Mode = kModeTemperature, .Mireds = 300}, false);
    ASSERT_EQ(Write(*b.cc, 0x000F, c.options), "SUCCESS");
    const std::string fields = fmt::format("15 25 00 90 01 24 01 00 24 02 {:02x} 24 03 {:02x} 18", c.mask, c.override);
    EXPECT_EQ(Invoke(*b.cc, 0x0A, fields.c_str()), "SUCCESS");
    EXPECT_EQ(b.cc->Color().Mireds, c.runs ? 400 : 300);
  }
}

TEST(ClusterColorControl, DeviceSide) {
  ColorBench b(true);
  b.cc->Set(HueSatColor(120, 100));
  const Color c = b.cc->Color();
  EXPECT_EQ(c.Mode, kModeHueSat);
  EXPECT_EQ(c.Hue, 21845);
  EXPECT_EQ(c.Sat, 254);
  EXPECT_NEAR(c.X, xy16(0.30), 70) << "xy filled in";
  EXPECT_EQ(b.rec.Take(), (Log{"0x0", "0x1", "0x3", "0x4", "0x7", "0x8", "0x4001"}));
  EXPECT_TRUE(b.changes.empty()) << "Set never calls OnChange";
  ASSERT_EQ(Invoke(*b.cc, 0x03, F("24 00 fe 24 01 00", 2).c_str()), "SUCCESS");
  EXPECT_TRUE(b.changes.empty()) << "a command that changes nothing calls nothing";

  // CurrentHue is the upper 8 bits of the hue, at most 254.
  b.cc->Set(Color{.Mode = kModeHueSat, .Hue = 65535, .Sat = 255});
  EXPECT_EQ(Read(*b.cc, 0x0000), "04 fe");
  EXPECT_EQ(Read(*b.cc, 0x0001), "04 fe") << "saturation 255 is 254";
  b.cc->Set(Color{.Mode = kModeHueSat, .Hue = 0xFDFF});
  EXPECT_EQ(Read(*b.cc, 0x0000), "04 fd");

  // Set stops a running transition and marks RemainingTime 0.
  ASSERT_EQ(Invoke(*b.cc, 0x03, F("24 00 00 24 01 64", 2).c_str()), "SUCCESS");
  b.rec.Take();
  b.cc->Set(Color{.Mode = kModeTemperature, .Mireds = 1000});
  EXPECT_FALSE(b.cc->Moving());
  EXPECT_EQ(b.cc->Color().Mireds, 500) << "limited to hi";
  EXPECT_EQ(b.rec.Take().front(), "0x2");
  b.time.Advance(20s);
  EXPECT_EQ(b.cc->Color().Mireds, 500);
  EXPECT_EQ(b.cc->Color().Mode, kModeTemperature);

  // A colour-temperature light takes any colour as its temperature.
  ColorBench ct(false);
  ct.cc->Set(HueSatColor(0, 0));
  EXPECT_EQ(ct.cc->Color().Mode, kModeTemperature);
  EXPECT_EQ(ct.cc->Color().Mireds, 154);
}

}  // namespace
}  // namespace tandrel::cluster
