#include "internal/hapcam/secure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "internal/hapcam/session.h"
#include "internal/hapcam/testdata/home.h"
#include "pellow/camera/secure.h"
#include "pellow/hap/status.h"
#include "pellow/tlv8/tlv8.h"
#include "platform/hex.h"
#include "platform/task.h"
#include "platform/testing/log_lines.h"

namespace brivanta::hapcam {
namespace {

using testing::Bytes;
using testing::FakeHome;
namespace hap = pellow::hap;
namespace pc = pellow::camera;
namespace t8 = pellow::tlv8;

std::int64_t hapStatusOf(const platform::Error& e) { return hap::toStatus(e).Code; }

std::vector<std::string> charTypes(const std::vector<CharPtr>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c->Type);
  return out;
}

Bytes tlvOf(const hap::Value& v) {
  auto b = tlvValue(hap::Input(v));
  return b ? *b : Bytes{};
}

// A characteristic as Home sees it: "type format perms", its range and valid
// values when it has them, and its value (for tlv8 and data, only whether it
// is empty).
std::string described(const hap::Characteristic& c) {
  std::string out = c.Type + " " + c.Format;
  for (std::size_t i = 0; i < c.Perms.size(); ++i) out += (i == 0 ? " " : ",") + c.Perms[i];
  if (c.Min || c.Max) out += fmt::format(" {}..{}", c.Min.value_or(-1), c.Max.value_or(-1));
  for (std::size_t i = 0; i < c.ValidValues.size(); ++i) out += (i == 0 ? " {" : ",") + std::to_string(c.ValidValues[i]);
  if (!c.ValidValues.empty()) out += "}";
  const hap::Value v = c.Value();
  if (c.Format == "tlv8" || c.Format == "data") {
    out += tlvOf(v).empty() ? " empty" : " set";
  } else if (const bool* b = std::get_if<bool>(&v)) {
    out += *b ? " true" : " false";
  } else if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) {
    out += " " + std::to_string(*i);
  } else if (const std::string* t = std::get_if<std::string>(&v)) {
    out += " \"" + *t + "\"";
  }
  return out;
}

std::vector<std::string> described(const hap::Service& s) {
  std::vector<std::string> out;
  for (const auto& c : s.Chars) out.push_back(described(*c));
  return out;
}

TEST(SecureCamera, UUIDForIsANameBasedIdentifier) {
  // Known answers from Python's hashlib (sha256 of the seed and the text,
  // first 16 bytes, then the version and variant bits), the first checked
  // against `openssl dgst -sha256`: its raw byte 6 is d9.
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"porch sensor", "b23957bd44d859bcbf3381391b28fe6b"},
      {"reolink:9527000ABCDEF sensor", "5e79cf68ec2c5f6eaf0e393672c353c9"},
      {"x stream", "f89c14db9ec95e92ac459236f74f470d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SensorID id = uuidFor(c.text);
    EXPECT_EQ(platform::HexEncode(id), c.hex);
    EXPECT_EQ(id[6] >> 4, 5);
    EXPECT_EQ(id[8] >> 6, 2);
  }
  EXPECT_EQ(uuidFor("a"), uuidFor("a"));
  EXPECT_NE(uuidFor("a sensor"), uuidFor("a stream"));
}

