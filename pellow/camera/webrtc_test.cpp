#include "pellow/camera/webrtc.h"

#include <gtest/gtest.h>

#include <string>

#include "pellow/tlv8/tlv8.h"
#include "platform/hex.h"

namespace pellow::camera::webrtc_test {

std::string Hex(ByteView b) { return platform::HexEncode(b); }

Bytes Raw(const std::string& hex) {
  auto b = platform::HexDecode(hex);
  EXPECT_TRUE(b) << hex;
  return b ? *b : Bytes{};
}

SessionID Sess(std::uint8_t b) {
  SessionID s;
  s.fill(b);
  return s;
}

// Item 1 holding a session of sixteen bytes b (b as two hex digits).
std::string SessItem(const char* b) {
  std::string s = "0110";
  for (int i = 0; i < 16; ++i) s += b;
  return s;
}

// Which error a failing parse must give.
enum class Want { kOK, kMalformed, kTruncated };

template <typename T>
void CheckError(const platform::Result<T>& r, Want want) {
  switch (want) {
    case Want::kOK:
      ASSERT_TRUE(r) << r.error().Text();
      break;
    case Want::kMalformed:
      ASSERT_FALSE(r);
      EXPECT_TRUE(platform::Is(r.error(), ErrMalformed)) << r.error().Text();
      EXPECT_EQ(r.error().Text(), "camera: malformed TLV");
      break;
    case Want::kTruncated:
      ASSERT_FALSE(r);
      EXPECT_TRUE(platform::Is(r.error(), tlv8::ErrTruncated)) << r.error().Text();
      break;
  }
}

TEST(WebRTCFormats, OfferEncoding) {
  const SFrameKey key{{0x01, 0x02}, 256};
  const std::string keyRecord = "0102" "0102" "0208" "0001000000000000";
  struct Case {
    const char* name;
    Offer offer;
    std::string want;
  };
  const Case cases[] = {
      {"refusal is the status alone", {SessionID{}, "", {}, kOfferCameraOff, std::nullopt}, "040101"},
      {"refusal with a key adds item 5", {SessionID{}, "", {}, kOfferUnavailable, key}, "040102" "050e" + keyRecord},
      {"empty key still writes its key item",
       {SessionID{}, "", {}, kOfferMade, SFrameKey{{}, 7}},
       "040100" "050c" "0100" "02080700000000000000"},
      {"full offer",
       {Sess(0xAA), "v=0", {{"candidate:1", "0", 0}, {"c", "", -1}, {"", "a", 0x12345}}, kOfferMade, key},
       SessItem("aa") + "0203763d30"
       // m-line 0 is written as 00 00.
       "0314" "010b63616e6469646174653a31" "020130" "03020000"
       "0000"
       // No mid, no m-line index.
       "0303" "010163"
       "0000"
       // An empty line is still written; the index keeps its low 16 bits.
       "0309" "0100" "020161" "03024523"
       "040100" "050e" + keyRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.offer.Encode()), c.want);
  }
}

TEST(WebRTCFormats, ReofferAnswer) {
  // The session is written even when all zero; an empty SDP is left out.
  EXPECT_EQ(Hex(ReofferAnswer(SessionID{}, "", kReofferNoSession, std::nullopt)), SessItem("00") + "030101");
  EXPECT_EQ(Hex(ReofferAnswer(Sess(0x11), "v=0", kReofferAnswered, SFrameKey{{0xFF}, 1})),
            SessItem("11") + "0203763d30" "030100" "040d" "0101ff" "02080100000000000000");
}

TEST(WebRTCFormats, AnswerCandidates) {
  const std::string head = SessItem("22") + "0200";
  struct Case {
    const char* name;
    std::string candidate;  // the value of one type-3 item, hex
    Want want;
    std::int64_t mline;
    std::string mid;
  };
  const Case cases[] = {
      {"no index gives -1", "010178", Want::kOK, -1, ""},
      {"empty index gives -1", "010178" "0300", Want::kOK, -1, ""},
      {"two-byte index", "010178" "03020100", Want::kOK, 1, ""},
      {"three-byte index is little-endian", "010178" "0303010203", Want::kOK, 0x030201, ""},
      {"eight-byte index", "010178" "03080000000000000000", Want::kOK, 0, ""},
      {"nine-byte index", "010178" "0309000000000000000000", Want::kMalformed, 0, ""},
      {"mid", "010178" "0205617564696f", Want::kOK, -1, "audio"},
      {"empty line is present", "0100", Want::kOK, -1, ""},
      {"no line, even with mid and index", "020130" "03020000", Want::kMalformed, 0, ""},
      {"unknown types are ignored", "010178" "0901ff", Want::kOK, -1, ""},
      {"record that is not TLV8", "0105", Want::kTruncated, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes value = tlv8::Encode({tlv8::Item{3, Raw(c.candidate)}});
    auto got = ParseAnswer(Raw(head + Hex(value)));
    CheckError(got, c.want);
    if (c.want != Want::kOK || !got) continue;
    ASSERT_EQ(got->Candidates.size(), 1u);
    EXPECT_EQ(got->Candidates[0].MLine, c.mline);
    EXPECT_EQ(got->Candidates[0].Mid, c.mid);
  }
}

TEST(WebRTCFormats, AnswerFields) {
  struct Case {
    const char* name;
    std::string hex;
    Want want;
  };
  const Case cases[] = {
      {"no items", "", Want::kMalformed},
      {"no SDP", SessItem("01"), Want::kMalformed},
      {"no session", "0203763d30", Want::kMalformed},
      {"short session", "010f" + std::string(30, '1') + "0200", Want::kMalformed},
      {"long session", "0111" + std::string(34, '1') + "0200", Want::kMalformed},
      {"cut short", SessItem("01") + "0205763d", Want::kTruncated},
      {"second candidate bad", SessItem("01") + "0200" "0303010178" "0000" "0302" "0200", Want::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckError(ParseAnswer(Raw(c.hex)), c.want);
  }

  // An empty SDP is an empty text; the first session counts; candidates come
  // in item order around separators and unknown items.
  auto a = ParseAnswer(Raw(SessItem("33") + SessItem("44") + "0200" "0303010161" "0000" "0903010162" "0303010163"));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Session, Sess(0x33));
  EXPECT_EQ(a->SDP, "");
  ASSERT_EQ(a->Candidates.size(), 2u);
  EXPECT_EQ(a->Candidates[0].Candidate, "a");
  EXPECT_EQ(a->Candidates[1].Candidate, "c");

  // What an offer carries reads back as an answer: both share types 1 to 3.
  const Offer o{Sess(0x55),
                std::string(300, 'v'),  // split into fragments on the wire
                {{"candidate:1 1 udp 1 192.0.2.1 5000 typ host", "0", 0}, {"b", "1", 1}},
                kOfferMade,
                std::nullopt};
  auto back = ParseAnswer(o.Encode());
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, (Answer{o.Session, o.SDP, o.Candidates}));
}

