/*
 * Runs the card's steps against a fake bridge and a temporary folder, then compares the answers,
 * the sentences shown and the content of hue.json. The HueWebTest fixture sends each client
 * through the fake's transport and counts the addresses asked, so a test can also show that a
 * refused value led to no connection. Tests put a starting file in place directly, post form
 * values through submit and read the file back. The refusal tests compare its text before and
 * after, because a refused step must leave it untouched.
 */
#include "internal/drivers/hue/glue/card.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/drivers/hue/light/fake_bridge.h"
#include "platform/task_group.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::hue::glue {
namespace {

namespace hwtl = drivers::hue::light;
using hwtl::testing::FakeBridge;
using platform::Context;

// Also written out in the file text that paired() makes, so the two have to change together.
constexpr const char* kHwtIP = "192.168.1.20";

// Lamps Desk (l1) and Strip A, Strip B (l2a, l2b) in room Office, Floor (l3)
// in no room; zone Reading holds Desk and Floor; room Attic is empty.
void hwtFurnish(FakeBridge& b) {
  // Lamps reach a room through their owner: Desk's owner d1 is a child of Office. Both strips
  // share the owner d2, so that one child brings two lamps into the room, and Floor's owner d3 is
  // in no room.
  b.Set("GET", "/clip/v2/resource/light", 200, R"({"data":[
    {"id":"l1","metadata":{"name":"Desk"},"owner":{"rid":"d1","rtype":"device"},"on":{"on":true}},
    {"id":"l2a","metadata":{"name":"Strip A"},"owner":{"rid":"d2","rtype":"device"},"on":{"on":false}},
    {"id":"l2b","metadata":{"name":"Strip B"},"owner":{"rid":"d2","rtype":"device"},"on":{"on":false}},
    {"id":"l3","metadata":{"name":"Floor"},"owner":{"rid":"d3","rtype":"device"},"on":{"on":true}}]})");
  b.Set("GET", "/clip/v2/resource/room", 200, R"({"data":[
    {"id":"r1","metadata":{"name":"Office"},"children":[{"rid":"d1","rtype":"device"},{"rid":"d2","rtype":"device"}],
     "services":[{"rid":"g1","rtype":"grouped_light"}]},
    {"id":"r2","metadata":{"name":"Attic"},"children":[],"services":[]}]})");
  // A zone lists lamps by their own IDs, where a room lists devices.
  b.Set("GET", "/clip/v2/resource/zone", 200, R"({"data":[
    {"id":"z1","metadata":{"name":"Reading"},"children":[{"rid":"l1","rtype":"light"},{"rid":"l3","rtype":"light"}],
     "services":[{"rid":"gz1","rtype":"grouped_light"}]}]})");
  // The key handed out here is the one paired() writes, so both ways of being paired look the same
  // to the card.
  b.Set("POST", "/api", 200, R"([{"success":{"username":"app-key-secret","clientkey":"00"}}])");
}

// A file that doesn't exist reads as empty text, so a before and after comparison also works for a
// step that must not create one.
std::string hwtRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content, past the card's lock and validation, which is how tests put broken
// files in place. The stream is a temporary and closes at the end of the statement, before the
// card reads.
void hwtWrite(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

class HueWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hwtFurnish(bridge_);
    card_.Dir = dir_.path();
    // Client calls this once for each client it makes, so asked_ counts clients per address and
    // not single requests.
    card_.Net.Transport = [this](const std::string& addr, const std::string& id) {
      ++asked_[addr];
      return bridge_.Transport(addr, "", id);
    };
    // The fake bridge always answers; on a busy machine its TLS can take
    // longer than a real bridge is given.
    card_.Net.RequestLimit = std::chrono::minutes(2);
    card_.Net.FormWait = std::chrono::minutes(2);
  }
  std::string file() const { return dir_.path() + "/hue.json"; }
  // rest is put in just before the closing brace, so it has to be empty or begin with a comma.
  void paired(std::string_view rest = "") {
    hwtWrite(file(), std::string(R"({"hue": {"bridge_ip": "192.168.1.20", "bridge_id": "001788FFFE000001",)") +
                         R"( "app_key": "app-key-secret"})" + std::string(rest) + "}");
  }
  platform::Result<ui::Result> submit(const ui::FormValues& v) { return card_.Submit(Context::Background(), v); }
  // The defaults are values the form offers, so a case names only what it is about.
  static ui::FormValues fade(std::string name, std::string light, std::string start = "100",
                             std::string length = "1h", std::string end = "off") {
    return {{"fade", {std::move(name)}},
            {"light", {std::move(light)}},
            {"start", {std::move(start)}},
            {"length", {std::move(length)}},
            {"end", {std::move(end)}}};
  }

  // Declared before the bridge and the card, so the folder is made first and removed last.
  platform::testing::TempDir dir_{"hue-web"};
  FakeBridge bridge_;
  hueCard card_;
  std::map<std::string, int> asked_;
};

