/*
 * Checks the exact text, order and refusals that the web pages get from these functions. The
 * account and file tests pass their own driver table, holding one added driver, "lifx", but leave
 * the built-in makers at their default. Their expectations therefore cover the program's real
 * catalogue, and a maker added or moved there changes them. Accounts and the bridge's state live
 * in temporary folders, while device rows are built from accessories put together by hand.
 */
#include "cmd/brivanta-server/web_providers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "internal/bridge/bridge.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/chars.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

// The stream is a temporary, so it is flushed and closed when the statement ends and the text can
// be read back on the next line.
void writeFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Joining everything into one string lets a single comparison cover the number, order and wording
// of the lines, and a failure prints the whole list.
std::string accountLines(const std::vector<ui::Account>& accts) {
  std::string out;
  for (const auto& a : accts) out += a.Kind + " | " + a.Name + " | " + a.Detail + "\n";
  return out;
}

// t_ keeps only a pointer to disc_, so disc_ is declared first: members are destroyed in reverse
// order, and the table goes before what it points to.
class AccountListTest : public ::testing::Test {
 protected:
  platform::testing::TempDir dir_{"accounts"};
  discover::Tables disc_;
  driver::driverTables t_;
  void SetUp() override { t_.discovery = &disc_; }
};

TEST_F(AccountListTest, OneLinePerSavedThingInOrder) {
  driver::driver d;
  d.Name = "lifx";
  d.Brand = "LIFX";
  // Extra holds the key "lifx" even though its array in the file is empty, so count gives 1 and
  // the line ends in "1". This shows that a table driver can reach its own part of accounts.json.
  d.Accounts = [](const accounts::Accounts& a) {
    return std::vector<ui::Account>{{"LIFX", "Cloud", std::to_string(a.Extra.count("lifx"))}};
  };
  ASSERT_TRUE(driver::addDriver(t_, d));
  // The keys are deliberately in another order than the expected lines: reolink comes first here
  // and last among the built-in makers below, so the order can't come from the file.
  writeFileText(dir_.path() + "/accounts.json", R"({
    "reolink": [{"address": "10.0.0.9", "password": "x"},
                {"uid": "9527000ABC", "address": "", "password": "x"},
                {"name": "Porch", "model": "Argus 3", "uid": "U", "address": "", "password": "x"}],
    "ring": [{"email": "r@example.com", "hardware_id": "h", "refresh_token": "t", "items": [{}]}],
    "vesync": [{"email": "v@example.com", "password": "p", "terminal_id": "t", "session": null,
                "devices": [{}, {}]}],
    "flo": [{"email": "f@example.com", "password": "p", "session": null},
            {"email": "g@example.com", "password": "p", "session": null, "valve": "control", "devices": [{}]}],
    "rainbird": [{"serial": "A", "address": "10.0.0.2", "password": "p"},
                 {"serial": "B", "address": "10.0.0.3", "password": "p", "name": "Back", "zones": [1, 2, 5]},
                 {"serial": "C", "address": "10.0.0.4", "password": "p", "zones": [3]}],
    "virtual": [{"id": "v1", "name": "Switch", "kind": "switch"}],
    "simplisafe": [{"user_id": 1, "token": null}],
    "lifx": []
  })");
  // Defaults show where a field is left out: a Rain Bird without a name reads "Sprinkler", and a
  // Flo without "valve" reads "close-only". Counts pick their wording, as in "zone 3" against
  // "zones 1, 2, 5" and "1 device" against "0 devices". A Reolink with an address is a "camera",
  // one with just a uid a "battery camera", and a model replaces either. The virtual and
  // simplisafe entries give no line.
  EXPECT_EQ(accountLines(accountList(dir_.path(), t_)),
            "Rain Bird | Sprinkler | 10.0.0.2\n"
            "Rain Bird | Back | 10.0.0.3, zones 1, 2, 5\n"
            "Rain Bird | Sprinkler | 10.0.0.4, zone 3\n"
            "Moen Flo | f@example.com | 0 devices, valve close-only\n"
            "Moen Flo | g@example.com | 1 device, valve control\n"
            "VeSync | v@example.com | 2 devices\n"
            "Ring | r@example.com | 1 device\n"
            "Reolink | Reolink | camera\n"
            "Reolink | Reolink | battery camera\n"
            "Reolink | Porch | Argus 3\n"
            "LIFX | Cloud | 1\n");
}

