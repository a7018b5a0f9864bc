/*
 * Tests the command, the add card and the start against a fake vacuum, with accounts kept in a
 * temporary directory. The fixture answers miIO.info and passes its own dialer through net(), so
 * the real linking code runs without a network. The tests then check three things: the text shown
 * to the user, what was saved, and which address was dialled.
 */
#include "internal/drivers/roborock/roborock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/roborock/fake_vacuum_test.h"
#include "platform/file.h"

namespace brivanta::drivers::roborock {
namespace {

// The lower-case form in which a token is saved; tests that type it in capitals expect this back.
const char* kTokenText = "00112233445566778899aabbccddeeff";

class RoborockGlue : public driver::testing::glueTest<roborockVacuum> {
 public:
  RoborockGlue() : glueTest(kName) {
    vac.methods["miIO.info"] = [](const nlohmann::json&) {
      return nlohmann::json{{"result", {{"model", "roborock.vacuum.s5"}, {"fw_ver", "3.5.8_004028"}}}};
    };
  }
  // Runs one command with input as its stdin. The temporary file is rewound after writing, since
  // reading would otherwise begin at its end and find no token.
  driver::testing::ranCommand run(std::vector<std::string> args, const std::string& input = "") {
    std::FILE* in = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    auto r = driver::testing::runCommand([&](std::FILE* f) { return runRoborock(args, in, f, net()); });
    std::fclose(in);
    return r;
  }
  roborockNet net() { return {.Dial = vac.Dial()}; }
  testing::fakeVacuum vac;
};

TEST_F(RoborockGlue, AddListRemove) {
  // The address carries a port and the token has capitals and spaces around it, so this one call
  // covers all the tidying. The typed port 1234 is dropped and the vacuum is dialled on 54321.
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", "192.168.1.40:1234"},
                      std::string(" ") + "00112233445566778899AABBCCDDEEFF" + "  \n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "Token: \nadded roborock.vacuum.s5 (roborock.vacuum.s5, device 305419896)\n");
  EXPECT_EQ(vac.dialled.back(), "192.168.1.40:54321");
  ASSERT_EQ(saved().size(), 1u);
  // 0x12345678 is the 305419896 printed above: the ID is the one the fake vacuum reports, as
  // nothing in the command gives it.
  EXPECT_EQ(saved()[0], (roborockVacuum{.IP = "192.168.1.40", .Token = kTokenText, .ID = 0x12345678, .Name = "",
                                        .Model = "roborock.vacuum.s5", .Firmware = "3.5.8_004028"}));
  // The file holds tokens, so only its owner may read or write it.
  EXPECT_EQ(accountsMode(), 0600);

  // Again with a name, then again without one: the name stays.
  ASSERT_TRUE(run({"add", "-dir", tmp.path(), "-ip", "192.168.1.41", "-name", "Downstairs"}, kTokenText).first);
  auto [r2, out2] = run({"add", "-dir", tmp.path(), "-ip", "192.168.1.42"}, kTokenText);
  ASSERT_TRUE(r2);
  // The message shows the model although the saved name is "Downstairs": addRoborock returns the
  // vacuum as typed this time, while the kept name goes only into the list.
  EXPECT_EQ(out2, "Token: \nadded roborock.vacuum.s5 (roborock.vacuum.s5, device 305419896)\n");
  // Three adds from three addresses leave one entry, because the device ID was the same each time.
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].Name, "Downstairs");
  EXPECT_EQ(saved()[0].IP, "192.168.1.42");

  auto [r3, out3] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(r3);
  EXPECT_EQ(out3, "305419896\t192.168.1.42\tDownstairs\troborock.vacuum.s5\n");
  auto [r4, out4] = run({"remove", "-dir", tmp.path(), "-id", "305419896"});
  ASSERT_TRUE(r4) << r4.error().Text();
  EXPECT_TRUE(saved().empty());
  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a);
  // Removing the last vacuum takes the "roborock" key away as well, not just its entries.
  EXPECT_FALSE(a->Extra.contains(kName));
}

TEST_F(RoborockGlue, Refusals) {
  const driver::testing::failingCommand cases[] = {
      {{}, "usage: brivanta-server roborock add -ip <address> [-name <name>] (token on stdin) | list | remove -id <device id>"},
      {{"clean", "-dir", tmp.path()}, R"(unknown command "clean": add, list or remove)"},
      {{"remove", "-dir", tmp.path(), "-id", "5"}, "no saved vacuum 5"},
      {{"add", "-dir", tmp.path(), "-ip", "vacuum.local"}, "type the vacuum's IP address, such as 192.168.1.40"},
      {{"add", "-dir", tmp.path(), "-ip", "[fe80::1]"}, "type the vacuum's IP address, such as 192.168.1.40"},
  };
  // Every case gets a good token on stdin, so a refusal can only come from the arguments.
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a, kTokenText); }, cases);
  // A mistyped -dir is not made by a command that saves nothing.
  EXPECT_EQ(run({"remove", "-dir", tmp.path() + "/typo", "-id", "5"}).first.error().Text(), "no saved vacuum 5");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/typo"));
  // Empty input and a malformed token fail differently: the first in reading stdin, the second in
  // ParseToken, before anything is dialled.
  EXPECT_EQ(run({"add", "-dir", tmp.path(), "-ip", "192.168.1.40"}, "").first.error().Text(), "no token on stdin");
  EXPECT_EQ(run({"add", "-dir", tmp.path(), "-ip", "192.168.1.40"}, "abc\n").first.error().Text(),
            "the token is 32 letters and digits (0 to 9, a to f)");
  // Without methods the fake gives no answer to miIO.info, so the link ends in a timeout and the
  // message names both the address and the token.
  vac.methods.clear();
  EXPECT_EQ(run({"add", "-dir", tmp.path(), "-ip", "192.168.1.40"}, kTokenText).first.error().Text(),
            "no answer from a vacuum at 192.168.1.40 with that token: check both (no answer from the vacuum: read udp: "
            "i/o timeout)");
  // The vacuum answers with another token than the one typed.
  const std::string answer = R"({"id":1,"result":{}})";
  // The answer is sealed with the fake's own token while the client below holds one made of f's,
  // so the client cannot open it and reports ErrBadToken.
  vac.QueueFirst(Seal(vac.device, vac.stamp, std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()),
                      testing::kToken));
  auto other = addRoborock(platform::Context::Background(), bridgeDir(), "192.168.1.40",
                           "ffffffffffffffffffffffffffffffff", "", net());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "the vacuum didn't accept that token: copy it again from the app");
  // No refusal above left an entry behind, including those that had got as far as dialling.
  EXPECT_TRUE(saved().empty());
}

