/*
 * Covers the saved TVs from input check to add card, with each test that saves working in a
 * temporary directory. Scripted TVs reached through a route stand in for the network and let a
 * test choose the certificate and the answer: accepted, refused or an upgrade turned down. Results
 * are mostly checked by loading accounts.json again through savedIn, so what counts is what was
 * stored, not what a call returned. Steps within a test build on the entries the earlier ones
 * saved, so their order matters.
 */
#include "internal/drivers/samsungtv/samsungtv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/samsungtv/fake_tv_test.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::samsungtv {
namespace {

using testing::FakeTV;
using testing::tvFrame;

// Without a deadline; the waits are bounded by the limits that the functions under test set
// themselves.
const platform::Context entryBg = platform::Context::Background();

// Loads afresh at each call. A load that fails marks the test as failed but returns an empty list,
// so the caller's own checks still run.
std::vector<samsungTV> savedIn(const std::string& bridgeDir) {
  auto a = accounts::Load(bridgeDir);
  EXPECT_TRUE(a);
  return a ? accounts::ListOf<samsungTV>(*a, kName) : std::vector<samsungTV>{};
}

TEST(SamsungEntry, Check) {
  // Spaces around the name and address go, the MAC changes from upper case with dashes to lower
  // case with colons, and the token comes through unchanged.
  auto ok = checkSamsungTV({.Name = "  Den ", .IP = " 192.168.1.40 ", .MAC = "A4-5E-60-01-02-0B", .Token = "t", .Pin = {}});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, (samsungTV{.Name = "Den", .IP = "192.168.1.40", .MAC = "a4:5e:60:01:02:0b", .Token = "t", .Pin = {}}));
  // An IPv6 address, a MAC in three dotted groups and an empty name are all valid.
  EXPECT_TRUE(checkSamsungTV({.Name = {}, .IP = "fd00::40", .MAC = "a45e.6001.020b", .Token = {}, .Pin = {}}));
  // A host name is refused. The message quotes it without the spaces around it, whereas the MAC
  // message further down keeps them.
  auto ip = checkSamsungTV({.Name = {}, .IP = " tv.local ", .MAC = "a4:5e:60:01:02:0b", .Token = {}, .Pin = {}});
  ASSERT_FALSE(ip);
  EXPECT_EQ(ip.error().Text(), "\"tv.local\" isn't an IP address like 192.168.1.40: the TV shows it under Settings, "
                               "General, Network, Network Status");
  auto mac = checkSamsungTV({.Name = {}, .IP = "192.168.1.40", .MAC = " a4:5e ", .Token = {}, .Pin = {}});
  ASSERT_FALSE(mac);
  EXPECT_EQ(mac.error().Text(), "\" a4:5e \" isn't a MAC address like aa:bb:cc:dd:ee:ff: the TV shows it under "
                                "Settings, Support, About This TV");
  EXPECT_EQ(samsungTV{}.label(), "Samsung TV");
}