TEST(SecureCamera, ServicesAndDefaults) {
  struct Case {
    const char* name;
    Secure in;
    int width, height;
    std::uint8_t fps;  // as the records hold them
    std::uint32_t kbps, peak;
  } cases[] = {
      {"zeros take the defaults", {.ID = "porch"}, 2560, 1440, 20, 3000, 4500},
      {"others are kept, negative ones too", {.ID = "porch", .Width = 1920, .Height = -1, .FPS = 15, .Kbps = 800},
       1920, -1, 15, 800, 1200},
      {"rates past their fields are held at the top",
       {.ID = "porch", .Width = 1920, .Height = 1080, .FPS = 300, .Kbps = std::numeric_limits<int>::max()}, 1920,
       1080, 255, 2147483647, 3221225470},
      {"and below 0 at 0", {.ID = "porch", .Width = 1920, .Height = 1080, .FPS = -1, .Kbps = -5}, 1920, 1080, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    auto cam = Camera::NewSecure(std::make_shared<testing::FakeSource>(), [&](hap::Service&, std::string_view n) {
      names.emplace_back(n);
    }, {}, c.in);
    EXPECT_TRUE(cam->Secure());
    EXPECT_EQ(cam->Stream, nullptr);
    EXPECT_EQ(cam->status, nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{"capabilities", "global", "zones", "multitier", "microphone",
                                               "speaker", "picture", "webrtc"}));
    const auto s = cam->Services();
    ASSERT_EQ(s.size(), 8u);
    std::vector<std::string> st;
    for (const auto& x : s) st.push_back(x->Type);
    EXPECT_EQ(st, (std::vector<std::string>{"8010", "8032", "8021", "8031", "112", "113",
                                            "C685E470-816D-4003-92C8-EB3D29EBFDF9", "8033"}));
    EXPECT_EQ(charTypes(s[0]->Chars), (std::vector<std::string>{"8011", "37"}));
    EXPECT_EQ(charTypes(s[1]->Chars), (std::vector<std::string>{"21D", "21B", "8041", "21C", "227"}));
    EXPECT_EQ(charTypes(s[2]->Chars), (std::vector<std::string>{"B0", "8022", "37"}));
    EXPECT_EQ(charTypes(s[3]->Chars), (std::vector<std::string>{"8045", "805B", "118", "75", "8041", "8044", "116", "8043"}));
    EXPECT_EQ(charTypes(s[7]->Chars), (std::vector<std::string>{"805B", "8041", "8057", "8054", "8058", "8053", "8056",
                                                            "805A", "8059", "805C"}));
    EXPECT_TRUE(s[3]->Primary);
    EXPECT_EQ(s[3]->Linked, (std::vector<const hap::Service*>{s[7].get()}));
    EXPECT_EQ(s[7]->Linked, (std::vector<const hap::Service*>{s[3].get()}));
    EXPECT_EQ(cam->sv->multiTier(), s[3]);
    EXPECT_EQ(cam->sv->webRTC(), s[7]);
    EXPECT_EQ(s[2]->Char("B0")->Value(), hap::Value(std::int64_t{1}));
    EXPECT_EQ(s[0]->Char("37")->Value(), hap::Value(std::string("17.99")));

    const SensorID sensor = uuidFor("porch sensor");
    EXPECT_EQ(cam->sv->sensor(), sensor);
    EXPECT_EQ(tlvOf(s[3]->Char("805B")->Value()), Bytes(sensor.begin(), sensor.end()));
    const pc::SensorStream stream{.ID = uuidFor("porch stream"), .Quality = 1, .Width = c.width, .Height = c.height,
                                  .FPS = c.fps, .Kbps = c.kbps, .PeakKbps = c.peak};
    const pc::Sensor sensors[] = {
        {.Width = c.width, .Height = c.height, .UUID = sensor, .Type = 1, .Intent = 1, .Streams = {stream}}};
    EXPECT_EQ(tlvOf(s[0]->Char("8011")->Value()), pc::Capabilities(sensors));
    const pc::VideoTier video[] = {{1, 1, c.kbps, c.width, c.height, c.fps}};
    EXPECT_EQ(tlvOf(s[3]->Char("8043")->Value()), pc::SupportedVideoTiers(2, 99, video));
    EXPECT_EQ(tlvOf(s[7]->Char("8059")->Value()), pc::SupportedVideoTiers(2, 99, video));
    const pc::AudioTier audio[] = {{1, 24000, 1, 2, 20, 1}};
    EXPECT_EQ(tlvOf(s[3]->Char("8044")->Value()), pc::SupportedAudioTiers(3, 110, audio));
  }
  // The defaults as Home reads them: 4500 kbit/s at peak, from the bytes.
  auto cam = Camera::NewSecure(std::make_shared<testing::FakeSource>(), {}, {}, Secure{.ID = "d"});
  const Bytes tiers = tlvOf(cam->Services()[3]->Char("8043")->Value());
  EXPECT_EQ(platform::HexEncode(tiers), "010102020163031a010401000000020101030"
                                        "4b80b00000402000a0502a005060114");
  const Bytes caps = tlvOf(cam->Services()[0]->Char("8011")->Value());
  EXPECT_NE(platform::HexEncode(caps).find("070494110000"), std::string::npos) << "item 7 of 4500";
}

