/*
 * Runs startHue and bulbCaps against a temporary folder and checks the accessories, log text,
 * health units and kept files that come out. The numbering lives in maps the tests can read, a
 * fake bridge answers scripted paths where lamps or dials are needed, and a scripted backend plays
 * a lamp that answers or fails. The start-up tests write hue.json, where the case has one, before
 * the call, and end the context while the registry, numbering and log still exist, because the
 * units and their tasks use them until then.
 */
#include "internal/drivers/hue/glue/start.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/drivers/hue/light/fake_bridge.h"
#include "internal/health/registry.h"
#include "platform/file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::hue::glue {
namespace {

using namespace std::chrono_literals;

// Numbers kept per key in the order asked, as the bridge keeps them.
class hueTestIDs final : public bridge::IDs {
 public:
  platform::Result<std::uint64_t> AID(std::string_view key) override {
    // The size is read before the insert, so the first key gets 2 and the next 3; a key asked
    // again keeps its number, since try_emplace leaves an existing entry alone. HAP reserves 1 for
    // the bridge's own accessory.
    auto [it, added] = aids.try_emplace(std::string(key), aids.size() + 2);
    return it->second;
  }
  platform::Result<std::uint64_t> Block(std::string_view key, std::string_view name) override {
    auto& m = blocks[std::string(key)];
    // Blocks count from 1 within their key, so two accessories can both hold block 1 without
    // clashing.
    auto [it, added] = m.try_emplace(std::string(name), m.size() + 1);
    return it->second;
  }
  std::int64_t Setting(std::string_view key, std::int64_t def) override {
    auto it = settings.find(std::string(key));
    // Only a missing key gives def; a stored 0 comes back as 0.
    return it == settings.end() ? def : it->second;
  }
  platform::Result<void> SetSetting(std::string_view key, std::int64_t v) override {
    settings[std::string(key)] = v;
    return {};
  }
  std::map<std::string, std::uint64_t> aids;
  std::map<std::string, std::map<std::string, std::uint64_t>> blocks;
  std::map<std::string, std::int64_t> settings;
};

namespace hlight = drivers::hue::light;

// Has no outer braces, so each test adds them along with its own lights, fades or dials. The
// 16-digit bridge_id becomes part of the numbering keys, as in "hue:001788FFFE000001:light:l1".
constexpr const char* kHueHead =
    R"("hue":{"bridge_ip":"192.168.1.20","bridge_id":"001788FFFE000001","app_key":"app-key-secret"})";

void furnishHue(hlight::testing::FakeBridge& b) {
  b.Set(
      "GET", "/clip/v2/resource/light/l1", 200,
      R"({"data":[{"id":"l1","on":{"on":true},"dimming":{"brightness":50},)"
      R"("color_temperature":{"mirek":300,"mirek_valid":true,"mirek_schema":{"mirek_minimum":153,"mirek_maximum":454}}}]})");
  // The dial's name takes two answers: rr1 names its owner d9, and the device list below gives d9
  // the name "Sofa dial".
  b.Set("GET", "/clip/v2/resource/relative_rotary", 200,
        R"({"data":[{"id":"rr1","owner":{"rid":"d9","rtype":"device"}}]})");
  b.Set("GET", "/clip/v2/resource/device", 200, R"({"data":[{"id":"d9","metadata":{"name":"Sofa dial"}}]})");
}

std::string accName(const pellow::hap::Accessory& a) {
  // Relies on the information service coming first; "23" is HAP's short type for Name. A missing
  // service or a value that isn't a string throws, which fails the test.
  return std::get<std::string>(a.Services.at(0)->Char("23")->Value());
}

TEST(StartHue, WithoutAUsableFile) {
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    std::string tz;
    std::string log;
  } const cases[] = {
      {"no file", "", "", ""},
      {"a bridge ID of 15 digits shows nothing, exposed lamps included",
       R"({"hue":{"bridge_ip":"192.168.1.20","bridge_id":"001788FFFE00000","app_key":"k"},)"
       R"("lights":[{"name":"Desk","light_id":"l1","expose":true}]})",
       "",
       "hue: hue.json: hue.bridge_id must be the bridge's 16 hex digits; it's the accessories' identity in Home; "
       "no fades\n"},
      {"an unknown zone is read as the system's", std::string("{") + kHueHead + R"(,"dials":false})",
       "Nowhere/Atlantis",
       "hue: unknown time zone Nowhere/Atlantis; reading fade times in the system time zone\n"
       "hue: 0 fades on bridge 192.168.1.20, 0 of them caught up when Home misses them\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir tmp("hue-start");
    if (!c.file.empty()) {
      ASSERT_TRUE(platform::WriteFileAtomic(tmp.path() + "/hue.json", c.file));
    }
    platform::testing::LogLines log;
    hueTestIDs ids;
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    health::Registry reg;
    // No hooks are passed, so no fake bridge stands behind this call. The cases leave nothing to
    // ask one: no file, a refused file, or no lights and fades with dials off.
    EXPECT_TRUE(startHue(ctx, tmp.path(), c.tz, ids, reg, log.Func()).empty());
    EXPECT_EQ(log.All(), c.log);
    // Holds for the good file too: with zero fades not even the "Hue fades" unit is registered.
    EXPECT_TRUE(reg.List().empty());
    cancel();
  }
}

TEST(StartHue, FadesBulbsAndDialsInOrder) {
  hlight::testing::FakeBridge b;
  furnishHue(b);
  platform::testing::TempDir tmp("hue-start");
  // Only Dawn has "at", hence "1 of them caught up" out of 3 in the log. The fades refer to the
  // lamp by its name, Desk, while Home shows its label.
  ASSERT_TRUE(platform::WriteFileAtomic(tmp.path() + "/hue.json", std::string("{") + kHueHead + R"(,
    "lights":[{"name":"Desk","label":"Reading lamp","light_id":"l1","expose":true}],
    "fades":[{"name":"Dawn","light":"Desk","fade":"30m","at":"06:30"},
             {"name":"Dusk","light":"Desk","fade":"1h"},
             {"name":"Night","light":"Desk","fade":"2h"}]})"));
  platform::testing::LogLines log;
  // Declared outside the inner block, as are the log and the numbering, so that they outlive the
  // registry and the fade devices, which keep references to the clock and the IDs.
  platform::testing::FakeClock clock;
  hueTestIDs ids;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  {
    health::Registry reg({.Logf = {}, .clock = &clock});
    // The fake bridge always answers; on a busy machine its TLS can take
    // longer than a real bridge is given at start.
    auto accs = startHue(ctx, tmp.path(), "", ids, reg, log.Func(),
                         {.transport = b.Transport(), .clock = &clock, .capsLimit = 2min, .dialsLimit = 2min});
    ASSERT_EQ(accs.size(), 5u);
    std::vector<std::string> names;
    for (const auto& a : accs) names.push_back(accName(*a));
    EXPECT_EQ(names, (std::vector<std::string>{"Dawn", "Dusk", "Night", "Reading lamp", "Sofa dial Turns"}));
    // Index 3 is the bulb, after the three fades. at() throws if that exact key was never asked
    // for, so this checks the key's spelling as well as the number.
    EXPECT_EQ(accs[3]->AID, ids.aids.at("hue:001788FFFE000001:light:l1"));
    // "43" is HAP's Lightbulb service and "CE" its colour temperature characteristic.
    EXPECT_NE(accs[3]->Service("43"), nullptr);
    EXPECT_NE(accs[3]->Service("43")->Char("CE"), nullptr) << "the lamp's colour temperature was read at start";

    EXPECT_EQ(log.All(),
              "hue Dawn: Home starts it at 06:30; the helper catches a missed start up for 30m0s\n"
              "hue: 3 fades on bridge 192.168.1.20, 1 of them caught up when Home misses them\n"
              "hue: 1 light shown in Home\n"
              "hue: 1 dial's turns shown in Home as buttons\n");

    const auto units = reg.List();
    // The three fades share one unit, while the exposed lamp has its own and the dials have one.
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].Name, "Hue fades");
    EXPECT_EQ(units[0].Devices, 3);
    EXPECT_EQ(units[0].State, health::State::kOK);
    EXPECT_EQ(units[1].Name, "Hue Reading lamp");
    EXPECT_EQ(units[1].Devices, 1);
    EXPECT_EQ(units[2].Name, "Hue dial turns");
    EXPECT_EQ(units[2].Devices, 0);
    for (const auto& u : units) EXPECT_EQ(u.Kind, "hue");

