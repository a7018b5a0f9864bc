/*
 * Exercises the bridge against real files in temporary directories. Tests of the record write
 * bridge.json by hand or let Open make it, call the bridge, then compare its answers with the
 * file's text or with a second bridge opened on the same directory. Putting a directory where the
 * file belongs makes saves fail, which also shows which calls write nothing, since those still
 * succeed. What was published is checked through the configuration hash in hap.json, against the
 * hash of the expected accessory list.
 */
#include "internal/bridge/bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pellow/hap/chars.h"
#include "platform/file.h"
#include "platform/hash.h"
#include "platform/json.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::bridge {
namespace {

namespace fs = std::filesystem;

// An unreadable file gives a text no record can equal, so a comparison fails with a clear message
// instead of an exception.
std::string readText(const fs::path& p) { return platform::ReadFile(p.string()).value_or("<missing>"); }

// ASSERT_TRUE leaves only this helper when the write fails; the calling test runs on with the
// failure recorded.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(platform::WriteFileAtomic(p.string(), text).has_value());
}

// Gives 0 when stat fails, which matches neither 0700 nor 0600, so a missing path shows up as a
// wrong mode.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Makes every later save of bridge.json fail, even for root: a directory
// takes the file's place, and no file can be renamed over it.
void breakSaves(const fs::path& dir) {
  fs::remove(dir / "bridge.json");
  fs::create_directories(dir / "bridge.json" / "x");
}
// Leaves no bridge.json at all. An open bridge loses nothing by that, since its next save writes
// the whole record from memory.
void mendSaves(const fs::path& dir) { fs::remove_all(dir / "bridge.json"); }

// Reports a failed open without ending the test and returns null, so a caller that may fail here
// checks the pointer before using it.
std::shared_ptr<Bridge> mustOpen(const fs::path& dir, std::string name = "Test Bridge") {
  auto b = Bridge::Open(dir, std::move(name));
  EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().Text());
  return b ? *b : nullptr;
}

// Laid out just as encodeState writes it: empty aids and blocks are present, empty settings are
// not. The first new key gets AID 2.
constexpr std::string_view kKnown =
    "{\n  \"code\": \"031-45-154\",\n  \"setupID\": \"AB12\",\n  \"aids\": {},\n  \"nextAID\": 2,\n  \"blocks\": {}\n}\n";

TEST(BridgeOpen, EmptyDirectoryGetsAFreshIdentityAtOnce) {
  platform::testing::TempDir tmp("bridge-open");
  const fs::path dir = fs::path(tmp.path()) / "state" / "bridge";
  auto b = mustOpen(dir);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir / "bridge.json"), 0600u);
  EXPECT_TRUE(fs::exists(dir / "hap.json"));

  const std::string text = readText(dir / "bridge.json");
  // The pattern covers the whole file, so an extra member, such as an empty "settings", or a
  // missing final line end fails it.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\{\n  \"code\": \"[0-9]{3}-[0-9]{2}-[0-9]{3}\",\n"
                                                "  \"setupID\": \"[0-9A-Z]{4}\",\n  \"aids\": \\{\\},\n"
                                                "  \"nextAID\": 2,\n  \"blocks\": \\{\\}\n\\}\n")))
      << text;
  auto& s = b->Server();
  EXPECT_EQ(s.Name, "Test Bridge");
  EXPECT_EQ(s.Category, 2);
  EXPECT_EQ(s.Settle, std::chrono::seconds(90));
  // Six pairs of hex digits with five colons between them: 12 + 5 = 17.
  EXPECT_EQ(s.Store->AccessoryID().size(), 17u);
  // Thirteen characters come before the code: the brace, line end and two blanks (4), "code" with
  // its quotes (6), then colon, blank and opening quote (3).
  EXPECT_EQ(text.find(s.Code), 13u);
  EXPECT_NE(text.find("\"" + s.SetupID + "\""), std::string::npos);
  EXPECT_FALSE(b->Paired());
  // Reopening keeps everything.
  auto again = mustOpen(dir);
  EXPECT_EQ(again->Server().Code, s.Code);
  EXPECT_EQ(again->Server().SetupID, s.SetupID);
  EXPECT_EQ(again->Server().Store->AccessoryID(), s.Store->AccessoryID());
}

