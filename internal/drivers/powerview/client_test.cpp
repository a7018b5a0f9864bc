/*
 * Checks the decoders on literal replies and the client against fake hubs of both generations,
 * reached through a routed HTTP client. The fakes record the paths and moves they receive, so the
 * tests compare the exact requests as well as the results. Overriding the reply of a single path
 * plays a hub that is broken, foreign or of the other generation.
 */
#include "internal/drivers/powerview/client.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/drivers/powerview/fake_hub_test.h"

namespace brivanta::drivers::powerview {
namespace {

using testing::fakeHub;
using testing::Via;

TEST(PowerviewNames, Decode) {
  EXPECT_EQ(decodeName(" TGl2aW5nIFJvb20= "), "Living Room");  // base64 of "Living Room"
  EXPECT_EQ(decodeName("Living Room"), "Living Room");         // not base64: as sent
  // Four letters of the base64 alphabet form a complete group, so this text is decoded although it
  // could be read as a plain name.
  EXPECT_EQ(decodeName("abcd"), std::string("i\x1D"));  // 69 b7 1d: the stray b7 dropped
  EXPECT_EQ(decodeName(""), "");
  EXPECT_EQ(decodeName("   "), "");
}

TEST(PowerviewDecode, Shades) {
  // Seven entries go in and five come out: -1 and 1000000000 fail ValidID, while 0 passes. 32768
  // and 32767 lie on either side of the middle and both read 50. A strength of 201 would round to
  // 101 and is limited to 100.
  auto two = decodeShades2(R"({"shadeData":[
    {"id":1,"name":"QQ==","batteryStatus":1,"batteryStrength":185,"positions":{"posKind1":1,"position1":65535}},
    {"id":2,"batteryStrength":1,"positions":{"posKind1":1,"position1":32768}},
    {"id":3,"batteryStrength":201,"positions":{"posKind1":1,"position1":32767}},
    {"id":4,"positions":{"posKind1":3,"position1":100}},
    {"id":0,"positions":{"posKind1":1,"position1":0}},
    {"id":-1},{"id":1000000000}]})");
  ASSERT_TRUE(two) << two.error().Text();
  // Stops the test on a wrong count, so the loop below can't index past the end.
  ASSERT_EQ(two->size(), 5u);
  struct {
    std::int64_t id, level, position;
  } want2[] = {{1, 93, 100}, {2, 1, 50}, {3, 100, 50}, {4, -1, -1}, {0, -1, 0}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*two)[i].ID, want2[i].id);
    EXPECT_EQ((*two)[i].Level, want2[i].level) << i;
    EXPECT_EQ((*two)[i].Position, want2[i].position) << i;
  }
  EXPECT_EQ((*two)[0].Name, "A");
  EXPECT_TRUE((*two)[0].LowBattery());
  EXPECT_FALSE((*two)[1].LowBattery());

  // The first shade has both names and ptName wins, trimmed; the second falls back to the decoded
  // name. 0.995 is 99.5 % and rounds up to 100, and 0.005 is 0.5 % and rounds up to 1.
  auto three = decodeShades3(R"([
    {"id":1,"ptName":" Kitchen ","name":"QQ==","positions":{"primary":0.995}},
    {"id":2,"name":"QQ==","positions":{"primary":0.005}},
    {"id":3,"positions":{"primary":-0.2}},{"id":4,"positions":{"primary":1.7}},{"id":5}])");
  ASSERT_TRUE(three) << three.error().Text();
  std::vector<std::int64_t> positions;
  for (const auto& s : *three) positions.push_back(s.Position);
  EXPECT_EQ(positions, (std::vector<std::int64_t>{100, 1, 0, 100, -1}));
  EXPECT_EQ((*three)[0].Name, "Kitchen");
  EXPECT_EQ((*three)[1].Name, "A");
  // The generation 3 decoder reads no battery strength, so Level keeps its default.
  EXPECT_EQ((*three)[0].Level, -1);

  for (const char* bad : {"", "[", "{}x", R"({"shadeData":{}})", R"({"shadeData":[{"id":"1"}]})", R"([1])",
                          R"([{"positions":{"primary":"x"}}])"}) {
    EXPECT_FALSE(decodeShades2(bad) && decodeShades3(bad)) << bad;
  }
  // The text is valid JSON, but an object where an array is expected counts as ErrNotJSON too.
  EXPECT_TRUE(platform::Is(decodeShades3("{}").error(), ErrNotJSON));
}

