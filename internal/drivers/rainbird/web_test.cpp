#include "internal/drivers/rainbird/web.h"

#include <gtest/gtest.h>

#include "internal/accounts/accounts.h"
#include "internal/drivers/rainbird/account.h"
#include "internal/drivers/rainbird/fake_module_test.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::rainbird {
namespace {

std::string failed(const platform::Result<ui::Result>& r) { return r ? std::string("no error") : r.error().Text(); }

TEST(WebAdd, LooksThenSavesThePickedZones) {
  testing::FakeModule m;
  platform::testing::TempDir tmp("rainbird-web");
  auto step = rainbirdIntegration(tmp.path());
  const auto bg = platform::Context::Background();
  std::map<std::string, std::string> st;
  for (const char* bad : {"https://10.0.0.5", "10.0.0 .5", " "}) {
    EXPECT_EQ(failed(step(bg, 0, {{"addr", {bad}}, {"password", {"hunter2"}}}, st)),
              "type the controller's address, such as 192.168.1.20");
  }
  EXPECT_EQ(failed(step(bg, 0, {{"addr", {m.Addr()}}, {"password", {"wrong"}}}, st)),
            "the controller refused the password; it's the one set for the controller in the Rain Bird app");
  st.clear();
  auto found = step(bg, 0, {{"addr", {" " + m.Addr() + " "}}, {"password", {"hunter2"}}}, st);
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(found->Prompt, "Found a Rain Bird ESP-TM2 with 4 zones.");
  ASSERT_TRUE(found->Fields);
  ASSERT_EQ(found->Fields->size(), 2u);
  EXPECT_EQ((*found->Fields)[1].Options.size(), 4u);
  EXPECT_EQ(st["scheme"], "https");
  EXPECT_EQ(st["pin"], m.Pin());

  EXPECT_EQ(failed(step(bg, 1, {{"name", {"Front"}}}, st)), "pick at least one zone to show in the Home app");
  EXPECT_EQ(failed(step(bg, 1, {{"zones", {"9"}}}, st)), "the controller has no zone \"9\"");
  auto saved = step(bg, 1, {{"name", {" Front "}}, {"zones", {"3", "1"}}}, st);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(saved->Found, (std::vector<std::string>{"Front, zone 1", "Front, zone 3"}));
  auto a = accounts::Load(tmp.path());
  ASSERT_TRUE(a);
  auto list = savedList(*a);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ShowZones, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(list[0].CertSHA256, m.Pin());
  EXPECT_EQ(list[0].Name, "Front");

  // Saved already: at this address before anything is sent, else by serial.
  const std::size_t before = m.Requests();
  std::map<std::string, std::string> again;
  EXPECT_EQ(failed(step(bg, 0, {{"addr", {m.Addr()}}, {"password", {"hunter2"}}}, again)),
            "the helper has this Rain Bird already (Front): it's in the Home app");
  EXPECT_EQ(m.Requests(), before);
  ASSERT_TRUE(UpdateRainBird(tmp.path(), list[0].Serial, [](RainBirdAccount& e) { e.Address = "10.9.9.9"; }));
  EXPECT_EQ(failed(step(bg, 0, {{"addr", {m.Addr()}}, {"password", {"hunter2"}}}, again)),
            "the helper has this Rain Bird already (Front), saved at another address");
}

TEST(WebAdd, AllZonesSaveNoListAndFailuresReadAsSentences) {
  testing::FakeModule m({.tls = false});
  platform::testing::TempDir tmp("rainbird-web-all");
  auto step = rainbirdIntegration(tmp.path());
  const auto bg = platform::Context::Background();
  std::map<std::string, std::string> st;
  ASSERT_TRUE(step(bg, 0, {{"addr", {m.Addr()}}, {"password", {"hunter2"}}}, st));
  ASSERT_TRUE(step(bg, 1, {{"zones", {"1", "2", "3", "4"}}}, st));
  auto text = platform::ReadFile(tmp.path() + "/accounts.json");
  EXPECT_EQ(text->find("show_zones"), std::string::npos) << *text;

  platform::testing::TempDir other("rainbird-web-fail");
  auto step2 = rainbirdIntegration(other.path());
  m.FailWith(503);
  std::map<std::string, std::string> s2;
  EXPECT_EQ(failed(step2(bg, 0, {{"addr", {m.Addr()}}, {"password", {"hunter2"}}}, s2)),
            "the controller is busy: close the Rain Bird app (and any other sprinkler app), wait a minute and try again");
  m.FailWith(200);
  m.Locked([](testing::Tm2& t) { t.zones = 0; });
  EXPECT_EQ(failed(step2(bg, 0, {{"addr", {m.Addr()}}, {"password", {"hunter2"}}}, s2)),
            "the controller says it has no zones");
  EXPECT_EQ(failed(step2(bg, 0, {{"addr", {"127.0.0.1:1"}}, {"password", {"hunter2"}}}, s2)),
            "no Rain Bird answered at that address: check it's on and on your WiFi, close the Rain Bird app, and try "
            "again");
}

}  // namespace
}  // namespace brivanta::drivers::rainbird

