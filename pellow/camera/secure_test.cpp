#include "pellow/camera/secure.h"

#include <gtest/gtest.h>

#include <string>

#include "pellow/tlv8/tlv8.h"
#include "platform/hex.h"

namespace pellow::camera::secure_test {

using tlv8::Item;

std::string Hex(ByteView b) { return platform::HexEncode(b); }

std::array<std::uint8_t, 16> Fill(std::uint8_t b) {
  std::array<std::uint8_t, 16> a;
  a.fill(b);
  return a;
}

TEST(SecureFormats, KnownAnswers) {
  EXPECT_EQ(Hex(SessionStatus(3, Fill(0xAA))), "0110" + std::string(32, 'a') + "020103");

  const SensorID one[] = {Fill(0x11)};
  const std::string id1 = "0110" + Hex(Fill(0x11));
  EXPECT_EQ(Hex(ContributingSensors(one)), "0112" + id1);
  const SensorID two[] = {Fill(0x11), Fill(0x22)};
  EXPECT_EQ(Hex(ContributingSensors(two)), "0112" + id1 + "0000" + "0112" "0110" + Hex(Fill(0x22)));
  EXPECT_EQ(Hex(ContributingSensors({})), "");

  const VideoTier tier[] = {{1, 1, 3000, 2560, 1440, 20}};
  EXPECT_EQ(Hex(SupportedVideoTiers(2, 99, tier)),
            "010102" "020163" "031a"
            "010401000000" "020101" "0304b80b0000" "0402000a" "0502a005" "060114");
}

TEST(SecureFormats, TiersAndCapabilities) {
  const AudioTier audio[] = {{1, 24000, 1, 2, 20, 1}, {2, 16000, 1, 1, 20, 0}};
  EXPECT_EQ(Hex(SupportedAudioTiers(3, 110, audio)),
            "010103" "02016e"
            "0318" "010401000000" "0204c05d0000" "030101" "040102" "050114" "060101"
            "0000"
            "0318" "010402000000" "0204803e0000" "030101" "040101" "050114" "060100");

  // Width and height keep their low 16 bits.
  const VideoTier wide[] = {{7, 0, 1, 0x12345, 0x10000, 30}};
  EXPECT_EQ(Hex(SupportedVideoTiers(2, 99, wide)),
            "010102" "020163" "031a" "010407000000" "020100" "030401000000" "04024523" "05020000" "06011e");

  Sensor s{2560, 1440, Fill(0x33), 1, 1, {}};
  s.Streams.push_back({Fill(0x44), 1, 1920, 1080, 20, 2000, 4000});
  s.Streams.push_back({Fill(0x55), 1, 640, 360, 15, 500, 800});
  const Sensor sensors[] = {s};
  const Bytes caps = Capabilities(sensors);
  const std::string stream1 =
      "0110" + Hex(Fill(0x44)) + "020101" "03028007" "04023804" "050114" "0604d0070000" "0704a00f0000";
  const std::string stream2 =
      "0110" + Hex(Fill(0x55)) + "020101" "03028002" "04026801" "05010f" "0604f4010000" "070420030000";
  auto top = tlv8::Decode(caps);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->Byte(1), 1);
  auto list = tlv8::DecodeNested(*top, 2);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const std::string sensorHex = Hex(list->Get(1));
  // The resolution nests two items of two bytes each.
  EXPECT_EQ(sensorHex, "0108" "0102000a" "0202a005"
                       "0210" + Hex(Fill(0x33)) + "030101" "040101"
                       "052c" + stream1 + "0000" "052c" + stream2);

  // Two sensors: a separator between them.
  const Sensor pair[] = {Sensor{640, 480, Fill(1), 1, 1, {}}, Sensor{320, 240, Fill(2), 1, 1, {}}};
  auto both = tlv8::Decode(Capabilities(pair));
  ASSERT_TRUE(both);
  auto plist = tlv8::DecodeNested(*both, 2);
  ASSERT_TRUE(plist);
  ASSERT_EQ(plist->size(), 3u);
  EXPECT_EQ(plist->List()[1], (Item{0, {}}));
  EXPECT_EQ(Hex(Capabilities({})), "010101" "0200");
}

TEST(ParseStreamingControl, Table) {
  const Bytes session(16, 0xAB);
  struct Case {
    const char* name;
    std::vector<Item> items;
    bool ok;
    StreamingControl want = {};
  };
  StreamingControl full;
  full.Session = Fill(0xAB);
  full.Command = kStreamingStart;
  full.VideoTier = 1;
  full.VideoSSRC = 0x12345678;
  full.AudioTier = 1;
  full.AudioSSRC = 0xCAFE;
  full.Audio = true;
  StreamingControl videoOnly = full;
  videoOnly.AudioTier = 0;
  videoOnly.AudioSSRC = 0;
  videoOnly.Audio = false;
  StreamingControl stop;
  stop.Session = Fill(0xAB);
  stop.Command = kStreamingStop;
  StreamingControl wide = stop;
  wide.VideoSSRC = 0x89ABCDEF;
  const Case cases[] = {
      {"every item", {Item{1, session}, tlv8::Byte(2, 2), tlv8::Uint(3, 1), tlv8::Uint(4, 0x12345678),
                      tlv8::Uint(5, 1), tlv8::Uint(6, 0xCAFE)}, true, full},
      {"only session and command", {Item{1, session}, tlv8::Byte(2, 1)}, true, stop},
      {"a three-byte audio tier", {Item{1, session}, tlv8::Byte(2, 2), tlv8::Uint(3, 1), tlv8::Uint(4, 0x12345678),
                                   Item{5, {1, 0, 0}}}, true, videoOnly},
      {"an eight-byte video SSRC keeps its low 32 bits",
       {Item{1, session}, tlv8::Byte(2, 1), Item{4, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}}}, true, wide},
      {"repeated items: the first counts", {Item{1, session}, tlv8::Byte(2, 1), Item{1, Bytes(3, 0)}, tlv8::Byte(2, 2)},
       true, stop},
      {"a two-byte command", {Item{1, session}, Item{2, {2, 0}}}, false},
      {"a 15-byte session", {Item{1, Bytes(15, 0xAB)}, tlv8::Byte(2, 2)}, false},
      {"no command", {Item{1, session}}, false},
      {"no session", {tlv8::Byte(2, 2)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseStreamingControl(tlv8::Encode(c.items));
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_TRUE(platform::Is(got.error(), ErrMalformed));
      EXPECT_EQ(got.error().Text(), "camera: malformed TLV");
    }
  }

  const std::uint8_t cut[] = {0x01, 0x10, 0xAB};
  auto got = ParseStreamingControl(cut);
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::Is(got.error(), tlv8::ErrTruncated));
}

}  // namespace pellow::camera::secure_test