TEST_F(AccountListTest, MissingFileIsEmptyAndABadOneIsOneErrorLine) {
  EXPECT_TRUE(accountList(dir_.path(), t_).empty());
  // A number where the serial's text belongs makes the whole file unreadable, so the result is the
  // error line and not a partial list.
  writeFileText(dir_.path() + "/accounts.json", R"({"rainbird": [{"serial": 5}]})");
  auto got = accountList(dir_.path(), t_);
  // An assertion, not an expectation, because the lines below index the first element.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Kind, "Error");
  EXPECT_NE(got[0].Name.find("accounts.json"), std::string::npos) << got[0].Name;
  EXPECT_EQ(got[0].Detail, "");
}

pellow::hap::Info lampInfo(std::string name, std::string model) {
  pellow::hap::Info i;
  i.Name = std::move(name);
  i.Manufacturer = "Acme";
  i.Model = std::move(model);
  return i;
}

TEST(DeviceList, SkipsAccessoriesWithoutInformationAndKeepsMissingFieldsEmpty) {
  platform::testing::TempDir dir("devicelist");
  auto b = bridge::Bridge::Open(dir.path(), "Test Bridge");
  ASSERT_TRUE(b) << b.error().Text();
  // Asking for an ID ties it to the key, which is how deviceList can turn the accessory's ID back
  // into "virtual:one" below.
  auto aid1 = (*b)->AID("virtual:one");
  auto aid2 = (*b)->AID("virtual:two");
  ASSERT_TRUE(aid1 && aid2);

  auto full = std::make_shared<pellow::hap::Accessory>(*aid1);
  full->Services.push_back(pellow::hap::NewInfo(lampInfo("Lamp", "L1")));
  auto noModel = std::make_shared<pellow::hap::Accessory>(*aid2);
  auto fan = pellow::hap::NewInfo(lampInfo("Fan", "F1"));
  // Takes the model, type 21, out of an otherwise complete information service, so the accessory
  // must still be listed, with empty text in that one place.
  std::erase_if(fan->Chars, [](const auto& c) { return c->Type == "21"; });
  noModel->Services.push_back(fan);
  // This accessory has a service, but not the information one. Its ID is not asked of the bridge,
  // which doesn't matter as it is skipped before any key lookup.
  auto bare = std::make_shared<pellow::hap::Accessory>(99);
  bare->Services.push_back(pellow::hap::NewProtocolInfo());

  // The accessory to be skipped stands in the middle, so the rows close up: got[1] is the third
  // one passed in, the fan.
  auto got = deviceList(**b, {full, bare, noModel});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Key, "virtual:one");
  EXPECT_EQ(got[0].Name, "Lamp");
  EXPECT_EQ(got[0].Maker, "Acme");
  EXPECT_EQ(got[0].Model, "L1");
  EXPECT_EQ(got[1].Key, "virtual:two");
  EXPECT_EQ(got[1].Name, "Fan");
  EXPECT_EQ(got[1].Model, "");

  // Names alone: the same accessories, nothing read but the name.
  auto names = deviceList(**b, {full, bare, noModel}, deviceDetail::kNames);
  ASSERT_EQ(names.size(), 2u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(names[i].Name, got[i].Name);
    EXPECT_EQ(names[i].Key, "");
    EXPECT_EQ(names[i].Maker, "");
    EXPECT_EQ(names[i].Model, "");
  }
}

TEST(BridgeStatus, NoneWithoutABridge) { EXPECT_FALSE(bridgeStatus(nullptr)); }

// The added driver has a name and a brand but no files of its own, so the files seen here come
// from the built-in makers and the core. Its name is what the checks and help texts must pick up.
class ConfigFilesTest : public ::testing::Test {
 protected:
  discover::Tables disc_;
  driver::driverTables t_;
  void SetUp() override {
    t_.discovery = &disc_;
    driver::driver d;
    d.Name = "lifx";
    d.Brand = "LIFX";
    ASSERT_TRUE(driver::addDriver(t_, d));
  }
  // Builds the whole list anew on each call; the shared pointer keeps the found file alive after
  // that list is gone. A name not in the list gives null, and the tests below dereference the
  // result at once.
  std::shared_ptr<const ui::ConfigFile> file(const std::string& name) {
    for (auto& f : configFiles(t_)) {
      if (f->Name == name) return f;
    }
    return nullptr;
  }
};

