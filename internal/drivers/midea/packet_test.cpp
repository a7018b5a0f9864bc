#include "internal/drivers/midea/packet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/midea/client.h"
#include "platform/hex.h"

namespace brivanta::drivers::midea {
namespace {

// The status query's body.
Bytes queryBody() {
  const Bytes frame = QueryFrame();
  auto body = FrameBody(frame);
  return Bytes(body->begin(), body->end());
}

std::chrono::system_clock::time_point stamp() {
  using namespace std::chrono;
  return sys_days{year{2026} / 12 / 15} + hours{18} + minutes{30} + seconds{45} + milliseconds{678};
}

// A packet with any body: the header of Packet, then body, the length field
// and the signature over both.
Bytes signedPacket(const Bytes& body) {
  Bytes p = Packet(1, Frame(0x03, queryBody()), stamp());
  p.resize(40);
  p.insert(p.end(), body.begin(), body.end());
  const std::size_t total = p.size() + 16;
  p[4] = static_cast<std::uint8_t>(total);
  p[5] = static_cast<std::uint8_t>(total >> 8);
  const auto sig = packetSignature(p);
  p.insert(p.end(), sig.begin(), sig.end());
  return p;
}

TEST(MideaFrame, KnownAnswers) {
  const std::string_view digits = "123456789";
  EXPECT_EQ(crc8(Bytes(digits.begin(), digits.end())), 0xA1);
  EXPECT_EQ(crc8({}), 0x00);

  const Bytes f = Frame(0x03, queryBody());
  EXPECT_EQ(f, *platform::HexDecode("aa22ac00000000000003418100ff03ff00020000000000000000000000000003008cdb"));
  auto body = FrameBody(f);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(Bytes(body->begin(), body->end()), queryBody());
  EXPECT_EQ(body->data(), f.data() + 10);  // a view, not a copy

  const Bytes one = {0x7F};
  const Bytes oneFrame = Frame(0x02, one);
  auto single = FrameBody(oneFrame);
  ASSERT_TRUE(single) << single.error().Text();
  EXPECT_EQ(Bytes(single->begin(), single->end()), one);
}

TEST(MideaFrame, Errors) {
  const Bytes good = Frame(0x03, queryBody());
  // 12 bytes whose checksums hold: an empty body would be 12, but a frame
  // needs 13.
  Bytes twelve = Frame(0x03, {});
  ASSERT_EQ(twelve.size(), 12U);
  Bytes notAA = good;
  notAA[0] = 0xAB;
  Bytes shortLen = good;
  shortLen[1] -= 1;
  Bytes badSum = good;
  badSum.back() ^= 1;
  // Body and checksum changed together: the sum holds, the CRC does not.
  Bytes badCrc = good;
  badCrc[12] += 1;
  badCrc.back() -= 1;
  struct Case {
    const char* name;
    Bytes frame;
    const char* want;
  };
  const Case cases[] = {
      {"empty", {}, "midea: not an AA frame"},
      {"twelve bytes", twelve, "midea: not an AA frame"},
      {"wrong start", notAA, "midea: not an AA frame"},
      {"length one short", shortLen, "midea: frame says 33 bytes, got 34"},
      {"checksum", badSum, "midea: frame checksum failed"},
      {"crc", badCrc, "midea: frame CRC failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FrameBody(c.frame);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(MideaPacket, KnownAnswers) {
  const Bytes frame = Frame(0x03, queryBody());
  const Bytes p = Packet(0x123456789ABC, frame, stamp());
  EXPECT_EQ(p, *platform::HexDecode("5a5a01116800200000000000432d1e120f0c1a14bc9a78563412000000000000000000000000000033d8d0ece06f"
                       "1f7e4daac78e2d96399bb058051cfe86c985f81edc0665efcf9a17db192f199fcfd8a8e03c420b2edcd542a1665949"
                       "fa2594d7c55d2f38774ee3"));
  ASSERT_EQ(p.size(), 104U);
  EXPECT_EQ(p[4], 0x68);
  EXPECT_EQ(p[5], 0x00);
  EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 20), (Bytes{67, 45, 30, 18, 15, 12, 26, 20}));

  // The 35-byte frame gets 13 bytes of 0x0D.
  auto plain = ecb(std::span(p).subspan(40, 48), true);
  ASSERT_TRUE(plain);
  Bytes want = frame;
  want.insert(want.end(), 13, 0x0D);
  EXPECT_EQ(*plain, want);

  // A frame of whole blocks gets a block of 0x10.
  const Bytes p32 = Packet(1, Bytes(32, 0x55), stamp());
  EXPECT_EQ(p32.size(), 40U + 48U + 16U);
  auto plain32 = ecb(std::span(p32).subspan(40, 48), true);
  ASSERT_TRUE(plain32);
  EXPECT_EQ(Bytes(plain32->begin() + 32, plain32->end()), Bytes(16, 0x10));

  // Only the low 48 bits of the ID travel.
  auto opened = OpenPacket(Packet(0xFFEE'1234'5678'9ABCULL, frame, stamp()));
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->id, 0x1234'5678'9ABCULL);
  EXPECT_EQ(opened->frame, frame);
}

TEST(MideaPacket, RoundTrip) {
  for (std::size_t n : {0U, 1U, 15U, 16U, 17U, 35U, 200U}) {
    SCOPED_TRACE(n);
    Bytes frame(n);
    for (std::size_t i = 0; i < n; ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 3);
    auto o = OpenPacket(Packet(42, frame, stamp()));
    ASSERT_TRUE(o) << o.error().Text();
    EXPECT_EQ(o->id, 42U);
    EXPECT_EQ(o->frame, frame);
  }
}

TEST(MideaPacket, OpenErrors) {
  const Bytes good = Packet(7, Frame(0x03, queryBody()), stamp());
  Bytes wrongStart = good;
  wrongStart[1] = 0x5B;
  Bytes longer = good;
  longer.push_back(0);
  Bytes tampered = good;
  tampered[50] ^= 1;
  Bytes badPad(16, 0x00);
  badPad.back() = 0x11;
  Bytes zeroPad(16, 0x01);
  zeroPad.back() = 0x00;
  struct Case {
    const char* name;
    Bytes packet;
    const char* want;
  };
  const Case cases[] = {
      {"short", Bytes(good.begin(), good.begin() + 55), "midea: not a 5A5A packet"},
      {"wrong start", wrongStart, "midea: not a 5A5A packet"},
      {"length field", longer, "midea: packet says 104 bytes, got 105"},
      {"tampered", tampered, "midea: packet check failed"},
      {"part block", signedPacket(Bytes(20, 0)), "midea: payload isn't whole blocks"},
      {"empty", signedPacket({}), "midea: empty payload"},
      {"padding 0x11", signedPacket(*ecb(badPad, false)), "midea: bad padding"},
      {"padding 0", signedPacket(*ecb(zeroPad, false)), "midea: bad padding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = OpenPacket(c.packet);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  EXPECT_EQ(signedPacket({}).size(), 56U);

  auto part = ecb(Bytes(17, 0), false);
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().Text(), "midea: payload isn't whole blocks");
}

}  // namespace
}  // namespace brivanta::drivers::midea