// The saved ID is the vacuum's 32-bit miIO device ID: one past 32 bits is
// refused by every reader, not listed as itself and served as its low bits.
TEST_F(RoborockGlue, SavedIDIsThirtyTwoBits) {
  // Builds a file with one vacuum that has neither name nor model, so its label falls back to
  // "Roborock <id>".
  const auto entry = [](const char* id) {
    return std::string(R"({"roborock":[{"ip":"192.0.2.9","token":"00112233445566778899aabbccddeeff","id":)") + id +
           "}]}";
  };
  ASSERT_TRUE(platform::MkdirAllPrivate(bridgeDir()));
  // 4294967295 is 0xFFFFFFFF, the largest ID that fits in 32 bits, and must still be listed.
  ASSERT_TRUE(platform::WriteFileAtomic(bridgeDir() + "/accounts.json", entry("4294967295")));
  EXPECT_EQ(run({"list", "-dir", tmp.path()}).second, "4294967295\t192.0.2.9\tRoborock 4294967295\t\n");

  // 4294967303 is 2^32 + 7. Cut to 32 bits it would be device 7, so both the list command and the
  // start must refuse it.
  ASSERT_TRUE(platform::WriteFileAtomic(bridgeDir() + "/accounts.json", entry("4294967303")));
  const std::string refused = R"(accounts.json: roborock: json: cannot decode number into "id" of type uint32)";
  auto [listed, out] = run({"list", "-dir", tmp.path()});
  ASSERT_FALSE(listed) << out;
  EXPECT_EQ(listed.error().Text(), refused);
  driver::testing::startEnv s;
  platform::TaskGroup tasks;
  s.env.Tasks = &tasks;
  // Load itself succeeds; the bad ID shows up only when the roborock list is decoded, which is why
  // startRoborock is the one to log it.
  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a) << a.error().Text();
  s.env.Accounts = *a;
  EXPECT_TRUE(startRoborock(s.env, net()).Accessories.empty());
  EXPECT_TRUE(s.log.Has("roborock: " + refused)) << s.log.All();
  s.cancel();
}

TEST_F(RoborockGlue, CardAndStart) {
  ui::Integration card = roborockIntegration(bridgeDir(), net());
  std::map<std::string, std::string> keep;
  // A bare IPv6 address is accepted on the card and saved without brackets; they appear only in
  // the dialled address, where a port follows.
  auto res = card.Submit(platform::Context::Background(), 0,
                         {{"ip", {"fe80::1"}}, {"vacuum_token", {kTokenText}}, {"name", {"Up"}}}, keep);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Found, std::vector<std::string>{"Up (Robot Vacuum)"});
  EXPECT_EQ(vac.dialled.back(), "[fe80::1]:54321");
  EXPECT_EQ(card.Status(), "Already set up: 1 vacuum. Adding a vacuum again updates its address and token.");

  driver::testing::startEnv s;
  platform::TaskGroup tasks;
  s.env.Tasks = &tasks;
  // The list is put straight into env.Accounts, so the start works from what it is handed and not
  // from the vacuum the card has just saved.
  s.env.Accounts.Extra[kName] = R"([{"ip":"192.0.2.9","token":"00112233445566778899aabbccddeeff","id":7},)"
                                R"({"ip":"192.0.2.10","token":"damaged","id":8}])";
  const driver::driverRun got = startRoborock(s.env, net());
  // The damaged second entry is logged and skipped, and the first still starts.
  EXPECT_EQ(got.Accessories.size(), 1u);
  EXPECT_TRUE(s.log.Has("roborock 8: the token is 32 letters and digits (0 to 9, a to f); add it again")) << s.log.All();
  ASSERT_EQ(s.reg.List().size(), 1u);
  // The registry name is "Roborock " plus the label, and this label is itself "Roborock 7" because
  // the entry has no name or model.
  EXPECT_EQ(s.reg.List()[0].Name, "Roborock Roborock 7");
  // Cancels while tasks still exists; being declared after s, it is destroyed first.
  s.cancel();
}

}  // namespace
}  // namespace brivanta::drivers::roborock
