#include <gtest/gtest.h>

#include "internal/helper/helper.h"
#include "internal/helper/testdata/bench.h"

namespace brivanta::helper {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Values as anonymous TLV elements.
constexpr const char *kU0 = "04 00", *kU1 = "04 01", *kU2 = "04 02", *kU9 = "04 09", *kU60 = "04 3c",
                     *kS60 = "00 3c", *kWeek = "06 80 3a 09 00", *kWeekAnd1 = "06 81 3a 09 00", *kNull = "14",
                     *kEmpty = "0c 00", *kAbc = "0c 03 61 62 63";

struct Write {
  const char* name;
  std::uint16_t ep;
  std::uint32_t attr;
  const char* value;
  const char* want;  // the status
  bool append = false;
};

void Check(Bench& b, std::span<const Write> cases) {
  for (const Write& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b.Write(c.ep, kSettings, c.attr, c.value, c.append), c.want);
  }
}

TEST(HelperSettings, TimersAlertsDates) {
  Bench b({.Timers = 1, .Alerts = 1, .Dates = 1});
  b.Add();
  const Write cases[] = {
      {"seconds 0", 102, 0x0000, kU0, "CONSTRAINT_ERROR"},
      {"seconds signed", 102, 0x0000, kS60, "INVALID_DATA_TYPE"},
      {"seconds null", 102, 0x0000, kNull, "INVALID_DATA_TYPE"},
      {"seconds appended", 102, 0x0000, kU60, "INVALID_DATA_TYPE", true},
      {"seconds over a week", 102, 0x0000, kWeekAnd1, "CONSTRAINT_ERROR"},
      {"seconds 60", 102, 0x0000, kU60, "SUCCESS"},
      {"remaining is read-only", 102, 0x0005, kU60, "UNSUPPORTED_WRITE"},
      {"message on a timer", 102, 0x0001, kAbc, "UNSUPPORTED_WRITE"},
      {"global attribute", 102, 0xFFFD, kU1, "UNSUPPORTED_WRITE"},
      {"repeat 2", 102, 0x0007, kU2, "CONSTRAINT_ERROR"},
      {"repeat 1", 102, 0x0007, kU1, "SUCCESS"},
      {"random a week", 102, 0x0006, kWeek, "SUCCESS"},
      {"label 65 bytes", 102, 0x0004, "0c 41 6161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161", "CONSTRAINT_ERROR"},
      {"label", 102, 0x0004, kAbc, "SUCCESS"},
      {"message", 202, 0x0001, kAbc, "SUCCESS"},
      {"message number", 202, 0x0001, kU1, "INVALID_DATA_TYPE"},
      {"from 1301", 301, 0x0002, "05 15 05", "CONSTRAINT_ERROR"},
      {"from 1232", 301, 0x0002, "05 d0 04", "CONSTRAINT_ERROR"},
      {"from 230", 301, 0x0002, "04 e6", "CONSTRAINT_ERROR"},
      {"from 1201", 301, 0x0002, "05 b1 04", "SUCCESS"},
      {"until 106", 301, 0x0003, "04 6a", "SUCCESS"},
      {"from 0 clears it", 301, 0x0002, kU0, "SUCCESS"},
  };
  Check(b, cases);
  EXPECT_EQ(b.timers().Duration(1), 60);
  EXPECT_TRUE(b.timers().Repeats(1));
  EXPECT_EQ(b.timers().Random(1), kMaxSeconds);
  EXPECT_EQ(b.timers().Label(1), "abc");
  EXPECT_EQ(b.alerts().Message(1), "abc");
  EXPECT_EQ(b.dates().Dates(1), (std::pair<std::int64_t, std::int64_t>{0, 106}));

  EXPECT_EQ(b.Read(102, kSettings, 0x0000), kU60);
  EXPECT_EQ(b.Read(102, kSettings, 0x0004), kAbc);
  EXPECT_EQ(b.Read(102, kSettings, 0x0005), kU0);  // idle
  EXPECT_EQ(b.Read(102, kSettings, 0x0007), kU1);
  EXPECT_EQ(b.Read(202, kSettings, 0x0001), kAbc);
  EXPECT_EQ(b.Read(301, kSettings, 0x0003), "04 6a");
  EXPECT_EQ(b.Read(301, kSettings, 0x0001), "UNSUPPORTED_ATTRIBUTE");
  EXPECT_EQ(b.Invoke(102, kSettings, 0x00), "UNSUPPORTED_COMMAND");

  // Ten days left read as a week.
  ASSERT_TRUE(b.timers().SetDuration(1, kMaxSeconds));
  ASSERT_TRUE(b.timers().SetRandom(1, kMaxSeconds));
  b.draws = {kMaxSeconds};
  ASSERT_TRUE(b.timers().StartTimer(1, b.Now()));
  EXPECT_EQ(b.Read(102, kSettings, 0x0005), kWeek);
}

