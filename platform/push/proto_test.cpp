/*
 * Pins the wire format to fixed bytes, then checks how the field reader and the frame reader treat
 * broken or partial input, and finally sends messages through their encoders and decoders.
 * Expected bytes are written in hex, so an encoder and decoder that share a mistake cannot agree
 * unnoticed. Round trips alone are used just for the higher-level messages.
 */
#include "platform/push/proto.h"

#include <gtest/gtest.h>

#include "platform/hex.h"
#include "platform/push/mcs.h"

namespace platform::push {
namespace {

std::string bytes(std::string_view hex) {
  auto b = platform::HexDecode(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b ? std::string(b->begin(), b->end()) : std::string();
}

// Encodings checked by hand against the protobuf wire format: key =
// number << 3 | wire type, varints little-endian base 128.
TEST(Proto, KnownBytesBothWays) {
  // The keys work out as 13 << 3 | 1 = 0x69 for the fixed field and 16 << 3 = 128 for field 16,
  // the first number whose key needs two bytes, 80 01. The largest value fills all ten varint
  // bytes.
  proto::Writer w;
  w.Varint(1, 150);
  w.String(2, "testing");
  w.Fixed64(13, 0x0102030405060708);
  w.Varint(16, 2);
  w.Varint(3, UINT64_MAX);
  const std::string want = bytes(
      "089601"
      "120774657374696e67"
      "690807060504030201"
      "800102"
      "18ffffffffffffffffff01");
  EXPECT_EQ(w.Data(), want);

  proto::Reader r(want);
  std::vector<proto::Field> got;
  while (auto f = r.Next()) {
    ASSERT_TRUE(f->has_value()) << f->error().Text();
    // The copied fields still view the bytes in want, which therefore has to outlive got.
    got.push_back(**f);
  }
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].number, 1u);
  EXPECT_EQ(got[0].value, 150u);
  EXPECT_EQ(got[1].bytes, "testing");
  EXPECT_EQ(got[2].wire, proto::Wire::kFixed64);
  EXPECT_EQ(got[2].value, 0x0102030405060708u);
  EXPECT_EQ(got[3].number, 16u);
  EXPECT_EQ(got[4].value, UINT64_MAX);
}

TEST(Proto, HostileInput) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // The input 1205616263 announces five bytes and brings three. The last two keys both name field
  // 1: 0b is 1 << 3 | 3 and 0f is 1 << 3 | 7.
  const Case cases[] = {
      {"key without end", "80"},
      {"varint without end", "08ff"},
      {"varint of 11 bytes", "08ffffffffffffffffffff01"},
      {"length past the end", "1205616263"},
      {"length near 2^64", "12ffffffffffffffffff01"},
      {"fixed64 cut short", "09010203"},
      {"fixed32 cut short", "0d0102"},
      {"field number zero", "0001"},
      {"group start", "0b"},
      {"wire type 7", "0f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a named string because the reader holds a view of it, not a copy.
    const std::string in = bytes(c.hex);
    proto::Reader r(in);
    auto f = r.Next();
    ASSERT_TRUE(f.has_value());
    EXPECT_FALSE(f->has_value());
    EXPECT_FALSE(r.Next().has_value()) << "a reader stays at the end after an error";
  }
}

TEST(Mcs, EveryTruncationOfAFrameWaits) {
  // The length of the raw data is given explicitly; it starts with a zero byte, at which a plain C
  // string would end.
  mcs::DataMessage m{.id = "1", .from = "42", .category = "c", .persistentID = "0:1%abc",
                     .appData = {{"k", "v"}}, .rawData = std::string("\x00\x01\x02", 3)};
  const std::string stream = std::string(1, static_cast<char>(mcs::kVersion)) +
                             mcs::EncodeFrame(mcs::kDataMessage, mcs::Encode(m));
  // The split runs from before the version byte to just before the last body byte, so it also
  // falls inside the header.
  for (std::size_t n = 0; n < stream.size(); ++n) {
    SCOPED_TRACE(n);
    mcs::FrameReader fr;
    fr.Feed(stream.substr(0, n));
    // Asking between the two feeds matters: it shows that an incomplete frame is kept and not
    // consumed.
    EXPECT_FALSE(fr.Next().has_value());
    fr.Feed(stream.substr(n));
    auto f = fr.Next();
    ASSERT_TRUE(f && *f);
    EXPECT_EQ((*f)->tag, mcs::kDataMessage);
    auto got = mcs::DecodeDataMessage((*f)->body);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->persistentID, "0:1%abc");
    EXPECT_EQ(got->rawData, m.rawData);
    EXPECT_EQ(got->App("k"), "v");
  }
}

TEST(Mcs, FramingErrors) {
  {
    mcs::FrameReader fr;
    fr.Feed("\x29");  // the version alone: no frame yet
    EXPECT_FALSE(fr.Next().has_value());
  }
  {
    mcs::FrameReader fr;
    // 2a is 42, one above the expected version, and is refused before the bytes after it are
    // looked at.
    fr.Feed(bytes("2a0800"));
    auto f = fr.Next();
    ASSERT_TRUE(f);
    EXPECT_FALSE(*f);
    EXPECT_EQ(f->error().Text(), "mcs: version 42");
  }
  {
    mcs::FrameReader fr;
    // The length is refused from the header alone; no body is ever fed.
    fr.Feed(bytes("2908ffffffff0f"));  // a body of 4 GiB
    auto f = fr.Next();
    ASSERT_TRUE(f);
    EXPECT_FALSE(*f);
  }
}

TEST(Mcs, MessagesRoundTrip) {
  auto login = mcs::DecodeLoginRequest(mcs::Encode(mcs::LoginRequest{5001, 7001, {"p1", "p2"}}));
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->androidID, 5001u);
  EXPECT_EQ(login->securityToken, 7001u);
  EXPECT_EQ(login->persistentIDs, (std::vector<std::string>{"p1", "p2"}));

  auto refused = mcs::DecodeLoginResponse(mcs::Encode(mcs::LoginResponse{.id = "x", .errorCode = 401}));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->errorCode, 401);
  // Without a code the error field is not written at all, so the decoder leaves the optional
  // unset.
  auto ok = mcs::DecodeLoginResponse(mcs::Encode(mcs::LoginResponse{.id = "x"}));
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->errorCode.has_value());

  auto ack = mcs::DecodeSelectiveAck(mcs::EncodeSelectiveAck({"a", "b"}));
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(*ack, (std::vector<std::string>{"a", "b"}));

  EXPECT_FALSE(mcs::DecodeLoginRequest(bytes("1a0278")).has_value()) << "a user that is not a number";
  // 2a is field 5 with a length, here 5, and no byte follows it.
  EXPECT_FALSE(mcs::DecodeDataMessage(bytes("2a05")).has_value()) << "category cut short";
  // 28 is field 5 as a varint. It is well formed for the field reader, so the refusal comes from
  // the message decoder's wire type check.
  EXPECT_FALSE(mcs::DecodeDataMessage(bytes("2801")).has_value()) << "category as a varint";
}

}  // namespace
}  // namespace platform::push
