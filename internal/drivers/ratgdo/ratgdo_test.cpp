/*
 * Checks the ratgdo glue from its plain helpers up to the start on a bridge. Address checks and
 * list merging run as direct calls; the subcommand, the add card and the table row run against a
 * fake board through the RatgdoGlue fixture. Those tests queue the board's events before each add
 * that is to succeed, then read the saved list back. The start test needs no board: it hands the
 * accounts over as JSON text and looks at the health registry and the log.
 */
#include "internal/drivers/ratgdo/ratgdo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/testing/glue.h"
#include "internal/drivers/ratgdo/fake_board_test.h"
#include "platform/http/client.h"

namespace brivanta::drivers::ratgdo {
namespace {

TEST(RatgdoHost, Checks) {
  struct Case {
    const char* typed;
    const char* want;  // the checked address, or the error
    bool ok;
  };
  // Typed text is trimmed, and an IPv6 address comes back in lower case with its zeros shortened,
  // so two spellings of one address are saved alike. A port, path, user part, query or zone makes
  // the text more than a host, and it is refused.
  const Case cases[] = {
      {" 192.0.2.7 ", "192.0.2.7", true},
      {"2001:DB8::0:1", "2001:db8::1", true},
      {"garage.local", "garage.local", true},
      // Leading zeros make no IP address, and nothing in it is refused.
      {"192.168.001.010", "192.168.001.010", true},
      {"", "type the ratgdo's IP address", false},
      {"   ", "type the ratgdo's IP address", false},
      {"192.0.2.7:80", R"("192.0.2.7:80" isn't an IP address)", false},
      {"host/path", R"("host/path" isn't an IP address)", false},
      {"user@host", R"("user@host" isn't an IP address)", false},
      {"a host", R"("a host" isn't an IP address)", false},
      {"-x", R"("-x" isn't an IP address)", false},
      {"evil?x=1", R"("evil?x=1" isn't an IP address)", false},
      {"evil#frag", R"("evil#frag" isn't an IP address)", false},
      {"fe80::1%eth0", R"("fe80::1%eth0" isn't an IP address)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto h = checkRatgdoHost(c.typed);
    // Has to stop the test on a mismatch: the next line reads *h when ok is set and h.error() when
    // it isn't, and each exists only if has_value() agreed.
    ASSERT_EQ(h.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *h : h.error().Text(), c.want);
  }
}

TEST(RatgdoMerge, SameBoardOrNew) {
  // mergeRatgdo takes its list by value, so each call below starts from these same two boards. The
  // first ID is its MAC without the colons; the second board has no MAC and an ID of the random
  // kind.
  const std::vector<ratgdoAccount> saved = {
      {.ID = "aabbcc000001", .Host = "192.0.2.1", .Name = "Left", .MAC = "aa:bb:cc:00:00:01", .Password = "p1"},
      {.ID = "0123456789ab", .Host = "192.0.2.2", .Name = "Right", .Password = "p2"},
  };
  // A MAC at an address saved under another MAC: a new entry, ID from the MAC.
  auto got = mergeRatgdo(saved, {.Host = "192.0.2.1", .MAC = "aa:bb:cc:00:00:09"}, false, false);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].ID, "aabbcc000009");
  // No MAC at a saved address: that entry, its ID, name and password kept.
  got = mergeRatgdo(saved, {.Host = "192.0.2.1", .Firmware = "v2"}, false, false);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ID, "aabbcc000001");
  // What the new probe found replaces the saved MAC even when it found none, while the ID made
  // from the earlier MAC stays.
  EXPECT_EQ(got[0].MAC, "");
  EXPECT_EQ(got[0].Name, "Left");
  EXPECT_EQ(got[0].Password, "p1");
  EXPECT_EQ(got[0].Firmware, "v2");
  // The same MAC at a new address, with a new name and password typed.
  got = mergeRatgdo(saved, {.Host = "192.0.2.9", .Name = "New", .MAC = "aa:bb:cc:00:00:01", .Password = "p9"}, true,
                    true);
  // The MAC is enough for a match: the board has changed its address and still lands in entry 0,
  // not in a third one.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Host, "192.0.2.9");
  EXPECT_EQ(got[0].Name, "New");
  EXPECT_EQ(got[0].Password, "p9");
  // No MAC anywhere: a random ID that isn't taken.
  got = mergeRatgdo(saved, {.Host = "192.0.2.3"}, false, false);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].ID.size(), 12u);
  EXPECT_NE(got[2].ID, "0123456789ab");
  EXPECT_EQ(randomRatgdoID().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// A state folder and a fake board reached as 192.0.2.7 (port 80).
class RatgdoGlue : public driver::testing::glueTest<ratgdoAccount> {
 public:
  RatgdoGlue()
      : glueTest(kName),
        http_({.timeout = std::chrono::seconds(0), .tls = {}, .https_only = false, .max_redirects = 0,
               .proxy = platform::http::Proxy::kNone, .connect_to = {"192.0.2.7:80:" + board.Host()}}) {}
  // The MAC arrives in capitals, so lower-case letters in the saved entry show that it was
  // converted. Of the door and the light, the light alone ends up in Features.
  void showBoard() {
    board.Event("state", R"({"id":"text_sensor-mac_address","state":"AA:BB:CC:00:11:22"})");
    board.Event("state", R"({"id":"text_sensor-firmware","state":"v2.5"})");
    board.Event("state", R"({"id":"cover-door","state":"CLOSED"})");
    board.Event("state", R"({"id":"light-light","state":"OFF"})");
    board.Send("");
  }
  driver::testing::ranCommand run(std::vector<std::string> args, const std::string& input = "") {
    std::FILE* in = std::tmpfile();
    std::fputs(input.c_str(), in);
    // Without this, runRatgdo would start reading behind the text just written and find no input.
    std::rewind(in);
    auto r = driver::testing::runCommand([&](std::FILE* f) { return runRatgdo(args, in, f, net()); });
    std::fclose(in);
    return r;
  }
  ratgdoNet net() const { return {.HTTP = &http_, .Clock = nullptr}; }

  // Declared before http_, because members are built in declaration order and the client's
  // connect_to takes board.Host(). That entry sends requests for the test address on port 80 to
  // the fake board, so the commands can be given an address without a port, the form
  // checkRatgdoHost accepts.
  testing::fakeBoard board;

 private:
  platform::http::Client http_;
};

TEST_F(RatgdoGlue, CommandErrors) {
  const driver::testing::failingCommand cases[] = {
      {{}, "ratgdo add or ratgdo list"},
      {{"remove", "-dir", tmp.path()}, "ratgdo remove: want add or list"},
      {{"list", "-dir", tmp.path(), "extra"}, "unexpected arguments: [extra]"},
      {{"add", "-dir", tmp.path()}, "type the ratgdo's IP address"},
      {{"add", "-dir", tmp.path(), "-host", "192.0.2.8:1"}, R"("192.0.2.8:1" isn't an IP address)"},
  };
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a, "\n"); }, cases);
}