TEST(SecureCamera, CharacteristicsAsHomeReadsThem) {
  auto cam = Camera::NewSecure(std::make_shared<testing::FakeSource>(), {}, {}, Secure{.ID = "porch"});
  const auto s = cam->Services();
  EXPECT_EQ(described(*s[0]), (std::vector<std::string>{"8011 tlv8 pr set", "37 string pr \"17.99\""}));
  EXPECT_EQ(described(*s[1]), (std::vector<std::string>{"21D bool pr,pw,ev,tw true", "21B uint8 pr,pw,ev 0..1 1",
                                                        "8041 bool pr,pw,ev,tw true", "21C uint8 pr,ev 0..1 1",
                                                        "227 bool pr,ev false"}));
  EXPECT_EQ(described(*s[2]), (std::vector<std::string>{"B0 uint8 pr,pw,ev 0..1 {0,1} 1", "8022 tlv8 pr,pw empty",
                                                        "37 string pr \"17.99\""}));
  EXPECT_EQ(described(*s[3]), (std::vector<std::string>{"8045 tlv8 pr,pw,wr empty", "805B data pr set",
                                                        "118 tlv8 pr,pw empty", "75 bool pr,ev true",
                                                        "8041 bool pr,pw,ev,tw true", "8044 tlv8 pr,ev set",
                                                        "116 tlv8 pr set", "8043 tlv8 pr,ev set"}));
  EXPECT_EQ(described(*s[7]), (std::vector<std::string>{
                                  "805B data pr set", "8041 bool pr,pw,ev,tw true", "8057 uint8 pr,ev 0..255 0",
                                  "8054 tlv8 pr,pw,wr empty", "8058 tlv8 pr,pw,wr empty", "8053 tlv8 pr,pw,wr empty",
                                  "8056 tlv8 pr,pw,wr empty", "805A tlv8 pr,ev set", "8059 tlv8 pr,ev set",
                                  "805C tlv8 pr,pw,wr empty"}));
  const std::uint8_t suites[] = {pc::kSuiteAES128};
  EXPECT_EQ(tlvOf(s[3]->Char("116")->Value()), pc::SupportedRTP(suites));
}

TEST(SecureCamera, SwitchesDecideStatusActiveAndRefuseOtherKinds) {
  std::vector<SecureSwitches> saves;
  Secure in{.ID = "porch"};
  in.Save = [&](const SecureSwitches& s) -> platform::Result<void> {
    saves.push_back(s);
    return {};
  };
  auto cam = Camera::NewSecure(std::make_shared<testing::FakeSource>(), {}, {}, std::move(in));
  const auto s = cam->Services();
  const CharPtr camOn = s[1]->Char("21B"), globalOn = s[1]->Char("8041"), tierOn = s[3]->Char("8041");
  const CharPtr status = s[3]->Char("75");
  const CharPtr rtcOn = s[7]->Char("8041");

  struct Step {
    const char* name;
    CharPtr c;
    hap::Value v;
    std::int64_t refused;  // 0: accepted
    bool status, pictures;
  } steps[] = {
      {"camera off", camOn, std::int64_t{0}, 0, false, false},
      {"camera on again", camOn, std::int64_t{1}, 0, true, true},
      {"any other integer is on", camOn, std::int64_t{7}, 0, true, true},
      {"a bool is not an integer", camOn, false, hap::kInvalidValue, true, true},
      {"nor is a text", camOn, std::string("0"), hap::kInvalidValue, true, true},
      {"global streaming off", globalOn, false, 0, false, true},
      {"an integer is not a bool", globalOn, std::int64_t{1}, hap::kInvalidValue, false, true},
      {"global streaming on", globalOn, true, 0, true, true},
      {"tier off", tierOn, false, 0, false, true},
      {"nothing is not a bool", tierOn, std::monostate{}, hap::kInvalidValue, false, true},
      {"tier on", tierOn, true, 0, true, true},
      {"the WebRTC switch takes a bool", rtcOn, false, 0, true, true},
      {"and anything else, as off", rtcOn, std::int64_t{1}, 0, true, true},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.name);
    auto r = st.c->OnWrite(st.v);
    ASSERT_EQ(r.has_value(), st.refused == 0);
    if (!r) {
      EXPECT_EQ(hapStatusOf(r.error()), st.refused);
    }
    EXPECT_EQ(status->Value(), hap::Value(st.status));
    EXPECT_EQ(cam->streamAllowed(), st.status);
    EXPECT_EQ(cam->picturesAllowed(), st.pictures);
    EXPECT_EQ(cam->cameraOn(), st.pictures);
  }
  // Each change was saved once, holding the other switches as they were;
  // writes that changed nothing saved nothing.
  EXPECT_EQ(saves, (std::vector<SecureSwitches>{
                       {false, true, true},
                       {true, true, true},
                       {true, false, true},
                       {true, true, true},
                       {true, true, false},
                       {true, true, true},
                   }));
}