// Follows one TV through its life: saved, allowed, renamed, shown with a foreign certificate and
// moved to another address. The second entry is there to show that changes stay with the matching
// MAC.
TEST(SamsungEntry, SavingKeepsTheTokenAndThePin) {
  platform::testing::TempDir dir("samsungtv-bridge");
  const std::string b = dir.path();
  ASSERT_TRUE(saveSamsungTV(b, {.Name = "Den", .IP = "192.168.1.40", .MAC = "a4:5e:60:01:02:0b", .Token = {}, .Pin = {}}));
  ASSERT_TRUE(saveSamsungTV(b, {.Name = {}, .IP = "192.168.1.41", .MAC = "a4:5e:60:01:02:0c", .Token = {}, .Pin = {}}));

  // The TV grants a token and shows its certificate: both are stored.
  const webtls::Cert cert = testing::tvCert();
  FakeTV tv(cert);
  tv.Next({.frames = {tvFrame(ws::kText, R"({"event":"ms.channel.connect","data":{"token":"T1"}})")}, .refuse = {}});
  auto first = savedIn(b).at(0);
  // Nothing is saved by the test itself here; the token and pin reach accounts.json through the
  // callbacks of samsungTVRemote.
  ASSERT_TRUE(allowSamsungTV(entryBg, b, first, tv.Route()));
  auto list = savedIn(b);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Token, "T1");
  EXPECT_EQ(list[0].Pin, cert.Pin);
  EXPECT_TRUE(list[1].Token.empty());

  // The same MAC again replaces the entry but keeps what the TV granted.
  ASSERT_TRUE(saveSamsungTV(b, {.Name = {}, .IP = "192.168.1.40", .MAC = "a4:5e:60:01:02:0b", .Token = {}, .Pin = {}}));
  list = savedIn(b);
  ASSERT_EQ(list.size(), 2u);
  // The name given earlier is gone, since the new entry replaces it even with an empty one; just
  // the token and pin are carried over.
  EXPECT_EQ(list[0], (samsungTV{.Name = {}, .IP = "192.168.1.40", .MAC = "a4:5e:60:01:02:0b", .Token = "T1",
                                .Pin = cert.Pin}));

  // A later client presents both; a changed certificate is refused.
  Remote r = samsungTVRemote(b, list[0], {});
  EXPECT_EQ(r.Token, "T1");
  EXPECT_EQ(r.Pin, cert.Pin);
  FakeTV other(testing::tvCert());
  // This TV would accept the helper, so the failure below can come from nothing but the pin.
  other.Next({.frames = {tvFrame(ws::kText, R"({"event":"ms.channel.connect"})")}, .refuse = {}});
  // list[0] carries the pin of the first certificate, and the route leads to a TV with another
  // one.
  auto changed = allowSamsungTV(entryBg, b, list[0], other.Route());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().Text(), "samsungtv: can't reach the TV: tls: the certificate changed");

  // A token for a MAC not saved changes nothing.
  ASSERT_TRUE(saveSamsungTVToken(b, "00:00:00:00:00:01", "X"));
  // Compares whole entries, so a token stored with the wrong TV or a new entry for the unknown MAC
  // would show up.
  EXPECT_EQ(savedIn(b), list);

  // The address corrected while the TV is off: the grant stays, the pin taken
  // at the old address goes, and the TV at the new one is pinned as it answers.
  ASSERT_TRUE(saveSamsungTV(b, {.Name = {}, .IP = "192.168.1.50", .MAC = "a4:5e:60:01:02:0b", .Token = {}, .Pin = {}}));
  list = savedIn(b);
  EXPECT_EQ(list[0], (samsungTV{.Name = {}, .IP = "192.168.1.50", .MAC = "a4:5e:60:01:02:0b", .Token = "T1",
                                .Pin = {}}));
  const webtls::Cert moved = testing::tvCert();
  FakeTV there(moved);
  // The accepting event has no token this time: T1 must stay, while the pin is taken from the new
  // certificate.
  there.Next({.frames = {tvFrame(ws::kText, R"({"event":"ms.channel.connect"})")}, .refuse = {}});
  ASSERT_TRUE(allowSamsungTV(entryBg, b, list[0], there.Route()));
  EXPECT_EQ(savedIn(b).at(0).Pin, moved.Pin);
  EXPECT_EQ(savedIn(b).at(0).Token, "T1");
}

