/*
 * Checks the packet parser, the stream splitter and the AES decision on packets built in memory,
 * with no camera or connection. Faulty inputs start as well-formed packets from the testing
 * builders and then have single bytes overwritten at fixed offsets, so the tests depend on the
 * little-endian header layout that parseMedia reads. The reader and decoder tests feed one object
 * several times, since what matters there is the state kept between calls.
 */
#include "internal/reolink/media.h"

#include <gtest/gtest.h>

#include "internal/reolink/testing/media_packets.h"

namespace brivanta::reolink::detail {
namespace {

using testing::AACPacket;
using testing::ADPCMPacket;
using testing::FramePacket;
using testing::InfoPacket;

TEST(ReolinkParseMedia, Table) {
  struct Case {
    const char* name;
    Bytes in;
    std::string err;  // empty: parses
    std::size_t consumed;
    std::uint8_t kind;
  };
  Bytes badInfo = InfoPacket(640, 480, 15);
  // Lowers the header size from 32 to 31; the packet is still 32 bytes long, so it is the size
  // field that gets refused.
  badInfo[4] = 31;
  Bytes badCodec = FramePacket('0', "MJPG", Bytes(4, 1));
  Bytes bigFrame = FramePacket('0', "H264", {});
  bigFrame[8] = 1, bigFrame[11] = 1;  // data size 0x01000001
  Bytes bigExtra = FramePacket('0', "H264", {});
  // One more than kMaxExtra. The data size stays 0, which is why the expected text speaks of a
  // 0-byte frame.
  bigExtra[12] = 0x01, bigExtra[13] = 0x04;  // 1025
  Bytes badADPCM = ADPCMPacket(Bytes(4, 0));
  // Turns the marker from 0x0100 into 0x0200.
  badADPCM[9] = 2;
  Bytes cut = FramePacket('0', "H264", Bytes(13, 7));
  // All 13 data bytes are present (24 + 13 = 37), but only two of the three padding bytes; the
  // packet must still count as incomplete.
  cut.resize(39);
  Bytes shortADPCM = ADPCMPacket({});
  // With size 3 the padding grows to 5, so the packet is still a whole 16 bytes and reaches the
  // check for sizes under 4.
  shortADPCM[4] = 3;
  const Case cases[] = {
      {"stream info", InfoPacket(640, 480, 15), "", 32, 'i'},
      {"key frame 13 bytes pads to 40", FramePacket('0', "H264", Bytes(13, 7)), "", 40, 'I'},
      {"frame 16 bytes is 40", FramePacket('1', "H265", Bytes(16, 7), 0, /*key=*/false), "", 40, 'P'},
      {"extra header skipped", FramePacket('3', "H264", Bytes(8, 7), 5), "", 24 + 5 + 8, 'I'},
      {"AAC", AACPacket(Bytes(5, 1)), "", 16, 'A'},
      {"ADPCM of size 4 is empty", ADPCMPacket({}), "", 16, 'D'},
      {"three bytes", Bytes{'1', '0', '0'}, "reolink: media packet incomplete", 0, 0},
      {"frame cut short of its padding", cut, "reolink: media packet incomplete", 0, 0},
      {"info header", badInfo, "reolink: media info header of 31 bytes", 0, 0},
      {"codec", badCodec, "reolink: video in \"MJPG\"", 0, 0},
      {"big frame", bigFrame, "reolink: a 16777217-byte frame is too big", 0, 0},
      {"big extra header", bigExtra, "reolink: a 0-byte frame is too big", 0, 0},
      {"ADPCM marker", badADPCM, "reolink: bad ADPCM packet", 0, 0},
      {"ADPCM size 3", shortADPCM, "reolink: bad ADPCM packet", 0, 0},
      {"unknown magic", Bytes{'x', 'y', 'z', 'w', 0, 0, 0, 0}, "reolink: not a media packet", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseMedia(c.in);
    if (!c.err.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->consumed, c.consumed);
    EXPECT_EQ(r->media.Kind, c.kind);
  }
  auto info = parseMedia(InfoPacket(640, 480, 15));
  EXPECT_EQ(info->media.Width, 640u);
  EXPECT_EQ(info->media.Height, 480u);
  EXPECT_EQ(info->media.FPS, 15);
  auto f = parseMedia(FramePacket('0', "H265", Bytes{1, 2, 3}, 0, true, 123456));
  EXPECT_EQ(f->media.Codec, "H265");
  EXPECT_EQ(f->media.Micros, 123456u);
  EXPECT_EQ(f->media.Data, (Bytes{1, 2, 3}));
  EXPECT_TRUE(isMedia(Bytes{'0', '0', 'd', 'c'}));  // incomplete counts as media
  // A video magic must start with a digit.
  EXPECT_FALSE(isMedia(Bytes{'x', '0', 'd', 'c'}));
  EXPECT_TRUE(isJPEG(Bytes{0xFF, 0xD8}));
  EXPECT_FALSE(isJPEG(Bytes{0xFF}));
}

// Follows one reader through leading junk and a packet cut in two, then makes a second one
// overflow.
TEST(ReolinkMediaReader, SplitsResyncsAndOverflows) {
  Bytes stream = {'j', 'u', 'n', 'k'};
  const Bytes a = FramePacket('0', "H264", Bytes(100, 1));
  const Bytes b = AACPacket(Bytes(7, 2));
  stream.insert(stream.end(), a.begin(), a.end());
  stream.insert(stream.end(), b.begin(), b.end());
  mediaReader r;
  std::vector<Media> got;
  auto f = [&](Media m) { got.push_back(std::move(m)); };
  // A packet cut across two pieces comes out whole with the second.
  ASSERT_TRUE(r.add(std::span<const std::uint8_t>(stream).first(60), f).has_value());
  // The 60 bytes are 4 of junk and 56 of a frame that takes 24 + 100 + 4 = 128, so nothing is
  // handed over yet.
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(r.add(std::span<const std::uint8_t>(stream).subspan(60), f).has_value());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Data, Bytes(100, 1));
  EXPECT_EQ(got[1].Kind, 'A');
  // Only the four junk bytes were stepped over; waiting for the rest of the frame must not count
  // as skipping.
  EXPECT_EQ(r.skipped(), 4);
  EXPECT_EQ(r.held(), 0u);

  mediaReader big;
  Bytes head = FramePacket('0', "H264", {});
  head[8] = 0, head[9] = 0, head[10] = 0x80;  // announces 8 MiB of data
  head[12] = 0, head[13] = 0x04;              // and 1,024 bytes of extra header: never all held
  ASSERT_TRUE(big.add(head, f).has_value());
  // Both sizes in head are exactly at their limits, so the reader waits for 24 + 1024 + 8388608 =
  // 8389656 bytes. Now it holds 24 + 8388672 = 8388696, which is still short of the packet but
  // over kMaxHeld.
  auto res = big.add(Bytes(kMaxHeld, 0), f);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Text(), "reolink: media stream lost its framing");
  // After the error the reader is empty, so old bytes can't spoil a later add.
  EXPECT_EQ(big.held(), 0u);
}

TEST(ReolinkBinaryData, DecidesOnceAndHonoursEncryptLen) {
  const Bytes key = asBytes("0123456789abcdef");
  const Bytes pkt = FramePacket('0', "H264", Bytes(40, 9));
  message enc;
  enc.raw = *cfb(key, pkt, CfbDir::kEncrypt);
  binaryData bd(key, isMedia);
  EXPECT_EQ(bd.data(enc), pkt);
  // The first message settled it: its raw bytes were no media, the deciphered ones were.
  EXPECT_TRUE(bd.aes());
  message plainAfter;
  plainAfter.raw = *cfb(key, Bytes(10, 3), CfbDir::kEncrypt);  // no media start, still deciphered
  // Ten bytes of 3 would not pass the detector either way, so this result can only come from the
  // remembered decision.
  EXPECT_EQ(bd.data(plainAfter), Bytes(10, 3));

  binaryData plain(key, isMedia);
  message p;
  p.raw = pkt;
  EXPECT_EQ(plain.data(p), pkt);
  EXPECT_FALSE(plain.aes());

  // Only the first encryptLen bytes are enciphered, in any letter case.
  message part;
  part.body = asBytes("<?xml version=\"1.0\" ?><body><EncryptLen>16</EncryptLen></body>");
  // The enciphered part ends inside the 24-byte frame header, so a wrong split would damage the
  // packet visibly.
  Bytes content = *cfb(key, std::span<const std::uint8_t>(pkt).first(16), CfbDir::kEncrypt);
  content.insert(content.end(), pkt.begin() + 16, pkt.end());
  part.payload = content;
  // A fresh decoder, so the result can't lean on what bd decided earlier.
  binaryData bd2(key, isMedia);
  EXPECT_EQ(bd2.data(part), pkt);
}

}  // namespace
}  // namespace brivanta::reolink::detail