TEST(SecureCamera, SwitchesStartAsSavedAndAFailedSaveChangesNothing) {
  Secure in{.ID = "porch", .Switches = {.Camera = true, .Global = true, .Tier = false}};
  in.Save = [](const SecureSwitches&) -> platform::Result<void> { return platform::Fail(platform::Error("disk full")); };
  auto cam = Camera::NewSecure(std::make_shared<testing::FakeSource>(), {}, {}, std::move(in));
  const auto s = cam->Services();
  EXPECT_EQ(s[3]->Char("8041")->Value(), hap::Value(false));
  EXPECT_EQ(s[3]->Char("75")->Value(), hap::Value(false));
  EXPECT_FALSE(cam->streamAllowed());
  EXPECT_TRUE(cam->picturesAllowed());

  auto r = s[1]->Char("21B")->OnWrite(hap::Value(std::int64_t{0}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(hapStatusOf(r.error()), hap::kUnableToCommunicate) << r.error().Text();
  EXPECT_TRUE(cam->picturesAllowed()) << "the camera stays on";
  EXPECT_TRUE(s[1]->Char("21B")->OnWrite(hap::Value(std::int64_t{1})).has_value()) << "no change, nothing to save";
}

// What Home writes to the streaming control: 1 session, 2 command, then the
// video tier and SSRC and, unless left out, the audio tier and SSRC.
struct Control {
  std::uint8_t command = pc::kStreamingStart;
  std::uint32_t videoTier = 1, videoSSRC = 0;
  std::optional<std::uint32_t> audioTier = 1;
  std::uint32_t audioSSRC = 0;
};

Bytes controlValue(const pc::SessionID& id, const Control& c) {
  std::vector<t8::Item> items = {{1, Bytes(id.begin(), id.end())}, {2, {c.command}},
                                 {3, testing::le32(c.videoTier)}, {4, testing::le32(c.videoSSRC)}};
  if (c.audioTier) {
    items.push_back({5, testing::le32(*c.audioTier)});
    items.push_back({6, testing::le32(c.audioSSRC)});
  }
  return t8::Encode(items);
}

class StreamingControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = std::make_shared<testing::FakeSource>();
    cam = Camera::NewSecure(src, {}, log.Func(), Secure{.ID = "porch"});
    cam->Name = "Porch";
    const auto s = cam->Services();
    control = s[3]->Char("8045");
    setupChar = s[3]->Char("118");
    camOn = s[1]->Char("21B");
  }
  void TearDown() override {
    cam->Close();
    EXPECT_TRUE(testing::dropCamera(cam)) << "a view's task still holds the camera";
  }

  testing::Reply setup(FakeHome& home) {
    auto r = setupChar->OnWriteValue(testing::written(home.SetupValue()));
    EXPECT_TRUE(r.has_value());
    auto rep = r ? testing::parseReply(*r) : std::nullopt;
    EXPECT_TRUE(rep.has_value());
    return rep.value_or(testing::Reply{});
  }
  // The status byte of the answer to a write for Home's session; -1 when
  // the write failed or the answer does not read.
  int write(const FakeHome& home, const Control& c) {
    auto r = control->OnWriteValue(testing::written(controlValue(home.id, c)));
    if (!r) return -1;
    auto b = tlvValue(*r);
    if (!b) return -1;
    auto items = t8::Decode(*b);
    if (!items || items->size() != 2) return -1;
    const auto id = items->Get(1);
    if (!std::equal(id.begin(), id.end(), home.id.begin(), home.id.end())) return -1;
    return items->Byte(2);
  }
  bool viewed(const FakeHome& home) {
    std::lock_guard lk(cam->views.mu);
    return cam->views.table.contains(home.id);
  }

  platform::testing::LogLines log;
  std::shared_ptr<testing::FakeSource> src;
  std::shared_ptr<Camera> cam;
  CharPtr control, setupChar, camOn;
};

