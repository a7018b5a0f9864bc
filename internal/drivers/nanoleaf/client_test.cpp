#include "internal/drivers/nanoleaf/client.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/drivers/nanoleaf/fake_controller_test.h"

namespace brivanta::drivers::nanoleaf {
namespace {

using testing::kShapesInfo;
using testing::kToken;

TEST(NanoleafDecode, RealAnswer) {
  auto info = decodeInfo(kShapesInfo);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->Name, "Shapes 4F2A");
  EXPECT_EQ(info->SerialNo, "S19124C8036");
  EXPECT_EQ(info->Manufacturer, "Nanoleaf");
  EXPECT_EQ(info->FirmwareVersion, "9.2.4");
  EXPECT_EQ(info->Model, "NL42");
  EXPECT_TRUE(info->State.On);
  EXPECT_EQ(info->State.Brightness.Value, 60);
  EXPECT_EQ(info->State.Hue.Value, 30);
  EXPECT_EQ(info->State.Sat.Value, 40);
  EXPECT_EQ(info->State.CT.Value, 4000);
  EXPECT_EQ(info->State.CT.Min, 1200);
  EXPECT_EQ(info->State.CT.Max, 6500);
  EXPECT_EQ(info->State.ColorMode, "ct");
}

// Every cut of a real answer fails, and none reads past its end (each cut
// is a copy of its own size, for the sanitizer).
TEST(NanoleafDecode, EveryTruncationAndWrongKindFails) {
  const std::string info = kShapesInfo;
  for (std::size_t n = 0; n < info.size(); ++n) {
    auto r = decodeInfo(info.substr(0, n));
    ASSERT_FALSE(r) << "cut at " << n;
    EXPECT_EQ(r.error().Text(), "nanoleaf: info isn't Nanoleaf's JSON");
  }
  for (const char* wrong : {R"({"state":{"on":true}})", R"({"state":{"hue":{"value":"30"}}})", R"({"state":[]})",
                            R"({"serialNo":7})", "[]"}) {
    EXPECT_FALSE(decodeInfo(wrong)) << wrong;
  }
}

TEST(NanoleafConfig, FromInfoAndTheSavedKeys) {
  Info info{.Name = "Shapes", .SerialNo = " S19124C8036\t", .Manufacturer = "Nanoleaf", .FirmwareVersion = "9.2.4",
            .Model = "NL42", .State = {}};
  const Config c = FromInfo(info, "10.0.0.40", kToken);
  EXPECT_EQ(c, (Config{"S19124C8036", "Shapes", "10.0.0.40", "NL42", "9.2.4", kToken}));
  EXPECT_EQ(platform::json::Marshal(c.toJSON()),
            std::string(R"({"id":"S19124C8036","name":"Shapes","ip":"10.0.0.40","model":"NL42","firmware":"9.2.4",)") +
                R"("token":")" + kToken + R"("})");
  EXPECT_EQ(platform::json::Marshal(Config{"x", "", "10.0.0.2", "", "", ""}.toJSON()), R"({"id":"x","ip":"10.0.0.2","token":""})");
  auto back = Config::fromJSON(c.toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(NanoleafClient, PairingAndWrites) {
  testing::fakeController fake;
  const auto ctx = platform::Context::Background();
  auto token = Pair(ctx, Client{.Host = "10.0.0.40", .Token = "", .HTTP = fake.HTTP()});
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(*token, kToken);

  const Client c{.Host = "10.0.0.40", .Token = *token, .HTTP = fake.HTTP()};
  auto info = c.Info(ctx);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->SerialNo, "S19124C8036");
  ASSERT_TRUE(c.SetOn(ctx, false));
  ASSERT_TRUE(c.SetBrightness(ctx, 35));
  ASSERT_TRUE(c.Set(ctx, "ct", 2700));
  EXPECT_EQ(c.Set(ctx, "effect", 1).error().Text(), R"(nanoleaf: no field "effect")");
  const auto puts = fake.Puts();
  ASSERT_EQ(puts.size(), 3u) << "no request for an unknown field";
  EXPECT_EQ(puts[0].dump(), R"({"on":{"value":false}})");
  EXPECT_EQ(puts[1].dump(), R"({"brightness":{"value":35},"on":{"value":true}})");
  EXPECT_EQ(puts[2].dump(), R"({"ct":{"value":2700}})");
}

TEST(NanoleafClient, ErrorsNameTheOperation) {
  testing::fakeController fake;
  const auto ctx = platform::Context::Background();
  const Client c{.Host = "10.0.0.40", .Token = kToken, .HTTP = fake.HTTP()};
  auto set = [&](std::optional<platform::http::ServerResponse> all, std::optional<platform::http::ServerResponse> pair,
                 bool pairing = true) {
    std::lock_guard lk(fake.mu);
    fake.override = std::move(all);
    fake.pairAnswer = std::move(pair);
    fake.pairing = pairing;
  };

  const Client nowhere{.Host = "", .Token = kToken};
  EXPECT_EQ(nowhere.Info(ctx).error().Text(), "nanoleaf: no address");
  EXPECT_EQ(Pair(ctx, Client{}).error().Text(), "nanoleaf: no address");
  const Client slash{.Host = "10.0.0.40/x", .Token = kToken};
  EXPECT_EQ(slash.Info(ctx).error().Text(), "nanoleaf: info: bad address");
  EXPECT_EQ(Pair(ctx, Client{"a b", "", nullptr}).error().Text(), "nanoleaf: pairing: bad address");

  set({}, {}, false);
  auto notPairing = Pair(ctx, c);
  ASSERT_FALSE(notPairing);
  EXPECT_TRUE(platform::Is(notPairing.error(), ErrNotPairing));
  set({}, platform::http::ServerResponse{200, {}, R"({"auth_token":""})"});
  EXPECT_EQ(Pair(ctx, c).error().Text(), "nanoleaf: pairing answered without a token");
  set({}, platform::http::ServerResponse{200, {}, "<html>"});
  EXPECT_EQ(Pair(ctx, c).error().Text(), "nanoleaf: pairing isn't Nanoleaf's JSON");
  set({}, platform::http::ServerResponse{500, {}, ""});
  EXPECT_EQ(Pair(ctx, c).error().Text(), "nanoleaf: pairing: Internal Server Error");

  set(platform::http::ServerResponse{403, {}, ""}, {});
  EXPECT_EQ(c.Info(ctx).error().Text(), "nanoleaf: info: Forbidden") << "403 means not pairing only for pairing";
  set(platform::http::ServerResponse{404, {}, ""}, {});
  EXPECT_EQ(c.SetOn(ctx, true).error().Text(), "nanoleaf: setting on: Not Found");
  set(platform::http::ServerResponse{200, {}, "{"}, {});
  EXPECT_EQ(c.Info(ctx).error().Text(), "nanoleaf: info isn't Nanoleaf's JSON");
  set({}, {});

  // A token the controller no longer takes, and none at all: the second
  // sends nothing.
  const Client stale{.Host = "10.0.0.40", .Token = "old", .HTTP = fake.HTTP()};
  EXPECT_TRUE(platform::Is(stale.Info(ctx).error(), ErrUnauthorized));
  EXPECT_TRUE(platform::Is(stale.Set(ctx, "hue", 3).error(), ErrUnauthorized));
  const int before = fake.Requests();
  const Client none{.Host = "10.0.0.40", .Token = "", .HTTP = fake.HTTP()};
  EXPECT_TRUE(platform::Is(none.Info(ctx).error(), ErrUnauthorized));
  EXPECT_TRUE(platform::Is(none.SetOn(ctx, true).error(), ErrUnauthorized));
  EXPECT_TRUE(platform::Is(none.SetBrightness(ctx, 5).error(), ErrUnauthorized));
  EXPECT_EQ(fake.Requests(), before);
  EXPECT_EQ(ErrUnauthorized.Text(), "nanoleaf: the panels no longer accept this helper; pair them again");
}

// The token sits in the URL; a request that fails on the way must not carry
// it into the error (which the log and the card show).
TEST(NanoleafClient, ATransportErrorDoesNotCarryTheToken) {
  int gone = 0;
  {
    auto srv = platform::http::testing::TestServer::Start(
        [](const platform::http::ServerRequest&) { return platform::http::ServerResponse{}; });
    gone = srv->Port();
  }
  const platform::http::Client refused({.timeout = std::chrono::seconds(5), .tls = {}, .https_only = false,
                                        .max_redirects = 0, .proxy = platform::http::Proxy::kNone,
                                        .connect_to = {"10.0.0.40:16021:127.0.0.1:" + std::to_string(gone)}});
  const std::string token = "to/k+en 1";  // escaped in the path as to%2Fk%2Ben%201
  const Client c{.Host = "10.0.0.40", .Token = token, .HTTP = &refused};
  auto [cancelled, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  struct Case {
    const char* name;
    platform::Result<void> got;
    const char* prefix;
  };
  const Case cases[] = {
      {"refused", c.SetOn(platform::Context::Background(), true), "nanoleaf: setting on: "},
      {"refused info", [&]() -> platform::Result<void> {
         auto r = c.Info(platform::Context::Background());
         if (!r) return platform::Fail(r.error());
         return {};
       }(), "nanoleaf: info: "},
      {"cancelled", c.Set(cancelled, "hue", 10), "nanoleaf: setting hue: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_FALSE(k.got);
    const std::string text = k.got.error().Text();
    EXPECT_TRUE(text.starts_with(k.prefix)) << text;
    EXPECT_GT(text.size(), std::string(k.prefix).size()) << "the cause is kept";
    for (const char* secret : {"to/k+en 1", "to%2Fk%2Ben%201", "/api/v1/"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
  EXPECT_TRUE(platform::Is(cases[2].got.error(), platform::ErrCanceled)) << "the cause stays reachable";
  EXPECT_EQ(escapeSegment(token), "to%2Fk%2Ben%201");
}

}  // namespace
}  // namespace brivanta::drivers::nanoleaf