TEST_F(ConfigFilesTest, FiveFilesInOrderWithTheirSecretsAndForms) {
  auto files = configFiles(t_);
  std::vector<std::string> names, titles;
  for (const auto& f : files) {
    names.push_back(f->Name);
    titles.push_back(f->Title);
    // A file without a check or a form would still compile, as both may be empty, so each is
    // tested here.
    EXPECT_TRUE(f->Check) << f->Name;
    EXPECT_TRUE(f->Form) << f->Name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"hue.json", "doorwatch.json", "bridges.json", "matter.json",
                                             "irrigation.json"}));
  EXPECT_EQ(titles, (std::vector<std::string>{"Light fades", "Door reminders", "Child bridges", "Matter bridge",
                                              "Irrigation"}));
  // The Hue key is the one secret among the five files; the loop after this makes sure the others
  // list none.
  EXPECT_EQ(files[0]->Secrets, std::vector<std::string>{"app_key"});
  for (std::size_t i = 1; i < files.size(); i++) EXPECT_TRUE(files[i]->Secrets.empty()) << files[i]->Name;

  const ui::Form& hue = *files[0]->Form;
  ASSERT_EQ(hue.Lists.size(), 2u);
  // The form's key is the dotted path into the JSON, "hue.app_key", while Secrets lists the bare
  // "app_key".
  EXPECT_EQ(hue.Fields[2].Key, "hue.app_key");
  EXPECT_EQ(hue.Fields[2].Kind, "secret");
  const ui::Field& stop = hue.Lists[1].Fields.back();
  EXPECT_EQ(stop.Key, "stop_if_off");
  EXPECT_TRUE(stop.On);
  EXPECT_EQ(files[4]->Form->Fields.size(), 14u);
}

TEST_F(ConfigFilesTest, DriverHelpNamesTheBuiltInDriversFirst) {
  // The fixture adds just lifx, so the eight names before it show that the help text takes in the
  // built-in drivers and puts an added one last.
  const std::string names = "rainbird, vesync, flo, ring, hue, doorwatch, virtual, simplisafe, lifx";
  EXPECT_EQ(file("bridges.json")->Form->Lists.at(0).Help,
            "Drivers: " + names + ". Each may be on one bridge at most; the rest stay on the main bridge.");
  EXPECT_EQ(file("matter.json")->Form->Fields.at(0).Help, "One per line, from: " + names + ".");
}

TEST_F(ConfigFilesTest, ChecksUseEachFilesParser) {
  struct Case {
    const char* file;
    const char* text;
    bool ok;
    const char* prefix;  // of the refusal
  };
  // "lifx" is accepted because the fixture's table knows it, and "nosuch" is refused by the same
  // parsers. The last two cases have the wrong JSON type: text for the doors and a number for the
  // hue object.
  const Case cases[] = {
      {"bridges.json", R"({"bridges": [{"name": "Cams", "drivers": ["lifx"]}]})", true, ""},
      {"bridges.json", R"({"bridges": [{"name": "Cams", "drivers": ["nosuch"]}]})", false, "bridges.json"},
      {"matter.json", R"({"drivers": ["lifx", "virtual"]})", true, ""},
      {"matter.json", R"({"drivers": ["nosuch"]})", false, "matter.json"},
      {"doorwatch.json", R"({"doors": "Garage"})", false, "doorwatch.json"},
      {"hue.json", R"({"hue": 5})", false, "hue.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.text);
    auto r = file(c.file)->Check(c.text);
    EXPECT_EQ(bool(r), c.ok) << (r ? "" : r.error().Text());
    if (!r) {
      // Only the start is compared, so the parsers may reword their causes as long as they name
      // the file.
      EXPECT_TRUE(r.error().Text().starts_with(c.prefix)) << r.error().Text();
    }
  }
}

TEST(CheckIrrigation, RefusalsNameTheFile) {
  // Left without its outer braces so that a case can append a key. With no time zone in it, the
  // first case also covers the empty zone that skips the lookup.
  const std::string base =
      R"("latitude": 36, "longitude": -115, "rain_mm": 3, "rain_probability": 50, "baseline_weekly_minutes": 120,
         "reference_daily_et0_mm": 7, "min_weekly_minutes": 30, "max_weekly_minutes": 180)";
  struct Case {
    std::string text;
    const char* want;  // empty: accepted
  };
  // The bounds case repeats a key: the later 181 replaces the base's 180, which the first case
  // accepts, so the two together pin the limit on weekly minutes.
  const Case cases[] = {
      {"{" + base + "}", ""},
      {"{" + base + R"(, "timezone": "America/Los_Angeles"})", ""},
      {"{" + base + R"(, "rain": 2})", "irrigation.json: json: unknown field \"rain\""},
      {"{" + base + R"(, "max_weekly_minutes": 181})", "irrigation.json: irrigation: the policy is out of bounds"},
      {"{" + base + R"(, "timezone": "Mars/Olympus"})", "irrigation.json: unknown time zone Mars/Olympus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = checkIrrigation(c.text);
    if (*c.want == '\0') {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      // Must stop the test on success, since the next line reads the error. The full text is
      // compared here, which also proves that the file's name is put in front once.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
    }
  }
}

}  // namespace
}  // namespace brivanta
