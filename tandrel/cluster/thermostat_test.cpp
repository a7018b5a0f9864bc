/*
 * Drives thermostats built by NewThermostat through both of their sides, the controller's reads,
 * writes and commands and the device's setters, and compares encoded values, statuses, attribute
 * reports and owner callbacks. A bench joins one thermostat to a recorder of reported attributes
 * and a log of callbacks, so a test can tell a change that was announced from one that was silent
 * or refused. Expected reads are TLV bytes in hex with numbers low byte first, so 2000 (0x07D0)
 * appears as "d0 07"; failures appear as status names.
 */
#include "tandrel/cluster/thermostat.h"

#include <gtest/gtest.h>

#include "tandrel/cluster/testdata/bench.h"

namespace tandrel::cluster {
namespace {

using namespace testing;

// The callbacks capture this, so a bench has to stay where it was constructed: in a moved or
// copied one they would still append to the first object's calls.
struct ThermostatBench {
  Recorder rec;
  std::shared_ptr<Thermostat> t;
  Log calls;

  explicit ThermostatBench(ThermostatConfig cfg) : t(NewThermostat(std::move(cfg))) {
    t->OnMode = [this](SystemMode m) { calls.push_back(fmt::format("mode {}", m)); };
    t->OnSetpoint = [this](bool heating, std::int16_t v) {
      calls.push_back(fmt::format("{} {}", heating ? "heat" : "cool", v));
    };
    rec.Add({t});
  }
};

TEST(ClusterThermostat, Configurations) {
  ThermostatBench heat(ThermostatConfig{.Heat = true});
  EXPECT_EQ(heat.t->Limits(true), (std::pair<std::int16_t, std::int16_t>(700, 3000)));
  EXPECT_EQ(heat.t->Setpoints().first, 2000);
  // The list depends on the features: with heating alone it has 0x03, 0x04 and 0x12, but neither
  // the cooling attributes 0x05, 0x06 and 0x11 nor the running state 0x29. Ids above 0xFF take two
  // bytes, so "f8 ff" is 0xFFF8.
  EXPECT_EQ(Read(*heat.t, 0xFFFB),
            "16 04 00 04 03 04 04 04 12 04 1b 04 1c 05 f8 ff 05 f9 ff 05 fb ff 05 fc ff 05 fd ff 18");
  EXPECT_EQ(Read(*heat.t, 0xFFFC), "04 01");
  EXPECT_EQ(Read(*heat.t, 0xFFFD), "04 08");
  EXPECT_EQ(Read(*heat.t, 0x001B), "04 02");
  EXPECT_EQ(Read(*heat.t, 0x0003), "01 bc 02");
  EXPECT_EQ(Read(*heat.t, 0x0012), "01 d0 07");
  EXPECT_EQ(Read(*heat.t, 0x0000), "14") << "no reading yet";
  EXPECT_EQ(Read(*heat.t, 0x0011), "UNSUPPORTED_ATTRIBUTE");
  EXPECT_EQ(Read(*heat.t, 0x0005), "UNSUPPORTED_ATTRIBUTE");
  EXPECT_EQ(Read(*heat.t, 0x0029), "UNSUPPORTED_ATTRIBUTE");
  // An attribute the configuration leaves out answers a write with UNSUPPORTED_WRITE, where the
  // read above gives UNSUPPORTED_ATTRIBUTE.
  EXPECT_EQ(Write(*heat.t, 0x0011, "01 28 0a"), "UNSUPPORTED_WRITE");

  struct Case {
    const char* name;
    ThermostatConfig cfg;
    std::int16_t heat, cool;
    const char* sequence;
    const char* features;
  };
  // Default setpoints move only as far as a limit forces them: a minimum of 2700 lifts cooling
  // from 2600 to 2700, and a maximum of 1800 lowers heating from 2000 to 1800. The setpoint of an
  // absent feature still holds its default, as "cooling only" and "none" show. In the feature map
  // heating is 1 and cooling 2, so both give 3.
  const Case cases[] = {
      {"both, MinCool 2700", {.Heat = true, .Cool = true, .MinCool = 2700}, 2000, 2700, "04 04", "04 03"},
      {"both, MaxHeat 1800", {.Heat = true, .Cool = true, .MaxHeat = 1800}, 1800, 2600, "04 04", "04 03"},
      {"cooling only", {.Cool = true}, 2000, 2600, "04 00", "04 02"},
      {"none", {}, 2000, 2600, "04 00", "04 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = NewThermostat(c.cfg);
    EXPECT_EQ(t->Setpoints(), (std::pair<std::int16_t, std::int16_t>(c.heat, c.cool)));
    EXPECT_EQ(Read(*t, 0x001B), c.sequence);
    EXPECT_EQ(Read(*t, 0xFFFC), c.features);
  }
  // With both features and Running the list gains 0x05, 0x06, 0x11 and 0x29 over the heating-only
  // one.
  auto both = NewThermostat({.Heat = true, .Cool = true, .Running = true});
  EXPECT_EQ(Read(*both, 0xFFFB),
            "16 04 00 04 03 04 04 04 05 04 06 04 11 04 12 04 1b 04 1c 04 29"
            " 05 f8 ff 05 f9 ff 05 fb ff 05 fc ff 05 fd ff 18");
  EXPECT_EQ(Read(*both, 0xFFF9), "16 04 00 18");
}

TEST(ClusterThermostat, Writes) {
  // Auto (1) and Heat (4) are listed here on purpose: without heating the filter drops them, which
  // leaves Cool and FanOnly writable besides Off.
  ThermostatConfig cfg{.Cool = true, .Modes = {1, 3, 4, 7}};
  std::vector<SystemMode> callers = cfg.Modes;
  ThermostatBench b(cfg);
  EXPECT_EQ(cfg.Modes, callers) << "the caller's list is not changed";
  struct Case {
    const char* name;
    std::uint32_t attr;
    const char* value;
    bool append;
    const char* want;
  };
  // A wrong type or an append is INVALID_DATA_TYPE, a well-typed value out of range
  // CONSTRAINT_ERROR. Setpoints may come signed or unsigned, and 32768 has to be refused in either
  // form instead of wrapping to -32768 in 16 bits.
  const Case cases[] = {
      {"mode Heat without heating", 0x001C, "04 04", false, "CONSTRAINT_ERROR"},
      {"mode Auto is never allowed", 0x001C, "04 01", false, "CONSTRAINT_ERROR"},
      {"mode above 255", 0x001C, "05 00 01", false, "CONSTRAINT_ERROR"},
      {"mode signed", 0x001C, "00 03", false, "INVALID_DATA_TYPE"},
      {"mode append", 0x001C, "04 03", true, "INVALID_DATA_TYPE"},
      {"sequence 6", 0x001B, "04 06", false, "CONSTRAINT_ERROR"},
      {"sequence boolean", 0x001B, "08", false, "INVALID_DATA_TYPE"},
      {"sequence 5 is accepted", 0x001B, "04 05", false, "SUCCESS"},
      {"cooling above the maximum", 0x0011, "01 81 0c", false, "CONSTRAINT_ERROR"},  // 3201
      {"cooling below the minimum", 0x0011, "01 3f 06", false, "CONSTRAINT_ERROR"},  // 1599
      {"cooling beyond 16 bits", 0x0011, "02 00 80 00 00", false, "CONSTRAINT_ERROR"},
      {"cooling unsigned above 32767", 0x0011, "05 00 80", false, "CONSTRAINT_ERROR"},
      {"cooling as a string", 0x0011, "0c 01 31", false, "INVALID_DATA_TYPE"},
      {"cooling null", 0x0011, "14", false, "INVALID_DATA_TYPE"},
      {"cooling append", 0x0011, "01 28 0a", true, "INVALID_DATA_TYPE"},
      {"heating without the feature", 0x0012, "01 d0 07", false, "UNSUPPORTED_WRITE"},
      {"local temperature", 0x0000, "01 d0 07", false, "UNSUPPORTED_WRITE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Write(*b.t, c.attr, c.value, c.append), c.want);
  }
  // The whole table ran against one bench, so these checks cover every row at once, including the
  // sequence write that succeeded without changing anything.
  EXPECT_EQ(b.t->Mode(), 0);
  EXPECT_EQ(b.t->Setpoints().second, 2600);
  EXPECT_EQ(Read(*b.t, 0x001B), "04 00") << "the sequence follows the features";
  EXPECT_TRUE(b.rec.Take().empty());
  EXPECT_TRUE(b.calls.empty());

  // Five writes succeed but only three are announced: the repeated mode 7 and the cooling setpoint
  // already at 2600 change nothing, so they cause neither a report nor a callback.
  EXPECT_EQ(Write(*b.t, 0x001C, "04 07"), "SUCCESS");
  EXPECT_EQ(Write(*b.t, 0x001C, "04 07"), "SUCCESS");
  EXPECT_EQ(Write(*b.t, 0x001C, "04 00"), "SUCCESS");
  EXPECT_EQ(Write(*b.t, 0x0011, "05 28 0a"), "SUCCESS");  // 2600 as unsigned: unchanged
  EXPECT_EQ(Write(*b.t, 0x0011, "01 80 0c"), "SUCCESS");  // 3200
  EXPECT_EQ(b.rec.Take(), (Log{"0x1c", "0x1c", "0x11"}));
  EXPECT_EQ(b.calls, (Log{"mode 7", "mode 0", "cool 3200"}));
  EXPECT_EQ(Read(*b.t, 0x0011), "01 80 0c");
}

TEST(ClusterThermostat, SetpointRaiseLower) {
  struct Case {
    const char* name;
    ThermostatConfig cfg;
    const char* fields;
    const char* want;
    std::int16_t heat, cool;
    Log reported;
    Log calls;
  };
  // The amount is a signed byte in tenths of a degree, while setpoints are in hundredths: fb is
  // -5, so 2000 becomes 1950, and 7f is 127, so 2000 + 1270 is clamped to 3000. Mode 2 adjusts
  // whichever setpoints exist, heating first, but naming a missing one alone is refused. 200 fits
  // no signed byte and is refused in both encodings, not read as -56.
  const Case cases[] = {
      {"both down by half a degree", {.Heat = true, .Cool = true}, "15 24 00 02 20 01 fb 18", "SUCCESS", 1950, 2550,
       {"0x12", "0x11"}, {"heat 1950", "cool 2550"}},
      {"heat up, clamped at the maximum", {.Heat = true, .Cool = true}, "15 24 00 00 20 01 7f 18", "SUCCESS", 3000,
       2600, {"0x12"}, {"heat 3000"}},
      {"cool only on a heating one", {.Heat = true}, "15 24 00 01 20 01 01 18", "INVALID_COMMAND", 2000, 2600, {}, {}},
      {"heat on a cooling one", {.Cool = true}, "15 24 00 00 20 01 01 18", "INVALID_COMMAND", 2000, 2600, {}, {}},
      {"both on a cooling one", {.Cool = true}, "15 24 00 02 20 01 01 18", "SUCCESS", 2000, 2610, {"0x11"},
       {"cool 2610"}},
      {"amount 200", {.Heat = true}, "15 24 00 00 21 01 c8 00 18", "INVALID_COMMAND", 2000, 2600, {}, {}},
      {"amount as unsigned 200", {.Heat = true}, "15 24 00 00 24 01 c8 18", "INVALID_COMMAND", 2000, 2600, {}, {}},
      {"mode 3", {.Heat = true}, "15 24 00 03 20 01 01 18", "INVALID_COMMAND", 2000, 2600, {}, {}},
      {"without amount", {.Heat = true}, "15 24 00 00 18", "INVALID_COMMAND", 2000, 2600, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bench for each row, so every adjustment starts from 2000 and 2600.
    ThermostatBench b(c.cfg);
    EXPECT_EQ(Invoke(*b.t, 0x00, c.fields), c.want);
    EXPECT_EQ(b.t->Setpoints(), (std::pair<std::int16_t, std::int16_t>(c.heat, c.cool)));
    EXPECT_EQ(b.rec.Take(), c.reported);
    EXPECT_EQ(b.calls, c.calls);
  }
  // The maximum equals the starting setpoint, so raising by 10 is clamped from 2010 back to 2000:
  // the command succeeds, yet nothing changed and nothing is reported.
  ThermostatBench b(ThermostatConfig{.Heat = true, .MaxHeat = 2000});
  EXPECT_EQ(Invoke(*b.t, 0x00, "15 24 00 00 20 01 01 18"), "SUCCESS") << "at the limit already";
  EXPECT_TRUE(b.rec.Take().empty());
  EXPECT_EQ(Invoke(*b.t, 0x01, "15 18"), "UNSUPPORTED_COMMAND");
}

TEST(ClusterThermostat, DeviceSide) {
  ThermostatBench b(ThermostatConfig{.Heat = true, .MaxHeat = 3000});
  b.t->SetLocalTemperature(2150);
  b.t->SetLocalTemperature(2150);
  EXPECT_EQ(Read(*b.t, 0x0000), "01 66 08");
  b.t->SetLocalTemperature(std::nullopt);
  EXPECT_EQ(Read(*b.t, 0x0000), "14");
  b.t->SetSetpoint(true, 3100);
  EXPECT_EQ(b.t->Setpoints().first, 3000) << "clamped";
  b.t->SetSetpoint(false, 1000);  // no cooling: ignored
  b.t->SetMode(4);
  b.t->SetMode(9);  // not among the writable modes, still taken
  b.t->SetRunning(0x1);
  // The second 0x0 comes from the reading going back to null, not from the repeated 2150. Setting
  // 3100 counts as a change because the clamped 3000 differs from 2000.
  EXPECT_EQ(b.rec.Take(), (Log{"0x0", "0x0", "0x12", "0x1c", "0x1c"})) << "no running state without Running";
  EXPECT_EQ(b.t->Mode(), 9);
  EXPECT_EQ(Read(*b.t, 0x0029), "UNSUPPORTED_ATTRIBUTE");
  EXPECT_TRUE(b.calls.empty()) << "the device side calls no owner callback";
  EXPECT_EQ(Write(*b.t, 0x0012, "01 1c 0c"), "CONSTRAINT_ERROR") << "3100 is never clamped from a controller";
  EXPECT_EQ(b.t->Features(), (std::pair<bool, bool>(true, false)));

  // With Running set the same setter does report, but only for the first of two equal bitmaps.
  ThermostatBench r(ThermostatConfig{.Cool = true, .Running = true});
  r.t->SetRunning(0x2);
  r.t->SetRunning(0x2);
  EXPECT_EQ(r.rec.Take(), Log{"0x29"});
  EXPECT_EQ(Read(*r.t, 0x0029), "04 02");
}

}  // namespace
}  // namespace tandrel::cluster