TEST(HueWebHelpers, UniqueLengthAndAddress) {
  struct U {
    const char* name;
    std::vector<std::string> taken;
    const char* want;
  } const uniques[] = {
      {"Evening", {}, "Evening"},
      {"Evening", {"evening"}, "Evening 2"},
      {"Evening", {"Evening", "EVENING 2"}, "Evening 3"},
      {"Ölbad", {"öLBAD"}, "Ölbad 2"},
      {"Desk", {"Desk lamp"}, "Desk"},
  };
  for (const U& u : uniques) EXPECT_EQ(hueUnique(u.name, u.taken), u.want) << u.name;

  using namespace std::chrono;
  // 90 seconds isn't a whole hour and is cut to 1 minute; 90 minutes isn't one either and stays in
  // minutes.
  const std::pair<nanoseconds, const char*> lengths[] = {
      {hours(1), "1 hour"},        {hours(4), "4 hours"},          {minutes(15), "15 minutes"},
      {seconds(90), "1 minute"},   {minutes(90), "90 minutes"},    {minutes(1), "1 minute"},
  };
  for (const auto& [d, want] : lengths) EXPECT_EQ(hueLength(d), want);

  // "Bridge." passes because one final dot is dropped, and "a" because a name needs no dot at all.
  for (const char* ok : {"192.168.1.20", "fe80::1", "hue-bridge.local", "Bridge.", "a"}) {
    EXPECT_TRUE(hueAddressOK(ok)) << ok;
  }
  // A path, a user part, a port or a query would change what the bridge's URL means. The last two
  // entries look like names to the label check and fail only because their last label is all
  // digits: for "10.1" that label is "1".
  for (const char* bad : {"", "192.168.1.20/x", "evil.example@192.168.1.2", "host:80", "[::1]", "-x.local",
                          "a..b", "fe80::1%eth0", "two words", "x?y", "192.168.1.300", "10.1"}) {
    EXPECT_FALSE(hueAddressOK(bad)) << bad;
  }
}

TEST_F(HueWebTest, FileReadsAndSaves) {
  // No file and an empty file differ: the first is a fresh start, while the second is among the
  // unreadable ones below.
  auto empty = hueFile(dir_.path());
  ASSERT_TRUE(empty) << "a missing file is an empty document";
  EXPECT_TRUE(empty->empty());
  // "null" and blank text matter most here, because the decoder alone would take them for an empty
  // object.
  for (const char* bad : {"{broken", "null", "", "  ", "[1]", "\"x\""}) {
    hwtWrite(file(), bad);
    auto d = hueFile(dir_.path());
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().Text(), "hue.json isn't readable; fix it under Settings, Light fades") << bad;
  }

  // Sorted keys, numbers as written, the HTML characters escaped.
  hwtWrite(file(), R"({"lights": [{"name": "Desk <&>", "light_id": "l1"}],
    "fades": [{"name": "Eve", "light": "Desk <&>", "fade": "1h", "start_brightness": 2.50}],
    "hue": {"app_key": "k", "bridge_ip": "h", "bridge_id": "001788FFFE000001"}})");
  // The input has its keys out of order and the number 2.50, so the save below shows both the
  // sorting and that the number isn't shortened to 2.5.
  auto doc = hueFile(dir_.path());
  ASSERT_TRUE(doc) << doc.error().Text();
  ASSERT_TRUE(saveHueFile(dir_.path(), *doc));
  // Compared as a whole, with the indentation and the newline that saveHueFile adds at the end.
  EXPECT_EQ(hwtRead(file()), R"({
  "fades": [
    {
      "fade": "1h",
      "light": "Desk \u003c\u0026\u003e",
      "name": "Eve",
      "start_brightness": 2.50
    }
  ],
  "hue": {
    "app_key": "k",
    "bridge_id": "001788FFFE000001",
    "bridge_ip": "h"
  },
  "lights": [
    {
      "light_id": "l1",
      "name": "Desk \u003c\u0026\u003e"
    }
  ]
}
)");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A document the validation refuses writes nothing.
  const std::string before = hwtRead(file());
  (*doc)["fades"].items[0].members["light"] = ui::Node::String("Nowhere");
  // "Nowhere" isn't in "lights", which the file's own parser refuses.
  auto bad = saveHueFile(dir_.path(), *doc);
  ASSERT_FALSE(bad);
  // A search from position 0 that has to match at 0 tests only the beginning. The cause after it
  // is the parser's wording.
  EXPECT_EQ(bad.error().Text().rfind("hue.json: ", 0), 0u) << bad.error().Text();
  EXPECT_EQ(hwtRead(file()), before);
}