TEST(WebRTCFormats, SFrameRequests) {
  struct Case {
    const char* name;
    std::string hex;  // the solicit-offer value
    Want want;
    bool sframe;
  };
  const Case cases[] = {
      {"no items", "", Want::kOK, false},
      {"empty request record", "0100", Want::kOK, false},
      {"wanted", "0103010101", Want::kOK, true},
      {"any non-zero byte", "01030101ff", Want::kOK, true},
      {"byte 0", "0103010100", Want::kOK, false},
      {"two bytes", "010401020101", Want::kOK, false},
      {"request that is not TLV8", "01020105", Want::kTruncated, false},
      {"value cut short", "0103", Want::kTruncated, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseSolicitOffer(Raw(c.hex));
    CheckError(got, c.want);
    if (got) {
      EXPECT_EQ(*got, c.sframe);
    }
  }

  // A re-offer carries its request in item 3.
  auto r = ParseReoffer(Raw(SessItem("66") + "0203763d31" "0303010101"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, (Reoffer{Sess(0x66), "v=1", true}));
  r = ParseReoffer(Raw(SessItem("66") + "0200"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, (Reoffer{Sess(0x66), "", false}));
  CheckError(ParseReoffer(Raw(SessItem("66"))), Want::kMalformed);
  CheckError(ParseReoffer(Raw(SessItem("66") + "0200" "03020105")), Want::kTruncated);
}

TEST(WebRTCFormats, SessionUpdate) {
  auto u = ParseSessionUpdate(Raw(SessItem("77") +
                                  // Added: a key with a one-byte ID, then an empty key with an eight-byte ID.
                                  "0206" "0101aa" "020105" "020c" "0100" "0208ffffffffffffffff"
                                  // Removed: 2 and 0x0102.
                                  "0303010102" "030401020201"));
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(u->Session, Sess(0x77));
  EXPECT_EQ(u->Added, (std::vector<SFrameKey>{{{0xAA}, 5}, {{}, 0xFFFFFFFFFFFFFFFFull}}));
  EXPECT_EQ(u->Removed, (std::vector<std::uint64_t>{2, 0x0102}));

  struct Case {
    const char* name;
    std::string tail;  // after the session item
    Want want;
  };
  const Case cases[] = {
      {"nothing changed", "", Want::kOK},
      {"key without key item", "0203020101", Want::kMalformed},
      {"key without ID", "02030101aa", Want::kMalformed},
      {"empty ID", "02050101aa0200", Want::kMalformed},
      {"nine-byte ID", "020e0101aa0209000000000000000000", Want::kMalformed},
      {"removed record without its ID", "0303020101", Want::kMalformed},
      {"removed record that is not TLV8", "03020105", Want::kTruncated},
      {"key record that is not TLV8", "02020105", Want::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckError(ParseSessionUpdate(Raw(SessItem("77") + c.tail)), c.want);
  }
  CheckError(ParseSessionUpdate(Raw("0303010102")), Want::kMalformed);
}

TEST(WebRTCFormats, Control) {
  struct Case {
    const char* name;
    std::string hex;
    Want want;
    std::uint8_t command;
  };
  const Case cases[] = {
      {"one byte", SessItem("88") + "020102", Want::kOK, 2},
      {"two bytes 01 01", SessItem("88") + "02020101", Want::kOK, 1},
      {"lowest byte of eight", SessItem("88") + "020803ffffffffffffff", Want::kOK, 3},
      {"nine bytes", SessItem("88") + "0209010000000000000000", Want::kMalformed, 0},
      {"empty command", SessItem("88") + "0200", Want::kMalformed, 0},
      {"no command", SessItem("88"), Want::kMalformed, 0},
      {"no session", "020101", Want::kMalformed, 0},
      {"cut short", "01", Want::kTruncated, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseWebRTCControl(Raw(c.hex));
    CheckError(got, c.want);
    if (got) {
      EXPECT_EQ(*got, (WebRTCControl{c.command, Sess(0x88)}));
    }
  }
}

}  // namespace pellow::camera::webrtc_test
