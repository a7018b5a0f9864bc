/*
 * Checks the wire format and the reading of replies without a socket or a fake device. The
 * scramble is held against fixed bytes as well as its own inverse, since a matching pair of
 * mistakes would pass a round trip alone. Framing, request texts, device kinds, socket IDs and
 * decoding follow, mostly as tables whose rows sit on the boundaries where the result changes.
 */
#include "internal/drivers/kasa/proto.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/hex.h"

namespace brivanta::drivers::kasa {
namespace {


// Known answers worked out from the autokey rule, key = key XOR plain,
// emitted, starting from 171 (0xAB):
//   "abc": 0xAB^0x61('a') = 0xCA, 0xCA^0x62('b') = 0xA8, 0xA8^0x63('c') = 0xCB
//   "{}":  0xAB^0x7B('{') = 0xD0, 0xD0^0x7D('}') = 0xAD
//   the system request: 0xAB^0x7B('{') = 0xD0, 0xD0^0x22('"') = 0xF2,
//   0xF2^0x73('s') = 0x81, 0x81^0x79('y') = 0xF8, 0xF8^0x73('s') = 0x8B, ...
TEST(KasaScramble, KnownAnswers) {
  struct Case {
    const char* name;
    std::string_view plain;
    const char* hex;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"abc", "abc", "caa8cb"},
      {"empty object", "{}", "d0ad"},
      {"system request", R"({"system":{"get_sysinfo":{}}})",
       "d0f281f88bff9af7d5ef94b6d1b4c09fec95e68fe187e8caf08bf68bf6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = Scramble(c.plain);
    EXPECT_EQ(platform::HexEncode(got), c.hex);
    // The scramble must keep the length, because Frame announces the plain text's size for the
    // scrambled body.
    EXPECT_EQ(got.size(), c.plain.size());
    EXPECT_EQ(Unscramble(got), c.plain);
  }
}

TEST(KasaScramble, UnscrambleIsTheInverseOnAnyBytes) {
  std::string all;
  // The counter is an int because an 8-bit one could never reach 256. The string holds each byte
  // value once, so zero bytes and those above 127 are covered.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Unscramble(Scramble(all)), all);
}

TEST(KasaFrame, TheSystemRequestOnTheWire) {
  const auto wire = Frame(SysInfoRequest());
  // Four header bytes and the 29 characters of the request; 29 is the 1d at the end of the length
  // below.
  ASSERT_EQ(wire.size(), 4u + 29u);
  // The first four bytes are the big-endian length and the next four the start of the scrambled
  // body, the same d0f281f8 as in the known answers.
  EXPECT_EQ(platform::HexEncode(std::span(wire).first(8)), "0000001dd0f281f8");
  EXPECT_EQ(Unscramble(std::span(wire).subspan(4)), R"({"system":{"get_sysinfo":{}}})");
}

TEST(KasaFrame, ReplyLengthBoundary) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> header;
    bool ok;
    std::uint32_t want;
  };
  // The bytes {0, 0, 1, 2} mean 1 * 256 + 2 = 258; read in the opposite order they would be far
  // above the limit. 0x10 in the second byte is 16 * 65536 = 1048576, the last length accepted.
  const Case cases[] = {
      {"zero", {0, 0, 0, 0}, true, 0},
      {"big-endian", {0, 0, 1, 2}, true, 258},
      {"exactly 1 MiB", {0, 0x10, 0, 0}, true, 1048576},
      {"one past 1 MiB", {0, 0x10, 0, 1}, false, 0},
      {"largest", {0xff, 0xff, 0xff, 0xff}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReplyLength(c.header);
    ASSERT_EQ(got.has_value(), c.ok);
    // A refused length has no value, so want is compared for accepted rows only.
    if (c.ok) EXPECT_EQ(*got, c.want);
  }
  // The message names the length that was announced, not the limit.
  EXPECT_EQ(ReplyLength(std::array<std::uint8_t, 4>{0, 0x10, 0, 1}).error().Text(),
            "kasa: reply of 1048577 bytes is too long");
}

TEST(KasaRequests, Texts) {
  EXPECT_EQ(SysInfoRequest(), R"({"system":{"get_sysinfo":{}}})");
  EXPECT_EQ(RelayRequest("", true), R"({"system":{"set_relay_state":{"state":1}}})");
  // The context member comes out first although it is added last, as members are sorted by name.
  EXPECT_EQ(RelayRequest("8006AB01", false),
            R"({"context":{"child_ids":["8006AB01"]},"system":{"set_relay_state":{"state":0}}})");
  EXPECT_EQ(BrightnessRequest(60), R"({"smartlife.iot.dimmer":{"set_brightness":{"brightness":60}}})");
}

TEST(KasaSysInfo, Kind) {
  struct Case {
    const char* name;
    SysInfo info;
    const char* want;
  };
  // Builds a record from just the fields Kind reads. The children are blank, since only their
  // presence counts.
  auto info = [](std::string type, std::string micType, std::string model, std::optional<std::int64_t> bri,
                 std::size_t children) {
    SysInfo s;
    s.Type = std::move(type);
    s.MicType = std::move(micType);
    s.Model = std::move(model);
    s.Brightness = bri;
    s.Children.resize(children);
    return s;
  };
  // Several rows differ in one thing: an HS220 with a brightness of 0 is a dimmer, but without any
  // brightness it is an outlet. The bulb and the device without a type give "", whatever the model
  // says.
  const Case cases[] = {
      {"plug", info("IOT.SMARTPLUGSWITCH", "", "HS103(US)", std::nullopt, 0), "outlet"},
      {"type in mic_type", info("", "IOT.SMARTPLUGSWITCH", "HS103(US)", std::nullopt, 0), "outlet"},
      {"type in lower case", info("iot.smartplugswitch", "", "", std::nullopt, 0), "outlet"},
      {"bulb", info("", "IOT.SMARTBULB", "KL130(EU)", std::nullopt, 0), ""},
      {"no type", info("", "", "HS103(US)", std::nullopt, 0), ""},
      {"strip though it reports brightness", info("IOT.SMARTPLUGSWITCH", "", "HS300(US)", 50, 6), "strip"},
      {"dimmer", info("IOT.SMARTPLUGSWITCH", "", "HS220(US)", 0, 0), "dimmer"},
      {"switch", info("IOT.SMARTPLUGSWITCH", "", "HS200(US)", std::nullopt, 0), "switch"},
      {"switch model in lower case", info("IOT.SMARTPLUGSWITCH", "", "hs210(us)", std::nullopt, 0), "switch"},
      {"HS2 that is no switch", info("IOT.SMARTPLUGSWITCH", "", "HS220", std::nullopt, 0), "outlet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.info.Kind(), c.want);
  }
}

TEST(KasaSysInfo, ChildIDAndMac) {
  SysInfo s;
  s.DeviceID = "8006AB";
  // Three spellings of the same socket must lead to one ID, or it would get a second identity when
  // a reply uses another form.
  for (const char* id : {"1", "01", "8006AB01"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(s.ChildID(id), "8006AB01");
  }
  // Three characters are neither a short index nor completed in any way; the text comes back as it
  // is.
  EXPECT_EQ(s.ChildID("123"), "123");
  // Set one after the other: the second address is used while the first is empty and gives way
  // once it is filled. Neither is reformatted, so the colons stay.
  s.MicMAC = "50C7BF000002";
  EXPECT_EQ(s.Mac(), "50C7BF000002");
  s.MAC = "50:C7:BF:00:00:01";
  EXPECT_EQ(s.Mac(), "50:C7:BF:00:00:01");
}

TEST(KasaDecodeReply, Table) {
  struct Case {
    const char* name;
    const char* json;
    bool ok;
    bool sysinfo, relay, brightness;  // which members are present
    std::optional<std::int64_t> bri;  // the system information's brightness
  };
  // Missing or unknown members are no error, but a known member of the wrong type is, as with the
  // relay state given as text. The module error has its code at the top level, where nothing is
  // bound, so it decodes to a record with all three answers empty.
  const Case cases[] = {
      {"system information", R"({"system":{"get_sysinfo":{"deviceId":"D","relay_state":1}}})", true, true, false,
       false, std::nullopt},
      {"brightness present", R"({"system":{"get_sysinfo":{"brightness":40}}})", true, true, false, false, 40},
      {"brightness null", R"({"system":{"get_sysinfo":{"brightness":null}}})", true, true, false, false, std::nullopt},
      {"relay answer", R"({"system":{"set_relay_state":{"err_code":0}}})", true, false, true, false, std::nullopt},
      {"dimmer answer", R"({"smartlife.iot.dimmer":{"set_brightness":{"err_code":0}}})", true, false, false, true,
       std::nullopt},
      {"unknown members", R"({"emeter":{},"system":{"other":1}})", true, false, false, false, std::nullopt},
      {"a module error", R"({"err_code":-1,"err_msg":"module not support"})", true, false, false, false,
       std::nullopt},
      {"empty", "", false, false, false, false, std::nullopt},
      {"not JSON", "{\"system\":", false, false, false, false, std::nullopt},
      {"relay state as text", R"({"system":{"get_sysinfo":{"relay_state":"1"}}})", false, false, false, false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeReply(c.json);
    // Prints the decoder's text when a row fails that should have passed.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Text());
    if (!c.ok) continue;
    EXPECT_EQ(r->GetSysinfo.has_value(), c.sysinfo);
    EXPECT_EQ(r->SetRelayState.has_value(), c.relay);
    EXPECT_EQ(r->SetBrightness.has_value(), c.brightness);
    // The braceless check applies only where system information exists; it tells a brightness of
    // 40 from none at all, and null counts as none.
    if (r->GetSysinfo) EXPECT_EQ(r->GetSysinfo->Brightness, c.bri);
  }
}

TEST(KasaDecodeReply, AStripsSystemInformation) {
  auto r = DecodeReply(R"json({"system":{"get_sysinfo":{
      "err_code":0,"alias":"Desk","model":"KP303(UK)","deviceId":"8006AB","mic_mac":"50C7BF000002",
      "sw_ver":"1.0.6 Build 20 Rel.9","hw_ver":"1.0","type":"IOT.SMARTPLUGSWITCH","relay_state":0,
      "children":[{"id":"00","alias":"Lamp","state":1},{"id":"01","alias":"Fan","state":0}]}}})json");
  // Stops here if either level is empty, since the next line dereferences both.
  ASSERT_TRUE(r && r->GetSysinfo);
  const SysInfo& s = *r->GetSysinfo;
  EXPECT_EQ(s.Alias, "Desk");
  EXPECT_EQ(s.Kind(), "strip");
  EXPECT_EQ(s.Mac(), "50C7BF000002");
  EXPECT_EQ(s.SWVer, "1.0.6 Build 20 Rel.9");
  ASSERT_EQ(s.Children.size(), 2u);
  // Decoding leaves the socket's ID as the short "01"; ChildID completes it with the device ID.
  EXPECT_EQ(s.ChildID(s.Children[1].ID), "8006AB01");
  EXPECT_EQ(s.Children[0].Alias, "Lamp");
  EXPECT_EQ(s.Children[0].State, 1);
}

TEST(KasaErrCode, Err) {
  // A default record has code 0 and so counts as success.
  EXPECT_TRUE(errCode{}.err());
  EXPECT_EQ(errCode({-1, "module not support"}).err().error().Text(), "kasa: device refused: -1 module not support");
  // An empty message still leaves the space after the code, so the text ends in a blank.
  EXPECT_EQ(errCode({-3, ""}).err().error().Text(), "kasa: device refused: -3 ");
}

}  // namespace
}  // namespace brivanta::drivers::kasa