TEST(BridgeOpen, KeepsOnlyWellFormedCodesAndSetupIDs) {
  struct Case {
    std::string code, setupID;
    bool keepCode, keepID;
  };
  // Each row spoils at most one of the two values, so the other one shows that a redraw leaves its
  // neighbour alone.
  const Case cases[] = {
      {"031-45-154", "AB12", true, true},
      {"123-45-678", "AB12", false, true},  // trivial
      {"111-11-111", "AB12", false, true},  // trivial
      {"876-54-321", "AB12", false, true},  // trivial
      {"0314-5-154", "AB12", false, true},  // dashes elsewhere
      {"031-45-15a", "AB12", false, true},  // a letter
      {"031-45-1544", "AB12", false, true},
      {"031-45-154", "AB1", true, false},
      {"031-45-154", "AB123", true, false},
      {"031-45-154", "ab12", true, false},  // lower case can't go in the payload
      {"031-45-154", "AB-2", true, false},
      {"031-45-154", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + c.setupID);
    platform::testing::TempDir tmp("bridge-keep");
    const fs::path dir = tmp.path();
    // Unknown keys are ignored, and a file kept whole is not rewritten.
    const std::string text = fmt::format(R"({{"code":"{}","setupID":"{}","extra":[1],"nextAID":3}})", c.code,
                                         c.setupID);
    // The text is on one line, unlike what a save writes, so any rewrite shows even if every value
    // stayed the same.
    writeText(dir / "bridge.json", text);
    auto b = mustOpen(dir);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Server().Code == c.code, c.keepCode);
    EXPECT_EQ(b->Server().SetupID == c.setupID, c.keepID);
    EXPECT_TRUE(std::regex_match(b->Server().SetupID, std::regex("[0-9A-Z]{4}")));
    if (c.keepCode && c.keepID) {
      EXPECT_EQ(readText(dir / "bridge.json"), text);
    } else {
      const std::string now = readText(dir / "bridge.json");
      EXPECT_NE(now.find("\"code\": \"" + b->Server().Code + "\""), std::string::npos) << now;
      EXPECT_NE(now.find("\"setupID\": \"" + b->Server().SetupID + "\""), std::string::npos) << now;
      // The redraw saves the full record: nextAID 3 is above the minimum of 2 and must come
      // through unchanged.
      EXPECT_NE(now.find("\"nextAID\": 3"), std::string::npos) << now;
    }
  }
}

