#include "internal/drivers/roku/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/drivers/roku/fake_roku_test.h"

namespace brivanta::drivers::roku {
namespace {

const platform::Context kCtx = platform::Context::Background();

TEST(RokuClient, URLs) {
  EXPECT_EQ(Client{.Host = "192.168.1.40"}.URL("/query/apps"), "http://192.168.1.40:8060/query/apps");
  EXPECT_EQ(Client{.Host = "fe80::1"}.URL("/query/apps"), "http://[fe80::1]:8060/query/apps");
}

TEST(RokuClient, DecodesARokuTV) {
  auto info = decodeDeviceInfo(testing::kDeviceInfo);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->SerialNumber, "X01900ABCDEF");
  EXPECT_EQ(info->DeviceID, "S0A123456789");
  EXPECT_EQ(info->ModelName, "55S425");
  EXPECT_EQ(info->FriendlyDeviceName, "55\" TCL Roku TV");
  EXPECT_EQ(info->UserDeviceName, "Living Room");
  EXPECT_EQ(info->SoftwareVersion, "11.5.0");
  EXPECT_TRUE(info->IsTV);
  EXPECT_EQ(info->PowerMode, "PowerOn");

  // Only installed apps and TV inputs with an ID count; names lose their blanks.
  auto apps = decodeApps(testing::kApps);
  ASSERT_TRUE(apps) << apps.error().Text();
  EXPECT_EQ(*apps, (std::vector<App>{{"tvinput.hdmi2", "Apple TV"}, {"tvinput.dtv", "Live TV"}, {"12", "Netflix"}}));

  auto active = decodeActiveApp(R"(<active-app><app id="12"> Netflix </app></active-app>)");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->ID, "12");
  EXPECT_EQ(active->Name, "Netflix");
  active = decodeActiveApp("<active-app><app>Roku</app></active-app>");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->ID, "");  // the home screen: no app in front
}

