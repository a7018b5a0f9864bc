#include "internal/drivers/androidtv/pair.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/hash.h"
#include "platform/hex.h"

namespace brivanta::drivers::androidtv {
namespace {

TEST(AndroidTVPair, Messages) {
  EXPECT_EQ(platform::HexEncode(frame(pairMessage(PairStep::kOptions))), "100802" "10c801" "a201080a04080310061801");
  EXPECT_EQ(platform::HexEncode(pairMessage(PairStep::kConfiguration)), "080210c801" "f201080a0408031006" "1001");
  // The request names the service and the client.
  auto req = parse(pairMessage(PairStep::kRequest, "Brivanta Helper"));
  ASSERT_TRUE(req);
  EXPECT_EQ(req->num(1), 2u);
  EXPECT_EQ(req->num(2), 200u);
  EXPECT_EQ(req->msg(10).str(1), "atvremote");
  EXPECT_EQ(req->msg(10).str(2), "Brivanta Helper");
  const Bytes secret(32, 0xab);
  auto sec = parse(pairMessage(PairStep::kSecret, {}, secret));
  ASSERT_TRUE(sec);
  EXPECT_EQ(sec->msg(40).raw(1), secret);
}

TEST(AndroidTVPair, Replies) {
  const struct {
    Message reply;
    PairStep step;
    const char* err;  // nullptr: accepted
  } cases[] = {
      {Message().Int(1, 2).Int(2, 200).Msg(11, Message()), PairStep::kRequest, nullptr},
      {Message().Int(2, 200).Msg(20, Message()), PairStep::kOptions, nullptr},
      {Message().Int(2, 200).Msg(31, Message()), PairStep::kConfiguration, nullptr},
      {Message().Int(2, 200).Msg(41, Message()), PairStep::kSecret, nullptr},
      {Message().Int(2, 200).Msg(40, Message()), PairStep::kSecret, "unexpected pairing reply, wanted field 41"},
      {Message().Int(2, 400), PairStep::kRequest, "TV refused pairing"},
      {Message().Int(2, 401).Msg(31, Message()), PairStep::kConfiguration, "TV rejected the pairing configuration"},
      {Message().Int(2, 402), PairStep::kSecret, "TV rejected the code"},
      {Message().Int(2, 500), PairStep::kSecret, "TV answered pairing status 500"},
      {Message().Msg(11, Message()), PairStep::kRequest, "TV answered pairing status 0"},
  };
  for (const auto& c : cases) {
    auto f = parse(c.reply.Data());
    ASSERT_TRUE(f);
    auto r = checkPairReply(*f, c.step);
    if (c.err == nullptr) {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r) << c.err;
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
}

TEST(AndroidTVPair, Secret) {
  // Numbers with leading zero bytes are hashed without them.
  const RSAPublic client{{0x00, 0xc1, 0x02}, {0x01, 0x00, 0x01}};
  const RSAPublic tv{{0xd4, 0x05, 0x06}, {0x00, 0x03}};
  platform::Sha256 h;
  const Bytes fed = {0xc1, 0x02, 0x01, 0x00, 0x01, 0xd4, 0x05, 0x06, 0x03, 0xb2, 0xc3};
  h.Write(fed);
  const platform::Sha256Digest want = h.Sum();
  const std::string first = platform::HexEncode(std::span(want).first(1));
  std::string upper = first + "B2C3";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  for (const std::string& code : {first + "b2c3", upper, "  " + first + "b2c3 \n"}) {
    auto s = secretFor(client, tv, code);
    ASSERT_TRUE(s) << code << ": " << s.error().Text();
    EXPECT_EQ(*s, want);
  }

  for (const char* code : {"a1b2c", "a1b2c3d", "a1b2g3", ""}) {
    auto s = secretFor(client, tv, code);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "code \"" + std::string(code) + "\" should be six hex characters");
  }
  auto spaced = secretFor(client, tv, " abc ");
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().Text(), "code \"abc\" should be six hex characters");

  // Another first byte is caught before the TV sees it.
  const std::uint8_t other = static_cast<std::uint8_t>(want[0] ^ 0x01);
  const std::string wrong = platform::HexEncode(std::span(&other, 1)) + "b2c3";
  auto s = secretFor(client, tv, wrong);
  ASSERT_FALSE(s);
  std::string shown = wrong;
  for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(s.error().Text(), "code " + shown + " doesn't match this pairing; check it on screen");
}

}  // namespace
}  // namespace brivanta::drivers::androidtv