TEST(BridgeOpen, RefusesFilesItCannotRead) {
  struct Case {
    std::string text, err;
  };
  // The rows fail at different points: the parser, a plain member, a negative number for an
  // unsigned type, a number where an inner map belongs, a fraction for an integer, and a document
  // that is no object.
  const Case cases[] = {
      {"{", "bridge.json: json: "},
      {R"({"nextAID": "two"})", "bridge.json: json: cannot decode string into \"nextAID\" of type uint64"},
      {R"({"aids": {"a": -1}})", "bridge.json: json: cannot decode number into \"aids\" of type uint64"},
      {R"({"blocks": {"a": 3}})", "bridge.json: json: cannot decode number into \"blocks\" of type map"},
      {R"({"settings": {"a": 1.5}})", "bridge.json: json: cannot decode number into \"settings\" of type int64"},
      {R"([1])", "bridge.json: json: cannot decode array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::testing::TempDir tmp("bridge-bad");
    writeText(fs::path(tmp.path()) / "bridge.json", c.text);
    auto b = Bridge::Open(tmp.path(), "x");
    ASSERT_FALSE(b.has_value());
    EXPECT_TRUE(b.error().Text().starts_with(c.err)) << b.error().Text();
    // A refused file must stay byte for byte as it was, so that whoever edited it can still mend
    // it.
    EXPECT_EQ(readText(fs::path(tmp.path()) / "bridge.json"), c.text);
    // The pairing store is opened only after the record has decoded, so a refusal leaves no
    // hap.json behind.
    EXPECT_FALSE(fs::exists(fs::path(tmp.path()) / "hap.json"));
  }
}

TEST(BridgeNumbers, StableAcrossRestartsAndSavedAsTheyAreGiven) {
  platform::testing::TempDir tmp("bridge-numbers");
  const fs::path dir = tmp.path();
  // nextAID 1 is the server's own accessory ID, so Open has to raise it to 2 before the first key
  // asks.
  writeText(dir / "bridge.json", R"({"code":"031-45-154","setupID":"AB12","nextAID":1})");
  {
    auto b = mustOpen(dir);
    // NextAID below 2 is raised without a write.
    EXPECT_EQ(readText(dir / "bridge.json"), R"({"code":"031-45-154","setupID":"AB12","nextAID":1})");
    EXPECT_EQ(b->AID("lifx:light:1"), 2u);
    EXPECT_EQ(b->AID("lifx:light:2"), 3u);
    // Asking again gives the first answer and uses up no number, which is why nextAID ends at 4
    // below.
    EXPECT_EQ(b->AID("lifx:light:1"), 2u);
    EXPECT_EQ(b->Block("lifx:light:1", "light"), 1u);
    EXPECT_EQ(b->Block("lifx:light:1", "battery"), 2u);
    EXPECT_EQ(b->Block("lifx:light:2", "light"), 1u);
    EXPECT_EQ(b->Key(3), "lifx:light:2");
    // AID 1 belongs to the server's own accessory and is never entered under a key.
    EXPECT_EQ(b->Key(1), "");
    // The default comes back without being stored; the file below holds only the -4 set next.
    EXPECT_EQ(b->Setting("hue:fade", 7), 7);
    ASSERT_TRUE(b->SetSetting("hue:fade", -4).has_value());
  }
  // "battery" stands before "light" though it was asked for later: names are sorted, and only the
  // numbers keep the order of asking.
  EXPECT_EQ(readText(dir / "bridge.json"),
            "{\n  \"code\": \"031-45-154\",\n  \"setupID\": \"AB12\",\n  \"aids\": {\n"
            "    \"lifx:light:1\": 2,\n    \"lifx:light:2\": 3\n  },\n  \"nextAID\": 4,\n  \"blocks\": {\n"
            "    \"lifx:light:1\": {\n      \"battery\": 2,\n      \"light\": 1\n    },\n"
            "    \"lifx:light:2\": {\n      \"light\": 1\n    }\n  },\n  \"settings\": {\n"
            "    \"hue:fade\": -4\n  }\n}\n");
  // The first bridge is gone by now, so these answers can only come from the file. The default 7
  // no longer counts once -4 is stored.
  auto b = mustOpen(dir);
  EXPECT_EQ(b->AID("lifx:light:2"), 3u);
  EXPECT_EQ(b->AID("new"), 4u);
  EXPECT_EQ(b->Block("lifx:light:1", "battery"), 2u);
  EXPECT_EQ(b->Setting("hue:fade", 7), -4);
}

TEST(BridgeNumbers, ANewBlockFollowsTheKeysHighest) {
  platform::testing::TempDir tmp("bridge-blocks");
  writeText(fs::path(tmp.path()) / "bridge.json", R"({"code":"031-45-154","setupID":"AB12",
    "blocks":{"k":{"a":1,"b":5}}})");
  auto b = mustOpen(tmp.path());
  EXPECT_EQ(b->Block("k", "b"), 5u);
  // One past the largest, max(1, 5) + 1 = 6; the free numbers 2 to 4 are not used. The key has no
  // entry in aids, which blocks don't need.
  EXPECT_EQ(b->Block("k", "c"), 6u);
  EXPECT_EQ(b->Block("other", "c"), 1u);
}

TEST(BridgeNumbers, KnownNumbersAndUnchangedSettingsWriteNothing) {
  platform::testing::TempDir tmp("bridge-nowrite");
  const fs::path dir = tmp.path();
  writeText(dir / "bridge.json", R"({"code":"031-45-154","setupID":"AB12","aids":{"k":7},"nextAID":8,
    "blocks":{"k":{"s":1}},"settings":{"x":3}})");
  auto b = mustOpen(dir);
  // Comes after the open, which has to read the file. From here on any attempt to save would fail,
  // so each success below proves that none was made.
  breakSaves(dir);
  EXPECT_EQ(b->AID("k"), 7u);
  EXPECT_EQ(b->Block("k", "s"), 1u);
  EXPECT_TRUE(b->SetSetting("x", 3).has_value());
}

