/*
 * Checks the camera TLV8 builders and parsers against bytes written out by hand, so that a mistake
 * shared by both directions cannot hide behind a round trip. Builder tests compare hex text.
 * Parser tests start from a complete request, either assembled by SetupParts or held in
 * kSelectedHex, and alter one part, cut it at each length, or append items after a minimal session
 * control. Error cases also tell the decoder's ErrTruncated from ErrMalformed, because callers may
 * rely on which of the two they get.
 */
#include "pellow/camera/formats.h"

#include <gtest/gtest.h>

#include <string>

#include "pellow/tlv8/tlv8.h"
#include "platform/hex.h"

namespace pellow::camera {
namespace {

Bytes H(std::string_view hex) { return platform::HexDecode(hex).value(); }
std::string Hex(ByteView b) { return platform::HexEncode(b); }

// Session identifier 00 01 .. 0f.
constexpr std::string_view kSessionHex = "000102030405060708090a0b0c0d0e0f";

// The ten resolutions the camera accessory offers.
const Resolution kResolutions[] = {
    {1920, 1024, 30}, {1280, 720, 30}, {1024, 768, 30}, {640, 480, 30}, {640, 360, 30},
    {480, 360, 30},   {480, 270, 30},  {320, 240, 30},  {320, 240, 15}, {320, 180, 30},
};

TEST(CameraSupported, VideoKnownAnswer) {
  const std::uint8_t profiles[] = {kProfileBaseline, kProfileMain, kProfileHigh};
  const std::uint8_t levels[] = {kLevel31, kLevel32, kLevel4};
  const Bytes v = SupportedVideo(profiles, levels, kResolutions);
  // The 166 inner bytes are 3 for the codec type, 2 + 21 for the parameters and 10 * 14 for the
  // resolutions; the outer header adds 2.
  ASSERT_EQ(v.size(), 168u);
  const std::string hex = Hex(v);
  // Codec configuration of 166 bytes: codec type H.264, then parameters of 21
  // bytes (packetization mode first, then the profiles and levels).
  EXPECT_EQ(hex.substr(0, 26), "01a60101000215030100010100");
  // 56 hex digits are 28 bytes: the outer header, the codec type, and the parameters with their
  // header. The length 0x15 is 21, seven items of 3 bytes. The resolutions start right after.
  EXPECT_EQ(hex.substr(0, 56), "01a6010100" "0215" "030100" "010100010101010102" "020100020101020102");
  // One attributes item per resolution, the frame rate in two bytes: the
  // first is 1920x1024 at 30, the last 320x180 at 30.
  EXPECT_EQ(hex.substr(56, 28), "030c" "01028007" "02020004" "03021e00");
  // The last 14 bytes are one whole attributes item: 40 01 is 0x0140 = 320 and b4 00 is 180.
  EXPECT_EQ(hex.substr(hex.size() - 28), "030c" "01024001" "0202b400" "03021e00");
}

TEST(CameraSupported, AudioKnownAnswer) {
  const AudioFormat formats[] = {{kCodecOpus, 1, kRate16k, kBitrateVariable}, {kCodecOpus, 1, kRate24k, kBitrateVariable}};
  // The literal is not broken at item boundaries: the first line ends with the type byte of the
  // second format item, and the last line is the value of the comfort-noise item. Each format
  // takes 16 bytes, so two of them and the 3-byte flag make 35.
  EXPECT_EQ(Hex(SupportedAudio(0, formats)),
            "010e010103020901010102010003010101"
            "0e01010302090101010201000301020201"
            "00");
  EXPECT_EQ(SupportedAudio(0, formats).size(), 35u);
}

TEST(CameraSupported, RTPAndStatus) {
  const std::uint8_t one[] = {kSuiteAES128};
  const std::uint8_t three[] = {kSuiteAES128, kSuiteAES256, kSuiteNone};
  EXPECT_EQ(Hex(SupportedRTP(one)), "020100");
  // Three suites need two separators, ff 00 each.
  EXPECT_EQ(Hex(SupportedRTP(three)), "020100" "ff00" "020101" "ff00" "020102");
  EXPECT_EQ(Hex(SupportedRTP({})), "");
  EXPECT_EQ(Hex(Status(kStreamAvailable)), "010100");
  EXPECT_EQ(Hex(Status(kStreamInUse)), "010101");
}

// The values are picked to expose mistakes. The mapped address must come out in dotted form, the
// two bytes of each port differ so that a swapped order shows, and the audio side has neither key
// nor salt, so its empty items must still appear.
Endpoints SampleEndpoints() {
  Endpoints e;
  // The temporary vector lives until the end of the full statement, so its iterator stays valid
  // during the copy.
  std::copy_n(H(kSessionHex).begin(), 16, e.Session.begin());
  e.Addr = *platform::net::IP::Parse("::ffff:192.168.1.5");
  e.VideoPort = 0x1234;
  e.AudioPort = 0x5678;
  e.Video = SRTP{kSuiteAES128, H("a1a2"), H("b1")};
  e.Audio = SRTP{kSuiteNone, {}, {}};
  return e;
}

TEST(CameraSetup, ResponseKnownAnswer) {
  // The four bytes of each SSRC differ, so the reversed order is visible: 0x01020304 goes out as
  // 04 03 02 01. The address length 0x18 is 24: 3 for the version, 2 + 11 for the text and 4 for
  // each port.
  const Bytes r = SampleEndpoints().Response(kSetupSuccess, 0x01020304, 0x0a0b0c0d);
  EXPECT_EQ(Hex(r), std::string("0110") + std::string(kSessionHex) +  //
                        "020100"                                      // status
                        "0318" "010100" "020b3139322e3136382e312e35" "03023412" "04027856"  // IPv4, dotted
                        "040a" "010100" "0202a1a2" "0301b1"            // video SRTP
                        "0507" "010102" "0200" "0300"                  // audio SRTP: empty key and salt
                        "060404030201" "07040d0c0b0a");
}

TEST(CameraSetup, ResponseAddressForms) {
  struct Case {
    const char* name;
    const char* addr;
    std::uint8_t version;
    const char* text;
  };
  const Case cases[] = {
      {"IPv4", "10.0.0.7", 0, "10.0.0.7"},
      {"IPv4 mapped into IPv6", "::ffff:192.168.1.5", 0, "192.168.1.5"},
      {"IPv6", "2001:db8::5", 1, "2001:db8::5"},
      {"IPv6 with a zone: the zone stays home", "fe80::1%eth0", 1, "fe80::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoints e = SampleEndpoints();
    e.Addr = *platform::net::IP::Parse(c.addr);
    // A busy status is used on purpose, to show that the address and the SSRC items do not depend
    // on success.
    auto items = tlv8::Decode(e.Response(kSetupBusy, 0, 0));
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->Byte(2), kSetupBusy);
    // The address is a TLV8 value inside an item, so it needs a second decode before its version
    // and text can be read.
    auto addr = tlv8::Decode(items->Get(3));
    ASSERT_TRUE(addr.has_value());
    EXPECT_EQ(addr->Byte(1), c.version);
    const auto text = addr->Get(2);
    EXPECT_EQ(std::string(text.begin(), text.end()), c.text);
    EXPECT_EQ(Hex(items->Get(6)), "00000000");  // every item present whatever the status
  }
}

TEST(CameraSetup, LongValuesAreSplitAt255) {
  Endpoints e = SampleEndpoints();
  // 300 bytes pass the 255 limit once. The whole SRTP value then comes to 310 bytes, so in the
  // reply it is split again, into 255 + 55, and the parser has to join fragments at both levels.
  e.Video.Key = Bytes(300, 0x5a);
  const Bytes srtp = e.Video.encode();
  // 01 01 00, then the key as 255 + 45 bytes, then the one-byte salt.
  ASSERT_EQ(srtp.size(), 3u + 257 + 47 + 3);
  EXPECT_EQ(Hex(std::span(srtp).subspan(3, 2)), "02ff");
  // The second fragment repeats type 2 and carries the remaining 0x2d = 45 bytes.
  EXPECT_EQ(Hex(std::span(srtp).subspan(3 + 257, 2)), "022d");
  EXPECT_EQ(Hex(std::span(srtp).last(3)), "0301b1");
  // And the parser joins the fragments again, through a reply that is itself
  // longer than 255 bytes in its item 4.
  auto back = ParseSetup(e.Response(kSetupSuccess, 1, 2));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  Endpoints want = e;
  want.Addr = want.Addr.Unmap();  // the reply writes a mapped address in IPv4 form
  // Comparing whole records also covers the ports, the session and the audio side, which the long
  // key must not disturb.
  EXPECT_EQ(*back, want);
}

// A setup request as a controller writes it, with each part replaceable.
struct SetupParts {
  // Held as hex text so a case can edit it directly: two digits are one byte, and cutting to 30
  // digits leaves 15 bytes.
  std::string session = std::string(kSessionHex);
  // A whole item with type and length, unlike the ports below, which are bare values. This lets a
  // case break the framing inside the address.
  std::string version = "010100";
  // Plain text, not hex; Wire passes it on as it stands.
  std::string addr = "192.168.1.20";
  std::string vport = "1027";  // 10000
  std::string aport = "1127";  // 10001
  // A full-size example with a 16-byte key (length 10) and a 14-byte salt (length 0e); the audio
  // default is short because the parser does not check these lengths.
  std::string video = "010100" "0210" "00112233445566778899aabbccddeeff" "030e" "0102030405060708090a0b0c0d0e";
  std::string audio = "010100" "0202a1a2" "0301b1";
  bool withAddr = true, withVideo = true, withAudio = true;