// A write the setter refuses answers FAILURE and changes nothing.
TEST(HelperSettings, SetterRefusalIsFailure) {
  Bench b({.Numbers = 1});
  b.Add();
  EXPECT_EQ(b.Write(401, kSettings, 0x0009, "00 fb"), "CONSTRAINT_ERROR");  // max −5 below min 0
  EXPECT_EQ(b.Write(401, kSettings, 0x0008, "00 fb"), "SUCCESS");           // min −5
  EXPECT_EQ(b.numbers().Number(1).Min, -5);
}

// A write whose save fails answers FAILURE: the change is made (the saver
// retries the state that holds it) but not confirmed. Once saves work again
// the same writes answer SUCCESS.
TEST(HelperSettings, UnsavedWriteIsFailure) {
  Bench b({.Timers = 1, .Alerts = 1, .Dates = 1, .Numbers = 1, .Modes = 1, .Counters = 1, .Hooks = 1,
           .Weather = 1, .Compares = 1, .Sensors = 1});
  b.Add();
  const std::string token = b.hooks().HookToken(1);
  struct Case {
    const char* name;
    std::uint16_t ep;
    std::uint32_t attr;
    const char* value;
    std::function<bool(Bench&)> made;
  };
  const Case cases[] = {
      {"timer seconds", 102, 0x0000, kU60, [](Bench& b) { return b.timers().Duration(1) == 60; }},
      {"timer label", 102, 0x0004, kAbc, [](Bench& b) { return b.timers().Label(1) == "abc"; }},
      {"timer random", 102, 0x0006, kU9, [](Bench& b) { return b.timers().Random(1) == 9; }},
      {"timer repeat", 102, 0x0007, kU1, [](Bench& b) { return b.timers().Repeats(1); }},
      {"alert message", 202, 0x0001, kAbc, [](Bench& b) { return b.alerts().Message(1) == "abc"; }},
      {"dates from", 301, 0x0002, "05 b1 04", [](Bench& b) { return b.dates().Dates(1).first == 1201; }},
      {"dates until", 301, 0x0003, "04 6a", [](Bench& b) { return b.dates().Dates(1).second == 106; }},
      {"number min", 401, 0x0008, "00 fb", [](Bench& b) { return b.numbers().Number(1).Min == -5; }},
      {"number max", 401, 0x0009, "04 c8", [](Bench& b) { return b.numbers().Number(1).Max == 200; }},
      {"number unit", 401, 0x000A, kAbc, [](Bench& b) { return b.numbers().Number(1).Unit == "abc"; }},
      {"mode names", 510, 0x000C, "0c 04 610a0a62", [](Bench& b) { return b.modes().Mode(1).Names.size() == 3; }},
      {"counter target", 604, 0x000E, "04 05", [](Bench& b) { return b.counters().Counter(1).Target == 5; }},
      {"counter window", 604, 0x000F, kU0, [](Bench& b) { return b.counters().Counter(1).Window == 0; }},
      {"hook token", 801, 0x0014, kEmpty, [&](Bench& b) { return b.hooks().HookToken(1) != token; }},
      {"weather latitude", 900, 0x0015, kU9, [](Bench& b) { return b.h->State().Weather->Latitude == 9; }},
      {"weather rain hours", 900, 0x0017, kU2, [](Bench& b) { return b.h->State().Weather->RainHours == 2; }},
      {"comparison op", 1001, 0x001C, kU1, [](Bench& b) { return b.compares().CompareSettings(1).Op == 1; }},
      {"comparison offset", 1001, 0x001D, kU9, [](Bench& b) { return b.compares().CompareSettings(1).Offset == 9; }},
      {"sensor function", 1102, 0x0020, kU1, [](Bench& b) { return b.sensors().SensorSettings(1).Function == 1; }},
      {"sensor threshold", 1102, 0x0021, kU9,
       [](Bench& b) { return b.sensors().SensorSettings(1).Threshold == 9; }},
  };
  b.saveErr = platform::Error("state.json: no space left on device");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t tried = b.saves.size();
    EXPECT_EQ(b.Write(c.ep, kSettings, c.attr, c.value), "FAILURE");
    EXPECT_GT(b.saves.size(), tried) << "the save was tried";
    EXPECT_TRUE(c.made(b)) << "the change stays made for the saver's retry";
  }
  b.saveErr.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b.Write(c.ep, kSettings, c.attr, c.value), "SUCCESS");
  }
}