TEST(BridgeNumbers, AFailedSaveHandsOutNoNumber) {
  platform::testing::TempDir tmp("bridge-failsave");
  const fs::path dir = tmp.path();
  writeText(dir / "bridge.json", kKnown.data());
  auto b = mustOpen(dir);
  // Uses up 2, so NextAID is 3 when the saves start to fail.
  ASSERT_EQ(b->AID("a"), 2u);
  breakSaves(dir);

  auto aid = b->AID("b");
  ASSERT_FALSE(aid.has_value());
  EXPECT_TRUE(aid.error().Text().starts_with("bridge: saving the accessory IDs in bridge.json: ")) << aid.error().Text();
  auto block = b->Block("b", "light");
  ASSERT_FALSE(block.has_value());
  EXPECT_TRUE(block.error().Text().starts_with("bridge: saving the accessory IDs in bridge.json: "));
  // The failed call for "b" had entered 3 in memory before saving; an empty key shows that the
  // entry was taken back.
  EXPECT_EQ(b->Key(3), "");
  // A setting keeps its old value, or its absence, when the save fails.
  EXPECT_FALSE(b->SetSetting("s", 1).has_value());
  // The setting was new, so undoing it means removing it: the default 9 comes back, not 1 or 0.
  EXPECT_EQ(b->Setting("s", 9), 9);

  mendSaves(dir);
  ASSERT_TRUE(b->SetSetting("s", 1).has_value());
  breakSaves(dir);
  EXPECT_FALSE(b->SetSetting("s", 2).has_value());
  // This time an older value exists, and undoing brings back 1 and not the default.
  EXPECT_EQ(b->Setting("s", 9), 1);

  // Once saves work again the numbers carry on where the file left them.
  mendSaves(dir);
  // "c" gets the 3 that "b" was refused. Had the failure left NextAID raised, this would be 4.
  EXPECT_EQ(b->AID("c"), 3u);
  EXPECT_EQ(b->Block("b", "light"), 1u);
  // Reads the file while b is still open, which shows that the number was on disk when AID
  // returned.
  auto reopened = mustOpen(dir);
  EXPECT_EQ(reopened->AID("c"), 3u);
  EXPECT_EQ(reopened->Key(3), "c");
}

// Several settings go in one save: all of them kept, or on a failed save
// none, and values already held write nothing.
TEST(BridgeNumbers, SettingsSavedTogether) {
  platform::testing::TempDir tmp("bridge-settings");
  const fs::path dir = tmp.path();
  writeText(dir / "bridge.json", kKnown.data());
  auto b = mustOpen(dir);
  ASSERT_TRUE(b->SetSetting("a", 1).has_value());

  // "a" appears twice on purpose: the values are applied in order, 2 and then 4, and the failed
  // save must undo both steps.
  const std::array<IDs::Value, 3> values{{{"a", 2}, {"b", 3}, {"a", 4}}};
  breakSaves(dir);
  EXPECT_FALSE(b->SetSettings(values).has_value());
  // Back to 1, the value before the whole batch, not to the 2 that the batch set on the way.
  EXPECT_EQ(b->Setting("a", 9), 1);
  EXPECT_EQ(b->Setting("b", 9), 9);

  mendSaves(dir);
  ASSERT_TRUE(b->SetSettings(values).has_value());
  EXPECT_EQ(b->Setting("a", 9), 4) << "the later value of a key wins";
  EXPECT_EQ(b->Setting("b", 9), 3);
  auto reopened = mustOpen(dir);
  EXPECT_EQ(reopened->Setting("a", 9), 4);
  EXPECT_EQ(reopened->Setting("b", 9), 3);

  breakSaves(dir);
  // These are the values already held, in another order. Saves are broken, so success means that
  // the batch was found unchanged and not written.
  const std::array<IDs::Value, 2> same{{{"b", 3}, {"a", 4}}};
  EXPECT_TRUE(b->SetSettings(same).has_value());
}

