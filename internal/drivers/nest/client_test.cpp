/*
 * Runs Client against a local fake of Google's token endpoint and device API, on a clock the tests
 * move by hand. The fake counts the tokens it gives, which shows whether a call reused the cached
 * token or made a new exchange. The last case calls the decoders directly, without a server.
 */
#include "internal/drivers/nest/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/drivers/nest/fake_google_test.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::nest {
namespace {

class NestClient : public ::testing::Test {
 protected:
  NestClient() {
    c.ProjectID = "p1";
    c.ClientID = "cid";
    c.ClientSecret = "csec";
    c.RefreshToken = "rt-1";
    c.Clock = &clock;
    c.Where = google.Where();
  }
  testing::fakeGoogle google;
  platform::testing::FakeClock clock;
  Client c;
  const platform::Context ctx = platform::Context::Background();
};

TEST_F(NestClient, TokenKeptUntilAMinuteBeforeItEnds) {
  auto first = c.Devices(ctx);
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(c.Devices(ctx));
  EXPECT_EQ(google.tokens, 1);
  // The fake's tokens last 3600 s, so with the minute taken off one serves for 3540 s: at 3539 s
  // it is still used, a second later it is replaced.
  clock.Advance(std::chrono::seconds(3539));
  ASSERT_TRUE(c.Devices(ctx));
  EXPECT_EQ(google.tokens, 1);
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(c.Devices(ctx));
  EXPECT_EQ(google.tokens, 2);
  // A token of 30 s serves its one call.
  google.expiresIn = 30;
  // Two hours end token 2. A life of 30 s is shorter than the minute taken off, so nothing is
  // reused and the two calls take tokens 3 and 4.
  clock.Advance(std::chrono::hours(2));
  ASSERT_TRUE(c.Devices(ctx));
  ASSERT_TRUE(c.Devices(ctx));
  EXPECT_EQ(google.tokens, 4);
}

TEST_F(NestClient, RefusalsAndA401DropsTheToken) {
  auto list = c.Devices(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  google.revoked = "at-1";
  auto r = c.Devices(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "google answered 401: Request had invalid authentication credentials.");
  ASSERT_TRUE(AsError(r.error()));
  EXPECT_EQ(AsError(r.error())->Status, 401);
  ASSERT_TRUE(c.Devices(ctx));  // a new token
  EXPECT_EQ(google.tokens, 2);

  c.RefreshToken = "wrong";
  // The copy constructor leaves out the cached token, so the copy must trade the wrong refresh
  // token at once, while c could go on with at-2.
  Client fresh(c);
  auto t = fresh.Devices(ctx);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "google answered 400: Bad Request");

  EXPECT_EQ(decodeError(500, "<html>oops</html>").Text(), "google answered 500");
}

TEST(NestDevice, DecodeAndAccessors) {
  auto d = decodeDevice(testing::thermostat("t1").dump());
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->ID(), "t1");
  EXPECT_EQ(d->Label(), "Hall");  // a blank custom name gives the room's
  EXPECT_TRUE(d->Thermostat());
  EXPECT_TRUE(d->Online());       // no connectivity trait counts as online
  EXPECT_TRUE(d->Has("HEATCOOL"));
  EXPECT_FALSE(d->Has("heat"));
  ASSERT_TRUE(d->T.Celsius);
  EXPECT_EQ(*d->T.Celsius, 22.35);
  auto bare = decodeDevice(R"({"name":"only","type":"x"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->ID(), "only");
  EXPECT_EQ(bare->Label(), "Nest Thermostat");
  EXPECT_FALSE(bare->T.Humidity);
  // A field of the wrong type is an error, unlike a missing one, which bare shows is accepted.
  for (const char* bad : {"", "[]", R"({"name":5})", R"({"traits":{"sdm.devices.traits.Info":{"customName":1}}})",
                          R"({"parentRelations":{}})"}) {
    EXPECT_FALSE(decodeDevice(bad)) << bad;
  }
  auto none = decodeDevices("{}");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace brivanta::drivers::nest
