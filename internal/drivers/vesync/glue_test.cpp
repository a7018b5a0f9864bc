/*
 * Drives account linking, the humidifier's settings page, the web card and the command line
 * against an in-process fake cloud, with a temporary directory as the data directory. The fixture
 * points the glue at the fake through two environment variables, so the tests call the glue's
 * functions without passing it an address. Results are checked at both ends: the requests the fake
 * recorded, and the accounts read back from disk after a change. Since steps build on the file
 * left by earlier ones, their order within a test matters.
 */
#include "internal/drivers/vesync/glue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "internal/drivers/vesync/fake_cloud_test.h"
#include "platform/file.h"
#include "platform/testing/capture.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::vesync {
namespace {

using nlohmann::json;

// The glue reads the cloud's addresses from the environment, as the program
// started against a fake cloud does.
class VeSyncGlue : public ::testing::Test {
 protected:
  // The variables must be set before the first glue call, because that call is what reads them.
  VeSyncGlue() {
    const Regions w = cloud.Where();
    ::setenv("BRIVANTA_VESYNC_US", w.US.c_str(), 1);
    ::setenv("BRIVANTA_VESYNC_EU", w.EU.c_str(), 1);
    std::lock_guard lk(cloud.mu);
    // One device of a known humidifier type and one of another type, so that each listing has
    // something to keep and something to skip. The second also lacks the status and firmware keys.
    cloud.devices = json::array({{{"cid", "h1"}, {"deviceName", "Bedroom"}, {"deviceType", "LUH-A602S-WUS"},
                                  {"connectionStatus", "online"}, {"currentFirmVersion", "2.0.1"}},
                                 {{"cid", "p1"}, {"deviceName", "Hall"}, {"deviceType", "Core300S"}}});
  }
  // The environment belongs to the whole process, so a later test would otherwise inherit the
  // addresses of a cloud that is gone.
  ~VeSyncGlue() override {
    ::unsetenv("BRIVANTA_VESYNC_US");
    ::unsetenv("BRIVANTA_VESYNC_EU");
  }
  // Reads the accounts afresh from disk. A failed read fails the test but yields empty accounts,
  // so callers go on without dereferencing an error.
  accounts::Accounts load() {
    auto a = accounts::Load(dir.path());
    EXPECT_TRUE(a);
    return a ? *a : accounts::Accounts{};
  }
  testing::fakeCloud cloud;
  platform::testing::TempDir dir{"vesync-glue"};
  const platform::Context ctx = platform::Context::Background();
};

TEST_F(VeSyncGlue, AccountsHaveTheirOwnThirtySecondClient) {
  VeSyncAccount a;
  a.Email = "a@b.c";
  const auto c = accountClient(a, "", nullptr);
  ASSERT_NE(c->HTTP, nullptr) << "the package's own client would be used";
  EXPECT_EQ(c->HTTP->Options().timeout, std::chrono::seconds(30));
  EXPECT_EQ(c->HTTP->Options().max_redirects, 0) << "the requests carry the password's hash";
  EXPECT_EQ(c->HTTP->Options().tls.ca_pem, c->Where.RootsPEM);
}

TEST_F(VeSyncGlue, LinkSavesHumidifiersAndOnlyThePasswordsHash) {
  auto l = linkVesync(ctx, dir.path(), " a@b.c ", "password", "ca", "");
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_EQ(l->Lines, (std::vector<std::string>{"humidifier Bedroom: LV600S (LUH-A602S-WUS), online",
                                                "skipped Hall (Core300S): not a humidifier this helper knows"}));
  EXPECT_EQ(cloud.at("/globalPlatform/api/accountAuth/v1/authByPWDOrOTM").at(0).region, "US");
  const auto list = savedList(load());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Email, "a@b.c");
  EXPECT_EQ(list[0].Country, "CA");
  EXPECT_EQ(list[0].Devices.size(), 1u);
  EXPECT_EQ(list[0].Session["token"], "t-1");
  EXPECT_EQ(list[0].TerminalID.size(), 33u);
  auto text = platform::ReadFile(dir.path() + "/accounts.json");
  ASSERT_TRUE(text);
  // The quotes are part of the search, so this catches the plain password as a whole JSON string,
  // but not a longer key that merely contains the word.
  EXPECT_EQ(text->find("\"password\""), std::string::npos) << *text;
  EXPECT_NE(text->find("5f4dcc3b5aa765d61d8327deb882cf99"), std::string::npos);

  // Hidden on its page, then added again in another case: the terminal ID
  // and the hidden list stay.
  const auto [page, found] = vesyncPage("vesync:h1", load());
  ASSERT_TRUE(found);
  EXPECT_EQ(page.What, "LV600S");
  // Stops the test here if a fact is missing, since the next line indexes the third.
  ASSERT_EQ(page.Facts.size(), 3u);
  EXPECT_EQ(page.Facts[2].Value, "2.0.1");
  EXPECT_TRUE(page.Values->at("show").boolean);
  ui::Object off;
  ui::Node no;
  no.kind = ui::Node::Kind::kBool;
  no.boolean = false;
  off.emplace("show", no);
  ASSERT_TRUE(vesyncSave(dir.path(), "vesync:h1", off));
  EXPECT_FALSE(vesyncPage("vesync:h1", load()).first.Values->at("show").boolean);
  // A hidden humidifier is still referenced; hiding changes its "show" value, not its place in the
  // account.
  EXPECT_EQ(vesyncRefs(load()).size(), 1u);