TEST(HelperSettings, Root) {
  std::vector<std::string> codes;
  Bench plain({});
  plain.Add();
  Bench pairing({}, [&](Config& c) { c.OnPairCode = [&](const std::string& code) { codes.push_back(code); }; });
  pairing.Add();
  EXPECT_EQ(plain.Read(1, kSettings, 0x0010), kU2);
  EXPECT_TRUE(plain.Read(1, kSettings, 0x0011).starts_with("16 0c"));  // the manifest: a list of strings
  for (std::uint32_t a : {0x0012u, 0x0024u, 0x0025u}) EXPECT_EQ(plain.Read(1, kSettings, a), kEmpty);
  const char* code16 = "0c 10 30313233343536373839616263646566";
  const Write plainCases[] = {
      {"version", 1, 0x0010, kU1, "UNSUPPORTED_WRITE"},
      {"pairing code without a taker", 1, 0x0012, code16, "UNSUPPORTED_WRITE"},
      {"grow", 1, 0x0024, kEmpty, "UNSUPPORTED_WRITE"},
  };
  Check(plain, plainCases);
  const Write pairCases[] = {
      {"15-byte code", 1, 0x0012, "0c 0f 303132333435363738396162636465", "CONSTRAINT_ERROR"},
      {"code as number", 1, 0x0012, kU1, "INVALID_DATA_TYPE"},
      {"16-byte code", 1, 0x0012, code16, "SUCCESS"},
  };
  Check(pairing, pairCases);
  EXPECT_THAT(codes, ElementsAre("0123456789abcdef"));
  EXPECT_THAT(pairing.lines, ElementsAre("a home controller wrote a pairing code for the web page"));
}

TEST(HelperSettings, NumbersModesCountersHooks) {
  Bench b({.Numbers = 1, .Modes = 1, .Counters = 1, .Hooks = 1});
  b.Add();
  const std::string token = b.hooks().HookToken(1);
  const Write cases[] = {
      {"min 100 with max 100", 401, 0x0008, "04 64", "CONSTRAINT_ERROR"},
      {"min -1000001", 401, 0x0008, "02 bf bd f0 ff", "CONSTRAINT_ERROR"},
      {"min as string", 401, 0x0008, kAbc, "INVALID_DATA_TYPE"},
      {"max unsigned 1000001", 401, 0x0009, "06 41 42 0f 00", "CONSTRAINT_ERROR"},
      {"max 200", 401, 0x0009, "04 c8", "SUCCESS"},
      {"min -5 signed", 401, 0x0008, "00 fb", "SUCCESS"},
      {"unit 17 bytes", 401, 0x000A, "0c 11 6161616161616161616161616161616161", "CONSTRAINT_ERROR"},
      {"unit", 401, 0x000A, kAbc, "SUCCESS"},
      {"value is read-only", 401, 0x000B, kU1, "UNSUPPORTED_WRITE"},
      {"current signed", 510, 0x000D, kS60, "INVALID_DATA_TYPE"},
      {"current 9", 510, 0x000D, kU9, "CONSTRAINT_ERROR"},
      {"nine names", 510, 0x000C, "0c 08 0a0a0a0a0a0a0a0a", "CONSTRAINT_ERROR"},
      {"three names", 510, 0x000C, "0c 04 610a0a62", "SUCCESS"},
      {"current 2", 510, 0x000D, kU2, "SUCCESS"},
      {"target 0", 604, 0x000E, kU0, "CONSTRAINT_ERROR"},
      {"target signed", 604, 0x000E, "00 02", "INVALID_DATA_TYPE"},
      {"target 1001", 604, 0x000E, "05 e9 03", "CONSTRAINT_ERROR"},
      {"target 5", 604, 0x000E, "04 05", "SUCCESS"},
      {"window over a week", 604, 0x000F, kWeekAnd1, "CONSTRAINT_ERROR"},
      {"window 0", 604, 0x000F, kU0, "SUCCESS"},
      {"count is read-only", 604, 0x0013, kU0, "UNSUPPORTED_WRITE"},
      {"token abc", 801, 0x0014, kAbc, "CONSTRAINT_ERROR"},
  };
  Check(b, cases);
  EXPECT_EQ(b.hooks().HookToken(1), token);
  const helper::Number num = b.numbers().Number(1);
  EXPECT_EQ(num.Min, -5);
  EXPECT_EQ(num.Max, 200);
  EXPECT_EQ(num.Unit, "abc");
  EXPECT_EQ(b.modes().Mode(1).Names, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(b.modes().Mode(1).Current, 2);
  EXPECT_EQ(b.counters().Counter(1), (Counter{5, 0}));

  EXPECT_EQ(b.Read(401, kSettings, 0x0008), "00 fb");
  EXPECT_EQ(b.Read(401, kSettings, 0x000B), "00 fb");  // level 1 is min
  EXPECT_EQ(b.Read(510, kSettings, 0x000C), "0c 04 61 0a 0a 62");
  EXPECT_EQ(b.Read(510, kSettings, 0x000D), kU2);
  EXPECT_EQ(b.Read(604, kSettings, 0x0013), kU0);
  EXPECT_EQ(b.Read(801, kSettings, 0x0014), fmt::format("0c 20 {}", ToHex(std::string_view(token))));

  // The empty string asks for a new token.
  EXPECT_EQ(b.Write(801, kSettings, 0x0014, kEmpty), "SUCCESS");
  EXPECT_NE(b.hooks().HookToken(1), token);
  EXPECT_EQ(b.Write(510, kSettings, 0x000C, kEmpty), "SUCCESS");
  EXPECT_THAT(b.modes().Mode(1).Names, IsEmpty());
}

}  // namespace
}  // namespace brivanta::helper