TEST(RokuClient, EveryCutAnswerIsAnErrorOrLess) {
  // Any prefix of a real answer either fails to parse or decodes to no more
  // than the whole; none crashes.
  const std::string whole = testing::kDeviceInfo;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    auto r = decodeDeviceInfo(whole.substr(0, n));
    if (!r) EXPECT_TRUE(r.error().Text().starts_with("roku: /query/device-info isn't Roku's XML: ")) << n;
  }
  const std::string apps = testing::kApps;
  for (std::size_t n = 0; n < apps.size(); ++n) {
    auto r = decodeApps(apps.substr(0, n));
    if (r) EXPECT_LE(r->size(), 3u);
  }
  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {"", "roku: /query/device-info isn't Roku's XML: No document element found at byte 0"},
      {"<html><body>hello", "roku: /query/device-info isn't Roku's XML: Start-end tags mismatch at byte 16"},
      {"<device-info><is-tv>maybe</is-tv></device-info>",
       R"(roku: /query/device-info isn't Roku's XML: is-tv "maybe")"},
      {R"(<!DOCTYPE x [<!ENTITY a "aaaa">]><device-info><serial-number>&a;</serial-number></device-info>)", nullptr},
  };
  for (const Case& c : cases) {
    auto r = decodeDeviceInfo(c.body);
    if (c.want == nullptr) {
      // No DOCTYPE is read, so no entity of its own expands.
      if (r) EXPECT_EQ(r->SerialNumber.find("aaaa"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(RokuClient, MergeAppsKeepsPlacesAndNames) {
  EXPECT_EQ(MergeApps({{"A", "Netflix"}, {"B", "Hulu"}}, {{"B", "Hulu Live"}, {"C", ""}}),
            (std::vector<App>{{"A", "Netflix"}, {"B", "Hulu Live"}, {"C", "C"}}));
  EXPECT_EQ(MergeApps({{"", "nameless"}, {"A", ""}}, {{"A", ""}}), (std::vector<App>{{"A", "A"}}));
  std::vector<App> many;
  for (int i = 1; i <= 35; ++i) many.push_back({std::to_string(i), "App " + std::to_string(i)});
  auto kept = MergeApps(many, {{"31", "renamed"}, {"3", "Three"}});
  ASSERT_EQ(kept.size(), 30u);
  EXPECT_EQ(kept.back().ID, "30");
  EXPECT_EQ(kept[2].Name, "Three");  // later names still update kept entries
}

TEST(RokuClient, FromInfo) {
  DeviceInfo info{.SerialNumber = " ", .DeviceID = " S0A1 ", .ModelName = "3930X", .FriendlyDeviceName = "",
                  .UserDeviceName = "", .SoftwareVersion = "9.2", .IsTV = false, .PowerMode = ""};
  EXPECT_EQ(FromInfo("192.0.2.40", {{"12", ""}}, info),
            (Config{"S0A1", "3930X", "192.0.2.40", "3930X", "9.2", false, {{"12", "12"}}}));
}

TEST(RokuClient, TalksToTheRoku) {
  testing::fakeRoku fake;
  auto http = fake.Routed({"192.0.2.40", "[fe80::1]"});
  const Client c{.Host = "192.0.2.40", .HTTP = http.get()};
  auto info = c.DeviceInfo(kCtx);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->SerialNumber, "X01900ABCDEF");
  ASSERT_TRUE(c.Apps(kCtx));
  auto active = c.ActiveApp(kCtx);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->ID, "12");
  ASSERT_TRUE(c.Keypress(kCtx, "VolumeUp"));
  ASSERT_TRUE(c.Launch(kCtx, "tvinput.hdmi2"));
  ASSERT_TRUE(c.Launch(kCtx, "a/b?c d"));
  ASSERT_TRUE((Client{.Host = "fe80::1", .HTTP = http.get()}.Keypress(kCtx, "Home")));
  EXPECT_EQ(fake.Sent(), (std::vector<std::string>{"POST /keypress/VolumeUp", "POST /launch/tvinput.hdmi2",
                                                   "POST /launch/a%2Fb%3Fc%20d", "POST /keypress/Home"}));

  EXPECT_EQ(c.Launch(kCtx, "").error().Text(), "roku: no app id");
  EXPECT_EQ(Client{}.DeviceInfo(kCtx).error().Text(), "roku: no address");
  {
    std::lock_guard lk(fake.mu);
    fake.posts = platform::http::ServerResponse{403, {}, "no"};
    fake.activeApp = "not xml";
  }
  EXPECT_EQ(c.Keypress(kCtx, "Up").error().Text(), "roku: POST /keypress/Up: 403 Forbidden");
  EXPECT_TRUE(c.ActiveApp(kCtx).error().Text().starts_with("roku: /query/active-app isn't Roku's XML: "));
  {
    std::lock_guard lk(fake.mu);
    fake.override = platform::http::ServerResponse{200, {}, std::string(2 << 20, 'x')};
  }
  EXPECT_FALSE(c.DeviceInfo(kCtx)) << "an answer past 1 MiB is cut and does not parse";
  EXPECT_EQ(fake.Sent().size(), 4u);
}

TEST(RokuConfig, JSONRoundTrip) {
  const Config c{"X1", "Den", "192.0.2.40", "55S425", "11.5.0", true, {{"12", "Netflix"}}};
  EXPECT_EQ(platform::json::Marshal(c.toJSON()),
            R"({"id":"X1","name":"Den","ip":"192.0.2.40","model":"55S425","firmware":"11.5.0","tv":true,)"
            R"("apps":[{"id":"12","name":"Netflix"}]})");
  EXPECT_EQ(Config::fromJSON(c.toJSON()).value(), c);
  EXPECT_EQ(platform::json::Marshal(Config{"X2", "", "192.0.2.41", "", "", false, {}}.toJSON()),
            R"({"id":"X2","ip":"192.0.2.41"})");
}

}  // namespace
}  // namespace brivanta::drivers::roku