TEST_F(HueWebTest, UpdatesUnderOneLockLoseNothing) {
  // The lamp has to be listed, or validation would refuse each fade the writers add.
  paired(R"(, "lights": [{"name": "Desk", "light_id": "l1"}])");
  platform::TaskGroup tasks;
  constexpr int kWriters = 8;
  for (int i = 0; i < kWriters; ++i) {
    (void)tasks.Go("writer", [this, i] {
      // Every writer reads the list, adds one entry and saves. If two read the same list, the
      // later save would drop the other's fade and the count at the end would be under 8.
      auto r = hueUpdate(dir_.path(), [i](ui::Object& d) -> platform::Result<void> {
        auto& fades = d["fades"];
        // The first writer finds no list: indexing adds an entry that isn't an array, and this
        // makes it one. Later writers add to what is there.
        if (fades.kind != ui::Node::Kind::kArray) fades = ui::Node::Array({});
        fades.items.push_back(ui::Node::Obj({{"name", ui::Node::String("F" + std::to_string(i))},
                                             {"light", ui::Node::String("Desk")},
                                             {"fade", ui::Node::String("1h")}}));
        return {};
      });
      EXPECT_TRUE(r) << r.error().Text();
    });
  }
  // Reading before all writers are done would count too few, and the tasks use the fixture and the
  // folder.
  tasks.Wait();
  auto doc = hueFile(dir_.path());
  ASSERT_TRUE(doc);
  EXPECT_EQ(hueNames(*doc, "fades").size(), static_cast<std::size_t>(kWriters));
}

