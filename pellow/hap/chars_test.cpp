#include "pellow/hap/chars.h"

#include <gtest/gtest.h>

namespace pellow::hap {
namespace {

using P = std::vector<std::string>;
using V = std::vector<std::int64_t>;
using O = std::optional<double>;

// The shape of a constructed characteristic, compared field by field.
struct Want {
  const char* type;
  const char* format;
  P perms;
  const char* unit;
  O min, max, step;
  V valid;
  Value value;
};

void check(const CharPtr& c, const Want& w) {
  EXPECT_EQ(c->Type, w.type);
  EXPECT_EQ(c->Format, w.format);
  EXPECT_EQ(c->Perms, w.perms);
  EXPECT_EQ(c->Unit, w.unit);
  EXPECT_EQ(c->Min, w.min);
  EXPECT_EQ(c->Max, w.max);
  EXPECT_EQ(c->Step, w.step);
  EXPECT_EQ(c->ValidValues, w.valid);
  EXPECT_EQ(c->Value(), w.value);
  EXPECT_EQ(c->IID, 0u);
  EXPECT_EQ(c->MaxLen, 0);
  EXPECT_FALSE(c->OnWrite || c->OnWriteValue || c->OnWriteFrom || c->OnRead);
}

const P kR{"pr"}, kRE{"pr", "ev"}, kRWE{"pr", "pw", "ev"}, kRWET{"pr", "pw", "ev", "tw"}, kRW{"pr", "pw"},
    kRWR{"pr", "pw", "wr"};
Value I(std::int64_t i) { return i; }
Value S(const char* s) { return std::string(s); }

TEST(Constructors, Table) {
  const std::vector<std::uint8_t> b{1, 2, 3};
  struct Case {
    const char* name;
    CharPtr c;
    Want w;
  };
  const Case cases[] = {
      {"Active", Active(), {"B0", "uint8", kRWE, "", 0, 1, 1, {0, 1}, I(0)}},
      {"InUse", InUse(), {"D2", "uint8", kRE, "", 0, 1, 1, {}, I(0)}},
      {"ProgramMode", ProgramMode(), {"D1", "uint8", kRE, "", 0, 2, 1, {}, I(0)}},
      {"ValveType", ValveType(2), {"D5", "uint8", kRE, "", 0, 3, 1, {}, I(2)}},
      {"IsConfigured", IsConfigured(), {"D6", "uint8", kRWE, "", 0, 1, 1, {}, I(1)}},
      {"StatusFault", StatusFault(), {"77", "uint8", kRE, "", 0, 1, 1, {}, I(0)}},
      {"LeakDetected", LeakDetected(), {"70", "uint8", kRE, "", 0, 1, 1, {}, I(0)}},
      {"ContactState", ContactState(), {"6A", "uint8", kRE, "", 0, 1, 1, {}, I(0)}},
      {"CurrentHumidifierState", CurrentHumidifierState(), {"B3", "uint8", kRE, "", 0, 3, 1, {}, I(0)}},
      {"TargetHumidifierState", TargetHumidifierState({2, 1}), {"B4", "uint8", kRWE, "", 0, 2, 1, {2, 1}, I(2)}},
      {"TargetHumidifierState()", TargetHumidifierState(), {"B4", "uint8", kRWE, "", 0, 2, 1, {}, I(0)}},
      {"SecurityCurrentState", SecurityCurrentState(), {"66", "uint8", kRE, "", 0, 4, 1, {}, I(3)}},
      {"SecurityTargetState", SecurityTargetState({1, 3}), {"67", "uint8", kRWE, "", 0, 3, 1, {1, 3}, I(3)}},
      {"StatusLowBattery", StatusLowBattery(), {"79", "uint8", kRE, "", 0, 1, 1, {}, I(0)}},
      {"ChargingState", ChargingState(), {"8F", "uint8", kRE, "", 0, 2, 1, {}, I(0)}},
      {"ThirdPartyCameraActive", ThirdPartyCameraActive(), {"21C", "uint8", kRE, "", 0, 1, 1, {}, I(1)}},
      {"SwitchEvent", SwitchEvent({0}), {"73", "uint8", kRE, "", 0, 2, 1, {0}, Value()}},
      {"SmokeDetected", SmokeDetected(), {"76", "uint8", kRE, "", 0, 1, 1, {}, I(0)}},
      {"CODetected", CODetected(), {"69", "uint8", kRE, "", 0, 1, 1, {}, I(0)}},
      {"OccupancyDetected", OccupancyDetected(), {"71", "uint8", kRE, "", 0, 1, 1, {}, I(0)}},
      {"LockCurrentState", LockCurrentState(), {"1D", "uint8", kRE, "", 0, 3, 1, {}, I(3)}},
      {"LockTargetState", LockTargetState(), {"1E", "uint8", kRWE, "", 0, 1, 1, {}, I(0)}},
      {"CurrentHeatingCooling", CurrentHeatingCooling(), {"F", "uint8", kRE, "", 0, 2, 1, {}, I(0)}},
      {"TargetHeatingCooling", TargetHeatingCooling({0, 1, 2}), {"33", "uint8", kRWE, "", 0, 3, 1, {0, 1, 2}, I(0)}},
      {"DisplayUnits()", DisplayUnits(), {"36", "uint8", kRWE, "", 0, 1, 1, {}, I(0)}},
      {"DisplayUnits(1, 0)", DisplayUnits({1, 0}), {"36", "uint8", kRWE, "", 0, 1, 1, {1, 0}, I(1)}},
      {"ServiceLabelNamespace", ServiceLabelNamespace(), {"CD", "uint8", kR, "", 0, 1, 1, {0, 1}, I(1)}},
      {"HomeKitCameraActive", HomeKitCameraActive(), {"21B", "uint8", kRWE, "", 0, 1, 1, {}, I(1)}},
      {"EventSnapshotsActive", EventSnapshotsActive(), {"223", "uint8", kRWE, "", 0, 1, 1, {}, I(1)}},
      {"PeriodicSnapshotsActive", PeriodicSnapshotsActive(), {"225", "uint8", kRWE, "", 0, 1, 1, {}, I(1)}},
      {"RecordingAudioActive", RecordingAudioActive(), {"226", "uint8", kRWET, "", 0, 1, 1, {}, I(0)}},
      {"CurrentHumidity", CurrentHumidity(), {"10", "float", kRE, "percentage", 0, 100, 1, {}, 0.0}},
      {"HumidifierThreshold", HumidifierThreshold(), {"CA", "float", kRWE, "percentage", 0, 100, 1, {}, 0.0}},
      {"RotationSpeed", RotationSpeed(), {"29", "float", kRWE, "percentage", 0, 100, 1, {}, 0.0}},
      {"WaterLevel", WaterLevel(), {"B5", "float", kRE, "percentage", 0, 100, 1, {}, 0.0}},
      {"SetDuration", SetDuration(), {"D3", "uint32", kRWE, "seconds", 0, 3600, 1, {}, I(0)}},
      {"RemainingDuration", RemainingDuration(), {"D4", "uint32", kRE, "seconds", 0, 3600, 1, {}, I(0)}},
      {"On", On(), {"25", "bool", kRWE, "", {}, {}, {}, {}, false}},
      {"MotionDetected", MotionDetected(), {"22", "bool", kRE, "", {}, {}, {}, {}, false}},
      {"StatusActive", StatusActive(), {"75", "bool", kRE, "", {}, {}, {}, {}, true}},
      {"ManuallyDisabled", ManuallyDisabled(), {"227", "bool", kRE, "", {}, {}, {}, {}, false}},
      {"ActiveIdentifier", ActiveIdentifier(30), {"E7", "uint32", kRWE, "", 1, 30, 1, {}, I(1)}},
      {"ActiveIdentifier none", ActiveIdentifier(0), {"E7", "uint32", kRWE, "", 1, 1, 1, {}, I(1)}},
      {"SleepDiscoveryMode", SleepDiscoveryMode(), {"E8", "uint8", kRE, "", 0, 1, 1, {}, I(1)}},
      {"RemoteKey", RemoteKey({4, 5, 15}), {"E1", "uint8", {"pw"}, "", {}, {}, {}, {4, 5, 15}, I(0)}},
      {"SpeakerActive", SpeakerActive(), {"B0", "uint8", kRE, "", {}, {}, {}, {}, I(1)}},
      {"VolumeControlType", VolumeControlType(3), {"E9", "uint8", kRE, "", 0, 3, 1, {}, I(3)}},
      {"VolumeSelector", VolumeSelector(), {"EA", "uint8", {"pw"}, "", {}, {}, {}, {0, 1}, I(0)}},
      {"InputSourceType", InputSourceType(10), {"DB", "uint8", kRE, "", 0, 10, 1, {}, I(10)}},
      {"InputConfigured", InputConfigured(), {"D6", "uint8", kRE, "", 0, 1, 1, {}, I(1)}},
      {"CurrentVisibilityState", CurrentVisibilityState(), {"135", "uint8", kRE, "", 0, 1, 1, {}, I(0)}},
      {"Identifier", Identifier(7), {"E6", "uint32", kR, "", {}, {}, {}, {}, I(7)}},
      {"Mute", Mute(), {"11A", "bool", kRWE, "", {}, {}, {}, {}, false}},
      {"OutletInUse", OutletInUse(), {"26", "bool", kRE, "", {}, {}, {}, {}, false}},
      {"OperatingModeIndicator", OperatingModeIndicator(), {"21D", "bool", kRWET, "", {}, {}, {}, {}, true}},
      {"StreamingEnabled", StreamingEnabled(), {"8041", "bool", kRWET, "", {}, {}, {}, {}, true}},
      {"MotionEnabled", MotionEnabled(), {"8087", "bool", kRWET, "", {}, {}, {}, {}, true}},
      {"ServiceLabelIndex", ServiceLabelIndex(4), {"CB", "uint8", kR, "", 1, 255, 1, {}, I(4)}},
      {"BatteryLevel", BatteryLevel(), {"68", "uint8", kRE, "percentage", 0, 100, 1, {}, I(0)}},
      {"Volume", Volume(), {"119", "uint8", kRWE, "percentage", 0, 100, 1, {}, I(100)}},
      {"Brightness", Brightness(), {"8", "int", kRWE, "percentage", 0, 100, 1, {}, I(100)}},
      {"CurrentTemperature", CurrentTemperature(), {"11", "float", kRE, "celsius", -270, 100, 0.1, {}, 0.0}},
      {"Hue", Hue(), {"13", "float", kRWE, "arcdegrees", 0, 360, {}, {}, 0.0}},
      {"Saturation", Saturation(), {"2F", "float", kRWE, "percentage", 0, 100, 1, {}, 0.0}},
      {"ColorTemperature(0, 0)", ColorTemperature(0, 0), {"CE", "int", kRWE, "", 140, 500, 1, {}, I(320)}},
      {"ColorTemperature(153, 454)", ColorTemperature(153, 454), {"CE", "int", kRWE, "", 153, 454, 1, {}, I(303)}},
      {"ColorTemperature(-1, 370)", ColorTemperature(-1, 370), {"CE", "int", kRWE, "", 140, 370, 1, {}, I(255)}},
      {"TargetTemperature(0, 0)", TargetTemperature(0, 0), {"35", "float", kRWE, "celsius", 10, 38, 0.1, {}, 10.0}},
      {"TargetTemperature(-5, 30)", TargetTemperature(-5, 30), {"35", "float", kRWE, "celsius", 10, 30, 0.1, {}, 10.0}},
      {"TargetTemperature(16, 0)", TargetTemperature(16, 0), {"35", "float", kRWE, "celsius", 16, 38, 0.1, {}, 16.0}},
      {"WebRTCActiveSessions", WebRTCActiveSessions(), {"8057", "uint8", kRE, "", 0, 255, {}, {}, I(0)}},
      {"ActiveTransitionCount", ActiveTransitionCount(), {"24B", "uint8", kRE, "", {}, {}, {}, {}, I(0)}},
      {"Name", Name("Lamp"), {"23", "string", kR, "", {}, {}, {}, {}, S("Lamp")}},
      {"Version", Version("1.2"), {"37", "string", kR, "", {}, {}, {}, {}, S("1.2")}},
      {"FixedConfiguredName", FixedConfiguredName("Den"), {"E3", "string", kRE, "", {}, {}, {}, {}, S("Den")}},
      {"ConfiguredName", ConfiguredName("Hall"), {"E3", "string", kRWE, "", {}, {}, {}, {}, S("Hall")}},
      {"SupportedVideo", SupportedVideo(b), {"114", "tlv8", kR, "", {}, {}, {}, {}, S("AQID")}},
      {"SupportedAudio", SupportedAudio(b), {"115", "tlv8", kR, "", {}, {}, {}, {}, S("AQID")}},
      {"SupportedRTP", SupportedRTP(b), {"116", "tlv8", kR, "", {}, {}, {}, {}, S("AQID")}},
      {"SelectedStream", SelectedStream(), {"117", "tlv8", kRW, "", {}, {}, {}, {}, S("")}},
      {"SetupEndpoints", SetupEndpoints(), {"118", "tlv8", kRW, "", {}, {}, {}, {}, S("")}},
      {"StreamingStatus", StreamingStatus(b), {"120", "tlv8", kRE, "", {}, {}, {}, {}, S("AQID")}},
      {"SupportedDataStream", SupportedDataStream(b), {"130", "tlv8", kR, "", {}, {}, {}, {}, S("AQID")}},
      {"SetupDataStream", SetupDataStream(), {"131", "tlv8", kRWR, "", {}, {}, {}, {}, S("")}},
      {"SupportedRecording", SupportedRecording(b), {"205", "tlv8", kRE, "", {}, {}, {}, {}, S("AQID")}},
      {"SupportedVideoRecording", SupportedVideoRecording(b), {"206", "tlv8", kRE, "", {}, {}, {}, {}, S("AQID")}},
      {"SupportedAudioRecording", SupportedAudioRecording(b), {"207", "tlv8", kRE, "", {}, {}, {}, {}, S("AQID")}},
      {"SelectedRecording", SelectedRecording(), {"209", "tlv8", kRWE, "", {}, {}, {}, {}, S("")}},
      {"CapabilitiesConfig", CapabilitiesConfig(b), {"8011", "tlv8", kR, "", {}, {}, {}, {}, S("AQID")}},
      {"CameraZones", CameraZones(), {"8022", "tlv8", kRW, "", {}, {}, {}, {}, S("")}},
      {"SupportedVideoTiers", SupportedVideoTiers(b), {"8043", "tlv8", kRE, "", {}, {}, {}, {}, S("AQID")}},
      {"SupportedAudioTiers", SupportedAudioTiers(b), {"8044", "tlv8", kRE, "", {}, {}, {}, {}, S("AQID")}},
      {"RTPStreamingControl", RTPStreamingControl(), {"8045", "tlv8", kRWR, "", {}, {}, {}, {}, S("")}},
      {"WebRTCControl", WebRTCControl("8058"), {"8058", "tlv8", kRWR, "", {}, {}, {}, {}, S("")}},
      {"WebRTCSupportedVideo", WebRTCSupportedVideo(b), {"8059", "tlv8", kRE, "", {}, {}, {}, {}, S("AQID")}},
      {"WebRTCSupportedAudio", WebRTCSupportedAudio(b), {"805A", "tlv8", kRE, "", {}, {}, {}, {}, S("AQID")}},
      {"ContributingSensors", ContributingSensors(b), {"8086", "tlv8", kRE, "", {}, {}, {}, {}, S("AQID")}},
      {"SupportedTransitions", SupportedTransitions(), {"144", "tlv8", kR, "", {}, {}, {}, {}, S("")}},
      {"TransitionControl", TransitionControl(), {"143", "tlv8", kRWR, "", {}, {}, {}, {}, S("")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c.c, c.w);
  }
}

TEST(Constructors, TextsAndBytes) {
  const std::vector<std::uint8_t> uuid(16, 0xab);
  CharPtr s = SensorUUID(uuid);
  EXPECT_EQ(s->Type, "805B");
  EXPECT_EQ(s->Format, "data");
  EXPECT_EQ(std::get<std::string>(s->Value()).size(), 24u);
  EXPECT_EQ(TLV("1", {}, {"pr"})->Value(), Value(std::string()));
}

TEST(Constructors, ValidValuesDecideWrites) {
  EXPECT_TRUE(TargetHeatingCooling()->coerce(3.0));
  EXPECT_FALSE(TargetHeatingCooling({0, 1, 2})->coerce(3.0));
  EXPECT_FALSE(Active()->coerce(2.0));
  EXPECT_FALSE(Brightness()->coerce(101.0));
  EXPECT_EQ(ColorTemperature(153, 454)->coerce(454.0), Value(std::int64_t{454}));
  EXPECT_FALSE(ColorTemperature(153, 454)->coerce(152.0));
}

TEST(Constructors, PermissionListsAreNotShared) {
  CharPtr a = On(), b = On();
  a->Perms.push_back("tw");
  EXPECT_EQ(b->Perms, kRWE);
}

TEST(NewInfo, DefaultsAndIdentify) {
  ServicePtr s = NewInfo({});
  EXPECT_EQ(s->Type, "3E");
  EXPECT_EQ(s->IID, 1u);
  std::vector<std::string> types, texts;
  for (const auto& c : s->Chars) {
    types.push_back(c->Type);
    if (c->Format == "string") texts.push_back(std::get<std::string>(c->Value()));
  }
  EXPECT_EQ(types, (P{"14", "20", "21", "23", "30", "52"}));
  EXPECT_EQ(texts, (P{"Default-Manufacturer", "Default-Model", "", "Default-SerialNumber", "1.0.0"}));
  const auto& identify = s->Chars[0];
  EXPECT_EQ(identify->Perms, P{"pw"});
  EXPECT_EQ(identify->Format, "bool");
  EXPECT_TRUE(identify->OnWrite(Value(true))) << "accepted without an action";

  int calls = 0;
  ServicePtr named = NewInfo({.Name = "Hall", .Manufacturer = "M", .Model = "X", .Serial = "S", .Firmware = "2",
                              .Identify = [&] { ++calls; }});
  EXPECT_EQ(named->Char("23")->Value(), Value(std::string("Hall")));
  EXPECT_EQ(named->Char("52")->Value(), Value(std::string("2")));
  EXPECT_TRUE(named->Chars[0]->OnWrite(Value(true)));
  EXPECT_EQ(calls, 1);
}

TEST(NewProtocolInfo, Version) {
  ServicePtr s = NewProtocolInfo();
  EXPECT_EQ(s->Type, "A2");
  ASSERT_EQ(s->Chars.size(), 1u);
  EXPECT_EQ(s->Chars[0]->Type, "37");
  EXPECT_EQ(s->Chars[0]->Value(), Value(std::string("1.1.0")));
}

TEST(Buttons, Refusals) {
  struct Case {
    const char* name;
    std::size_t buttons;
    V kinds;
    const char* err;
  };
  const Case cases[] = {
      {"no names", 0, {}, "hap: 1 to 255 buttons"},
      {"256 names", 256, {}, "hap: 1 to 255 buttons"},
      {"kind 3", 1, {0, 3}, "hap: unknown press"},
      {"negative kind", 1, {-1}, "hap: unknown press"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Buttons(std::vector<std::string>(c.buttons, "b"), c.kinds);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
  }
  EXPECT_TRUE(Buttons(std::vector<std::string>(255, "b"), {}));
}

TEST(Buttons, ThreeButtonsAnyPress) {
  auto r = Buttons({"a", "b", "c"}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Label->Type, "CC");
  ASSERT_EQ(r->Label->Chars.size(), 1u);
  EXPECT_EQ(r->Label->Chars[0]->Type, "CD");
  ASSERT_EQ(r->Buttons.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& b = r->Buttons[i];
    EXPECT_EQ(b->Type, "89");
    ASSERT_EQ(b->Chars.size(), 3u);
    EXPECT_EQ(b->Chars[0]->Value(), Value(std::string(1, static_cast<char>('a' + i))));
    EXPECT_EQ(b->Chars[1]->Type, "73");
    EXPECT_EQ(b->Chars[2]->Value(), Value(static_cast<std::int64_t>(i + 1)));
    for (double k : {0.0, 1.0, 2.0}) EXPECT_TRUE(b->Chars[1]->coerce(k));
  }
}

struct Sink : EventSink {
  std::vector<Value> sent;
  void notify(Characteristic&, const conn*) override {}
  void notifyValue(Characteristic&, const conn*, Value v, bool append) override {
    EXPECT_TRUE(append);
    sent.push_back(std::move(v));
  }
};

TEST(Press, SendsWithoutStoring) {
  auto r = Buttons({"a"}, {0});
  ASSERT_TRUE(r);
  const Service& b = *r->Buttons[0];
  EXPECT_TRUE(Press(b, 0)) << "unbound: dropped, still true";
  Sink sink;
  b.Chars[1]->bind(&sink, 2);
  EXPECT_TRUE(Press(b, 0));
  EXPECT_TRUE(Press(b, 0));
  EXPECT_FALSE(Press(b, 1)) << "not among the button's kinds";
  EXPECT_FALSE(Press(b, 3));
  EXPECT_FALSE(Press(Service{}, 0)) << "no switch event";
  EXPECT_EQ(sink.sent, (std::vector<Value>{std::int64_t{0}, std::int64_t{0}}));
  EXPECT_EQ(b.Chars[1]->Value(), Value());
}

}  // namespace
}  // namespace pellow::hap
