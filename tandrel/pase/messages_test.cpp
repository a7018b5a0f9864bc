/*
 * Pins the PASE message codecs from both sides: hand-written hex fixes the bytes that Marshal
 * emits, and round trips plus a table of broken payloads fix what Unmarshal accepts and the exact
 * error text it gives. Payloads are mostly built through tlv::Writer by Struct, with GoodRequest
 * as the valid base that cases extend, cut or follow with extra bytes. Session parameters have two
 * readers, the request decoder and ParseSessionParams, and one test feeds both the same bytes.
 */
#include "tandrel/pase/messages.h"

#include <gtest/gtest.h>

#include "platform/hex.h"
#include "tandrel/pase/errors.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::pase {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The literal must be valid hex, as the result is taken without a check.
Bytes H(std::string_view s) { return platform::HexDecode(s).value(); }
std::string Hex(const Bytes& b) { return platform::HexEncode(b); }

// An anonymous structure whose members the test writes.
template <typename F>
Bytes Struct(F members) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  // The callback runs between StartStruct and End, so it has to close each container it opens;
  // otherwise the End below would close the inner one.
  members(w);
  w.End();
  return std::move(w).Finish().value();
}

// Takes a by value, so a shared base such as good_request stays unchanged for the next case.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These have exactly the lengths their fields demand, so a case built on them fails at the member
// under test and not at an earlier one. Decoding checks the length of a share, not whether it is a
// curve point.
const Bytes kR32(32, 0xAA);
const Bytes kS65(65, 0x04);
const Bytes kM32(32, 0xCC);

// Writes tags 1 to 4 and leaves the structure open, so a case can still append session parameters
// under tag 5 or repeat a tag.
void GoodRequest(tlv::Writer& w) {
  w.OctetString(tlv::Context(1), kR32);
  w.Uint(tlv::Context(2), 0x1234);
  w.Uint(tlv::Context(3), 0);
  w.Bool(tlv::Context(4), false);
}

// Bytes written out by hand from the TLV layout.
TEST(PBKDFParamRequest, EncodingAndRoundTrip) {
  PBKDFParamRequest req;
  std::fill(req.InitiatorRandom.begin(), req.InitiatorRandom.end(), 0xAA);
  req.InitiatorSessionID = 0x1234;
  // The length byte 20 is 32, followed by 32 bytes of aa. 0x1234 goes low byte first as 3412, and
  // the boolean has no value byte, because its type byte 28 already says false.
  EXPECT_EQ(Hex(req.Marshal().value()), "15" "3001" "20" + std::string(64, 'a') + "25023412" "240300" "2804" "18");

  // The codec takes a passcode ID of 7; refusing anything but 0 is left to Responder.
  req.PasscodeID = 7;
  req.HasPBKDFParameters = true;
  req.Params = DefaultParams;
  PBKDFParamRequest back;
  ASSERT_TRUE(back.Unmarshal(req.Marshal().value()));
  EXPECT_EQ(back.InitiatorRandom, req.InitiatorRandom);
  EXPECT_EQ(back.InitiatorSessionID, 0x1234);
  EXPECT_EQ(back.PasscodeID, 7);
  EXPECT_TRUE(back.HasPBKDFParameters);
  EXPECT_EQ(back.Params, DefaultParams);
}

TEST(SessionParams, WrittenOnlyWhenNotZero) {
  auto write = [](const SessionParams& p) {
    tlv::Writer w;
    p.Write(w, tlv::Tag{});
    return Hex(std::move(w).Finish().value());
  };
  EXPECT_EQ(write(SessionParams{}), "1518");
  // Each value takes the shortest width that holds it, low byte first: 500 is 0x01F4 and becomes
  // f401, 22 fits in the single byte 16, and 0x01070000 needs four bytes, 00000701.
  EXPECT_EQ(write(DefaultParams),
            "15" "2501f401" "25022c01" "2503a00f" "240416" "24050c" "26060000" "0701" "240701" "18");

  PBKDFParamRequest req;
  ASSERT_TRUE(req.Unmarshal(Struct([](tlv::Writer& w) {
    GoodRequest(w);
    w.StartStruct(tlv::Context(5));
    w.End();
  })));
  // An empty structure under tag 5 still sets Params, to a record of zeros, so "given but empty"
  // stays distinct from "not given".
  ASSERT_TRUE(req.Params);
  EXPECT_EQ(*req.Params, SessionParams{});
}