TEST(BridgeNames, InstanceCutsTheNameOnCharacterBoundaries) {
  platform::testing::TempDir tmp("bridge-instance");
  struct Case {
    std::string name, want;
  };
  // The limit is 58 bytes: 57 letters and a two-byte é make 59, so the é is dropped whole; 55
  // letters and a three-byte € make exactly 58 and stay.
  const Case cases[] = {
      {"Brivanta Bridge", "Brivanta Bridge"},
      {std::string(70, 'a'), std::string(58, 'a')},
      {std::string(57, 'a') + "\xC3\xA9\xC3\xA9", std::string(57, 'a')},  // é is two bytes
      {std::string(56, 'a') + "\xE2\x82\xAC", std::string(56, 'a')},      // € is three
      {std::string(55, 'a') + "\xE2\x82\xAC", std::string(55, 'a') + "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    // Each case opens the same directory. The name isn't part of the saved record, so the identity
    // and its hash digits stay while only the name changes.
    auto b = mustOpen(fs::path(tmp.path()) / "b", c.name);
    const std::string id = b->Server().Store->AccessoryID();
    const auto d = platform::Sha256Sum(std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
    EXPECT_EQ(b->Instance(), fmt::format("{} {:02X}{:02X}", c.want, d[0], d[1]));
  }
}

TEST(BridgeNames, FirmwareRevision) {
  // A suffix after the third number is dropped, but "1.2" has only two numbers and falls back like
  // text with none.
  const std::pair<std::string, std::string> cases[] = {
      {"1.0.639", "1.0.639"}, {"v1.0.639", "1.0.639"}, {"2.1.0-beta", "2.1.0"},
      {"dev", "0.0.1"},       {"1.2", "0.0.1"},        {"", "0.0.1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(firmware(in), want) << in;
}

TEST(BridgeNames, CameraDirReplacesAllButLettersDigitsAndDashes) {
  // The two-byte é gives one dash and the slash another, hence "caf--x". The key ".." becomes "--"
  // and so can't name the parent directory.
  const std::pair<std::string, std::string> cases[] = {
      {"ring:camera:Front Door", "ring-camera-Front-Door"},
      {"reolink:cam-1", "reolink-cam-1"},
      {"caf\xC3\xA9/x", "caf--x"},
      {"..", "--"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CameraDir("/b", in), fs::path("/b/accessories") / want) << in;
}

pellow::hap::ServicePtr namedInfo(std::string name) {
  pellow::hap::Info info;
  info.Name = std::move(name);
  return pellow::hap::NewInfo(std::move(info));
}

// A bridged accessory with an information service, numbered the usual way.
std::shared_ptr<pellow::hap::Accessory> bridged(std::uint64_t aid) {
  // The switch service gets the IDs of block 1 by hand, 16 and 17; the information service is left
  // to Number(), which is called once both are in the list.
  auto a = std::make_shared<pellow::hap::Accessory>(aid);
  a->Services.push_back(namedInfo(fmt::format("light {}", aid)));
  auto sw = std::make_shared<pellow::hap::Service>();
  sw->Type = "49";
  sw->IID = 16;
  sw->Chars = {pellow::hap::NewChar("25", "bool", {"pr", "pw", "ev"}, false)};
  sw->Chars[0]->IID = 17;
  a->Services.push_back(sw);
  a->Number();
  return a;
}

// The configuration hash the pairing store keeps for what was published.
std::string publishedHash(const fs::path& dir) {
  // Parsing without exceptions turns a missing or broken file into a value that is no object, so
  // the result is an empty hash and the comparison fails plainly.
  auto j = nlohmann::json::parse(readText(dir / "hap.json"), nullptr, false);
  return j.is_object() && j.contains("configHash") ? j["configHash"].get<std::string>() : "";
}

TEST(BridgePublish, TheBridgesOwnAccessory) {
  auto own = bridgeAccessory("Upstairs", "3C:0F:A1:52:7E:D4", "v1.0.639");
  const auto db = nlohmann::json::parse(pellow::hap::database({own}, true));
  const auto& acc = db["accessories"][0];
  EXPECT_EQ(acc["aid"], 1);
  // Flattens the database to one line per service, "type@iid", and one per characteristic, with a
  // leading blank and its value, or "-" where it has none.
  std::vector<std::string> got;
  for (const auto& s : acc["services"]) {
    got.push_back(fmt::format("{}@{}", s["type"].get<std::string>(), s["iid"].get<int>()));
    for (const auto& c : s["characteristics"]) {
      got.push_back(fmt::format(" {}@{}={}", c["type"].get<std::string>(), c["iid"].get<int>(),
                                c.contains("value") ? c["value"].dump() : "-"));
    }
  }
  // The information service takes 1 and its characteristics 2 to 7; the protocol service is in
  // block 1, so 16 and 17. The leading "v" of the version is gone.
  EXPECT_EQ(got, (std::vector<std::string>{"3E@1", " 14@2=-", " 20@3=\"Brivanta\"", " 21@4=\"Brivanta Bridge\"",
                                           " 23@5=\"Upstairs\"", " 30@6=\"3C:0F:A1:52:7E:D4\"", " 52@7=\"1.0.639\"",
                                           "A2@16", " 37@17=\"1.1.0\""}));
}

TEST(BridgePublish, BridgedAccessoriesFollowInAIDOrderUpToTheServersLimit) {
  platform::testing::TempDir tmp("bridge-publish");
  const fs::path dir = tmp.path();
  auto b = mustOpen(dir, "Brivanta Bridge");
  // Unpaired and settling, the server shows only its own accessory.
  ASSERT_TRUE(b->Publish("1.0.639", {bridged(5), bridged(3)}).has_value());
  const std::string id = b->Server().Store->AccessoryID();
  EXPECT_EQ(publishedHash(dir), pellow::hap::configHash({bridgeAccessory("Brivanta Bridge", id, "1.0.639")}));
  // With no settling time the same call now publishes the bridged accessories as well.
  b->Server().Settle = {};
  ASSERT_TRUE(b->Publish("1.0.639", {bridged(5), bridged(3)}).has_value());
  EXPECT_EQ(publishedHash(dir),
            pellow::hap::configHash({bridgeAccessory("Brivanta Bridge", id, "1.0.639"), bridged(3), bridged(5)}));

  pellow::hap::AccessoryList many;
  // AIDs 2 to 150 are 149 accessories, and the bridge's own makes 150, which is still accepted.
  // One more gives the 151 in the error.
  for (std::uint64_t aid = 2; aid <= 150; ++aid) many.push_back(bridged(aid));
  EXPECT_TRUE(b->Publish("1.0.639", many).has_value());
  many.push_back(bridged(151));
  auto r = b->Publish("1.0.639", many);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "hap: 151 accessories");
}

TEST(BridgePublish, AStandAloneAccessoryGetsItsProtocolServiceInABlock) {
  platform::testing::TempDir tmp("bridge-camera");
  auto cam = openCameraKey(tmp.path(), "ring:camera:1 2", "Front", "031-45-154", 18);
  ASSERT_TRUE(cam.has_value()) << cam.error().Text();
  auto& b = **cam;
  const fs::path dir = fs::path(tmp.path()) / "accessories" / "ring-camera-1-2";
  EXPECT_EQ(b.Dir(), dir);
  EXPECT_EQ(b.Server().Code, "031-45-154");
  EXPECT_EQ(b.Server().Category, 18);
  // openCameraKey sets the given code on the server after Open has saved the record, so the file
  // still holds the code that Open drew.
  EXPECT_EQ(readText(dir / "bridge.json").find("031-45-154"), std::string::npos);  // memory only

  auto info = namedInfo("Front");
  auto motion = std::make_shared<pellow::hap::Service>();
  motion->Type = "85";
  motion->Chars = {pellow::hap::NewChar("22", "bool", {"pr", "ev"}, false)};
  auto block = b.Block("ring:camera:1 2", "motion");
  ASSERT_EQ(block, 1u);
  // Block 1 shifted by four bits is 16, the service's ID, and its characteristic follows at 17.
  motion->IID = *block << 4;
  motion->Chars[0]->IID = (*block << 4) + 1;
  auto acc = std::make_shared<pellow::hap::Accessory>(1);
  acc->Services = {info, motion};
  acc->Number();
  // The services are passed by value, so the protocol service added inside doesn't appear in acc,
  // and the test appends its own for the comparison.
  ASSERT_TRUE(b.PublishAccessory("ring:camera:1 2", acc->Services).has_value());

  auto protocol = pellow::hap::NewProtocolInfo();
  // "motion" took block 1, so "protocol" gets block 2: 2 × 16 = 32 for the service and 33 for its
  // version.
  protocol->IID = 32;
  protocol->Chars[0]->IID = 33;
  acc->Services.push_back(protocol);
  EXPECT_EQ(publishedHash(dir), pellow::hap::configHash({acc}));
  EXPECT_EQ(b.Block("ring:camera:1 2", "protocol"), 2u);
}

// A bridge.json whose nextAID lags its stored IDs (a restored snapshot, a
// hand edit) must not give a new key an ID already in use: the server would
// refuse the repeated ID and the file would keep it for good. Blocks follow
// the key's largest stored block whatever the file says elsewhere.
TEST(BridgeNumbers, ALaggingFileNeverRepeatsAStoredNumber) {
  struct Case {
    const char* name;
    const char* fields;  // members after code and setupID
    std::vector<std::uint64_t> stored;
    std::uint64_t want;
  };
  // The wanted number is the larger of nextAID and one past the largest stored ID, and at least 2:
  // 7 + 1 = 8 beats 3, while 10 beats 2 + 1 = 3.
  const Case cases[] = {
      {"nextAID below the stored IDs", R"("aids":{"a":2,"b":3,"c":7},"nextAID":3)", {2, 3, 7}, 8},
      {"nextAID missing", R"("aids":{"a":5})", {5}, 6},
      {"nextAID zero and no IDs", R"("nextAID":0)", {}, 2},
      {"nextAID ahead is kept", R"("aids":{"a":2},"nextAID":10)", {2}, 10},
      {"nextAID one past the largest", R"("aids":{"a":2,"b":4},"nextAID":5)", {2, 4}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir tmp("bridge-lag");
    const fs::path dir = tmp.path();
    const std::string text = fmt::format(R"({{"code":"031-45-154","setupID":"AB12",{},
      "blocks":{{"a":{{"light":3,"battery":1}},"b":{{"light":9}}}}}})",
                                         c.fields);
    writeText(dir / "bridge.json", text);
    auto b = mustOpen(dir);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(readText(dir / "bridge.json"), text) << "raising nextAID alone writes nothing";

    auto aid = b->AID("new");
    ASSERT_EQ(aid, c.want);
    EXPECT_EQ(b->Key(c.want), "new");
    // Key "a" holds 3 and 1, so the next is 4. The 9 belongs to "b" and has no effect here.
    EXPECT_EQ(b->Block("a", "motion"), 4u);
    EXPECT_EQ(b->Block("a", "light"), 3u);
    EXPECT_EQ(b->Block("new", "light"), 1u);

    // The stored IDs and the new one publish together.
    b->Server().Settle = {};
    pellow::hap::AccessoryList all;
    for (std::uint64_t stored : c.stored) all.push_back(bridged(stored));
    all.push_back(bridged(*aid));
    auto r = b->Publish("1.0.639", all);
    // The server refuses a repeated AID, so this fails if "new" was given one of the stored
    // numbers.
    EXPECT_TRUE(r.has_value()) << r.error().Text();

    auto reopened = mustOpen(dir);
    EXPECT_EQ(reopened->AID("new"), c.want);
    // The save for "new" also wrote the raised nextAID, so the count goes on from there after
    // reopening.
    EXPECT_EQ(reopened->AID("newer"), c.want + 1);
    EXPECT_EQ(reopened->Block("a", "motion"), 4u);
  }
}

TEST(BridgePublish, ServiceRecordCarriesTheServersTXT) {
  platform::testing::TempDir tmp("bridge-service");
  auto b = mustOpen(tmp.path(), "Brivanta Bridge");
  const auto s = b->Service(51826);
  EXPECT_EQ(s.Instance, b->Instance());
  EXPECT_EQ(s.Type.String(), "_hap._tcp.local.");
  EXPECT_EQ(s.Port, 51826);
  EXPECT_EQ(s.TXT, b->Server().TXT());
  // "sf=1" is the HomeKit status flag of an accessory not yet paired, as this fresh one is.
  EXPECT_NE(std::find(s.TXT.begin(), s.TXT.end(), "sf=1"), s.TXT.end());
}

}  // namespace
}  // namespace brivanta::bridge