TEST(PowerviewClient, IdentifiesBothGenerationsAndLoads) {
  // Each fake plays one way through Info. g2 answers the gateway path with 200 and a body that
  // isn't JSON, which must still lead on to generation 2. odd answers it with 500, which must not.
  // gone has neither path.
  fakeHub g3(3, "GW3SERIAL"), g2(2, "HUB2", "TGl2aW5n"), g2none(2, "HUB2B"), gone(2, ""), odd(3, "");
  // The second shade has an empty name and no type, so only its ID reaches the saved entry.
  g3.SetShades(R"([{"id":7,"ptName":"Kitchen","type":1},{"id":8,"name":""}])"_json);
  g2.Override("/gateway/info", 200, "not json");
  odd.Override("/gateway/info", 500, "");
  gone.Override("/api/userdata", 404, "");
  auto via = Via({g3.Route("10.0.0.3"), g2.Route("10.0.0.2"), g2none.Route("fe80::2"), gone.Route("10.0.0.9"),
                  odd.Route("10.0.0.8")});
  const auto bg = platform::Context::Background();

  Client c3{.Host = "10.0.0.3", .Gen = 0, .HTTP = via.get()};
  auto cfg3 = Load(bg, c3);
  ASSERT_TRUE(cfg3) << cfg3.error().Text();
  EXPECT_EQ(c3.Gen, 3);
  // Comparing the dumped text also fixes the order of the members: that of the field tables, with
  // the shades last.
  EXPECT_EQ(cfg3->toJSON().dump(),
            R"({"serial":"GW3SERIAL","host":"10.0.0.3","gen":3,"name":"PowerView Gateway","shades":[{"id":7,"name":"Kitchen","type":1},{"id":8}]})");
  // One request to identify and one to list; the generation 2 path is not touched once the gateway
  // has answered.
  EXPECT_EQ(g3.Paths(), (std::vector<std::string>{"/gateway/info", "/home/shades"}));

  Client c2{.Host = "10.0.0.2", .Gen = 0, .HTTP = via.get()};
  auto cfg2 = Load(bg, c2);
  ASSERT_TRUE(cfg2) << cfg2.error().Text();
  EXPECT_EQ(cfg2->Name, "Living");
  // The name arrives in base64 and is saved decoded. The hub lists no shades, so "shades" is left
  // out altogether.
  EXPECT_EQ(cfg2->toJSON().dump(), R"({"serial":"HUB2","host":"10.0.0.2","gen":2,"name":"Living"})");
  auto back = Config::fromJSON(cfg3->toJSON());
  ASSERT_TRUE(back);
  // Equality covers every member, so those left out of the JSON must come back as an empty name
  // and type 0.
  EXPECT_EQ(*back, *cfg3);

  Client v6{.Host = "fe80::2", .Gen = 0, .HTTP = via.get()};
  auto cfg6 = Load(bg, v6);
  ASSERT_TRUE(cfg6) << cfg6.error().Text();
  EXPECT_EQ(cfg6->Name, "PowerView Hub");

  Client notHub{.Host = "10.0.0.9", .Gen = 0, .HTTP = via.get()};
  EXPECT_EQ(Load(bg, notHub).error().Text(), "powerview: this isn't a PowerView hub");
  Client failing{.Host = "10.0.0.8", .Gen = 0, .HTTP = via.get()};
  EXPECT_EQ(Load(bg, failing).error().Text(), "powerview: gateway info: Internal Server Error");
  // A single path shows that the search ended at the 500.
  EXPECT_EQ(odd.Paths(), std::vector<std::string>{"/gateway/info"});
}