    // The dial follower opens the event stream and reports it.
    ASSERT_TRUE(b.WaitStreams(1));
    // The id is the rotary's and the device its owner's. A missing file reads as empty text and
    // fails the comparison.
    EXPECT_EQ(platform::ReadFile(tmp.path() + "/hue-dials.json").value_or(""),
              "[\n  {\n    \"id\": \"rr1\",\n    \"device\": \"d9\",\n    \"name\": \"Sofa dial\"\n  }\n]\n");
    cancel();
  }
}

TEST(StartHue, NoFadesNoDials) {
  hlight::testing::FakeBridge b;
  furnishHue(b);
  platform::testing::TempDir tmp("hue-start");
  // Hall isn't marked "expose" and the fake bridge has no answer scripted for l2, so just Desk may
  // appear, under its name as it has no label.
  ASSERT_TRUE(platform::WriteFileAtomic(tmp.path() + "/hue.json", std::string("{") + kHueHead + R"(,
    "lights":[{"name":"Desk","light_id":"l1","expose":true},{"name":"Hall","light_id":"l2"}],"dials":false})"));
  platform::testing::LogLines log;
  hueTestIDs ids;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  {
    health::Registry reg;
    auto accs = startHue(ctx, tmp.path(), "", ids, reg, log.Func(),
                         {.transport = b.Transport(), .capsLimit = 2min, .dialsLimit = 2min});
    ASSERT_EQ(accs.size(), 1u);
    EXPECT_EQ(accName(*accs[0]), "Desk");
    EXPECT_EQ(log.All(),
              "hue: 0 fades on bridge 192.168.1.20, 0 of them caught up when Home misses them\n"
              "hue: 1 light shown in Home\n");
    const auto units = reg.List();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].Name, "Hue Desk");
    // "dials": false must also keep start-up from asking for the dials, not merely hide them.
    for (const auto& r : b.Requests()) EXPECT_EQ(r.target.find("relative_rotary"), std::string::npos);
    cancel();
  }
}

