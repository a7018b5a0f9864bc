#include "internal/drivers/broadlink/remote.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/drivers/broadlink/testing/emulator.h"
#include "platform/hex.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::broadlink {
namespace {

using testing::Emulator;
namespace pj = platform::json;

TEST(BroadlinkConfig, SavedForm) {
  Config c{.MAC = "34ea34c1a2b3", .IP = "192.168.1.30", .Type = 0x2737};
  EXPECT_EQ(c.toJSON().dump(), R"({"mac":"34ea34c1a2b3","ip":"192.168.1.30","type":10039})");
  c.Name = "Living room";
  c.Sensors = true;
  c.Codes = {{"TV", "2600ab", ""}, {"Fan", "JgA=", "2600cd"}};
  const std::string full =
      R"({"mac":"34ea34c1a2b3","ip":"192.168.1.30","type":10039,"name":"Living room","sensors":true,)"
      R"("codes":[{"name":"TV","on":"2600ab"},{"name":"Fan","on":"JgA=","off":"2600cd"}]})";
  EXPECT_EQ(c.toJSON().dump(), full);
  auto back = Config::fromJSON(pj::OrderedJson::parse(full));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, c);

  struct Bad {
    const char* json;
    const char* err;
  };
  const Bad bad[] = {
      {R"({"mac":"a","type":65536})", R"(json: cannot decode number into "type" of type uint16)"},
      {R"({"mac":"a","type":-1})", R"(json: cannot decode number into "type" of type uint16)"},
      {R"({"mac":"a","type":"2737"})", R"(json: cannot decode string into "type" of type uint16)"},
      {R"({"mac":"a","codes":{}})", nullptr},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.json);
    auto r = Config::fromJSON(pj::OrderedJson::parse(b.json));
    ASSERT_FALSE(r);
    if (b.err != nullptr) {
      EXPECT_EQ(r.error().Text(), b.err);
    }
  }
}

TEST(BroadlinkConfig, SetCode) {
  struct Case {
    const char* name;
    Code put;
    std::vector<Code> want;
  };
  const std::vector<Code> saved = {{"tv power", "aa", "bb"}, {"Fan", "cc", ""}};
  const Case cases[] = {
      {"same name in other letters keeps the saved name, takes the on code",
       {"TV Power", "11", ""},
       {{"tv power", "11", "bb"}, {"Fan", "cc", ""}}},
      {"an off code makes a button an on/off pair", {"fan", "", "dd"}, {{"tv power", "aa", "bb"}, {"Fan", "cc", "dd"}}},
      {"a new name joins the end", {"Light", "ee", ""},
       {{"tv power", "aa", "bb"}, {"Fan", "cc", ""}, {"Light", "ee", ""}}},
      {"an off code alone for a new name", {"Heat", "", "ff"},
       {{"tv power", "aa", "bb"}, {"Fan", "cc", ""}, {"Heat", "", "ff"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg{.Codes = saved};
    cfg.SetCode(c.put);
    EXPECT_EQ(cfg.Codes, c.want);
  }
}

TEST(BroadlinkParseCode, Table) {
  struct Case {
    const char* text;
    const char* err;
    const char* hex;
  };
  const Case cases[] = {
      {" 2600ab ", nullptr, "2600ab"},
      {"2600AB", nullptr, "2600ab"},
      {"JgA=", nullptr, "2600"},  // not hex: base64
      {"abcd", nullptr, "abcd"},  // both: hex wins
      {"xyz", "broadlink: a code is hex or base64", nullptr},
      {"JgA", "broadlink: a code is hex or base64", nullptr},
      {" \t ", "broadlink: empty code", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseCode(c.text);
    if (c.err != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(platform::HexEncode(*r), c.hex);
  }
}

TEST(BroadlinkProbe, Table) {
  struct Case {
    const char* name;
    bool locked;
    std::int16_t refuse;
    bool silent;
    const char* err;
  };
  const Case cases[] = {
      {"answers", false, 0, false, nullptr},
      {"locked", true, 0, false, "broadlink: the device is locked; unlock it in the Broadlink app's device settings"},
      {"refuses the handshake", false, -1, false,
       "broadlink: the device refused the handshake (unlock it in the Broadlink app)"},
      {"silent", false, 0, true, "emulator: no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator rm({.Type = 0x520b, .MAC = "e81656a0b1c2", .Name = "Bedroom", .Locked = c.locked});
    rm.RefuseAuth(c.refuse);
    rm.Silence(c.silent);
    auto got = Probe(platform::Context::Background(), "192.168.1.31", rm.Exchange());
    if (c.err != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, (Config{.MAC = "e81656a0b1c2", .IP = "192.168.1.31", .Type = 0x520b, .Name = "Bedroom"}));
    EXPECT_EQ(rm.Auths(), 1);
  }
}

TEST(BroadlinkLearn, HearsTheButtonAfterChecks) {
  platform::testing::FakeClock clock;
  clock.SetAutoAdvance(true);
  for (std::uint16_t type : {std::uint16_t{0x2737}, std::uint16_t{0x520b}}) {
    SCOPED_TRACE(type);
    // A code of 12 bytes fills the older family's block whole.
    const Bytes code = platform::HexDecode("2600a1b2c3d4e5f601020304").value();
    Emulator rm({.Type = type, .LearnAfter = 2, .LearnCode = code});
    auto c = Config{.MAC = "34ea34c1a2b3", .Type = type}.Client(rm.Exchange());
    const auto start = clock.Now();
    auto got = Learn(platform::Context::Background(), *c, std::chrono::seconds(1), &clock);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, "2600a1b2c3d4e5f601020304");
    // Two checks heard nothing, the third the code: a second before each.
    EXPECT_EQ(clock.Now() - start, std::chrono::seconds(3));
  }
}

TEST(BroadlinkLearn, NothingHeardOrAFailure) {
  platform::testing::FakeClock clock;
  clock.SetAutoAdvance(true);
  Emulator rm({});
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  int checks = 0;
  // The wait ends during the fourth check.
  Exchange counting = [&](const platform::Context& c, std::span<const std::uint8_t> req) {
    if (rm.Requests() >= 5 && ++checks == 1) cancel();
    return rm.Exchange()(c, req);
  };
  Client client(counting, 0x2737, "34ea34c1a2b3");
  auto got = Learn(ctx, client, std::chrono::seconds(1), &clock);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "broadlink: no code heard; point the remote at the blaster and press the button");

  Emulator silent({});
  Client c2(silent.Exchange(), 0x2737, "34ea34c1a2b3");
  ASSERT_TRUE(c2.EnterLearning(platform::Context::Background()));
  silent.Silence(true);
  got = Learn(platform::Context::Background(), c2, std::chrono::seconds(1), &clock);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "emulator: no answer");
}

}  // namespace
}  // namespace brivanta::drivers::broadlink
