/*
 * Checks the two ways a value enters a characteristic, and what the characteristic then does with
 * it. normalize converts whatever a driver stores into the format's own kind and has no way to
 * refuse, while coerce and inRange judge a controller's write and can turn it down. The later
 * tests follow values through SetValue, Update, Send, storeWritten and read, with FakeSink
 * recording the events. The generation counter links these calls: a store moves it on, and
 * storeWritten compares it to notice a store that came in between.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pellow/hap/characteristic.h"
#include "pellow/hap/value.h"

namespace pellow::hap {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Ordered comparisons with NaN are false, so a check that only looks for "below Min" or "above
// Max" would let it through. The tables use it both as an input and as a bound.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Normalize, Table) {
  struct Case {
    const char* name;
    const char* format;
    Input in;
    Value want;
  };
  // A text counts as no number and is not parsed, so "12" becomes 0 as an int. NaN becomes true as
  // a bool because it differs from zero. The largest unsigned input, 2^64 - 1, does not fit the
  // signed 64-bit result and stops at 2^63 - 1 instead of wrapping to -1. A bool counts as 1 for
  // the integer formats but as no number for float.
  const std::vector<Case> cases = {
      {"bool keeps a bool", "bool", true, true},
      {"bool from 2", "bool", 2, true},
      {"bool from 0.0", "bool", 0.0, false},
      {"bool from a text is no number", "bool", "yes", false},
      {"bool from NaN", "bool", kNaN, true},
      {"bool from null", "bool", nullptr, false},
      {"uint8 truncates 3.9", "uint8", 3.9, std::int64_t{3}},
      {"int truncates -2.5 toward zero", "int", -2.5, std::int64_t{-2}},
      {"uint8 keeps 300: no bound on stores", "uint8", 300, std::int64_t{300}},
      {"uint8 saturates the largest unsigned", "uint8", std::numeric_limits<std::uint64_t>::max(),
       std::int64_t{9223372036854775807}},
      {"uint16 from a uint8", "uint16", std::uint8_t{7}, std::int64_t{7}},
      {"uint32 from true", "uint32", true, std::int64_t{1}},
      {"int from a text", "int", "12", std::int64_t{0}},
      {"int from a float", "int", 2.75f, std::int64_t{2}},
      {"float from true is no number", "float", true, 0.0},
      {"float from an int", "float", 21, 21.0},
      {"float from a float", "float", 0.5f, 0.5},
      {"string from 5", "string", 5, std::string()},
      {"string from null", "string", nullptr, std::string()},
      {"string from bytes", "string", Bytes{'a', 'b', 'c'}, std::string("abc")},
      {"data from bytes is base64", "data", Bytes{1, 2, 3}, std::string("AQID")},
      {"tlv8 from no bytes", "tlv8", Bytes{}, std::string()},
      {"tlv8 keeps a text", "tlv8", "AQID", std::string("AQID")},
      {"unknown format from bytes is text", "xyz", Bytes{'h', 'i'}, std::string("hi")},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; since EXPECT_EQ does not stop the loop, one run reports
    // every broken row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize(c.format, c.in), c.want);
  }
}

TEST(Normalize, FormatsAreCaseSensitive) {
  // "Bool" matches no known format, so it is treated as text, like "xyz" in the table above, and a
  // bool is no text.
  EXPECT_EQ(normalize("Bool", true), Value(std::string()));
  EXPECT_FALSE(isInt("UINT8"));
  EXPECT_TRUE(isInt("uint64"));
}

TEST(ValueEquality, NaNEqualsNothing) {
  EXPECT_NE(Value(kNaN), Value(kNaN));
  // Values of different kinds differ even when their numbers agree. That is why the tables spell
  // out std::int64_t{1} or 1.0: a result of the wrong kind must fail.
  EXPECT_NE(Value(std::int64_t{1}), Value(1.0));
  EXPECT_EQ(Value(1.0), Value(1.0));
}

// The defaults mean no bounds beyond the format's own, no list of valid values, and a MaxLen of 0,
// under which a string is still held to 64 bytes but data and tlv8 are not.
std::shared_ptr<Characteristic> make(const char* format, std::optional<double> min = {}, std::optional<double> max = {},
                                     std::int64_t maxLen = 0, std::vector<std::int64_t> valid = {}) {
  auto c = std::make_shared<Characteristic>();
  c->Format = format;
  c->Min = min;
  c->Max = max;
  c->MaxLen = maxLen;
  c->ValidValues = std::move(valid);
  return c;
}

TEST(Coerce, Table) {
  // Lengths on both sides of the default limit of 64 and of a set limit of 100, and one far past
  // both for the unlimited cases.
  const std::string s64(64, 'x'), s65(65, 'x'), s100(100, 'x'), s101(101, 'x'), s5000(5000, 'x');
  struct Case {
    const char* name;
    std::shared_ptr<Characteristic> c;
    Input in;
    std::optional<Value> want;  // none: refused
  };
  // Numbers arrive as doubles here, so an integer kind is refused even where its value would fit.
  // Upper limits are tested at the first value outside: 2^32 for uint32, 2^31 for int, and 2^63
  // for uint64, whose result has to fit a signed 64-bit integer. MaxLen counts the text as
  // written: the data row has eight base64 characters, which stand for only four bytes, and is
  // refused at 4.
  const Case cases[] = {
      {"bool takes a bool", make("bool"), false, false},
      {"bool takes 1.0", make("bool"), 1.0, true},
      {"bool takes 0.0", make("bool"), 0.0, false},
      {"bool refuses 0.5", make("bool"), 0.5, std::nullopt},
      {"bool refuses the text true", make("bool"), "true", std::nullopt},
      {"uint8 turns true into 1", make("uint8"), true, std::int64_t{1}},
      {"uint8 takes 255", make("uint8"), 255.0, std::int64_t{255}},
      {"uint8 refuses 256", make("uint8"), 256.0, std::nullopt},
      {"uint8 refuses -1", make("uint8"), -1.0, std::nullopt},
      {"uint8 refuses 2.5", make("uint8"), 2.5, std::nullopt},
      {"uint8 refuses NaN", make("uint8"), kNaN, std::nullopt},
      {"uint8 refuses a text", make("uint8"), "1", std::nullopt},
      {"uint8 refuses an integer kind: JSON numbers are doubles", make("uint8"), 1, std::nullopt},
      {"valid values refuse 2", make("uint8", {}, {}, 0, {0, 1}), 2.0, std::nullopt},
      {"valid values take 1", make("uint8", {}, {}, 0, {0, 1}), 1.0, std::int64_t{1}},
      {"Max narrows uint8", make("uint8", 0, 100), 101.0, std::nullopt},
      {"uint16 takes 65535", make("uint16"), 65535.0, std::int64_t{65535}},
      {"uint32 refuses 2^32", make("uint32"), 4294967296.0, std::nullopt},
      {"uint64 refuses 2^63", make("uint64"), 9223372036854775808.0, std::nullopt},
      {"int takes -2^31", make("int"), -2147483648.0, std::int64_t{-2147483648}},
      {"int refuses 2^31", make("int"), 2147483648.0, std::nullopt},
      {"float refuses 9.9 below Min 10", make("float", 10, 38), 9.9, std::nullopt},
      {"float takes 20", make("float", 10, 38), 20.0, 20.0},
      {"float ignores the step", make("float", 10, 38), 21.05, 21.05},
      {"float refuses true", make("float"), true, std::nullopt},
      {"float refuses NaN", make("float"), kNaN, std::nullopt},
      {"string takes 64 bytes", make("string"), s64, s64},
      {"string refuses 65 bytes", make("string"), s65, std::nullopt},
      {"MaxLen 100 takes 100", make("string", {}, {}, 100), s100, s100},
      {"MaxLen 100 refuses 101", make("string", {}, {}, 100), s101, std::nullopt},
      {"MaxLen -1 takes any length", make("string", {}, {}, -1), s5000, s5000},
      {"string refuses a number", make("string"), 5.0, std::nullopt},
      {"tlv8 takes any length", make("tlv8"), s5000, s5000},
      {"data takes any length", make("data"), s5000, s5000},
      {"data with MaxLen 4", make("data", {}, {}, 4), std::string("AQIDBA=="), std::nullopt},
      {"list refused by bool", make("bool"), Compound{}, std::nullopt},
      {"list refused by uint8", make("uint8"), Compound{}, std::nullopt},
      {"list refused by float", make("float"), Compound{}, std::nullopt},
      {"list refused by string", make("string"), Compound{}, std::nullopt},
      {"list refused by tlv8", make("tlv8"), Compound{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.c->coerce(c.in), c.want);
  }
}

TEST(InRange, Table) {
  struct Case {
    const char* name;
    std::shared_ptr<Characteristic> c;
    double x;
    bool want;
  };
  // Near 2^63 doubles lie 1024 apart, so 9223372036854774784, which is 2^63 - 1024, is the largest
  // one that still fits. Min and Max can only narrow a format: Min -5 on a uint8 still refuses -1.
  // A NaN bound lets nothing pass, not even 1.
  const Case cases[] = {
      {"uint64 refuses 2^63", make("uint64"), 9223372036854775808.0, false},
      {"uint64 takes its top", make("uint64"), 9223372036854774784.0, true},
      {"int takes -2^31", make("int"), -2147483648.0, true},
      {"int refuses 2^31", make("int"), 2147483648.0, false},
      {"float is unbounded", make("float"), 1e300, true},
      {"NaN refused by float", make("float"), kNaN, false},
      {"NaN refused by int", make("int"), kNaN, false},
      {"Min cannot widen a format", make("uint8", -5), -1, false},
      {"Max narrows", make("uint8", {}, 10), 11, false},
      {"NaN Min refuses everything", make("float", kNaN), 1, false},
      {"NaN Max refuses everything", make("float", {}, kNaN), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.c->inRange(c.x), c.want);
  }
}

// Records the events the model asks for.
struct FakeSink : EventSink {
  struct Event {
    Characteristic* c;
    std::optional<Value> v;  // none for notify
    bool append;
  };
  std::vector<Event> events;
  // Records no value, which lets a test tell a plain notification from notifyValue, where the
  // value travels with the event.
  void notify(Characteristic& c, const conn*) override { events.push_back({&c, std::nullopt, false}); }
  void notifyValue(Characteristic& c, const conn*, Value v, bool append) override {
    events.push_back({&c, std::move(v), append});
  }
};

// Both characteristics share one sink, so the event count runs on through the whole test: 0, 1, 2,
// then 3.
TEST(Characteristic, SetValueUpdateSend) {
  Characteristic c;
  c.Type = "25";
  c.Format = "bool";
  FakeSink sink;

  c.SetValue(true);  // unbound: stored, no event possible
  EXPECT_EQ(c.Value(), Value(true));
  c.bind(&sink, 7);
  EXPECT_EQ(c.aid(), 7u);

  std::uint64_t g = c.generation();
  c.SetValue(true);
  EXPECT_TRUE(sink.events.empty()) << "an unchanged value sends nothing";
  EXPECT_EQ(c.generation(), g + 1) << "but still counts as a store";

  // 0 is normalized to false before it is compared with the stored true, so this is a change and
  // notifies once, without a value.
  c.SetValue(0);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_FALSE(sink.events[0].v.has_value());
  EXPECT_EQ(c.Value(), Value(false));

  c.Update(1);
  EXPECT_EQ(c.Value(), Value(true));
  EXPECT_EQ(sink.events.size(), 1u) << "Update never sends";

  c.Send(true);
  ASSERT_EQ(sink.events.size(), 2u) << "Send sends even the stored value";
  EXPECT_EQ(sink.events[1].v, Value(true));
  EXPECT_FALSE(sink.events[1].append);
  EXPECT_EQ(c.Value(), Value(true));

  // Type "73" has its events appended, unlike type "25" above, where append is false.
  Characteristic press;
  press.Type = "73";
  press.Format = "uint8";
  press.Send(1);  // unbound: dropped
  press.bind(&sink, 2);
  press.Send(1);
  ASSERT_EQ(sink.events.size(), 3u);
  EXPECT_TRUE(sink.events[2].append) << "switch events queue behind each other";
  EXPECT_EQ(sink.events[2].v, Value(std::int64_t{1}));
  // Send passes its value on to the sink and leaves the stored one alone, so it is still empty
  // here.
  EXPECT_EQ(press.Value(), Value());
}

TEST(Characteristic, DriverStoreDuringWriteWins) {
  Characteristic c;
  c.Format = "int";
  c.Update(10);
  // Taken before the handler runs, as a write must do to notice a store made meanwhile.
  std::uint64_t g = c.generation();
  c.OnWrite = [&](const Value&) -> platform::Result<void> {
    c.SetValue(42);  // a driver's poll lands while the handler runs
    return {};
  };
  ASSERT_TRUE(c.OnWrite(Value(std::int64_t{50})));
  // SetValue(42) moved the generation past g, so the written 50 is dropped and the driver's newer
  // value stays.
  EXPECT_FALSE(c.storeWritten(std::int64_t{50}, g));
  EXPECT_EQ(c.Value(), Value(std::int64_t{42}));

  g = c.generation();
  EXPECT_TRUE(c.storeWritten(std::int64_t{50}, g));
  EXPECT_EQ(c.Value(), Value(std::int64_t{50}));
  // False therefore has two meanings: the generation was stale, or the value was already the
  // stored one.
  EXPECT_FALSE(c.storeWritten(std::int64_t{50}, c.generation())) << "same value: no change";
}

TEST(Characteristic, ReadRefreshesThroughOnRead) {
  Characteristic c;
  c.Format = "float";
  auto r0 = c.read();
  ASSERT_TRUE(r0);
  EXPECT_EQ(*r0, Value()) << "no OnRead: the stored value";
  int calls = 0;
  c.OnRead = [&]() -> platform::Result<Input> {
    if (++calls == 2) return platform::Fail(Status{kBusy});
    // The int 21 is normalized to the float format on its way in, hence the 21.0 expected below.
    return platform::Result<Input>(std::in_place, 21);
  };
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Value(21.0));
  r = c.read();
  ASSERT_FALSE(r);
  EXPECT_EQ(toStatus(r.error()), Status{kBusy});
  EXPECT_EQ(c.Value(), Value(21.0)) << "a failed read keeps the stored value";
}

TEST(Characteristic, Has) {
  Characteristic c;
  c.Perms = {"pr", "ev"};
  EXPECT_TRUE(c.has("pr"));
  EXPECT_FALSE(c.has("pw"));
  EXPECT_FALSE(c.has("PR"));
}

TEST(Status, TextAndUnwrapping) {
  EXPECT_EQ(Status{kInvalidValue}.Error(), "hap: status -70410");
  platform::Error e = Status{kBusy};
  EXPECT_EQ(e.Text(), "hap: status -70403");
  // toStatus finds the status beneath added context; an error that holds none becomes
  // kUnableToCommunicate.
  EXPECT_EQ(toStatus(platform::Wrap(e, "lights")), Status{kBusy});
  EXPECT_EQ(toStatus(platform::Error("plain")), Status{kUnableToCommunicate});
}

}  // namespace
}  // namespace pellow::hap