// Iterations and salt travel together in one nested structure, and whether Salt is set decides if
// it is written. Iterations alone is not sent: r keeps its 1000 in the last part, yet the decoder
// ends with 0.
TEST(PBKDFParamResponse, PbkdfParametersPresentExactlyWithSalt) {
  PBKDFParamResponse r;
  r.ResponderSessionID = 9;
  r.Iterations = 1000;
  r.Salt = Bytes(16, 5);
  PBKDFParamResponse back;
  ASSERT_TRUE(back.Unmarshal(r.Marshal().value()));
  EXPECT_EQ(back.Iterations, 1000u);
  EXPECT_EQ(back.Salt, r.Salt);
  EXPECT_FALSE(back.Params);

  r.Salt = Bytes{};
  ASSERT_TRUE(back.Unmarshal(r.Marshal().value()));
  ASSERT_TRUE(back.Salt);
  EXPECT_TRUE(back.Salt->empty()) << "an empty salt still travels";

  r.Salt.reset();
  r.Params = DefaultParams;
  ASSERT_TRUE(back.Unmarshal(r.Marshal().value()));
  // back still held a salt and 1000 iterations from the decodes above, so these checks also show
  // that Unmarshal clears what the new payload lacks.
  EXPECT_FALSE(back.Salt);
  EXPECT_EQ(back.Iterations, 0u);
  EXPECT_EQ(back.Params, DefaultParams);
}

