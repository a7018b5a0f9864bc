/*
 * Drives the device through its accessory's handlers, as Home would, against a console on the
 * loopback interface. Datagrams really travel, while the age of the learned state moves only with
 * the fake clock. The tests compare what the handlers answer with what the console received and
 * what Report was told.
 */
#include "internal/drivers/xbox/hap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/xbox/fake_console_test.h"
#include "pellow/hap/service.h"
#include "pellow/hap/status.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::xbox {
namespace {

namespace hap = pellow::hap;
using std::chrono::seconds;

class XboxDevice : public ::testing::Test {
 protected:
  // The fixture's config has no name, so the accessory falls back to "Xbox". A Timeout of zero
  // selects the client's 2 s default.
  void SetUp() override {
    auto d = New(ids, Client{.Addr = console.Addr(), .Dial = nullptr, .Timeout = {}},
                 Config{"FD00123456789ABC", "", console.Addr(), "FD00123456789ABC"}, &clock);
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
    dev->Report = [this](const std::optional<platform::Error>& err) { reports.push_back(err ? err->Text() : "ok"); };
    // New lists the info service first and the television second, hence index 1.
    active = dev->Accessory->Services.at(1)->Char("B0");
  }
  // Compares whole datagrams, so power-on requests are not counted.
  std::size_t discoveries() {
    std::size_t n = 0;
    for (const auto& d : console.Received()) n += d == discoveryRequest() ? 1 : 0;
    return n;
  }

  testing::fakeConsole console;
  driver::testing::testIDs ids;
  // The device keeps a reference to this clock, so the clock is declared before dev and destroyed
  // after it.
  platform::testing::FakeClock clock;
  std::shared_ptr<HomeDevice> dev;
  std::shared_ptr<hap::Characteristic> active;
  std::vector<std::string> reports;
};

TEST_F(XboxDevice, TheAccessory) {
  const auto& acc = *dev->Accessory;
  EXPECT_EQ(acc.AID, ids.aidOf("xbox:FD00123456789ABC"));
  ASSERT_EQ(acc.Services.size(), 2u) << "no input, no speaker";
  const auto text = [&](const char* t) { return std::get<std::string>(acc.Services[0]->Char(t)->Value()); };
  EXPECT_EQ(text("23"), "Xbox");
  EXPECT_EQ(text("20"), "Microsoft");
  EXPECT_EQ(text("30"), "FD00123456789ABC");
  EXPECT_EQ(text("52"), "1.0.0");
  const auto& tv = *acc.Services[1];
  EXPECT_EQ(tv.Type, "D8");
  EXPECT_EQ(tv.IID, 16u);
  std::vector<std::string> types;
  for (const auto& c : tv.Chars) types.push_back(c->Type);
  EXPECT_EQ(types, (std::vector<std::string>{"B0", "E7", "E3", "E8", "23"}));
  EXPECT_EQ(tv.Char("E7")->Perms, (std::vector<std::string>{"pr", "pw", "ev"}));
  EXPECT_EQ(tv.Char("E7")->Max, std::nullopt);
  EXPECT_EQ(tv.Char("E8")->Max, 1);
  EXPECT_EQ(tv.Char("E8")->Min, std::nullopt);
}

TEST_F(XboxDevice, ReadsAskTheConsoleAtMostEveryFiveSeconds) {
  auto r = active->OnRead();
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<std::int64_t>(r->Get()), 1);
  ASSERT_TRUE(active->OnRead());
  EXPECT_EQ(discoveries(), 1u) << "a second read within 5 s asks nothing";
  // Exactly 5 s is enough, since only an age below 5 s counts as fresh.
  clock.Advance(seconds(5));
  console.on = false;
  r = active->OnRead();
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<std::int64_t>(r->Get()), 0) << "no answer within 1 s: off";
  // The console records a datagram before it looks at its switch, so the unanswered request counts
  // as well.
  EXPECT_EQ(discoveries(), 2u);
  // Three reads give two reports: the cached one reports nothing, and off is reported as "ok".
  EXPECT_EQ(reports, (std::vector<std::string>{"ok", "ok"}));
}

// An address where something refuses the console's port (another device
// took it) is not a console that is off: the read fails and the health
// entry hears why.
TEST_F(XboxDevice, ARefusingAddressIsAnErrorNotOff) {
  std::string closed;
  {
    // The inner scope closes this console's socket, leaving an address whose port nobody listens
    // on.
    testing::fakeConsole gone;
    closed = gone.Addr();
  }
  // A different ID from the fixture's gives this device its own key in the shared ids.
  auto d = New(ids, Client{.Addr = closed, .Dial = nullptr, .Timeout = {}},
               Config{"FD00123456789ABD", "", closed, "FD00123456789ABD"}, &clock);
  ASSERT_TRUE(d) << d.error().Text();
  std::vector<std::string> seen;
  (*d)->Report = [&](const std::optional<platform::Error>& err) { seen.push_back(err ? err->Text() : "ok"); };
  auto r = (*d)->Accessory->Services.at(1)->Char("B0")->OnRead();
  ASSERT_FALSE(r);
  EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kUnableToCommunicate);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("refused"), std::string::npos) << seen[0];
}

TEST_F(XboxDevice, WritesSwitchOnOnly) {
  // The 0 is refused for its value, the other two because they are not integers, although they
  // look like "on".
  for (const hap::Value& v : {hap::Value(std::int64_t{0}), hap::Value(true), hap::Value(1.0)}) {
    auto r = active->OnWrite(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kReadOnly);
  }
  // A refused write ends before any socket is opened.
  EXPECT_TRUE(console.Received().empty());

  // With the console silent, a discovery would give 0, so the 1 read below can only come from the
  // write.
  console.on = false;
  ASSERT_TRUE(active->OnWrite(std::int64_t{1}));
  auto r = active->OnRead();
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<std::int64_t>(r->Get()), 1) << "just switched on: no asking";
  EXPECT_EQ(discoveries(), 0u);

  dev->Close();
  // Moves past the 5 s of freshness; otherwise the read would answer from memory and never meet
  // the cancelled context.
  clock.Advance(seconds(6));
  auto closed = active->OnRead();
  ASSERT_FALSE(closed);
  EXPECT_EQ(hap::toStatus(closed.error()).Code, hap::kUnableToCommunicate);
  EXPECT_EQ(hap::toStatus(active->OnWrite(std::int64_t{1}).error()).Code, hap::kUnableToCommunicate);
  // Only the failed read reports. The cached read and the writes, even the failing one, never call
  // Report.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0], "ok");
}

}  // namespace
}  // namespace brivanta::drivers::xbox