TEST_F(StreamingControlTest, MalformedWritesAreRefused) {
  const Bytes bad[] = {{}, {0x01, 0x0F}, t8::Encode({{1, Bytes(15, 1)}, {2, {2}}}), t8::Encode({{1, Bytes(16, 1)}})};
  for (const auto& b : bad) {
    SCOPED_TRACE(platform::HexEncode(b));
    auto r = control->OnWriteValue(testing::written(b));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(hapStatusOf(r.error()), hap::kInvalidValue);
  }
  auto r = control->OnWriteValue(hap::Value(std::int64_t{3}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(hapStatusOf(r.error()), hap::kInvalidValue);
}

TEST_F(StreamingControlTest, AnswersBeforeAnyViewRuns) {
  FakeHome home;
  EXPECT_EQ(write(home, {}), 1) << "a start for a session never set up";
  EXPECT_EQ(write(home, {.command = pc::kStreamingStop}), 1) << "a stop for an unknown session";
  setup(home);
  EXPECT_EQ(write(home, {.videoTier = 2}), 2);
  EXPECT_EQ(write(home, {.audioTier = 2}), 2);
  EXPECT_EQ(write(home, {.command = 9}), 4) << "an unknown command";
  ASSERT_TRUE(camOn->OnWrite(hap::Value(std::int64_t{0})).has_value());
  EXPECT_EQ(write(home, {}), 4) << "the camera is off";
  EXPECT_EQ(write(home, {.videoTier = 2}), 4) << "off comes before the tier";
  FakeHome other(pc::kSuiteAES128, 2);
  EXPECT_EQ(write(other, {}), 1) << "a missing session comes before off";
  EXPECT_EQ(setup(other).status, 0) << "a setup does not look at the switches";
  EXPECT_EQ(src->lives, 0);
  EXPECT_TRUE(viewed(home)) << "refusals leave the set-up view alone";
}

TEST_F(StreamingControlTest, AVideoOnlyViewCarriesH265OnceStartedTwice) {
  FakeHome home;
  const auto rep = setup(home);
  EXPECT_EQ(write(home, {.videoSSRC = 0x5151, .audioTier = std::nullopt}), 0);
  auto stream = src->WaitLive();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(write(home, {.videoSSRC = 0x5151, .audioTier = std::nullopt}), 0) << "a second start";
  const Sink sink = src->Sinks();
  EXPECT_EQ(src->lives, 1) << "no second task";
  EXPECT_FALSE(sink.Video) << "a secure camera's view takes no H.264";
  ASSERT_TRUE(sink.H265);
  EXPECT_EQ(sink.Width, 2560);
  EXPECT_EQ(sink.Height, 1440);
  EXPECT_EQ(sink.Kbps, 3000);

  // One access unit: parameter sets and an IDR slice of 3000 bytes.
  Bytes unit{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 1, 0x44, 0x01, 0xC1, 0, 0, 1, 0x26, 0x01};
  unit.resize(unit.size() + 3000, 0xAB);
  sink.H265(unit, 900000);
  std::vector<RtpPacket> got;
  for (;;) {
    auto p = home.NextRTP(true);
    ASSERT_TRUE(p.has_value()) << log.All();
    got.push_back(*p);
    if (p->Marker) break;
  }
  ASSERT_EQ(got.size(), 4u) << "the parameter sets together, then three fragments";
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].SSRC, 0x5151u) << "the SSRC Home asked for, not " << rep.vSSRC;
    EXPECT_EQ(got[i].PayloadType, 99);
    EXPECT_EQ(got[i].Timestamp, 900000u);
    EXPECT_EQ(got[i].SequenceNumber, static_cast<std::uint16_t>(got[0].SequenceNumber + i));
  }
  EXPECT_EQ((got[0].Payload[0] >> 1) & 0x3F, 48);

  EXPECT_EQ(write(home, {.command = pc::kStreamingStop}), 0);
  ASSERT_TRUE(log.WaitFor("camera Porch: live view ended"));
  const std::string line = log.Line("camera Porch: live view ended");
  EXPECT_THAT(line, ::testing::HasSubstr("(Home closed it); Home asked for 2560x1440 at 20 fps, 3000 kbit/s, MTU 1378"));
  EXPECT_THAT(line, ::testing::HasSubstr("1 key frames"));
  EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("; audio"))) << "no audio was selected";
  EXPECT_FALSE(viewed(home));
}

