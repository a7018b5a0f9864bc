#include "internal/drivers/roborock/miio.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "internal/drivers/roborock/fake_vacuum_test.h"
#include "internal/drivers/roborock/vacuum.h"
#include "platform/hex.h"
#include "platform/net/udp.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::roborock {
namespace {

using testing::kToken;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Miio, TokenAndAddress) {
  EXPECT_TRUE(ParseToken(" 00112233445566778899AABBCCDDEEFF\n"));
  for (const char* bad : {"00112233445566778899aabbccddee", "00112233445566778899aabbccddeeff00", "zz", ""}) {
    SCOPED_TRACE(bad);
    auto t = ParseToken(bad);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Text(), "the token is 32 letters and digits (0 to 9, a to f)");
  }
  struct Case {
    const char *in, *want;
  };
  const Case cases[] = {
      {"192.168.1.40:54321", "192.168.1.40:54321"}, {" 192.168.1.40 ", "192.168.1.40:54321"},
      {"fe80::1", "[fe80::1]:54321"},                {"[fe80::1]", "[fe80::1]:54321"},
      {"[fe80::1]:1234", "[fe80::1]:1234"},
  };
  for (const Case& c : cases) EXPECT_EQ(Address(c.in), c.want) << c.in;
}

// The packet computed independently: python3's hashlib for the MD5s and
// `openssl enc -aes-128-cbc -nopad` for the payload.
TEST(Miio, SealKnownAnswerAndOpen) {
  const keyPair k = keys(kToken);
  EXPECT_EQ(platform::HexEncode(k.Key), "6e8311168ee16d6aa1aa48c64145003c");
  EXPECT_EQ(platform::HexEncode(k.IV), "6f434fa9acd75da73e5fb999f641cda2");
  const Bytes p = Seal(0x12345678, 0x100, B(R"({"id":1,"method":"miIO.info","params":[]})"), kToken);
  EXPECT_EQ(platform::HexEncode(p),
            "2131005000000000123456780000010025ba3d4bbd6145813f935e6cf441b745a5516ec6151955dc2bb2d43e7c84c183"
            "52a39a7f22fd2903d282a5783c6d56ac8c9c7629130a25fac17d38175c1a7799");
  auto o = Open(p, kToken);
  ASSERT_FALSE(o.Err);
  EXPECT_EQ(o.Packet.Device, 0x12345678u);
  EXPECT_EQ(o.Packet.Stamp, 0x100u);
  EXPECT_EQ(std::string(o.Packet.Payload.begin(), o.Packet.Payload.end()), R"({"id":1,"method":"miIO.info","params":[]})");

  // A whole block of padding after a payload of whole blocks; trailing zeros
  // of a payload are dropped.
  EXPECT_EQ(Seal(1, 2, Bytes(16, 'a'), kToken).size(), 32u + 32u);
  Bytes zeros = B("{}");
  zeros.insert(zeros.end(), 3, 0);
  EXPECT_EQ(Open(Seal(1, 2, zeros, kToken), kToken).Packet.Payload, B("{}"));
  // Bytes after the header's length don't count.
  Bytes longer = p;
  longer.push_back(7);
  EXPECT_FALSE(Open(longer, kToken).Err);
}

