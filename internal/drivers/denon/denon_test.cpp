/*
 * Tests the address check, labels, JSON form and merge rules as plain functions, then takes one
 * receiver through its whole life against a fake. The DenonLink test is a single sequence: each
 * step relies on the accounts file and the fake's settings left by the one before, so its order
 * matters.
 */
#include "internal/drivers/denon/denon.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/denon/fake_receiver_test.h"
#include "platform/strings.h"
#include "platform/testing/fuzz.h"

namespace brivanta::drivers::denon {
namespace {

// The MAC is given here without colons and in capitals, while the tests below expect
// "00:05:cd:1a:2b:3c" after a probe. BrandCode 1 is expected to come out as Marantz.
const char* const kInfo =
    "<Device_Info><BrandCode>1</BrandCode><ModelName>SR6015</ModelName><MacAddress>0005CD1A2B3C</MacAddress>"
    "</Device_Info>";

TEST(DenonGlue, HostChecks) {
  EXPECT_EQ(*checkDenonHost(" 192.0.2.7 "), "192.0.2.7");
  // IPv6 addresses are brought to one lower-case, shortened spelling, so the same address typed
  // differently still matches when entries are compared by host.
  EXPECT_EQ(*checkDenonHost("FE80:0:0::1"), "fe80::1");
  EXPECT_EQ(*checkDenonHost("avr.local"), "avr.local");
  EXPECT_EQ(checkDenonHost("  ").error().Text(), "type the receiver's IP address");
  // Ports, paths, a leading dash, inner spaces and URL punctuation are all refused, though a plain
  // host name such as avr.local passes.
  for (const char* bad : {"192.0.2.7:23", "avr.local:80", "host/x", "-x", "a b", "h?x", "h#x", "h@x"}) {
    EXPECT_EQ(checkDenonHost(bad).error().Text(), fmt::format("{} isn't an IP address", platform::Quote(bad))) << bad;
  }
}

TEST(DenonGlue, LabelsAndJSON) {
  EXPECT_EQ((denonAccount{.ID = "1", .Host = "h"}).label(), "Denon");
  EXPECT_EQ((denonAccount{.ID = "1", .Host = "h", .Brand = "Marantz", .Model = "SR6015"}).label(), "Marantz SR6015");
  EXPECT_EQ((denonAccount{.ID = "1", .Host = "h", .Name = "Den", .Brand = "Marantz"}).label(), "Den");
  const denonAccount full{.ID = "0005cd1a2b3c", .Host = "192.0.2.7", .Name = "Den", .Brand = "Marantz",
                          .Model = "SR6015", .MAC = "00:05:cd:1a:2b:3c", .Inputs = {{"CD", "Records"}}};
  EXPECT_EQ(full.toJSON().dump(),
            R"({"id":"0005cd1a2b3c","host":"192.0.2.7","name":"Den","brand":"Marantz","model":"SR6015",)"
            R"("mac":"00:05:cd:1a:2b:3c","inputs":[{"code":"CD","name":"Records"}]})");
  // The defaulted equality compares every field, so a field added to only one of toJSON and
  // fromJSON shows up here once full sets it.
  EXPECT_EQ(denonAccount::fromJSON(full.toJSON()).value(), full);
  EXPECT_EQ((denonAccount{.ID = "1", .Host = "h"}).toJSON().dump(), R"({"id":"1","host":"h"})");
}

TEST(DenonGlue, Merge) {
  const denonAccount old{.ID = "0005cd1a2b3c", .Host = "192.0.2.7", .Name = "Den", .Brand = "Marantz",
                         .Model = "SR6015", .MAC = "00:05:cd:1a:2b:3c", .Inputs = {{"CD", "Records"}}};
  // By MAC at a new address: ID, inputs and name kept, the address taken.
  {
    // The fresh entry carries no name and no inputs, so both must come from the saved one.
    auto [list, e] = mergeDenon({old}, {.Host = "192.0.2.8", .Brand = "Marantz", .Model = "SR6015",
                                        .MAC = "00:05:cd:1a:2b:3c"}, true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(e.ID, old.ID);
    EXPECT_EQ(e.Name, "Den");
    EXPECT_EQ(e.Host, "192.0.2.8");
    EXPECT_EQ(e.Inputs, old.Inputs);
    EXPECT_EQ(list[0], e);
  }
  // A failed probe at the same address keeps what the last probe found.
  {
    auto [list, e] = mergeDenon({old}, {.Host = "192.0.2.7", .Name = "Lounge"}, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(e.ID, old.ID);
    EXPECT_EQ(e.Name, "Lounge");
    EXPECT_EQ(e.MAC, old.MAC);
    EXPECT_EQ(e.Brand, "Marantz");
    EXPECT_EQ(e.Model, "SR6015");
  }
  // Another receiver now at the old address is a new entry.
  {
    // The hosts are equal but both sides have a MAC and they differ, so the address match is
    // refused and the ID comes from the new MAC.
    auto [list, e] = mergeDenon({old}, {.Host = "192.0.2.7", .MAC = "00:05:cd:00:00:01"}, true);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(e.ID, "0005cd000001");
    EXPECT_EQ(list[0], old);
  }
  // Without a MAC: random IDs, never shared.
  std::vector<denonAccount> list;
  std::set<std::string> ids;
  // Each round feeds the grown list back in, so every new ID is checked against all earlier ones.
  // The hosts h0 to h19 differ, so no round matches an existing entry.
  for (int i = 0; i < 20; ++i) {
    auto [l, e] = mergeDenon(list, {.Host = "h" + std::to_string(i)}, false);
    list = l;
    EXPECT_EQ(e.ID.size(), 12u);
    EXPECT_TRUE(platform::testing::isLowerHex(e.ID)) << e.ID;
    ids.insert(e.ID);
  }
  EXPECT_EQ(ids.size(), 20u);
}

// Runs the real command and card code with the control port and HTTP both led to the fake. The
// fake is a member, so it outlives the clients that borrow its HTTP client.
class DenonLink : public driver::testing::glueTest<denonAccount> {
 public:
  DenonLink() : glueTest(kName) {}
  driver::testing::ranCommand run(std::vector<std::string> args) {
    return driver::testing::runCommand([&](std::FILE* f) { return runDenon(args, nullptr, f, net()); });
  }
  denonNet net() { return {.Dial = fake.dialer(), .HTTP = fake.http()}; }
  testing::FakeReceiver fake;
};

TEST_F(DenonLink, AddListCardAndRow) {
  // These fail on their arguments, before any receiver is contacted.
  const driver::testing::failingCommand cases[] = {
      {{}, "denon add or denon list"},
      {{"remove", "-dir", tmp.path()}, "denon remove: want add or list"},
      {{"add", "-dir", tmp.path()}, "type the receiver's IP address"},
      {{"add", "-dir", tmp.path(), "-host", "127.0.0.1:80"}, "\"127.0.0.1:80\" isn't an IP address"},
      {{"list", "-dir", tmp.path(), "extra"}, "unexpected arguments: [extra]"},
  };
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a); }, cases);
  // Nothing answers: no probe, no status, the port refused.
  fake.setHTTPStatus(404);
  // The 404 set above makes the description and the status fail; refusing the port makes the last
  // attempt fail too. All three must fail for this error.
  fake.setRefuse(true);
  auto [none, _] = run({"add", "-dir", tmp.path(), "-host", "127.0.0.1"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no Denon or Marantz receiver answers at 127.0.0.1");
  EXPECT_TRUE(saved().empty());
  // Only the control port: saved without brand, model and MAC.
  fake.setRefuse(false);
  // HTTP still answers 404, so only the bare connection succeeds and the label falls back to
  // "Denon".
  auto [r, out] = run({"add", "-dir", tmp.path(), "-host", "127.0.0.1"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "saved Denon at 127.0.0.1; restart the helper to bring it into Home\n");
  ASSERT_EQ(saved().size(), 1u);
  // With no MAC to build on, the ID is a random one of twelve digits.
  EXPECT_EQ(saved()[0].ID.size(), 12u);
  // Readable and writable by the owner alone.
  EXPECT_EQ(accountsMode(), 0600);
  // Probed: the same entry by address, now with what the probe found.
  fake.setHTTPStatus(0);
  fake.setDeviceInfo(kInfo);
  ui::Integration card = denonIntegration(bridgeDir(), net());
  std::map<std::string, std::string> keep;
  // The name of two spaces is trimmed to nothing, so the label comes from the probed brand and
  // model.
  auto res = card.Submit(platform::Context::Background(), 0, {{"host", {"127.0.0.1"}}, {"name", {"  "}}}, keep);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Found, (std::vector<std::string>{"Marantz SR6015 (receiver)"}));
  // Still one entry: the saved one had no MAC, so the equal address was enough to match, and the
  // probe's MAC was filled in.
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].MAC, "00:05:cd:1a:2b:3c");
  EXPECT_EQ(card.Status(), "Already set up: 1 receiver. Adding one again updates its address.");
  for (const auto& f : card.Fields) EXPECT_NE(f.Name, "token");
  auto [r2, out2] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(r2);
  EXPECT_EQ(out2, fmt::format("Marantz SR6015  127.0.0.1  denon:{}\n", saved()[0].ID));