TEST_F(RatgdoGlue, AddListAndPasswords) {
  board.SetPassword("garage pw");
  // Without the password the board refuses.
  auto [r1, out1] = run({"add", "-dir", tmp.path(), "-host", "192.0.2.7"}, "\n");
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().Text(), "the ratgdo wants its web password; type it and try again");

  showBoard();
  auto [r2, out2] = run({"add", "-dir", tmp.path(), "-host", "192.0.2.7", "-name", " Main "}, "garage pw\n");
  ASSERT_TRUE(r2) << r2.error().Text();
  EXPECT_EQ(out2, "web password (empty for none): \nsaved Main at 192.0.2.7; restart the helper to bring it into Home\n");
  EXPECT_EQ(out2.find("garage pw"), std::string::npos);
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0], (ratgdoAccount{.ID = "aabbcc001122", .Host = "192.0.2.7", .Name = "Main",
                                       .MAC = "aa:bb:cc:00:11:22", .Password = "garage pw", .Firmware = "v2.5",
                                       .Features = {"light"}}));
  EXPECT_EQ(accountsMode(), 0600);

  // Again with an empty password line: the saved one for that address is used.
  showBoard();
  // The board still demands its password, so this add succeeds only if the saved one was sent. No
  // -name is given either, which must leave "Main" in place and not clear it.
  auto [r3, out3] = run({"add", "-dir", tmp.path(), "-host", "192.0.2.7"}, "\n");
  ASSERT_TRUE(r3) << r3.error().Text();
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].Name, "Main");
  EXPECT_EQ(saved()[0].Password, "garage pw");

  auto [r4, out4] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(r4);
  EXPECT_EQ(out4, "Main  192.0.2.7  ratgdo:aabbcc001122\n");
}

