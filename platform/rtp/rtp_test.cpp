#include "platform/rtp/rtp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <variant>
#include <vector>

namespace platform::rtp {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RTP, MarshalWritesTheFixedHeaderAndParseReadsItBack) {
  RtpPacket p{.Marker = true, .PayloadType = 99, .SequenceNumber = 0xBEEF, .Timestamp = 0x01020304,
              .SSRC = 0xA1B2C3D4, .Payload = {0x65, 0x88, 0x84}};
  const Bytes b = marshal(p);
  EXPECT_EQ(b, (Bytes{0x80, 0xE3, 0xBE, 0xEF, 1, 2, 3, 4, 0xA1, 0xB2, 0xC3, 0xD4, 0x65, 0x88, 0x84}));
  auto back = parseRTP(b);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->Marker);
  EXPECT_EQ(back->PayloadType, 99);
  EXPECT_EQ(back->SequenceNumber, 0xBEEF);
  EXPECT_EQ(back->Timestamp, 0x01020304u);
  EXPECT_EQ(back->SSRC, 0xA1B2C3D4u);
  EXPECT_EQ(back->Payload, p.Payload);
}

TEST(RTP, ParseSkipsCSRCExtensionAndPadding) {
  // CC=1, X and P set: one CSRC, a one-word extension, two padding bytes.
  const Bytes b{0xB1, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 5,   // header
                0xCC, 0xCC, 0xCC, 0xCC,                     // CSRC
                0xBE, 0xDE, 0, 1, 0x10, 0xAA, 0, 0,         // extension
                0x41, 0x42, 0, 2};                          // payload, padding
  auto p = parseRTP(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->Payload, (Bytes{0x41, 0x42}));
  EXPECT_EQ(p->Timestamp, 9u);
}

TEST(RTP, ParseRefusesMalformedPackets) {
  const Bytes cases[] = {
      {},
      {0x80, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0},                       // 11 bytes
      {0x40, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 5},                    // version 1
      {0x82, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 5, 1, 2, 3, 4},        // CSRC list cut short
      {0x90, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 5, 0xBE, 0xDE, 0, 2},  // extension cut short
      {0xA0, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 5, 0x41, 9},           // padding past the payload
      {0xA0, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 5, 0x41, 0},           // padding of 0
  };
  for (const auto& b : cases) EXPECT_FALSE(parseRTP(b).has_value()) << b.size();
}

TEST(RTP, OneByteExtensionsAreWrittenPaddedAndFoundAgain) {
  const Bytes mid{'0'}, rid{'h', 'i'};
  const ExtensionElement ext[] = {{.ID = 4, .Data = mid}, {.ID = 10, .Data = rid}};
  const Bytes payload{0x65};
  Bytes b;
  marshalRTP(RtpPacket{.Marker = false, .PayloadType = 99, .SequenceNumber = 1, .Timestamp = 2, .SSRC = 3,
                       .Payload = {}},
             ext, payload, b);
  // X set; profile BEDE, two words: 0x40 '0', 0xA1 'h' 'i', then three bytes of padding.
  EXPECT_EQ(b, (Bytes{0x90, 99, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0, 2, 0x40, '0', 0xA1, 'h', 'i', 0, 0, 0,
                      0x65}));
  auto v = viewRTP(b);
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(Bytes(v->Payload.begin(), v->Payload.end()), payload);
  auto m = findExtension(*v, 4);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(Bytes(m->begin(), m->end()), mid);
  auto r = findExtension(*v, 10);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Bytes(r->begin(), r->end()), rid);
  EXPECT_FALSE(findExtension(*v, 5).has_value());
  // An element whose length runs past the extension is not read.
  const Bytes cut{0x90, 99, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0, 1, 0x43, 1, 2, 3};
  auto vc = viewRTP(cut);
  ASSERT_TRUE(vc.has_value());
  EXPECT_FALSE(findExtension(*vc, 4).has_value());
}

TEST(RTP, RTCPIsTellsBySecondByte) {
  EXPECT_TRUE(isRTCP(Bytes{0x80, 200}));
  EXPECT_TRUE(isRTCP(Bytes{0x81, 223}));
  EXPECT_FALSE(isRTCP(Bytes{0x80, 224}));
  EXPECT_FALSE(isRTCP(Bytes{0x80, 191}));   // RTP, marker set, payload type 63
  EXPECT_FALSE(isRTCP(Bytes{0x80, 0x60}));  // RTP, payload type 96
  EXPECT_FALSE(isRTCP(Bytes{200}));
}

