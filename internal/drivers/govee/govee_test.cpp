#include "internal/drivers/govee/govee.h"

#include <gtest/gtest.h>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/govee/testing/mem_conn.h"
#include "platform/net/testnet.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::govee {
namespace {

using namespace std::chrono_literals;

std::string scanOf(const std::string& device, const std::string& ip, const std::string& sku) {
  return R"({"msg":{"cmd":"scan","data":{"ip":")" + ip + R"(","device":")" + device + R"(","sku":")" + sku + R"("}}})";
}

// A state folder and a hub in memory on a fake clock: each add's scan is
// answered with the datagrams of answers, and its wait then ends.
class GoveeGlue : public driver::testing::glueTest<goveeAccount> {
 protected:
  GoveeGlue() : glueTest(kName) {}
  void SetUp() override {
    auto c = std::make_unique<testing::memConn>();
    conn = c.get();
    hub = Hub::New(std::move(c), {.Clock = &clock});
    net.hub = hub.get();
  }
  // Runs f while answering the scan it sends with answers.
  template <typename F>
  void answering(std::vector<std::string> answers, F f) {
    const std::size_t before = conn->WaitSent(0).size();
    platform::TaskGroup tasks;
    (void)tasks.Go("add", std::move(f));
    conn->WaitSent(before + 1);
    for (const std::string& a : answers) conn->Deliver(a, "192.0.2.50:4003");
    // A status from a watched address tells that the read task has handed
    // on every answer before it.
    std::mutex mu;
    std::condition_variable cv;
    bool seen = false;
    auto unwatch = hub->Watch("192.0.2.99", [&](const Status&) {
      std::lock_guard lk(mu);
      seen = true;
      cv.notify_all();
    });
    conn->Deliver(R"({"msg":{"cmd":"devStatus","data":{}}})", "192.0.2.99:4003");
    {
      std::unique_lock lk(mu);
      ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return seen; }));
    }
    unwatch();
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(kScanWait);
    tasks.Wait();
  }
  // Runs the subcommand without answering its scan.
  driver::testing::ranCommand run(const std::vector<std::string>& args) {
    return driver::testing::runCommand([&](std::FILE* f) { return runGovee(args, nullptr, f, net); });
  }
  driver::testing::ranCommand run(const std::vector<std::string>& args, std::vector<std::string> answers) {
    driver::testing::ranCommand ran;
    answering(std::move(answers), [&] { ran = run(args); });
    return ran;
  }

  platform::testing::FakeClock clock;
  testing::memConn* conn = nullptr;
  std::unique_ptr<Hub> hub;
  goveeNet net;
};

TEST_F(GoveeGlue, CommandErrors) {
  const driver::testing::failingCommand cases[] = {
      {{}, "govee add or govee list"},
      {{"add", "extra"}, "unexpected arguments: [extra]"},
      {{"remove", "-dir", tmp.path()}, "govee remove: want add or list"},
      {{"add", "-dir", tmp.path(), "-ip", "10.0.0.300"}, R"("10.0.0.300" isn't an IP address)"},
  };
  driver::testing::expectFailures([&](const auto& args) { return run(args); }, cases);
  EXPECT_TRUE(conn->WaitSent(0).empty()) << "nothing sent";
  auto [none, out] = run({"add", "-dir", tmp.path()}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(),
            "no Govee light answered: turn on LAN control for it in the Govee app, or type its IP address");
  EXPECT_TRUE(saved().empty());
}