// Two saved boards at one address (one moved there, one never told its
// MAC): a board without a MAC goes into the first, and the add names that
// one, not the other.
TEST_F(RatgdoGlue, AddNamesTheEntryItWentInto) {
  // The callback ignores the list it is given and returns a whole new one, which puts both boards
  // at one address without a probe.
  ASSERT_TRUE(accounts::UpdateDriverList<ratgdoAccount>(
      bridgeDir(), kName, [](std::vector<ratgdoAccount>) -> platform::Result<std::vector<ratgdoAccount>> {
        return std::vector<ratgdoAccount>{
            {.ID = "aabbcc000001", .Host = "192.0.2.7", .Name = "Left", .MAC = "aa:bb:cc:00:00:01"},
            {.ID = "0123456789ab", .Host = "192.0.2.7", .Name = "Right"}};
      }));
  // With no mac_address event the merge has only the address to go by, and both entries have it;
  // the first in list order is taken.
  board.Event("state", R"({"id":"cover-door","state":"CLOSED"})");
  board.Send("");
  auto [r, out] = run({"add", "-dir", tmp.path(), "-host", "192.0.2.7"}, "\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "web password (empty for none): \nsaved Left at 192.0.2.7; restart the helper to bring it into Home\n");
  const auto list = saved();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, "aabbcc000001");
  EXPECT_EQ(list[0].MAC, "");
  EXPECT_EQ(list[1].Name, "Right");
}

TEST_F(RatgdoGlue, CardAndRow) {
  showBoard();
  ui::Integration card = ratgdoIntegration(bridgeDir(), net());
  ASSERT_EQ(card.Fields.size(), 3u);
  EXPECT_EQ(card.Fields[0].Name, "host");
  EXPECT_FALSE(card.Fields[0].Optional);
  EXPECT_TRUE(card.Fields[1].Optional);
  EXPECT_TRUE(card.Fields[2].Optional);
  // Empty while nothing is saved. After the submit the same card counts one door, so the status
  // follows the account list and isn't fixed when the card is built.
  EXPECT_EQ(card.Status(), "");
  std::map<std::string, std::string> keep;
  auto res = card.Submit(platform::Context::Background(), 0, {{"host", {"192.0.2.7"}}}, keep);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Found, std::vector<std::string>{"Garage Door (garage door)"});
  EXPECT_EQ(card.Status(), "Already set up: 1 garage door. Adding one again updates its address.");

  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a);
  const driver::driver row = Row();
  EXPECT_EQ(row.Accounts(*a)[0].Kind, "ratgdo garage door");
  EXPECT_EQ(row.Saved(*a)[0].Label, "Garage Door (garage door)");
  discover::Ours ours;
  row.Linked(*a, ours);
  EXPECT_TRUE(ours.Bridged.contains("aa:bb:cc:00:11:22"));
  // operator[] adds an empty record for an unknown MAC, so a missing entry shows up as a wrong
  // Kind and not as a crash.
  EXPECT_EQ(ours.Known["aa:bb:cc:00:11:22"].Kind, "Garage door");
}

TEST(RatgdoStart, BoardsUnderTheHealthRegistry) {
  driver::testing::startEnv s;
  s.env.Accounts.Extra[kName] =
      R"([{"id":"aabbcc001122","host":"192.0.2.7","features":["motion"]},{"id":"x2","host":"192.0.2.8","name":"B"}])";
  const driver::driverRun got = startRatgdo(s.env);
  EXPECT_EQ(got.Accessories.size(), 2u);
  const auto listed = s.reg.List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].Name, "B");
  s.cancel();

  driver::testing::startEnv bad;
  // An ID of the wrong JSON type makes the list unreadable: the start then gives no accessories
  // and logs the reason.
  bad.env.Accounts.Extra[kName] = R"([{"id": 5}])";
  EXPECT_TRUE(startRatgdo(bad.env).Accessories.empty());
  EXPECT_TRUE(bad.log.Has(R"(ratgdo: accounts.json: ratgdo: json: cannot decode number into "id" of type string)"))
      << bad.log.All();
}

}  // namespace
}  // namespace brivanta::drivers::ratgdo