TEST(RTCP, SenderReportKnownBytes) {
  SenderReport sr{.SSRC = 0x01020304, .NTPTime = 0xAABBCCDD'11223344ull, .RTPTime = 0x0A0B0C0D,
                  .Packets = 3, .Octets = 0x100, .Reports = {}};
  EXPECT_EQ(marshal(sr), (Bytes{0x80, 200, 0, 6, 1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44,
                                0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 3, 0, 0, 1, 0}));
}

TEST(RTCP, ParsesACompoundOfReportsAndFeedback) {
  ReceiverReport rr{.SSRC = 77, .Reports = {{.SSRC = 0xAB, .FractionLost = 3, .TotalLost = 0x123456,
                                             .LastSeq = 9, .Jitter = 1, .LastSR = 2, .DelaySR = 3}}};
  SenderReport sr{.SSRC = 5, .NTPTime = 1, .RTPTime = 2, .Packets = 3, .Octets = 4, .Reports = rr.Reports};
  Bytes b = marshal(rr);
  for (auto x : marshal(sr)) b.push_back(x);
  for (auto x : marshal(PictureLoss{.Sender = 77, .Media = 0xAB})) b.push_back(x);
  // A full intra request: sender, media 0, then one FCI entry naming 0xAB.
  for (auto x : Bytes{0x84, 206, 0, 4, 0, 0, 0, 77, 0, 0, 0, 0, 0, 0, 0, 0xAB, 1, 0, 0, 0}) b.push_back(x);
  // An SDES chunk, which is carried along unread.
  for (auto x : Bytes{0x81, 202, 0, 1, 0, 0, 0, 77}) b.push_back(x);

  auto pkts = parseRTCP(b);
  ASSERT_TRUE(pkts.has_value()) << pkts.error().Text();
  ASSERT_EQ(pkts->size(), 5u);
  EXPECT_EQ(std::get<ReceiverReport>((*pkts)[0]), rr);
  EXPECT_EQ(std::get<SenderReport>((*pkts)[1]), sr);
  EXPECT_EQ(std::get<PictureLoss>((*pkts)[2]), (PictureLoss{77, 0xAB}));
  EXPECT_EQ(std::get<FullIntra>((*pkts)[3]), (FullIntra{77, 0xAB}));
  EXPECT_EQ(std::get<OtherRTCP>((*pkts)[4]).Type, 202);
}

TEST(RTCP, NackKnownBytesAndTheSequencesItNames) {
  const Nack n{.Sender = 1, .Media = 0xA1B2C3D4, .Pairs = {{0xFFFE, 0x0005}, {100, 0}}};
  const Bytes b = marshal(n);
  EXPECT_EQ(b, (Bytes{0x81, 205, 0, 4, 0, 0, 0, 1, 0xA1, 0xB2, 0xC3, 0xD4, 0xFF, 0xFE, 0, 5, 0, 100, 0, 0}));
  auto pkts = parseRTCP(b);
  ASSERT_TRUE(pkts.has_value()) << pkts.error().Text();
  ASSERT_EQ(pkts->size(), 1u);
  EXPECT_EQ(std::get<Nack>((*pkts)[0]), n);
  // BLP bits 0 and 2 past 0xFFFE wrap the sequence numbers around.
  EXPECT_EQ(nackedSequences(n), (std::vector<std::uint16_t>{0xFFFE, 0xFFFF, 1, 100}));
  // Other transport-layer feedback (format 15) is carried along unread.
  auto other = parseRTCP(Bytes{0x8F, 205, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(std::get<OtherRTCP>((*other)[0]).Count, 15);
}

TEST(RTCP, ParseRefusesMalformedCompounds) {
  const Bytes rr = marshal(ReceiverReport{.SSRC = 1, .Reports = {{.SSRC = 2}}});
  Bytes lyingCount = rr;
  lyingCount[0] = 0x82;  // two blocks claimed, one present
  Bytes cut(rr.begin(), rr.end() - 4);
  Bytes trailing = rr;
  trailing.push_back(0x80);
  const Bytes cases[] = {{}, {0x80, 201, 0}, lyingCount, cut, trailing, {0x40, 201, 0, 1, 0, 0, 0, 1},
                         {0x81, 206, 0, 1, 0, 0, 0, 1},
                         {0x81, 205, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}};  // a NACK without an entry
  for (const auto& b : cases) EXPECT_FALSE(parseRTCP(b).has_value()) << b.size();
}

}  // namespace
}  // namespace platform::rtp