TEST(PowerviewClient, MovesAndFailures) {
  fakeHub g2(2, "HUB2"), g3(3, "GW3");
  auto via = Via({g2.Route("10.0.0.2"), g3.Route("10.0.0.3")});
  const auto bg = platform::Context::Background();
  const Client c2{.Host = "10.0.0.2", .Gen = 2, .HTTP = via.get()};
  const Client c3{.Host = "10.0.0.3", .Gen = 3, .HTTP = via.get()};
  // 120 is limited to 100 and sent as 65535; 1 gives 655.35, sent as 655.
  for (std::int64_t p : {50, 120, 1}) ASSERT_TRUE(c2.SetPosition(bg, 12, p));
  EXPECT_EQ(g2.Moves(), (std::vector<std::string>{
                            R"(/api/shades/12 {"shade":{"positions":{"posKind1":1,"position1":32768}}})",
                            R"(/api/shades/12 {"shade":{"positions":{"posKind1":1,"position1":65535}}})",
                            R"(/api/shades/12 {"shade":{"positions":{"posKind1":1,"position1":655}}})"}));
  // 120 and -3 end up at the limits and are sent as 1 and 0, without a decimal point.
  for (std::int64_t p : {50, 120, -3}) ASSERT_TRUE(c3.SetPosition(bg, 7, p));
  EXPECT_EQ(g3.Moves(), (std::vector<std::string>{R"(/home/shades/positions?ids=7 {"positions":{"primary":0.5}})",
                                                  R"(/home/shades/positions?ids=7 {"positions":{"primary":1}})",
                                                  R"(/home/shades/positions?ids=7 {"positions":{"primary":0}})"}));

  const Client noGen{.Host = "10.0.0.2", .Gen = 0, .HTTP = via.get()};
  const Client noHost{.Host = "", .Gen = 2, .HTTP = via.get()};
  const Client badHost{.Host = "a b", .Gen = 2, .HTTP = via.get()};
  // c2 and noGen both point at g2, so an unchanged count at the end shows that their calls were
  // refused before anything was sent.
  const auto before = g2.Paths().size();
  EXPECT_EQ(c2.SetPosition(bg, -5, 10).error().Text(), "powerview: bad shade id");
  EXPECT_EQ(noGen.SetPosition(bg, 5, 10).error().Text(), "powerview: unknown hub generation");
  EXPECT_EQ(noGen.Shades(bg).error().Text(), "powerview: unknown hub generation");
  EXPECT_EQ(noHost.Shades(bg).error().Text(), "powerview: no address");
  EXPECT_EQ(badHost.Shades(bg).error().Text(), "powerview: shade list: bad address");
  EXPECT_EQ(g2.Paths().size(), before);

  g2.Override("/api/shades", 404, "");
  auto nf = c2.Shades(bg);
  // The prefix appears twice because the sentinel's own text is repeated after the label; the
  // wrapped error still matches ErrNotFound.
  EXPECT_EQ(nf.error().Text(), "powerview: shade list: powerview: not found");
  EXPECT_TRUE(platform::Is(nf.error(), ErrNotFound));
  g2.Override("/api/shades", 200, "{\"shadeData\":");
  auto bad = c2.Shades(bg);
  EXPECT_EQ(bad.error().Text(), "powerview: shade list: powerview: not the hub's JSON");
  EXPECT_TRUE(platform::Is(bad.error(), ErrNotJSON));
  // Read whole, this would be a valid empty list. It is longer than the 1 MiB that an exchange
  // reads, so what arrives is cut off and doesn't parse.
  g2.Override("/api/shades", 200, "{\"shadeData\":[" + std::string((1u << 20) + 10, ' ') + "]}");
  EXPECT_TRUE(platform::Is(c2.Shades(bg).error(), ErrNotJSON));
}

// A hub moving a shade by radio may take most of its 10 s to answer; the
// client's own shorter time-out (5 s here, as the shared one) must not cut it.
TEST(PowerviewClient, SlowMoveWithinTenSeconds) {
  fakeHub g3(3, "GW3");
  // 7 s lies between the client's 5 s and the request's 10 s, so the move succeeds only if the
  // request's own limit is the one that counts.
  g3.Slow("/home/shades/positions", std::chrono::seconds(7));
  auto via = Via({g3.Route("10.0.0.3")});
  const Client c{.Host = "10.0.0.3", .Gen = 3, .HTTP = via.get()};
  auto r = c.SetPosition(platform::Context::Background(), 7, 40);
  ASSERT_TRUE(r) << r.error().Text();
  // Exactly one move was recorded, so the slow answer didn't cause a second one.
  EXPECT_EQ(g3.Moves(), std::vector<std::string>{R"(/home/shades/positions?ids=7 {"positions":{"primary":0.4}})"});
}

}  // namespace
}  // namespace brivanta::drivers::powerview