// Runs the subcommand as the command line would, first with wrong arguments and then through list,
// add and list again on the same directory.
TEST(SamsungEntry, Command) {
  platform::testing::TempDir dir("samsungtv-cmd");
  const std::string d = dir.path();
  const std::string usage = "usage: brivanta-server samsungtv add [-dir d] [-name n] <ip> <mac> | list [-dir d]";
  // In order: no subcommand, an unknown one, a missing MAC, a flag placed after the addresses, and
  // an operand that list doesn't take. The flag case fails because "-name" and "x" then count as
  // operands.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"remove"}, {"add", "-dir", d, "127.0.0.1"}, {"add", "-dir", d, "127.0.0.1", "a4:5e:60:01:02:0b", "-name", "x"},
      {"list", "-dir", d, "extra"}};
  for (const auto& args : wrong) {
    auto [r, out] = driver::testing::runCommand([&](std::FILE* f) { return runSamsungTV(args, nullptr, f); });
    ASSERT_FALSE(r);
    // The usage is the error's whole text, with no prefix before it.
    EXPECT_EQ(r.error().Text(), usage);
  }
  auto [empty, none] = driver::testing::runCommand(
      [&](std::FILE* f) { return runSamsungTV({"list", "-dir", d}, nullptr, f); });
  EXPECT_TRUE(empty);
  // An empty list is a success that prints nothing, even though nothing has been saved in this
  // directory yet.
  EXPECT_EQ(none, "");

  // Nothing listens on loopback's 8002: the entry is saved all the same.
  auto [added, said] = driver::testing::runCommand([&](std::FILE* f) {
    return runSamsungTV({"add", "-dir", d, "-name", "Den", " 127.0.0.1 ", "A4-5E-60-01-02-0B"}, nullptr, f);
  });
  // The command succeeds although the TV can't be reached; the failure appears in the output
  // alone.
  ASSERT_TRUE(added) << added.error().Text();
  // The cause in the middle comes from the system and may differ, so just the text before and
  // after it is compared.
  EXPECT_TRUE(said.starts_with("saved Den; choose Allow on the TV if it asks\nthe TV didn't answer (samsungtv: can't "
                               "reach the TV: "))
      << said;
  EXPECT_TRUE(said.ends_with("); it will ask the first time Home uses it\n")) << said;
  // Saved directly under "bridge", the folder the command uses inside -dir, so the next list has
  // to show it.
  ASSERT_TRUE(saveSamsungTV((std::filesystem::path(d) / "bridge").string(),
                            {.Name = {}, .IP = "10.0.0.9", .MAC = "a4:5e:60:01:02:0c", .Token = {}, .Pin = {}}));
  auto [listed, text] = driver::testing::runCommand(
      [&](std::FILE* f) { return runSamsungTV({"list", "-dir", d}, nullptr, f); });
  ASSERT_TRUE(listed);
  // Entries appear in the order they were saved, the MAC in its normalised form, and the TV
  // without a name under the fallback label.
  EXPECT_EQ(text, "Den\t127.0.0.1\ta4:5e:60:01:02:0b\nSamsung TV\t10.0.0.9\ta4:5e:60:01:02:0c\n");
}

// Checks what the card shows and what the account and remove lists contain. Submit isn't called,
// so no TV is needed.
TEST(SamsungEntry, Card) {
  platform::testing::TempDir dir("samsungtv-card");
  const std::string b = dir.path();
  const ui::Integration in = samsungTVIntegration(b);
  EXPECT_EQ(in.ID, "samsungtv");
  EXPECT_EQ(in.Name, "Samsung TV");
  EXPECT_TRUE(in.Local);
  ASSERT_EQ(in.Fields.size(), 3u);
  EXPECT_EQ(in.Fields[0].Name, "ip");
  EXPECT_EQ(in.Fields[1].Name, "mac");
  EXPECT_EQ(in.Fields[2].Name, "name");
  EXPECT_EQ(in.Fields[2].Value, "Samsung TV");
  EXPECT_TRUE(in.Fields[2].Optional);
  // The token comes from the TV, not from the user, so the card must not ask for it.
  for (const auto& f : in.Fields) EXPECT_NE(f.Name, "token");
  // Empty while nothing is saved. The same Status is called again after each save below, which
  // shows that it reads the list anew: "1 TV", then "2 TVs".
  EXPECT_EQ(in.Status(), "");
  ASSERT_TRUE(saveSamsungTV(b, {.Name = {}, .IP = "10.0.0.9", .MAC = "a4:5e:60:01:02:0c", .Token = {}, .Pin = {}}));
  EXPECT_EQ(in.Status(), "Already set up: 1 TV. Adding the same TV again updates it.");
  ASSERT_TRUE(saveSamsungTV(b, {.Name = "B", .IP = "10.0.0.8", .MAC = "a4:5e:60:01:02:0d", .Token = {}, .Pin = {}}));
  EXPECT_EQ(in.Status(), "Already set up: 2 TVs. Adding the same TV again updates it.");
  auto a = accounts::Load(b);
  ASSERT_TRUE(a);
  const auto accs = samsungTVAccounts(*a);
  ASSERT_EQ(accs.size(), 2u);
  EXPECT_EQ(accs[0].Kind, "Samsung TV");
  // The entry was saved without a name, so its line falls back to the label, which happens to
  // equal the kind.
  EXPECT_EQ(accs[0].Name, "Samsung TV");
  EXPECT_EQ(accs[0].Detail, "10.0.0.9");
  const auto saved = samsungTVSaved(*a);
  ASSERT_EQ(saved.size(), 2u);
  // The identity is the MAC and not the name, so two TVs with the same name can still be told
  // apart.
  EXPECT_EQ(saved[1].Ident, "a4:5e:60:01:02:0d");
  EXPECT_EQ(saved[1].Label, "B");
}