namespace brivanta::drivers::rainbird {
namespace {

TEST(DevicePage, ZonesShownInHome) {
  platform::testing::TempDir tmp("rainbird-page");
  ASSERT_TRUE(platform::WriteFileAtomic(
      tmp.path() + "/accounts.json",
      R"({"rainbird": [{"serial": "S1", "address": "10.0.0.5", "model": 5, "zones": [1, 2, 3], "show_zones": [1, 3]}]})"));
  auto a = accounts::Load(tmp.path());
  ASSERT_TRUE(a);
  auto refs = rainbirdRefs(*a);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].Key, "rainbird:S1");
  EXPECT_EQ(refs[0].Name, "Sprinkler");
  EXPECT_EQ(refs[0].Model, "ESP-TM2");
  auto [page, found] = rainbirdPage("rainbird:S1", *a);
  ASSERT_TRUE(found);
  EXPECT_EQ(page.What, "Sprinkler controller ESP-TM2");
  ASSERT_TRUE(page.Form);
  EXPECT_EQ(page.Form->Fields.size(), 3u);
  EXPECT_EQ(page.Values->at("zone_2"), ui::Node::Bool(false));
  EXPECT_EQ(page.Values->at("zone_3"), ui::Node::Bool(true));
  EXPECT_EQ(page.Actions[0].Href, "/files/irrigation.json");
  EXPECT_FALSE(rainbirdPage("rainbird:S2", *a).second);

  const ui::Object none = {{"zone_1", ui::Node::Bool(false)}, {"zone_2", ui::Node::Bool(false)},
                           {"zone_3", ui::Node::Bool(false)}};
  EXPECT_EQ(rainbirdSave(tmp.path(), "rainbird:S1", none).error().Text(), "keep at least one zone in Home");
  EXPECT_EQ(rainbirdSave(tmp.path(), "rainbird:S9", {}).error().Text(), "no Rain Bird rainbird:S9 in accounts.json");
  ASSERT_TRUE(rainbirdSave(tmp.path(), "rainbird:S1", {{"zone_2", ui::Node::Bool(true)}}));
  auto text = platform::ReadFile(tmp.path() + "/accounts.json");
  EXPECT_EQ(text->find("show_zones"), std::string::npos) << *text;
  ASSERT_TRUE(rainbirdSave(tmp.path(), "rainbird:S1", {{"zone_2", ui::Node::Bool(false)}}));
  EXPECT_EQ(savedList(*accounts::Load(tmp.path()))[0].ShowZones, (std::vector<std::int64_t>{1, 3}));
}

}  // namespace
}  // namespace brivanta::drivers::rainbird