// A backend that answers Caps from a script.
class hueTestBackend final : public lights::Backend {
 public:
  platform::Result<void> Apply(const platform::Context&, const lights::Change&) override { return {}; }
  platform::Result<lights::Caps> Caps(const platform::Context&) override {
    // A set err wins over caps, so a test switches the lamp between failing and answering by
    // setting or resetting it.
    if (err) return platform::Fail(*err);
    return caps;
  }
  platform::Result<lights::State> State(const platform::Context&) override { return lights::State{}; }
  lights::Caps caps;
  std::optional<std::string> err;
};

TEST(StartHue, BulbCapsFallBack) {
  platform::testing::TempDir tmp("hue-caps");
  auto store = lights::Store::OpenStore(tmp.path() + "/lights-state.json");
  platform::testing::LogLines log;
  hueTestBackend bulb;
  const lights::Caps ct{.Dim = true, .CT = true, .MinMired = 153, .MaxMired = 454};
  const platform::Context ctx = platform::Context::Background();

  bulb.err = "hue: GET /api/config: connection refused";
  // Nothing is kept for this key yet, so the failure leaves the dimmable-only guess.
  EXPECT_EQ(bulbCaps(ctx, "hue:B:light:l1", bulb, *store, log.Func()), lights::Caps{.Dim = true});
  EXPECT_FALSE(store->Caps("hue:B:light:l1")) << "a guess is not kept";

  bulb.err.reset();
  bulb.caps = ct;
  EXPECT_EQ(bulbCaps(ctx, "hue:B:light:l1", bulb, *store, log.Func()), ct);
  // A second store opened on the same path shows that the answer reached the disk, not just the
  // first store's memory.
  EXPECT_EQ(lights::Store::OpenStore(tmp.path() + "/lights-state.json")->Caps("hue:B:light:l1"), ct);

  bulb.err = "hue: GET /api/config: timed out";
  // The same failure now gives the kept range, 153 to 454, instead of the guess.
  EXPECT_EQ(bulbCaps(ctx, "hue:B:light:l1", bulb, *store, log.Func()), ct);
  // Three calls leave two lines: the one the lamp answered logs nothing.
  EXPECT_EQ(log.All(),
            "hue: hue:B:light:l1: hue: GET /api/config: connection refused; dimmable only until it answers and the "
            "helper restarts\n"
            "hue: hue:B:light:l1: hue: GET /api/config: timed out; using what it could do last time\n");
}

}  // namespace
}  // namespace brivanta::drivers::hue::glue
