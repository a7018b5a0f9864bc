#include "internal/drivers/androidtv/proto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/drivers/androidtv/remote.h"
#include "platform/buffered_reader.h"
#include "platform/hex.h"
#include "platform/testing/chunk_stream.h"

namespace brivanta::drivers::androidtv {
namespace {

std::string hexOf(const Bytes& b) { return platform::HexEncode(b); }

Bytes bytesOf(std::string_view hex) { return platform::HexDecode(hex).value(); }

TEST(AndroidTVProto, KnownBytes) {
  EXPECT_EQ(hexOf(frame(activateAnswer())), "05120308e704");
  EXPECT_EQ(hexOf(frame(keyMessage(kKeyPower, kDirectionShort))), "065204081a1003");
  const Bytes configure = configureAnswer();
  ASSERT_EQ(configure.size(), 54u);
  EXPECT_EQ(hexOf(frame(configure)).substr(0, 20), "360a3408e704122f0a08");
  EXPECT_EQ(std::string(configure.begin() + 9, configure.begin() + 17), "brivanta");
  // The app-link field is 90 of wire type 2: the key d2 05.
  EXPECT_EQ(hexOf(appLinkMessage("https://example")).substr(0, 4), "d205");
  EXPECT_EQ(hexOf(pingAnswer(0)), "4a020800");
}

TEST(AndroidTVProto, Parses) {
  // 1: 150 (varint), 2: "hi", 3: fixed64 dropped, 4: fixed32 dropped, 1: 1.
  auto f = parse(bytesOf("089601" "12026869" "190102030405060708" "2d01020304" "0801"));
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->num(1), 150u);
  EXPECT_EQ(f->str(2), "hi");
  EXPECT_FALSE(f->has(3));
  EXPECT_FALSE(f->has(4));
  EXPECT_EQ(f->str(1), "");
  EXPECT_FALSE(f->raw(1));
  EXPECT_EQ(f->num(2), 0u);
  EXPECT_FALSE(f->msg(2).has(1));  // "hi" is not a message
  // A ten-byte varint ending in 1 is the largest number there is.
  auto big = parse(bytesOf("08ffffffffffffffffff01"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->num(1), UINT64_MAX);
  EXPECT_TRUE(parse({}));

  const struct {
    const char* hex;
    const char* err;
  } bad[] = {
      {"80", "bad protobuf key"},
      {"08", "bad protobuf varint"},
      {"0880", "bad protobuf varint"},
      {"08ffffffffffffffffff02", "bad protobuf varint"},
      {"0803" "08ffffffffffffffffffff01", "bad protobuf varint"},
      {"1203aabb", "bad protobuf length"},
      {"12", "bad protobuf length"},
      {"1901020304050607", "short protobuf fixed64"},
      {"2d010203", "short protobuf fixed32"},
      {"0b", "unsupported protobuf wire type 3"},
      {"0c", "unsupported protobuf wire type 4"},
      {"0e", "unsupported protobuf wire type 6"},
      {"0f", "unsupported protobuf wire type 7"},
  };
  for (const auto& c : bad) {
    auto r = parse(bytesOf(c.hex));
    ASSERT_FALSE(r) << c.hex;
    EXPECT_EQ(r.error().Text(), c.err) << c.hex;
  }
}

platform::Result<Bytes> readOne(Bytes stream, std::size_t chunk = 3) {
  platform::testing::ChunkStream s(std::move(stream), chunk);
  platform::BufferedReader in(platform::Context::Background(), s);
  return readFrame(in);
}

TEST(AndroidTVProto, Frames) {
  // 65536 bytes are read; one more is refused before a byte of the body.
  Bytes body(kMaxFrame, 0x08);
  auto r = readOne(frame(body), 1000);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->size(), kMaxFrame);
  Bytes over;
  appendVarint(over, kMaxFrame + 1);
  auto big = readOne(over);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "frame of 65537 bytes is too big");

  auto empty = readOne({0x00});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto eof = readOne({});
  ASSERT_FALSE(eof);
  EXPECT_TRUE(platform::Is(eof.error(), platform::ErrEOF));
  auto shortBody = readOne({0x05, 0x01, 0x02});
  ASSERT_FALSE(shortBody);
  EXPECT_TRUE(platform::Is(shortBody.error(), platform::ErrUnexpectedEOF));
}

TEST(AndroidTVRemote, HandlesTheTVsMessages) {
  RemoteState s;
  // configure: field 2 of it is the TV's device description.
  Message device;
  device.Text(1, "SHIELD Android TV").Text(2, "NVIDIA");
  Message configure;
  configure.Int(1, 622).Msg(2, device);
  auto r = s.handle(Message().Msg(1, configure).Data());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->reply, configureAnswer());
  EXPECT_FALSE(r->activated);
  EXPECT_EQ(s.vendor, "NVIDIA");
  EXPECT_EQ(s.model, "SHIELD Android TV");

  r = s.handle(Message().Msg(2, Message().Int(1, 622)).Data());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->activated);
  EXPECT_EQ(r->reply, activateAnswer());

  // A ping is answered with its number, 0 when it has none.
  r = s.handle(Message().Msg(8, Message().Int(1, 77)).Data());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reply, pingAnswer(77));
  r = s.handle(Message().Msg(8, Message()).Data());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reply, pingAnswer(0));

  // Power reports each count as a change; none without field 1 is off.
  r = s.handle(Message().Msg(40, Message().Int(1, 1)).Data());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->changed);
  EXPECT_TRUE(s.on && s.known);
  r = s.handle(Message().Msg(40, Message()).Data());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->changed);
  EXPECT_FALSE(s.on);
  EXPECT_TRUE(s.known);

  // The app in front: field 12 of field 1; an empty name changes nothing.
  r = s.handle(Message().Msg(20, Message().Msg(1, Message().Text(12, "com.netflix.ninja"))).Data());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(s.app, "com.netflix.ninja");
  r = s.handle(Message().Msg(20, Message().Msg(1, Message().Text(12, ""))).Data());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->changed);
  EXPECT_EQ(s.app, "com.netflix.ninja");

  // An empty frame and unknown fields are ignored.
  for (const Bytes& b : {Bytes{}, Message().Int(99, 1).Data()}) {
    r = s.handle(b);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->reply || r->activated || r->changed);
  }

  // The first field of the table decides: a ping beside an activate is not answered.
  r = s.handle(Message().Msg(8, Message().Int(1, 5)).Msg(2, Message()).Data());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->activated);

  auto refused = s.handle(Message().Msg(3, Message().Int(1, 1).Raw(2, bytesOf("52040801"))).Data());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "TV rejected a request (52040801)");
  auto broken = s.handle(bytesOf("0b"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "unsupported protobuf wire type 3");
}

}  // namespace
}  // namespace brivanta::drivers::androidtv