TEST(Miio, OpenRefusals) {
  const Bytes p = Seal(0x12345678, 9, B("{}"), kToken);
  Bytes badSum = p;
  badSum[20] ^= 1;
  Bytes otherToken = Seal(0x12345678, 9, B("{}"), *ParseToken("ffffffffffffffffffffffffffffffff"));
  Bytes badLength = p;
  badLength[3] = 0x10;
  Bytes tooLong = p;
  tooLong[3] = 0xFF;
  Bytes magic = p;
  magic[0] = 0x22;
  struct Case {
    const char* name;
    Bytes packet;
    std::string err;
  };
  const Case cases[] = {
      {"short", Bytes(31, 0x21), "not a miIO packet"},
      {"magic", magic, "not a miIO packet"},
      {"length below the header", badLength, "miIO packet: bad length"},
      {"length past the datagram", tooLong, "miIO packet: bad length"},
      {"checksum", badSum, "the vacuum didn't accept the token"},
      {"another token", otherToken, "the vacuum didn't accept the token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Open(c.packet, kToken);
    ASSERT_TRUE(o.Err);
    EXPECT_EQ(o.Err->Text(), c.err);
  }
  auto o = Open(badSum, kToken);
  EXPECT_TRUE(platform::Is(*o.Err, ErrBadToken));
  EXPECT_EQ(o.Packet.Device, 0x12345678u);  // known all the same
  // Every truncation is refused, never read past.
  for (std::size_t n = 0; n < p.size(); ++n) EXPECT_TRUE(Open(std::span(p).first(n), kToken).Err) << n;
}

class MiioCall : public ::testing::Test {
 protected:
  MiioCall() : c("192.0.2.9:54321", kToken, vac.Dial(), {}, &clock) {
    vac.methods["miIO.info"] = [](const nlohmann::json&) { return nlohmann::json{{"result", {{"model", "roborock.s5"}}}}; };
  }
  testing::fakeVacuum vac;
  platform::testing::FakeClock clock;
  Client c;
};

TEST_F(MiioCall, HelloThenRequests) {
  nlohmann::json result;
  ASSERT_TRUE(c.Call(platform::Context::Background(), "miIO.info", nullptr, &result));
  EXPECT_EQ(result["model"], "roborock.s5");
  EXPECT_EQ(c.Device(), 0x12345678u);
  clock.Advance(std::chrono::milliseconds(2900));
  ASSERT_TRUE(c.Call(platform::Context::Background(), "miIO.info", nullptr, nullptr));
  clock.Advance(std::chrono::milliseconds(117100));  // 120 s after the hello exactly: no new hello
  ASSERT_TRUE(c.Call(platform::Context::Background(), "miIO.info", nullptr, nullptr));
  EXPECT_EQ(vac.Hellos(), 1);
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(c.Call(platform::Context::Background(), "miIO.info", nullptr, nullptr));
  EXPECT_EQ(vac.Hellos(), 2);
  EXPECT_EQ(vac.Stamps(), (std::vector<std::uint32_t>{0x100, 0x102, 0x100 + 120, 0x100}));
  const auto reqs = vac.Requests();
  EXPECT_EQ(reqs[0].dump(), R"({"id":1,"method":"miIO.info","params":[]})");
  EXPECT_EQ(reqs[3]["id"], 4);
  EXPECT_EQ(vac.dialled.front(), "192.0.2.9:54321");
}

TEST_F(MiioCall, SkipsWhatIsntItsAnswer) {
  // A repeated hello answer and an answer of another request come first.
  vac.QueueFirst(Seal(vac.device, vac.stamp, {}, kToken));
  const std::string other = R"({"id":99,"result":"other"})";
  vac.QueueFirst(Seal(vac.device, vac.stamp, B(other), kToken));
  nlohmann::json result;
  ASSERT_TRUE(c.Call(platform::Context::Background(), "miIO.info", nullptr, &result));
  EXPECT_EQ(result["model"], "roborock.s5");
}

TEST_F(MiioCall, Failures) {
  vac.methods["app_start"] = [](const nlohmann::json&) {
    return nlohmann::json{{"error", {{"code", -10000}, {"message", "method not supported"}}}};
  };
  auto r = c.Call(platform::Context::Background(), "app_start", nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "the vacuum answered error -10000: method not supported");
  // The refusal is a value with its code, not only a text.
  const Error* refused = platform::As<Error>(r.error());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Code, -10000);
  EXPECT_EQ(refused->Message, "method not supported");

  // No answer: the session goes, so the next call says hello again.
  r = c.Call(platform::Context::Background(), "get_status", nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no answer from the vacuum: read udp: i/o timeout");
  ASSERT_TRUE(c.Call(platform::Context::Background(), "miIO.info", nullptr, nullptr));
  EXPECT_EQ(vac.Hellos(), 2);

  // An answer sealed with another token.
  vac.QueueFirst(Seal(vac.device, vac.stamp, B(R"({"id":5})"), *ParseToken("ffffffffffffffffffffffffffffffff")));
  r = c.Call(platform::Context::Background(), "miIO.info", nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrBadToken));

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  r = c.Call(ctx, "miIO.info", nullptr, nullptr);
  ASSERT_FALSE(r);
}

// The wait for an answer ends by the client's clock, 3 s after the request
// when no time-out is set; the caller's context ending first wins.
// The vacuum's methods hand its refusal on as it came: a value with its code,
// and the link's wording around it keeps it.
TEST_F(MiioCall, RefusalsKeepTheirCodeThroughTheVacuumsMethods) {
  vac.methods["get_consumable"] = [](const nlohmann::json&) {
    return nlohmann::json{{"error", {{"code", -5001}, {"message", "invalid_arg"}}}};
  };
  vac.methods["app_start"] = [](const nlohmann::json&) {
    return nlohmann::json{{"error", {{"code", -10000}, {"message", "method not supported"}}}};
  };
  const auto bg = platform::Context::Background();
  auto cons = GetConsumables(bg, c);
  ASSERT_FALSE(cons);
  EXPECT_EQ(cons.error().Text(), "the vacuum answered error -5001: invalid_arg");
  const Error* refused = platform::As<Error>(cons.error());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Code, -5001);
  auto start = Start(bg, c);
  ASSERT_FALSE(start);
  refused = platform::As<Error>(start.error());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Code, -10000);
  EXPECT_EQ(refused->Message, "method not supported");
}

TEST_F(MiioCall, TimeOutOnTheClock) {
  ASSERT_TRUE(c.Call(platform::Context::Background(), "miIO.info", nullptr, nullptr));
  vac.waitForDeadline = true;
  auto silent = std::async(std::launch::async,
                           [this] { return c.Call(platform::Context::Background(), "get_status", nullptr, nullptr); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  ASSERT_EQ(clock.NextIn(), std::chrono::seconds(3));
  clock.Advance(std::chrono::seconds(3));
  auto r = silent.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no answer from the vacuum: i/o timeout");
  EXPECT_TRUE(platform::Is(r.error(), platform::net::ErrTimeout));

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto cut = std::async(std::launch::async, [this, ctx = ctx] { return c.Call(ctx, "get_status", nullptr, nullptr); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  r = cut.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrCanceled)) << r.error().Text();
}

// Over a real socket: a vacuum's address with nothing on the port is
// refused by its host, and the call says so at once rather than waiting out
// its time-out (the clock here never moves).
TEST(MiioUDP, NothingOnThePortIsToldAtOnce) {
  std::uint16_t port = 0;
  {
    auto l = platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0});
    ASSERT_TRUE(l) << l.error().Text();
    port = (*l)->LocalAddr().port;
  }
  platform::testing::FakeClock clock;
  Client c(fmt::format("127.0.0.1:{}", port), kToken, nullptr, {}, &clock);
  // Only a guard, should another program take the port meanwhile: the
  // refusal comes at once.
  auto [guard, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(60));
  auto r = c.Call(guard, "miIO.info", nullptr, nullptr);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("no answer from the vacuum: read udp: ", 0), 0u) << r.error().Text();
  EXPECT_NE(r.error().Text().find("refused"), std::string::npos) << r.error().Text();
}

}  // namespace
}  // namespace brivanta::drivers::roborock