TEST_F(GoveeGlue, AddNamesOnlyALoneLight) {
  // Two answer (one twice): both saved without the name.
  auto [r, out] = run({"add", "-dir", tmp.path(), "-name", "Desk"},
                      {scanOf("AA:01", "192.0.2.50", "H6159"), scanOf("AA:02", "192.0.2.51", "H6008"),
                       scanOf("AA:01", "192.0.2.50", "H6159")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "saved Govee H6159 at 192.0.2.50\nsaved Govee H6008 at 192.0.2.51\nrestart the helper to bring them into Home\n");
  EXPECT_EQ(saved(), (std::vector<goveeAccount>{{"AA:01", "192.0.2.50", "H6159", ""}, {"AA:02", "192.0.2.51", "H6008", ""}}));
  EXPECT_EQ(conn->WaitSent(1).back().peer.String(), "239.255.255.250:4001");

  // By its address, with a name: renamed Desk, at its new address; again
  // without a name it stays Desk.
  auto [one, text] = run({"add", "-dir", tmp.path(), "-ip", " 192.0.2.51 ", "-name", "Desk"},
                         {scanOf("AA:02", "192.0.2.52", "H6008")});
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(text, "saved Desk at 192.0.2.52\nrestart the helper to bring them into Home\n");
  EXPECT_EQ(conn->WaitSent(2).back().peer.String(), "192.0.2.51:4001");
  ASSERT_TRUE(run({"add", "-dir", tmp.path()}, {scanOf("AA:02", "192.0.2.52", "H6008")}).first);
  EXPECT_EQ(saved(), (std::vector<goveeAccount>{{"AA:01", "192.0.2.50", "H6159", ""}, {"AA:02", "192.0.2.52", "H6008", "Desk"}}));

  auto [listed, lines] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(listed);
  EXPECT_EQ(lines, "Govee H6159  192.0.2.50  govee:AA:01\nDesk  192.0.2.52  govee:AA:02\n");
}

TEST_F(GoveeGlue, TheCardAndTheLists) {
  const ui::Integration card = goveeIntegration(bridgeDir(), net);
  EXPECT_EQ(card.ID, "govee");
  EXPECT_EQ(card.Name, "Govee light");
  EXPECT_TRUE(card.Local);
  EXPECT_EQ(card.Drivers, std::vector<std::string>{"govee"});
  ASSERT_EQ(card.Fields.size(), 2u);
  EXPECT_EQ(card.Fields[0].Label, "IP address");
  EXPECT_EQ(card.Fields[1].Label, "Name in the Home app");
  EXPECT_EQ(card.Status(), "");
  platform::Result<ui::Result> r;
  std::map<std::string, std::string> kept;
  answering({scanOf("AA:03", "192.0.2.53", "")},
            [&] { r = card.Submit(platform::Context::Background(), 0, {}, kept); });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Found, std::vector<std::string>{"Govee (light)"});
  EXPECT_EQ(card.Status(), "Already set up: 1 light. Adding one again updates its address.");

  accounts::Accounts a;
  a.Extra[kName] = R"([{"id":"AA:03","ip":"192.0.2.53"},{"id":"AA:04","ip":"192.0.2.54","sku":" H6159 ","name":"Desk"}])";
  const auto lines = accountLines(a);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Kind, "Govee light");
  EXPECT_EQ(lines[0].Name, "Govee");
  EXPECT_EQ(lines[0].Detail, "192.0.2.53");
  EXPECT_EQ(lines[1].Name, "Desk");
  const auto entries = savedEntries(a);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Ident, "AA:03");
  EXPECT_EQ(entries[0].Label, "Govee (light)");
  EXPECT_EQ((goveeAccount{"x", "", " H6159 ", ""}).label(), "Govee H6159");
  a.Extra[kName] = R"({"not":"a list"})";
  EXPECT_TRUE(accountLines(a).empty());
}

TEST_F(GoveeGlue, StartRunsEachSavedLightOnTheHub) {
  driver::testing::startEnv s(&clock);
  EXPECT_TRUE(startGovee(s.env, hub.get()).Accessories.empty()) << "nothing saved";
  s.env.Accounts.Extra[kName] = R"([{"id":"AA:01","ip":"192.0.2.50","sku":"H6159"},{"id":"AA:02","ip":"192.0.2.51","name":"Desk"}])";
  const driver::driverRun got = startGovee(s.env, hub.get());
  ASSERT_EQ(got.Accessories.size(), 2u);
  const auto listed = s.reg.List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Kind, "govee");
  EXPECT_EQ(listed[0].Name, "Govee H6159");
  EXPECT_EQ(listed[1].Name, "Desk");
  // Each asks its light at once.
  auto sent = conn->WaitSent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, StatusCmd());
  s.cancel();
}

TEST(GoveeSharedHub, APortTakenFailsAndIsTriedAgain) {
  auto net = platform::net::TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  // Another program holds port 4002 on side a: the hub can't open there,
  // and stays unopened, so nothing of this process keeps it.
  (*net)->Run(platform::net::TestNetwork::kA, [&] {
    auto other = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V4Any(), kListenPort});
    ASSERT_TRUE(other) << other.error().Text();
    for (int i = 0; i < 2; ++i) {
      auto h = sharedGoveeHub();
      ASSERT_FALSE(h);
      EXPECT_TRUE(h.error().Text().starts_with("govee: can't listen on port 4002: ")) << h.error().Text();
    }
  });
}

TEST(GoveeRow, TheRow) {
  const driver::driver d = Row();
  EXPECT_EQ(d.Name, "govee");
  EXPECT_EQ(d.Brand, "Govee");
  EXPECT_TRUE(d.Run && d.Start && d.Integration && d.Accounts && d.Saved);
}

}  // namespace
}  // namespace brivanta::drivers::govee