  Bytes Wire() const {
    std::vector<tlv8::Item> items;
    items.push_back(tlv8::Bytes(1, H(session)));
    if (withAddr) {
      // The version bytes go in raw, ahead of the properly encoded rest. The outer item still gets
      // a correct length, so a broken version makes the nested decode fail and not the outer one.
      Bytes a = H(version);
      auto rest = tlv8::Encode({tlv8::Text(2, addr), tlv8::Bytes(3, H(vport)), tlv8::Bytes(4, H(aport))});
      a.insert(a.end(), rest.begin(), rest.end());
      items.push_back(tlv8::Bytes(3, a));
    }
    if (withVideo) items.push_back(tlv8::Bytes(4, H(video)));
    if (withAudio) items.push_back(tlv8::Bytes(5, H(audio)));
    return tlv8::Encode(items);
  }
};

TEST(CameraSetup, ParseRequest) {
  auto e = ParseSetup(SetupParts{}.Wire());
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  EXPECT_EQ(Hex(e->Session), kSessionHex);
  EXPECT_EQ(e->Addr, *platform::net::IP::Parse("192.168.1.20"));
  EXPECT_EQ(e->VideoPort, 10000);
  EXPECT_EQ(e->AudioPort, 10001);
  EXPECT_EQ(e->Video.Suite, kSuiteAES128);
  EXPECT_EQ(Hex(e->Video.Key), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(Hex(e->Video.Salt), "0102030405060708090a0b0c0d0e");
  EXPECT_EQ(Hex(e->Audio.Key), "a1a2");

  SetupParts v6;
  v6.addr = "fe80::1%eth0";
  v6.audio = "010102";  // no encryption: no key, no salt
  auto e6 = ParseSetup(v6.Wire());
  ASSERT_TRUE(e6.has_value()) << e6.error().Text();
  // Parsing keeps the zone; it is Response that drops it.
  EXPECT_EQ(e6->Addr.Zone(), "eth0");
  EXPECT_EQ(e6->Audio, (SRTP{kSuiteNone, {}, {}}));

  // Repeated and unknown items change nothing.
  Bytes noisy = SetupParts{}.Wire();
  // The second session is all ee, so taking the last item 1 instead of the first would change the
  // result. Types 9 and 200 are ones the parser does not look for.
  const Bytes extra = tlv8::Encode({tlv8::Bytes(1, Bytes(16, 0xee)), tlv8::Byte(9, 1), tlv8::Item{200, {}}});
  noisy.insert(noisy.end(), extra.begin(), extra.end());
  auto again = ParseSetup(noisy);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *e);
}

TEST(CameraSetup, BadRequests) {
  struct Case {
    const char* name;
    SetupParts parts;
    bool truncated;  // the decoder's own error rather than a malformed request
  };
  // Starts from a request that parses and changes one part, so each case has a single reason to
  // fail.
  auto with = [](auto change) {
    SetupParts p;
    change(p);
    return p;
  };
  // In "address value cut short" the version item claims two bytes and swallows the header of the
  // address text, 02 0c. The decoder then takes the characters "1" and "9" as type 0x31 and length
  // 0x39 = 57, more than what is left, and reports truncation. The short SRTP case is plainer: its
  // key claims 5 bytes and has 1.
  const Case cases[] = {
      {"15-byte session", with([](SetupParts& p) { p.session.resize(30); }), false},
      {"17-byte session", with([](SetupParts& p) { p.session += "10"; }), false},
      {"1-byte video port", with([](SetupParts& p) { p.vport = "10"; }), false},
      {"3-byte audio port", with([](SetupParts& p) { p.aport = "112700"; }), false},
      {"address text does not parse", with([](SetupParts& p) { p.addr = "192.168.1"; }), false},
      {"host name instead of address", with([](SetupParts& p) { p.addr = "camera.local"; }), false},
      {"no address item", with([](SetupParts& p) { p.withAddr = false; }), false},
      {"no video SRTP", with([](SetupParts& p) { p.withVideo = false; }), false},
      {"no audio SRTP", with([](SetupParts& p) { p.withAudio = false; }), false},
      {"SRTP without suite", with([](SetupParts& p) { p.audio = "0202a1a2"; }), false},
      {"SRTP suite of two bytes", with([](SetupParts& p) { p.video = "01020000"; }), false},
      {"address value cut short", with([](SetupParts& p) { p.version = "0102"; }), true},
      {"SRTP value cut short", with([](SetupParts& p) { p.audio = "010100" "0205a1"; }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseSetup(c.parts.Wire());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), c.truncated ? tlv8::ErrTruncated : ErrMalformed)) << got.error().Text();
  }
  // No bytes at all still decode, to an empty list, so the failure is the missing session and not
  // a truncation.
  auto empty = ParseSetup({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "camera: malformed TLV");
}

TEST(CameraSetup, EveryTruncationIsRefusedOrReadsLess) {
  const Bytes wire = SetupParts{}.Wire();
  // Starts at 0 and stops one short of the full length, which would parse. Cuts that fall between
  // items decode cleanly and are refused for the item they lack.
  for (std::size_t n = 0; n < wire.size(); ++n) {
    // Run on a copy of exactly n bytes, so the sanitizer sees any over-read.
    const Bytes cut(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
    auto got = ParseSetup(cut);
    EXPECT_FALSE(got.has_value()) << n;  // the audio SRTP item is last and required
  }
}

// A selected configuration as Home writes it to start a 1280x720 view with
// Opus audio at 16 kHz.
const std::string kSelectedHex = std::string("0115") + "0110" + std::string(kSessionHex) + "020101" +
                                 "0231"                                  // video
                                 "010100"                                // codec type
                                 "0206" "010102" "020102"                // high profile, level 4
                                 "030b" "01020005" "0202d002" "03011e"   // 1280x720 at 30
                                 "0417" "010163" "020478563412" "03022c01" "04040000003f" "05026205" +
                                 "032c"                                  // audio
                                 "010103"                                // Opus
                                 "020c" "010101" "020100" "030101" "040114" +  // mono, VBR, 16 kHz, 20 ms
                                 "0316" "01016e" "0204ddccbbaa" "03021800" "04040000a040" "06010d" +
                                 "040100";

TEST(CameraSelected, KnownAnswer) {
  auto s = ParseSelected(H(kSelectedHex));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(Hex(s->Session), kSessionHex);
  EXPECT_EQ(s->Command, kCommandStart);
  ASSERT_TRUE(s->Video.has_value());
  const SelectedVideo& v = *s->Video;
  EXPECT_EQ(v.Profile, kProfileHigh);
  EXPECT_EQ(v.Level, kLevel4);
  EXPECT_EQ(v.Resolution, (Resolution{1280, 720, 30}));
  // Traced from the wire: 63 is 99, 2c 01 is 0x012c = 300, 00 00 00 3f is 0.5 and 62 05 is 0x0562
  // = 1378. There is no item 6, so comfort noise is 0. 0.5 is exact in binary, so comparing floats
  // for equality is sound here.
  EXPECT_EQ(v.RTP, (RTP{99, 0x12345678, 300, 0.5F, 1378, 0}));
  ASSERT_TRUE(s->Audio.has_value());
  const SelectedAudio& a = *s->Audio;
  EXPECT_EQ(a.Codec, kCodecOpus);
  EXPECT_EQ(a.Channels, 1);
  EXPECT_EQ(a.Rate, kRate16k);
  EXPECT_EQ(a.SampleRate(), 16000);
  EXPECT_EQ(a.PacketTime, 20);
  // Here the MTU item is the missing one and reads 0, while item 6 is present: 0d is 13. The
  // interval 00 00 a0 40 is 0x40a00000 = 5.0.
  EXPECT_EQ(a.RTP, (RTP{110, 0xaabbccdd, 24, 5.0F, 0, 13}));
  EXPECT_FALSE(a.Comfort);
}

TEST(CameraSelected, EveryTruncationIsRefusedOrReadsLess) {
  const Bytes wire = H(kSelectedHex);
  for (std::size_t n = 0; n < wire.size(); ++n) {
    const Bytes cut(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
    auto got = ParseSelected(cut);
    // A cut between top-level items drops the items after it; any other cut
    // is refused by the decoder.
    if (got.has_value()) {
      // Audio is the last item, so no shortened value can hold it whole; at best the session
      // control and the video survive.
      EXPECT_FALSE(got->Video.has_value() && got->Audio.has_value()) << n;
    } else {
      // The empty cut gives ErrMalformed, because nothing is left to hold the session control.
      EXPECT_TRUE(platform::Is(got.error(), tlv8::ErrTruncated) || platform::Is(got.error(), ErrMalformed)) << n;
    }
  }
}

std::string Control(std::string_view command) {
  // The outer length is fixed at 0x15 = 21: 2 + 16 for the session and 3 for the command. The
  // command must therefore be exactly two hex digits, or the framing breaks.
  return "0115" "0110" + std::string(kSessionHex) + "0201" + std::string(command);
}

TEST(CameraSelected, FieldRules) {
  // Each case is a session control plus one selected video or audio item.
  struct Case {
    const char* name;
    std::string rest;
    std::function<void(const Selected&)> check;
  };
  // The text after the control is one video (02) or audio (03) item with its own nesting. In the
  // SSRC cases 34 12 reads as 0x1234, and of 01 to 06 the first four give 0x04030201. An
  // eight-byte interval is not cut to four like that; it is ignored, since a float needs exactly
  // four bytes.
  const Case cases[] = {
      {"control only: no video, no audio", "",
       [](const Selected& s) {
         EXPECT_EQ(s.Command, kCommandEnd);
         EXPECT_FALSE(s.Video.has_value());
         EXPECT_FALSE(s.Audio.has_value());
       }},
      {"empty video item still sets Video", "0200",
       [](const Selected& s) {
         ASSERT_TRUE(s.Video.has_value());
         // With no nested items each field keeps its default, so the record equals a fresh one.
         EXPECT_EQ(*s.Video, SelectedVideo{});
       }},
      {"2-byte SSRC reads as 16-bit", "0206" "0404" "02023412",
       [](const Selected& s) { EXPECT_EQ(s.Video->RTP.SSRC, 0x1234u); }},
      {"6-byte SSRC keeps the first four bytes", "020a" "0408" "0206010203040506",
       [](const Selected& s) { EXPECT_EQ(s.Video->RTP.SSRC, 0x04030201u); }},
      {"8-byte RTCP interval reads 0", "020c" "040a" "04080000003f0000003f",
       [](const Selected& s) { EXPECT_EQ(s.Video->RTP.RTCPInterval, 0.0F); }},
      {"2-byte profile reads 0, first level counts", "020c" "020a" "01020200" "020101" "020102",
       [](const Selected& s) {
         // The profile item 02 00 would be 2 if read as a number, but a one-byte field ignores it.
         // Of the two level items, 1 and then 2, the first wins.
         EXPECT_EQ(s.Video->Profile, 0);
         EXPECT_EQ(s.Video->Level, 1);
       }},
      {"empty width reads 0, 3-byte height", "0209" "0307" "0100" "0203010203",
       [](const Selected& s) {
         EXPECT_EQ(s.Video->Resolution.Width, 0);
         // Bytes 01 02 03 are joined little-endian, with the missing fourth byte taken as 0.
         EXPECT_EQ(s.Video->Resolution.Height, 0x030201);
       }},
      {"5-byte MTU keeps four", "0209" "0407" "05050100000001",
       [](const Selected& s) { EXPECT_EQ(s.Video->RTP.MTU, 1); }},
      {"unknown and repeated items ignored", "0200" "0901ff" "0205" "0203010101",
       [](const Selected& s) { EXPECT_EQ(*s.Video, SelectedVideo{}); }},
      {"empty audio item still sets Audio", "0300",
       [](const Selected& s) {
         ASSERT_TRUE(s.Audio.has_value());
         EXPECT_EQ(*s.Audio, SelectedAudio{});
         // An absent rate is code 0, which means 8000 and not the 24000 of the default branch.
         EXPECT_EQ(s.Audio->SampleRate(), 8000);
       }},
      {"comfort noise of 1", "0303" "040101", [](const Selected& s) { EXPECT_TRUE(s.Audio->Comfort); }},
      {"comfort noise of 2", "0303" "040102", [](const Selected& s) { EXPECT_FALSE(s.Audio->Comfort); }},
      {"comfort noise of two bytes", "0304" "04020100", [](const Selected& s) { EXPECT_FALSE(s.Audio->Comfort); }},
      {"2-byte codec and packet time read 0", "030a" "01020300" "0204" "04020014",
       [](const Selected& s) {
         // Codec bytes 03 00 are not taken as 3, because the item is not exactly one byte long;
         // the packet time follows the same rule.
         EXPECT_EQ(s.Audio->Codec, 0);
         EXPECT_EQ(s.Audio->PacketTime, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseSelected(H(Control("00") + c.rest));
    // Stops before the checks run, as they use the result without testing it. Several of them also
    // reach into Video or Audio directly, which works because their case supplies that item.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(Hex(got->Session), kSessionHex);
    c.check(*got);
  }
}

TEST(CameraSelected, Errors) {
  struct Case {
    const char* name;
    std::string hex;
    bool truncated;
  };
  // Lengths are adjusted to the altered content, so the outer framing stays valid and the intended
  // fault is the one found: 0x14 is 2 + 15 + 3 for the short session, 0x12 is 2 + 16 without a
  // command, and 0x16 is 2 + 16 + 4 for the two-byte command. In the cut-short cases an inner
  // header promises more than follows: 01 10 01 claims 16 bytes and has 1.
  const Case cases[] = {
      {"empty value", "", false},
      {"no session control", "0200", false},
      {"empty session control", "0100", false},
      {"15-byte session", "0114" "010f" + std::string(kSessionHex).substr(0, 30) + "020101", false},
      {"no command", "0112" "0110" + std::string(kSessionHex), false},
      {"2-byte command", "0116" "0110" + std::string(kSessionHex) + "02020100", false},
      {"whole value cut short", Control("01") + "02", true},
      {"session control cut short", "0103" "011001", true},
      {"video cut short", Control("01") + "0202" "0105", true},
      {"codec parameters cut short", Control("01") + "0204" "0202" "0103", true},
      {"attributes cut short", Control("01") + "0204" "0302" "0103", true},
      {"video RTP cut short", Control("01") + "0204" "0402" "0103", true},
      {"audio cut short", Control("01") + "0301" "01", true},
      {"audio parameters cut short", Control("01") + "0303" "0201" "01", true},
      {"audio RTP cut short", Control("01") + "0303" "0301" "02", true},
      // A decoding error comes before a missing session control.
      {"video cut short without session control", "0202" "0105", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseSelected(H(c.hex));
    ASSERT_FALSE(got.has_value());
    // Matching the exact error also shows that a failure deep inside a nested value comes up
    // unchanged.
    EXPECT_TRUE(platform::Is(got.error(), c.truncated ? tlv8::ErrTruncated : ErrMalformed)) << got.error().Text();
  }
}

TEST(CameraSelected, SampleRateCodes) {
  // 7 and 255 have no constant of their own and must still give 24000.
  const std::pair<std::uint8_t, int> cases[] = {{0, 8000}, {1, 16000}, {2, 24000}, {7, 24000}, {255, 24000}};
  for (auto [code, rate] : cases) {
    SelectedAudio a;
    a.Rate = code;
    // Widened to int because a stream prints a std::uint8_t as a character.
    EXPECT_EQ(a.SampleRate(), rate) << int{code};
  }
}

}  // namespace
}  // namespace pellow::camera