TEST_F(HueWebTest, LookAtATypedAddress) {
  // The spaces are trimmed by Submit, so the option's value below is the bare address.
  auto r = submit({{"addr", {"  192.168.1.20 "}}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Prompt, "Press the round button on top of the Hue bridge, then choose Continue within 30 seconds.");
  ASSERT_TRUE(r->Fields);
  ASSERT_EQ(r->Fields->size(), 1u);
  const ui::AddField& f = r->Fields->front();
  EXPECT_EQ(f.Name, "bridge");
  EXPECT_EQ(f.Type, "select");
  ASSERT_EQ(f.Options.size(), 1u);
  EXPECT_EQ(f.Options[0].Value, kHwtIP);
  // The name in front is the one the fake bridge gives in its configuration.
  EXPECT_EQ(f.Options[0].Label, "Hue (192.168.1.20)");
  EXPECT_EQ(f.Value, kHwtIP);

  // A device that answers without a bridge ID gets the same sentence as no answer at all.
  bridge_.Set("GET", "/api/config", 200, R"({"name":"Printer"})");
  r = submit({{"addr", {kHwtIP}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no Hue bridge answered at 192.168.1.20; check the address");

  // Taken after the successful look, so the later compare shows that the refused value added
  // nothing.
  const int before = asked_[kHwtIP];
  r = submit({{"addr", {"192.168.1.20/../x"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "192.168.1.20/../x isn't an IP address or a host name; check the address");
  // Transport adds a map entry for every new address, so a size of 1 means the text with the path
  // never got as far as a client.
  EXPECT_EQ(asked_.size(), 1u) << "nothing was asked";
  EXPECT_EQ(asked_[kHwtIP], before);
}

TEST_F(HueWebTest, LookOnTheNetwork) {
  using tandrel::mdns::Instance;
  // The browse below captures this by reference, so each later assignment changes what the next
  // submit finds.
  platform::Result<std::vector<Instance>> answer = std::vector<Instance>{};
  std::vector<std::string> asked;
  card_.Net.Browse = [&](const Context&, std::chrono::nanoseconds wait, const std::vector<tandrel::mdns::Name>& t) {
    EXPECT_EQ(wait, std::chrono::seconds(4));
    asked.push_back(t.at(0).String());
    return answer;
  };
  auto v4 = [](int d) { return *platform::net::IP::Parse("192.168.1." + std::to_string(d)); };
  const auto v6 = *platform::net::IP::Parse("fe80::1");
  auto at = [](std::string label, std::vector<platform::net::IP> addrs) {
    Instance in;
    in.Name.labels = {std::move(label), "_hue", "_tcp", "local"};
    in.Addrs = std::move(addrs);
    return in;
  };
  // Each entry tests one rule: the first has both address kinds and gives its IPv4, the second
  // repeats that address and is dropped, the third has no IPv4 and is skipped, and the fourth has
  // an empty label and gets the general name. Two options remain.
  answer = std::vector<Instance>{
      at("Hue Bridge - 1A2B", {v4(20), v6}),
      at("again", {v4(20)}),
      at("v6 only", {v6}),
      at("", {v4(21)}),
  };
  auto r = submit({{"addr", {""}}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(asked, std::vector<std::string>{"_hue._tcp.local."});
  const auto& opts = r->Fields->front().Options;
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(opts[0].Label, "Hue Bridge - 1A2B (192.168.1.20)");
  EXPECT_EQ(opts[1].Label, "Hue Bridge (192.168.1.21)");
  EXPECT_EQ(r->Fields->front().Value, "192.168.1.20");

  answer = std::vector<Instance>{at("v6 only", {v6})};
  // Posts no key at all, which has to act like an empty address and search.
  r = submit({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no Hue bridge answered on this network; check it's on, or type its address");
  // A browse that fails is reported differently from one that finds nothing, with its cause inside
  // the card's sentence.
  answer = platform::Fail("mdns: no socket to browse from");
  r = submit({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "couldn't look for the Hue bridge (mdns: no socket to browse from); type its address instead");
}

TEST_F(HueWebTest, PairSavesTheKeyAndOffersTheFade) {
  // "dials" and "timeout" aren't the card's keys. They are here to show that pairing leaves them
  // as they were.
  hwtWrite(file(), R"({"dials": false, "hue": {"timeout": "5s"}, "lights": [], "fades": []})");
  auto r = submit({{"bridge", {kHwtIP}}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Prompt, "The bridge is paired. Now the fade:");
  auto doc = hueFile(dir_.path());
  ASSERT_TRUE(doc);
  const auto saved = hueSaved(*doc);
  EXPECT_EQ(saved.IP, kHwtIP);
  EXPECT_EQ(saved.ID, "001788FFFE000001");
  EXPECT_EQ(saved.Key, "app-key-secret");
  EXPECT_EQ(ui::marshal((*doc)["hue"].members["timeout"]), "\"5s\"") << "the hue object's other keys stay";
  EXPECT_EQ((*doc)["dials"].kind, ui::Node::Kind::kBool);
  const auto requests = bridge_.Requests();
  // Counted because each such request asks the bridge for another key; the requests for the ID and
  // the lamp lists are passed over.
  int pairs = 0;
  for (const auto& q : requests) {
    if (q.method != "POST" || q.target != "/api") continue;
    ++pairs;
    EXPECT_NE(q.body.find(R"("devicetype":"brivanta#helper")"), std::string::npos) << q.body;
  }
  EXPECT_EQ(pairs, 1);

  ASSERT_TRUE(r->Fields);
  const std::vector<ui::AddField>& f = *r->Fields;
  std::vector<std::string> names;
  for (const auto& x : f) names.push_back(x.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"fade", "light", "start", "length", "end"}));
  EXPECT_EQ(f[0].Value, "Evening");
  std::vector<std::pair<std::string, std::string>> lights;
  for (const auto& o : f[1].Options) lights.emplace_back(o.Value, o.Label);
  // Office, a room, and Reading are both offered as zones, while Attic is missing because it has
  // no lamps. The lamps sort by "Floor", "Office / Desk", "Office / Strip A" and "Office / Strip
  // B", so the lamp without a room comes first only by its letter.
  EXPECT_EQ(lights, (std::vector<std::pair<std::string, std::string>>{
                        {"zone:r1", "Office, all its lights"},
                        {"zone:z1", "Reading, all its lights"},
                        {"light:l3", "Floor"},
                        {"light:l1", "Desk, in Office"},
                        {"light:l2a", "Strip A, in Office"},
                        {"light:l2b", "Strip B, in Office"},
                    }));
  // The first option is the one chosen beforehand.
  EXPECT_EQ(f[1].Value, "zone:r1");
  EXPECT_EQ(f[2].Value, "100");
  EXPECT_EQ(f[3].Value, "1h");
  EXPECT_EQ(f[3].Options.size(), 6u);
  EXPECT_EQ(f[4].Value, "off");
  for (const auto& x : f) EXPECT_FALSE(x.Optional) << x.Name;
}

TEST_F(HueWebTest, PairRefusals) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* want;
  } const cases[] = {
      {"link button not pressed",
       [&] { bridge_.Set("POST", "/api", 200, R"([{"error":{"type":101,"description":"link button not pressed"}}])"); },
       "the bridge's button wasn't pressed: press the round button on top of it, then choose Continue within 30 "
       "seconds"},
      {"other refusal", [&] { bridge_.Set("POST", "/api", 500, "busy"); }, "the Hue bridge didn't pair; try again"},
      {"no answer", [&] { bridge_.Set("GET", "/api/config", 503, "down"); },
       "the Hue bridge at 192.168.1.20 didn't answer; check it's on"},
      {"another bridge while fades exist",
       [&] {
         // Both parts are needed for the refusal: a saved ID other than the fake's, and at least
         // one fade that depends on it.
         hwtWrite(file(), R"({"hue": {"bridge_ip": "h", "bridge_id": "001788FFFE00FFFF", "app_key": "old"},
           "lights": [{"name": "X", "light_id": "gone"}], "fades": [{"name": "F", "light": "X", "fade": "1h"}]})");
       },
       "the fades so far are on another Hue bridge, and changing bridges would take them out of Home; remove them "
       "under Settings, Light fades first"},
      {"unreadable file", [&] { hwtWrite(file(), "{"); },
       "hue.json isn't readable; fix it under Settings, Light fades"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the case before changed. The configuration has to be set separately, since
    // hwtFurnish doesn't cover it and one case makes it answer 503.
    hwtFurnish(bridge_);
    bridge_.Set("GET", "/api/config", 200, R"({"name":"Hue","bridgeid":"001788FFFE000001"})");
    std::filesystem::remove(file());
    c.arrange();
    // Read after arrange, so it holds the case's own file, or empty text where the case has none.
    const std::string before = hwtRead(file());
    auto r = submit({{"bridge", {kHwtIP}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(hwtRead(file()), before) << "nothing written";
  }

  // The same bridge again (its ID in another letter case) replaces the key
  // and keeps the fades.
  hwtFurnish(bridge_);
  // The small letters test the ID compare: an exact one would take this for another bridge and
  // refuse because of the fade. The old address and key show that both are replaced.
  hwtWrite(file(), R"({"hue": {"bridge_ip": "10.0.0.9", "bridge_id": "001788fffe000001", "app_key": "old"},
    "lights": [{"name": "X", "light_id": "l1"}], "fades": [{"name": "F", "light": "X", "fade": "1h"}]})");
  auto r = submit({{"bridge", {kHwtIP}}});
  ASSERT_TRUE(r) << r.error().Text();
  auto doc = hueFile(dir_.path());
  EXPECT_EQ(hueSaved(*doc).Key, "app-key-secret");
  EXPECT_EQ(hueSaved(*doc).IP, kHwtIP);
  EXPECT_EQ(hueNames(*doc, "fades"), std::vector<std::string>{"F"});
  // Only "F" is taken, so the suggested name needs no number.
  EXPECT_EQ(r->Fields->front().Value, "Evening");
}

TEST_F(HueWebTest, MakeFadeWritesTheFadeAndItsLight) {
  // Sets up two situations: lamp l1 is already listed under a name of the user's, and the name
  // Floor belongs to a zone entry.
  paired(R"(, "lights": [{"name": "My desk", "light_id": "l1"}, {"name": "Floor", "zone_id": "zz"}],
            "fades": [{"name": "Evening", "light": "My desk", "fade": "30m"}])");
  // Uses the existing entry: the file will say "My desk" while the answer shows the bridge's
  // "Desk". The spaces around the name have to go.
  auto r = submit(fade("  Night ", "light:l1", "75", "1h", "25"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Headline, "Night is made");
  EXPECT_EQ(r->Found, std::vector<std::string>{"Night: Desk, over 1 hour"});
  EXPECT_TRUE(r->Restart);
  EXPECT_FALSE(r->Fields);
  EXPECT_EQ(r->Note,
            "After the restart it's a switch in Home. In Brivanta, a rule starts it with Start a fade; in the Home app, "
            "an automation turns its switch on.");

  // A lamp the bridge calls Floor, while a zone entry already has that name.
  r = submit(fade("Late", "light:l3", "100", "90s", "off"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Found, std::vector<std::string>{"Late: Floor, over 1 minute"});
  // Nothing lists this zone yet, so an entry with zone_id is added, and its name is free without a
  // number.
  r = submit(fade("Reading", "zone:z1", "50", "15m", "1"));
  ASSERT_TRUE(r) << r.error().Text();

  const std::string text = hwtRead(file());
  auto doc = hueFile(dir_.path());
  ASSERT_TRUE(doc);
  // The second fade has end_brightness 25 and no off_at_end, and the third the reverse, as each
  // fade gets one of the two.
  EXPECT_EQ(ui::marshal((*doc)["fades"]),
            R"([{"fade":"30m","light":"My desk","name":"Evening"},)"
            R"({"end_brightness":25,"fade":"1h0m0s","light":"My desk","name":"Night","start_brightness":75},)"
            R"({"fade":"1m30s","light":"Floor 2","name":"Late","off_at_end":true},)"
            R"({"end_brightness":1,"fade":"15m0s","light":"Reading","name":"Reading","start_brightness":50}])")
      << text;
  // Three fades were made but only two lights added, since the first used the existing entry.
  // "Floor 2" avoids the zone's name and keeps "Floor" as its label.
  EXPECT_EQ(ui::marshal((*doc)["lights"]),
            R"([{"light_id":"l1","name":"My desk"},{"name":"Floor","zone_id":"zz"},)"
            R"({"label":"Floor","light_id":"l3","name":"Floor 2"},{"label":"Reading","name":"Reading","zone_id":"z1"}])");
  EXPECT_EQ(card_.Status(),
            "4 fades so far: Evening, Night, Late, Reading. Adding another keeps them; change or remove them under "
            "Settings, Light fades.");
}

TEST_F(HueWebTest, MakeFadeRefusalsWriteNothing) {
  struct Case {
    const char* name;
    ui::FormValues posted;
    const char* want;
  };
  // Each case is wrong in one value. MakeFade checks the name, the length, the lights and then the
  // end, so the last three cases use a lamp the bridge has; otherwise they would stop at the lamp.
  const Case cases[] = {
      {"blank name", fade("  ", "light:l1"), "give the fade a name"},
      {"name taken, other case", fade("evening", "light:l1"), "there's already a fade called evening; pick another name"},
      {"no length", fade("N", "light:l1", "100", ""), "choose how long the fade takes"},
      {"zero length", fade("N", "light:l1", "100", "0s"), "choose how long the fade takes"},
      {"negative length", fade("N", "light:l1", "100", "-1h"), "choose how long the fade takes"},
      {"no kind", fade("N", "l1"), "choose which lights"},
      {"other kind", fade("N", "group:1"), "choose which lights"},
      {"no id", fade("N", "light:"), "choose which lights"},
      {"lamp gone", fade("N", "light:l9"), "the Hue bridge doesn't have those lights any more; start again"},
      {"zone gone", fade("N", "zone:z9"), "the Hue bridge doesn't have those lights any more; start again"},
      {"end 0", fade("N", "light:l1", "100", "1h", "0"), "choose how the fade ends"},
      {"end 101", fade("N", "light:l1", "100", "1h", "101"), "choose how the fade ends"},
      {"end text", fade("N", "light:l1", "100", "1h", "dim"), "choose how the fade ends"},
  };
  // The existing fade "Evening" is what the case with the taken name runs into.
  paired(R"(, "lights": [{"name": "Desk", "light_id": "l1"}],
            "fades": [{"name": "Evening", "light": "Desk", "fade": "30m"}])");
  const std::string before = hwtRead(file());
  for (const Case& c : cases) {
    auto r = submit(c.posted);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
  }
  // One compare after the loop is enough, as a write by any case would show here.
  EXPECT_EQ(hwtRead(file()), before);

  // An address and an ID without a key don't count as a pairing.
  hwtWrite(file(), R"({"hue": {"bridge_ip": "192.168.1.20", "bridge_id": "001788FFFE000001"}})");
  auto r = submit(fade("N", "light:l1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "the Hue bridge isn't paired any more; start again");
  // The lamp exists, but its list can't be read. MakeFade sees no name for it and gives the
  // sentence for a lamp that is gone.
  bridge_.Set("GET", "/clip/v2/resource/light", 500, "busy");
  paired();
  r = submit(fade("N", "light:l1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "the Hue bridge doesn't have those lights any more; start again")
      << "a bridge failure counts as not found";

  // Another bridge paired (in another tab) while this step asks the first
  // one for its lamps: the lamp id isn't the new bridge's, so nothing goes in.
  hwtFurnish(bridge_);
  paired();
  const std::string other =
      R"({"hue": {"bridge_ip": "192.168.1.30", "bridge_id": "001788FFFE00FFFF", "app_key": "other"}})";
  // Kept as a copy, so the replacement can still reach the fake without calling itself.
  auto transport = card_.Net.Transport;
  // The transport is asked for after MakeFade has read the first bridge from the file and before
  // it takes the lock. Writing the other bridge here puts the change exactly into that gap,
  // without threads.
  card_.Net.Transport = [&](const std::string& addr, const std::string& id) {
    hwtWrite(file(), other);
    return transport(addr, id);
  };
  r = submit(fade("N", "light:l1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "the Hue bridge isn't paired any more; start again");
  // The other bridge's file has to stay as it was written, without the fade or a light.
  EXPECT_EQ(hwtRead(file()), other);
}

TEST_F(HueWebTest, FormAndStatusFollowTheSavedPairing) {
  // No file exists yet, which is neither an error nor a pairing.
  EXPECT_EQ(card_.Status(), "");
  auto f = card_.Form();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Name, "addr");
  EXPECT_TRUE(f[0].Optional);

  // The second fade's small first letter must still block "Evening 2", so the form goes on to
  // "Evening 3".
  paired(R"(, "lights": [{"name": "Desk", "light_id": "l1"}],
            "fades": [{"name": "Evening", "light": "Desk", "fade": "30m"}, {"name": "evening 2", "light": "Desk", "fade": "1h"}])");
  f = card_.Form();
  ASSERT_EQ(f.size(), 5u) << "a paired bridge that answers: straight to the fade";
  EXPECT_EQ(f[0].Value, "Evening 3");
  EXPECT_EQ(card_.Status(),
            "2 fades so far: Evening, evening 2. Adding another keeps them; change or remove them under Settings, Light "
            "fades.");

  // Status only needs a readable object, so this file works although the fade's light isn't
  // listed.
  paired(R"(, "fades": [{"name": "Evening", "light": "Desk", "fade": "30m"}])");
  EXPECT_EQ(card_.Status().rfind("1 fade so far: Evening.", 0), 0u) << card_.Status();
  paired();
  EXPECT_EQ(card_.Status(), "The Hue bridge is paired.");

  // All three lists are empty but the requests succeed, so the fallback below comes from having
  // nothing to choose and not from a failed request.
  bridge_.Set("GET", "/clip/v2/resource/light", 200, R"({"data":[]})");
  bridge_.Set("GET", "/clip/v2/resource/zone", 200, R"({"data":[]})");
  bridge_.Set("GET", "/clip/v2/resource/room", 200, R"({"data":[]})");
  f = card_.Form();
  ASSERT_EQ(f.size(), 1u) << "no lamps: the address field";
  EXPECT_EQ(f[0].Name, "addr");
  // Form hides the reason behind the address field, so it is asked for directly. The empty
  // document is enough, because the names in it are read only once there is something to choose.
  auto fields = card_.FadeFields(Context::Background(), bridge_.Client(), {});
  ASSERT_FALSE(fields);
  EXPECT_EQ(fields.error().Text(), "the Hue bridge has no lights yet; add them in the Hue app first");
}

}  // namespace
}  // namespace brivanta::drivers::hue::glue
