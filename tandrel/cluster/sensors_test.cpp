#include "tandrel/cluster/sensors.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tandrel/cluster/testdata/bench.h"

namespace tandrel::cluster {
namespace {

using namespace testing;

TEST(ClusterSensors, TemperatureRounding) {
  struct Case {
    const char* name;
    double degrees;
    const char* want;  // MeasuredValue
  };
  const Case cases[] = {
      {"rounded", 21.456, "01 62 08"},           // 2146
      {"half away from zero", -0.125, "00 f3"},  // -13
      {"below absolute zero", -300, "01 4d 95"},  // -27315
      {"above the maximum", 400, "01 fe 7f"},     // 32766
      {"zero", 0, "00 00"},
      {"not a number", std::nan(""), "14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemperatureMeasurement t;
    t.SetCelsius(c.degrees);
    EXPECT_EQ(Read(t, 0x0000), ToHex(FromHex(c.want)));
  }
  TemperatureMeasurement t;
  EXPECT_EQ(Read(t, 0x0000), "14") << "null until the first reading";
  EXPECT_EQ(t.Celsius(), std::make_pair(0.0, false));
  t.SetCelsius(21.456);
  EXPECT_EQ(t.Celsius(), std::make_pair(21.46, true));
}

TEST(ClusterSensors, TemperatureReportsAndBounds) {
  Recorder rec;
  auto t = std::make_shared<TemperatureMeasurement>();
  rec.Add({t});
  EXPECT_EQ(Read(*t, 0x0001), "14");
  EXPECT_EQ(Read(*t, 0x0002), "14");
  t->SetCelsius(20);
  t->SetCelsius(20.001);  // the same hundredths
  EXPECT_EQ(rec.Take(), Log{"0x0"});
  t->SetCelsius(std::nan(""));
  t->SetCelsius(std::nan(""));
  EXPECT_EQ(rec.Take(), Log{"0x0"}) << "from a value to null, once";

  TemperatureMeasurement b;
  b.Min = -4000;
  EXPECT_EQ(Read(b, 0x0001), "01 60 f0");
  EXPECT_EQ(Read(b, 0x0002), "00 00");
}

TEST(ClusterSensors, Humidity) {
  struct Case {
    double percent;
    const char* want;
  };
  const Case cases[] = {
      {0.125, "04 0d"},     // 13
      {120, "05 10 27"},    // 10000
      {-1, "04 00"},
      {std::nan(""), "14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    RelativeHumidityMeasurement h;
    h.SetPercent(c.percent);
    EXPECT_EQ(Read(h, 0x0000), ToHex(FromHex(c.want)));
  }
  Recorder rec;
  auto h = std::make_shared<RelativeHumidityMeasurement>();
  rec.Add({h});
  h->SetPercent(45.5);
  h->SetPercent(45.5);
  EXPECT_EQ(rec.Take(), Log{"0x0"});
  EXPECT_EQ(h->Percent(), std::make_pair(45.5, true));
  EXPECT_EQ(Read(*h, 0x0001), "14");
  EXPECT_EQ(Read(*h, 0x0002), "14");
}

TEST(ClusterSensors, StatesAndEvents) {
  Recorder rec;
  auto occ = NewOccupancySensing(false);
  auto contact = NewBooleanState(true);
  auto button = std::make_shared<Switch>();
  rec.Add({occ, contact, button});

  const auto version = rec.Version(OccupancySensing::kID);
  occ->Set(true);
  occ->Set(true);
  EXPECT_TRUE(occ->Occupied());
  EXPECT_EQ(rec.Version(OccupancySensing::kID), version + 1) << "a device-side change bumps the data version";
  EXPECT_EQ(Read(*occ, 0x0000), "04 01");
  contact->Set(true);  // already true: nothing
  contact->Set(false);
  EXPECT_FALSE(contact->State());
  EXPECT_EQ(Read(*contact, 0x0000), "08");
  button->Press();
  EXPECT_EQ(Read(*button, 0x0001), "04 00");
  EXPECT_EQ(rec.Take(), (Log{
                            "0x0",
                            "ev 0x0 p1: 15 24 00 01 18",  // OccupancyChanged {0: 1}
                            "0x0",
                            "ev 0x0 p1: 15 28 00 18",  // StateChange {0: false}
                            "0x1",
                            "ev 0x1 p1: 15 24 00 01 18",  // InitialPress {0: 1}
                            "0x1",
                            "ev 0x3 p1: 15 24 00 01 18",  // ShortRelease {0: 1}
                        }));

  const Outcome cases[] = {
      {"occupancy sensor type", Read(*occ, 0x0001), "04 00"},
      {"occupancy sensor type bitmap", Read(*occ, 0x0002), "04 01"},
      {"occupancy features", Read(*occ, 0xFFFC), "04 02"},
      {"occupancy events are its own", Read(*occ, 0x0003), "UNSUPPORTED_ATTRIBUTE"},
      {"switch positions", Read(*button, 0x0000), "04 02"},
      {"switch features", Read(*button, 0xFFFC), "04 06"},
      {"switch revision", Read(*button, 0xFFFD), "04 02"},
      {"switch unknown", Read(*button, 0x0002), "UNSUPPORTED_ATTRIBUTE"},
      {"boolean unknown", Read(*contact, 0x0001), "UNSUPPORTED_ATTRIBUTE"},
      {"write occupancy", Write(*occ, 0x0000, "04 00"), "UNSUPPORTED_WRITE"},
      {"write state", Write(*contact, 0x0000, "09"), "UNSUPPORTED_WRITE"},
      {"write position", Write(*button, 0x0001, "04 01"), "UNSUPPORTED_WRITE"},
      {"invoke on a switch", Invoke(*button, 0x00, "15 18"), "UNSUPPORTED_COMMAND"},
      {"invoke on an occupancy sensor", Invoke(*occ, 0x00, "15 18"), "UNSUPPORTED_COMMAND"},
  };
  ExpectOutcomes(cases);
  TemperatureMeasurement t;
  RelativeHumidityMeasurement h;
  EXPECT_EQ(Write(t, 0x0000, "00 01"), "UNSUPPORTED_WRITE");
  EXPECT_EQ(Write(h, 0x0000, "04 01"), "UNSUPPORTED_WRITE");
  EXPECT_EQ(Invoke(h, 0x00, "15 18"), "UNSUPPORTED_COMMAND");
  EXPECT_EQ(Read(t, 0x0003), "UNSUPPORTED_ATTRIBUTE");
  EXPECT_TRUE(rec.Take().empty()) << "refusals change nothing";
}

}  // namespace
}  // namespace tandrel::cluster