  // Loaded from disk, so the row is checked against what the command and the card really wrote.
  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a);
  const auto row = Row();
  EXPECT_EQ(row.Name, "denon");
  EXPECT_EQ(row.MACs, (std::vector<std::string>{"00:05:cd", "00:06:78"}));
  EXPECT_EQ(row.Saved(*a)[0].Label, "Marantz SR6015 (receiver)");
  // The entry has its MAC by now; without one, Linked would leave both records empty.
  discover::Ours ours;
  row.Linked(*a, ours);
  EXPECT_TRUE(ours.Bridged.contains("00:05:cd:1a:2b:3c"));
  EXPECT_EQ(ours.Known["00:05:cd:1a:2b:3c"].Kind, "AV receiver");
  EXPECT_EQ(ours.Known["00:05:cd:1a:2b:3c"].Brand, "Marantz");

  driver::testing::startEnv s;
  s.env.Accounts = *a;
  // startDenon uses the default network, not the fake, so this checks that the device is built and
  // registered, not that it talks to a receiver.
  EXPECT_EQ(startDenon(s.env).Accessories.size(), 1u);
  ASSERT_EQ(s.reg.List().size(), 1u);
  EXPECT_EQ(s.reg.List()[0].Name, "Marantz SR6015");
  s.cancel();
}

}  // namespace
}  // namespace brivanta::drivers::denon