// The card saves a TV only once it has allowed the helper (or didn't
// answer at all): a TV whose user chose Deny leaves accounts.json as it was,
// a new entry and an earlier one alike.
TEST(SamsungEntry, CardSavesOnlyWhatTheTVAllowed) {
  platform::testing::TempDir dir("samsungtv-card-allow");
  const std::string b = dir.path();
  const webtls::Cert cert = testing::tvCert();
  FakeTV tv(cert);
  // Uses one fake for all four submits; each is scripted with Next just before it.
  const ui::Integration in = samsungTVIntegration(b, tv.Route());
  const ui::FormValues den = {{"ip", {"192.168.1.40"}}, {"mac", {"A4-5E-60-01-02-0B"}}, {"name", {"Den"}}};
  const std::string deny = tvFrame(ws::kText, R"({"event":"ms.channel.unauthorized","data":{}})");
  std::map<std::string, std::string> keep;

  tv.Next({.frames = {deny}, .refuse = {}});
  auto r = in.Submit(entryBg, 0, den, keep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrNotAllowed));
  // The TV presented its certificate before refusing, so a pin was on offer; the empty list shows
  // that it wasn't stored either.
  EXPECT_TRUE(savedIn(b).empty());

  tv.Next({.frames = {tvFrame(ws::kText, R"({"event":"ms.channel.connect","data":{"token":"T1"}})")}, .refuse = {}});
  r = in.Submit(entryBg, 0, den, keep);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Found, std::vector<std::string>{"Den"});
  EXPECT_EQ(r->Note, "");
  const std::vector<samsungTV> allowed = {
      {.Name = "Den", .IP = "192.168.1.40", .MAC = "a4:5e:60:01:02:0b", .Token = "T1", .Pin = cert.Pin}};
  // The token and pin were collected while the TV was being asked and saved with the entry in one
  // step.
  EXPECT_EQ(savedIn(b), allowed);

  // Added again under another name and refused: the saved TV stays as it was.
  tv.Next({.frames = {deny}, .refuse = {}});
  auto again = den;
  // Same MAC under a new name: had the card saved before asking, "Lounge" would now stand in the
  // list.
  again["name"] = {"Lounge"};
  ASSERT_FALSE(in.Submit(entryBg, 0, again, keep));
  EXPECT_EQ(savedIn(b), allowed);

  // A TV that doesn't answer is saved, to ask when Home first uses it.
  tv.Next({.frames = {}, .refuse = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"});
  // No name is posted, which is allowed because the field is optional.
  r = in.Submit(entryBg, 0, {{"ip", {"192.168.1.41"}}, {"mac", {"a4:5e:60:01:02:0c"}}}, keep);
  ASSERT_TRUE(r) << r.error().Text();
  // The note is what tells the user that permission is still to be given; the accepted add above
  // left it empty.
  EXPECT_NE(r->Note, "");
  auto list = savedIn(b);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].IP, "192.168.1.41");
  EXPECT_EQ(list[1].MAC, "a4:5e:60:01:02:0c");
  EXPECT_EQ(list[1].Token, "");
}

}  // namespace
}  // namespace brivanta::drivers::samsungtv