TEST_F(StreamingControlTest, AViewWithAudioSendsOpusAsSelected) {
  FakeHome home;
  const auto rep = setup(home);
  EXPECT_EQ(write(home, {.audioSSRC = 0x6161}), 0);
  ASSERT_NE(src->WaitLive(), nullptr);
  const Sink sink = src->Sinks();
  ASSERT_TRUE(sink.Audio);
  std::uint32_t base = 0;
  for (std::uint32_t i = 0; i < 2; ++i) {
    sink.Audio(RtpPacket{.PayloadType = 111, .SequenceNumber = static_cast<std::uint16_t>(7 + i),
                         .Timestamp = 960 * i, .SSRC = 9, .Payload = {0x78, 0x01}});
    auto p = home.NextRTP(false);
    ASSERT_TRUE(p.has_value()) << log.All();
    if (i == 0) base = p->Timestamp;
    EXPECT_EQ(p->Timestamp, base + 320 * i) << "20 ms at 16 kHz";
    EXPECT_EQ(p->SSRC, 0x6161u) << "the SSRC Home asked for";
    EXPECT_EQ(p->PayloadType, 110);
  }
  // Without a video SSRC in the start, video keeps the one of the setup.
  sink.H265(Bytes{0, 0, 1, 0x02, 0x01, 0xAA}, 3000);
  auto v = home.NextRTP(true);
  ASSERT_TRUE(v.has_value()) << log.All();
  EXPECT_EQ(v->SSRC, rep.vSSRC);

  EXPECT_EQ(write(home, {.command = pc::kStreamingStop}), 0);
  ASSERT_TRUE(log.WaitFor("camera Porch: live view ended"));
  EXPECT_THAT(log.Line("camera Porch: live view ended"), ::testing::HasSubstr("; audio 2 packets in, 2 out at 20 ms"));
}

TEST_F(StreamingControlTest, ALaterStartWhileAViewRunsIsBusy) {
  FakeHome first(pc::kSuiteAES128, 1), second(pc::kSuiteAES128, 2);
  setup(first);
  setup(second);
  EXPECT_EQ(write(first, {}), 0);
  ASSERT_NE(src->WaitLive(), nullptr);
  EXPECT_EQ(write(second, {}), 3);
  EXPECT_FALSE(viewed(second)) << "the new view is stopped";
  EXPECT_TRUE(viewed(first)) << "the running one goes on";
}

// A start whose view gets no task is no start: the view is stopped, and
// the answer is that of a session that is gone.
TEST_F(StreamingControlTest, AStartWithNoTaskForItsView) {
  FakeHome home;
  setup(home);
  platform::testing::FailTaskStarts(1, "camera live view");
  EXPECT_EQ(write(home, {}), 1);
  platform::testing::FailTaskStarts(0);
  EXPECT_FALSE(viewed(home));
  EXPECT_EQ(write(home, {}), 1) << "nothing left to start";
  EXPECT_EQ(src->lives, 0);
}

}  // namespace
}  // namespace brivanta::hapcam