TEST(Decode, Errors) {
  const Bytes good_request = Struct(GoodRequest);
  struct Case {
    const char* name;
    Bytes payload;
    int kind;  // 0 request, 1 response, 2 pake1, 3 pake2, 4 pake3
    // Compared whole with the error's text, so rewording an error in the codec means changing the
    // rows here too.
    const char* want;
  };
  // Valid response tags 1 to 3, so that the cases using it fail inside tag 4.
  auto resp_head = [](tlv::Writer& w) {
    w.OctetString(tlv::Context(1), kR32);
    w.OctetString(tlv::Context(2), kR32);
    w.Uint(tlv::Context(3), 1);
  };
  const Case cases[] = {
      {"empty payload", {}, 0, "pase: EOF"},
      {"cut inside the structure", Bytes(good_request.begin(), good_request.end() - 1), 0, "pase: unexpected EOF"},
      {"one byte after the structure", Concat(good_request, {0x00}), 0, "pase: data after the message structure"},
      {"unreadable byte after the structure", Concat(good_request, {0x1F}), 0,
       "pase: data after the message structure"},
      {"top-level array", H("1618"), 0, "pase: malformed message"},
      {"structure with a profile tag", H("d5010002001800"), 0, "pase: malformed message"},
      {"reserved element type inside", H("15391f18"), 0, "pase: tlv: reserved element type 0x19"},
      {"session ID 65536", Struct([](tlv::Writer& w) {
         w.OctetString(tlv::Context(1), kR32);
         w.Uint(tlv::Context(2), 65536);
       }),
       0, "pase: field 2 is not an unsigned integer up to 65535"},
      {"session ID signed", Struct([](tlv::Writer& w) {
         w.OctetString(tlv::Context(1), kR32);
         // The value 1 is in range, but Int writes a signed element, and the type alone is enough
         // to refuse it.
         w.Int(tlv::Context(2), 1);
       }),
       0, "pase: field 2 is not an unsigned integer up to 65535"},
      {"passcode ID missing", Struct([](tlv::Writer& w) {
         w.OctetString(tlv::Context(1), kR32);
         w.Uint(tlv::Context(2), 1);
       }),
       0, "pase: field 3 missing"},
      {"flag not a boolean", Struct([](tlv::Writer& w) {
         w.OctetString(tlv::Context(1), kR32);
         w.Uint(tlv::Context(2), 1);
         w.Uint(tlv::Context(3), 0);
         // A number 0 is not read as false.
         w.Uint(tlv::Context(4), 0);
       }),
       0, "pase: field 4 is not a boolean"},
      {"random of 31 bytes", Struct([](tlv::Writer& w) { w.OctetString(tlv::Context(1), Bytes(31)); }), 0,
       "pase: field 1 is not a 32-byte octet string"},
      {"tag 1 twice", Struct([](tlv::Writer& w) {
         GoodRequest(w);
         // The same value again is still refused: a repeat counts even when it would change
         // nothing.
         w.OctetString(tlv::Context(1), kR32);
       }),
       0, "pase: field 1 repeated"},
      {"params not a structure", Struct([](tlv::Writer& w) {
         GoodRequest(w);
         w.Uint(tlv::Context(5), 1);
       }),
       0, "pase: malformed message"},
      {"params threshold 70000", Struct([](tlv::Writer& w) {
         GoodRequest(w);
         w.StartStruct(tlv::Context(5));
         // 70000 would fit the 32-bit fields of tags 1 and 2 but not the 16-bit tag 3. The 3 in
         // the error is the tag inside the parameters, not the request's own field 3, the passcode
         // ID.
         w.Uint(tlv::Context(3), 70000);
         w.End();
       }),
       0, "pase: field 3 is not an unsigned integer up to 65535"},
      {"pbkdf parameters not a structure", Struct([&](tlv::Writer& w) {
         resp_head(w);
         w.Uint(tlv::Context(4), 1);
       }),
       1, "pase: malformed message"},
      {"pbkdf parameters without salt", Struct([&](tlv::Writer& w) {
         resp_head(w);
         w.StartStruct(tlv::Context(4));
         w.Uint(tlv::Context(1), 1000);
         w.End();
       }),
       1, "pase: malformed message"},
      {"salt not an octet string", Struct([&](tlv::Writer& w) {
         resp_head(w);
         w.StartStruct(tlv::Context(4));
         w.Uint(tlv::Context(1), 1000);
         // A text string under the right tag has the wrong type. For the salt this gives the
         // general malformed error, not one that names the field.
         w.String(tlv::Context(2), "salt");
         w.End();
       }),
       1, "pase: malformed message"},
      {"tag 1 twice in pbkdf parameters", Struct([&](tlv::Writer& w) {
         resp_head(w);
         w.StartStruct(tlv::Context(4));
         w.Uint(tlv::Context(1), 1000);
         // Repeats are counted within one structure. The response's own tag 1, the initiator
         // random, does not clash with the first tag 1 in here.
         w.Uint(tlv::Context(1), 1000);
         w.End();
       }),
       1, "pase: field 1 repeated"},
      {"iterations above 32 bits", Struct([&](tlv::Writer& w) {
         resp_head(w);
         w.StartStruct(tlv::Context(4));
         // This is 4294967296, one above the largest accepted count.
         w.Uint(tlv::Context(1), 0x100000000);
         w.OctetString(tlv::Context(2), Bytes(16));
         w.End();
       }),
       1, "pase: field 1 is not an unsigned integer up to 4294967295"},
      {"responder random missing", Struct([](tlv::Writer& w) { w.OctetString(tlv::Context(1), kR32); }), 1,
       "pase: field 2 is not a 32-byte octet string"},
      {"share of 64 bytes", Struct([](tlv::Writer& w) { w.OctetString(tlv::Context(1), Bytes(64)); }), 2,
       "pase: field 1 is not a 65-byte octet string"},
      {"Pake2 MAC of 31 bytes", Struct([](tlv::Writer& w) {
         // The share is valid, so decoding gets as far as the short MAC.
         w.OctetString(tlv::Context(1), kS65);
         w.OctetString(tlv::Context(2), Bytes(31));
       }),
       3, "pase: field 2 is not a 32-byte octet string"},
      {"Pake3 MAC missing", Struct([](tlv::Writer&) {}), 4, "pase: field 1 is not a 32-byte octet string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<void> r;
    switch (c.kind) {
      case 0:
        // Each row decodes into a fresh message, so nothing carries over from the row before.
        r = PBKDFParamRequest{}.Unmarshal(c.payload);
        break;
      case 1:
        r = PBKDFParamResponse{}.Unmarshal(c.payload);
        break;
      case 2:
        r = Pake1{}.Unmarshal(c.payload);
        break;
      case 3:
        r = Pake2{}.Unmarshal(c.payload);
        break;
      default:
        r = Pake3{}.Unmarshal(c.payload);
        break;
    }
    // Must stop here on success, because error() is read next. The first payload wrongly accepted
    // therefore ends the whole table.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(Decode, UnknownMembersIgnored) {
  Pake2 p;
  ASSERT_TRUE(p.Unmarshal(Struct([](tlv::Writer& w) {
    w.OctetString(tlv::Context(1), kS65);
    w.OctetString(tlv::Context(2), kM32);
    w.Uint(tlv::Context(3), 1);
    // Profile tags are a space of their own: this is not context tag 1, so it is neither a repeat
    // nor a share of the wrong type.
    w.Uint(tlv::Tag{tlv::TagProfile, 0, 1}, 2);
    // Skipping an unknown member has to pass over everything nested in it, up to its matching End.
    w.StartArray(tlv::Context(9));
    w.StartList(tlv::Tag{});
    w.End();
    w.End();
  })));
  EXPECT_EQ(Bytes(p.PB.begin(), p.PB.end()), kS65);
  EXPECT_EQ(Bytes(p.CB.begin(), p.CB.end()), kM32);

  // Nesting beyond the TLV depth limit is refused, not recursed into.
  Bytes deep = {0x15};
  // One structure and 40 arrays are opened and 41 end bytes follow, so the payload is balanced and
  // cannot be refused for being cut short.
  for (int i = 0; i < 40; ++i) deep.push_back(0x16);
  for (int i = 0; i < 41; ++i) deep.push_back(0x18);
  EXPECT_TRUE(platform::Is(Pake3{}.Unmarshal(deep).error(), ErrMalformed));
}

TEST(SessionParams, BothReadersAgreeOnBounds) {
  // Builds a whole request with a single session parameter, so the same bytes can go through
  // either reader.
  auto params = [](std::uint8_t tag, std::uint64_t v) {
    return Struct([&](tlv::Writer& w) {
      GoodRequest(w);
      w.StartStruct(tlv::Context(5));
      w.Uint(tlv::Context(tag), v);
      w.End();
    });
  };
  // Tag 8 is not ours: both ignore it.
  PBKDFParamRequest req;
  ASSERT_TRUE(req.Unmarshal(params(8, 5)));
  EXPECT_EQ(*req.Params, SessionParams{});
  auto tree = tlv::DecodeStruct(params(8, 5)).value();
  EXPECT_EQ(ParseSessionParams(*tree.Field(5)).value(), SessionParams{});

  const Bytes bad = params(3, 70000);
  auto bad_tree = tlv::DecodeStruct(bad).value();
  auto r = ParseSessionParams(*bad_tree.Field(5));
  ASSERT_FALSE(r);
  // Both readers refuse 70000 but word it differently: the request decoder names field 3, while
  // ParseSessionParams gives plain ErrMalformed.
  EXPECT_EQ(r.error().Text(), "pase: malformed message");

  auto good_tree = tlv::DecodeStruct(params(6, 0x01070000)).value();
  EXPECT_EQ(ParseSessionParams(*good_tree.Field(5)).value().SpecificationVersion, 0x01070000u);
  // Field 2 is the session ID, an integer.
  EXPECT_TRUE(platform::Is(ParseSessionParams(*good_tree.Field(2)).error(), ErrMalformed)) << "not a structure";
}

TEST(StatusReport, WireAndText) {
  StatusReport r;
  // The eight bytes are a 2-byte general code, a 4-byte protocol and a 2-byte protocol code, low
  // byte first: 0100, 00000000, 0200 gives 1, 0 and 2.
  ASSERT_TRUE(r.Unmarshal(H("0100000000000200")));
  EXPECT_EQ(r.GeneralCode, 1);
  EXPECT_EQ(r.ProtocolCode, 2);
  EXPECT_TRUE(r.Data.empty());
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Error().Text(), "pase: status general=1 protocol=0x0 code=0x0002");
  EXPECT_EQ(Hex(r.Marshal()), "0100000000000200");

  // Whatever follows the first eight bytes becomes Data.
  ASSERT_TRUE(r.Unmarshal(H("0000000000000000abcd")));
  EXPECT_TRUE(r.Success()) << "data does not matter";
  EXPECT_EQ(Hex(r.Data), "abcd");

  StatusReport other{1, 0xFFF10001, 0x1234, {}};
  EXPECT_EQ(other.Error().Text(), "pase: status general=1 protocol=0xfff10001 code=0x1234");
  // Seven bytes, one short of the fixed part.
  EXPECT_TRUE(platform::Is(r.Unmarshal(H("00000000000000")).error(), ErrMalformed));
  EXPECT_EQ(Hex(FailureReport().Payload), "0100000000000200");
  EXPECT_EQ(FailureReport().Opcode, 0x40);
  EXPECT_EQ(Hex(SuccessReport().Payload), "0000000000000000");
}

}  // namespace
}  // namespace tandrel::pase