  auto again = linkVesync(ctx, dir.path(), "A@B.C", "password", "", "");
  ASSERT_TRUE(again) << again.error().Text();
  const auto after = savedList(load());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].TerminalID, list[0].TerminalID);
  EXPECT_EQ(after[0].Hidden, (std::vector<std::string>{"h1"}));
  EXPECT_EQ(after[0].Country, "US");

  // Shown again: the empty list leaves the file.
  ui::Object on = off;
  on.at("show").boolean = true;
  ASSERT_TRUE(vesyncSave(dir.path(), "vesync:h1", on));
  EXPECT_TRUE(savedList(load())[0].Hidden.empty());
  text = platform::ReadFile(dir.path() + "/accounts.json");
  EXPECT_EQ(text->find("\"hidden\""), std::string::npos);

  // The cloud lists p1, but linking skipped it, so saving its page finds no such humidifier.
  auto missing = vesyncSave(dir.path(), "vesync:p1", on);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "no Levoit humidifier vesync:p1 in accounts.json");
}

TEST_F(VeSyncGlue, RefusalsAndTheCard) {
  auto bad = linkVesync(ctx, dir.path(), "a@b.c", "wrong", "US", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "VeSync refused the email or password");
  {
    std::lock_guard lk(cloud.mu);
    // The sign-in now succeeds and the device list fails. The account must not be saved on the
    // strength of the sign-in alone.
    cloud.deviceCode = -16906000;
  }
  bad = linkVesync(ctx, dir.path(), "a@b.c", "password", "US", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "couldn't list the VeSync account's devices: vesync: -16906000 limit");
  EXPECT_TRUE(savedList(load()).empty());

  const ui::Integration card = vesyncIntegration(dir.path());
  EXPECT_EQ(card.Fields.size(), 3u);
  for (const auto& f : card.Fields) EXPECT_NE(f.Name, "token");
  std::map<std::string, std::string> carried;
  // The card is stricter than linkVesync, which takes an empty country as US: here both an empty
  // and a three-letter one are refused.
  for (const char* country : {"", "USA"}) {
    const ui::FormValues posted = {{"email", {"a@b.c"}}, {"password", {"password"}}, {"country", {country}}};
    auto r = card.Submit(ctx, 0, posted, carried);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "pick the account's country");
  }
  {
    std::lock_guard lk(cloud.mu);
    cloud.deviceCode = 0;
  }
  // With the device list answering again, the same form goes through. The cloud's home region is
  // EU, and that is the region the saved session must carry.
  const ui::FormValues posted = {{"email", {"a@b.c"}}, {"password", {"password"}}, {"country", {"GB"}}};
  cloud.home = "EU";
  auto r = card.Submit(ctx, 0, posted, carried);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Found, (std::vector<std::string>{"Bedroom (LV600S)"}));
  EXPECT_EQ(savedList(load())[0].Session["region"], "EU");
}

// A country or zone the cloud would misread fails before the password is
// asked for, and nothing is sent.
TEST_F(VeSyncGlue, AddChecksCountryAndZoneBeforeThePrompt) {
  // Each case's flags are appended to a complete command line, so a repeated flag such as -email
  // has to override the earlier value for its case to fail as expected.
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  } const cases[] = {
      {{"-country", "ZZZ"}, R"(-country "ZZZ" isn't a two-letter country code such as US or GB)"},
      {{"-country", ""}, R"(-country "" isn't a two-letter country code such as US or GB)"},
      {{"-country", "U1"}, R"(-country "U1" isn't a two-letter country code such as US or GB)"},
      {{"-tz", "Not/AZone"}, "-tz: unknown time zone Not/AZone"},
      {{"-tz", "Local"}, "-tz: unknown time zone Local"},
      {{"-email", " \t "}, "-email is needed"},
      // Good ones reach the prompt, which finds no password here.
      {{"-country", "gb", "-tz", "Europe/London"}, "no password given"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"add", "-dir", dir.path(), "-email", "a@b.c"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(c.err);
    // An input at its end at once: a run that gets as far as the prompt reads no password and
    // fails there instead of blocking.
    std::FILE* in = std::fopen("/dev/null", "r");
    platform::Result<void> r;
    const std::string out = platform::testing::captureOutput([&](std::FILE* f) { r = runVesync(args, in, f); });
    std::fclose(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
    // Compares two booleans, so it checks both directions: the prompt appears in the last case and
    // is absent from the others.
    EXPECT_EQ(out.find("VeSync password: ") != std::string::npos, c.err == "no password given") << out;
  }
  EXPECT_TRUE(cloud.at("/globalPlatform/api/accountAuth/v1/authByPWDOrOTM").empty());

  // A damaged accounts.json too, and it is left as it was.
  const std::string bridge = dir.path() + "/bridge";
  // Two kinds of damage: text that isn't JSON, and valid JSON whose "vesync" value is an object.
  for (const std::string text : {"{not json", R"({"vesync": {"email": "a@b.c"}})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(platform::MkdirAllPrivate(bridge));
    ASSERT_TRUE(platform::WriteFileAtomic(bridge + "/accounts.json", text));
    // A usable password is on offer this time, so empty output and no sign-in request show that
    // the accounts file is checked before the prompt.
    std::FILE* in = std::tmpfile();
    std::fputs("password\n", in);
    // Writing left the position at the end of the file; without this the run would read nothing.
    std::rewind(in);
    platform::Result<void> r;
    const std::string out = platform::testing::captureOutput(
        [&](std::FILE* f) { r = runVesync({"add", "-dir", dir.path(), "-email", "a@b.c"}, in, f); });
    std::fclose(in);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("json"), std::string::npos) << r.error().Text();
    EXPECT_EQ(out, "");
    EXPECT_EQ(platform::ReadFile(bridge + "/accounts.json").value_or(""), text);
  }
  EXPECT_TRUE(cloud.at("/globalPlatform/api/accountAuth/v1/authByPWDOrOTM").empty());
}

}  // namespace
}  // namespace brivanta::drivers::vesync
