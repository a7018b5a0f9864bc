/*
 * Drives a TV accessory from Home's writes to the text frames that reach the TV. The fixture plays
 * both of the TV's channels: the remote one through the Remote's Dial, the status one through an
 * HTTP client that redirects the TV's address. Each press opens its own connection, so tests wait
 * for a number of ended connections before they read the frames. Where time matters, a FakeClock
 * is moved by hand once the device has set its timer.
 */
#include "internal/drivers/samsungtv/hap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/samsungtv/fake_tv_test.h"
#include "internal/television/testing/numbers.h"
#include "pellow/hap/service.h"
#include "pellow/hap/status.h"
#include "platform/http/test_server.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::samsungtv {
namespace {

namespace hap = pellow::hap;
using testing::FakeTV;
using testing::tvFrame;

hap::Value Int(std::int64_t v) { return hap::Value(v); }

// Spells out the whole message because the tests compare text, not parsed JSON, so changing the
// order of the fields in Remote::Send fails them too.
std::string pressed(const std::string& key) {
  return R"({"method":"ms.remote.control","params":{"Cmd":"Click","DataOfCmd":")" + key +
         R"(","Option":"false","TypeOfRemote":"SendRemoteKey"}})";
}

// A TV: its remote channel in process, its status server, the wake-ups.
class SamsungTVAccessory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake copies this script for each connection rather than using it up, so one call serves
    // every press of a test. The connect event lets Remote::Send go on to its keys; without it a
    // send would wait until its time limit.
    fake.Next({.frames = {tvFrame(ws::kText, R"({"event":"ms.channel.connect","data":{"token":"T"}})")},
               .refuse = {}});
    srv = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest&) {
      return platform::http::ServerResponse{200, {}, fmt::format(R"({{"device":{{"PowerState":"{}"}}}})", power.load() ? "on" : "standby")};
    });
    client = std::make_unique<platform::http::Client>(platform::http::ClientOptions{
        .timeout = std::chrono::seconds(3),
        .proxy = platform::http::Proxy::kNone,
        .connect_to = {fmt::format("192.168.1.40:8001:127.0.0.1:{}", srv->Port())}});
  }
  std::shared_ptr<Device> make(std::string name = "Den", std::string mac = "a4:5e:60:01:02:03",
                               platform::Clock* clock = nullptr) {
    auto r = std::make_shared<Remote>(Remote{.Host = "192.168.1.40", .Token = {}, .Pin = {}});
    // Setting Dial makes Remote::dial skip TLS and the certificate pin, which fits the fake's
    // plain WebSocket.
    r->Dial = fake.Route();
    auto d = NewDevice(ids, r,
                       {.Name = std::move(name), .IP = "192.168.1.40", .MAC = std::move(mac), .Logf = log.Func(),
                        .Client = client.get(),
                        .Wake = [this](const platform::Context&, std::string_view m) -> platform::Result<void> {
                          woken.emplace_back(m);
                          return {};
                        },
                        .Clock = clock});
    EXPECT_TRUE(d) << (d ? "" : d.error().Text());
    if (!d) return nullptr;
    (*d)->Report = [this](const std::optional<platform::Error>& e) { reports.push_back(e ? e->Text() : "ok"); };
    return *d;
  }
  // Counts the connections ended since the fixture began, not since the last call. The wait is
  // needed because Send can return while the fake is still reading; the fake stores a connection's
  // texts before it counts it as done.
  std::vector<std::string> Texts(std::size_t connections) {
    EXPECT_TRUE(fake.WaitDone(connections));
    return fake.Texts();
  }

  FakeTV fake{std::nullopt};
  std::unique_ptr<platform::http::testing::TestServer> srv;
  std::unique_ptr<platform::http::Client> client;
  std::atomic<bool> power{true};
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  std::vector<std::string> woken, reports;
};

// The empty name brings out the default. The MAC with dashes and capitals shows its two uses
// apart: the accessory key drops separators and lowers the case, while the serial keeps the dashes
// and is upper case.
TEST_F(SamsungTVAccessory, Shape) {
  auto d = make("", "A4-5E-60-01-02-03");
  ASSERT_TRUE(d);
  EXPECT_EQ(AccessoryKey("A4-5E-60-01-02-03"), "samsungtv:a45e60010203");
  EXPECT_EQ(AccessoryKey("a4:5e:60:01:02:03"), "samsungtv:a45e60010203");
  const auto& acc = *d->Shown->Accessory;
  EXPECT_EQ(acc.AID, ids.aidOf("samsungtv:a45e60010203"));
  ASSERT_EQ(acc.Services.size(), 4u);  // information, TV, the one input, speaker
  const auto& info = *acc.Services[0];
  EXPECT_EQ(std::get<std::string>(info.Char("23")->Value()), "Samsung TV");
  EXPECT_EQ(std::get<std::string>(info.Char("20")->Value()), "Samsung");
  EXPECT_EQ(std::get<std::string>(info.Char("21")->Value()), "Tizen TV");
  EXPECT_EQ(std::get<std::string>(info.Char("30")->Value()), "A4-5E-60-01-02-03");
  EXPECT_EQ(std::get<std::string>(info.Char("52")->Value()), "1.0");
  EXPECT_EQ(std::get<std::string>(acc.Services[1]->Char("E3")->Value()), "Samsung TV");
  EXPECT_EQ(acc.Services[1]->Char("B0")->Value(), Int(0));
  EXPECT_EQ(acc.Services[3]->Char("E9")->Value(), Int(1));
  // The numbers a paired controller keeps: blocks tv 1, input 2, speaker 3.
  const auto numbers = television::testing::numbersOf(acc, 1, acc.Services.size());
  using N = television::testing::Numbers;
  // A service's number is its block times 16 and its characteristics count up from there: the
  // input is block 2, so 32, then 33 to 38 in the order of kLayout's InputOrder.
  EXPECT_EQ(numbers, (std::vector<N>{
                         N{{"D8", 16}, {"B0", 17}, {"E7", 18}, {"E3", 19}, {"E8", 20}, {"E1", 21}},
                         N{{"D9", 32}, {"23", 33}, {"E6", 34}, {"E3", 35}, {"D6", 36}, {"DB", 37}, {"135", 38}},
                         N{{"113", 48}, {"11A", 49}, {"B0", 50}, {"E9", 51}, {"EA", 52}},
                     }));
  ASSERT_EQ(acc.Services[1]->Linked.size(), 2u);
  EXPECT_EQ(acc.Services[1]->Linked[0], acc.Services[2].get());
  const auto& in = *acc.Services[2];
  EXPECT_EQ(std::get<std::string>(in.Char("23")->Value()), "TV");
  EXPECT_EQ(in.Char("E6")->Value(), Int(1));
  EXPECT_EQ(in.Char("DB")->Value(), Int(2));
  ASSERT_TRUE(in.Char("D6"));
  EXPECT_EQ(in.Char("D6")->Value(), Int(1));
  EXPECT_FALSE(in.Char("B6"));
  // The values with a key are the ones NewDevice offers in Keys; 2, 3 and 16 fall to keyOf's
  // default, an empty name, which Device::Key answers with success and no press.
  const std::pair<std::int64_t, const char*> keys[] = {
      {0, "KEY_REWIND"}, {1, "KEY_FF"},     {4, "KEY_UP"},     {5, "KEY_DOWN"},  {6, "KEY_LEFT"}, {7, "KEY_RIGHT"},
      {8, "KEY_ENTER"},  {9, "KEY_RETURN"}, {10, "KEY_EXIT"}, {11, "KEY_PLAY"}, {15, "KEY_INFO"}, {2, ""},
      {3, ""},           {16, ""}};
  for (const auto& [k, name] : keys) EXPECT_EQ(keyOf(k), name) << k;
}

TEST_F(SamsungTVAccessory, WritesBecomeKeys) {
  auto d = make();
  ASSERT_TRUE(d);
  const auto& acc = *d->Shown->Accessory;
  auto& tv = *acc.Services[1];
  auto& speaker = *acc.Services[3];
  EXPECT_TRUE(tv.Char("E1")->OnWrite(Int(8)));
  EXPECT_TRUE(d->Key(2));  // a track key: not in the table, no traffic
  EXPECT_TRUE(tv.Char("E7")->OnWrite(Int(1)));
  EXPECT_TRUE(tv.Char("E7")->OnWrite(Int(5)));  // any value chooses the one input
  EXPECT_TRUE(speaker.Char("11A")->OnWrite(hap::Value(true)));
  EXPECT_TRUE(speaker.Char("11A")->OnWrite(hap::Value(false)));
  EXPECT_TRUE(speaker.Char("EA")->OnWrite(Int(0)));
  EXPECT_TRUE(speaker.Char("EA")->OnWrite(Int(1)));
  // Eight calls make seven connections, as Key(2) sends nothing. Mute ignores its value, so true
  // and false both give KEY_MUTE.
  EXPECT_EQ(Texts(7), (std::vector<std::string>{pressed("KEY_ENTER"), pressed("KEY_TV"), pressed("KEY_TV"),
                                                pressed("KEY_MUTE"), pressed("KEY_MUTE"), pressed("KEY_VOLUP"),
                                                pressed("KEY_VOLDOWN")}));
  EXPECT_EQ(reports, std::vector<std::string>(7, "ok"));

  // On: the magic packet again, and no key. Off: KEY_POWER while the TV
  // says it is on; nothing once it is off or silent.
  EXPECT_TRUE(tv.Char("B0")->OnWrite(Int(1)));
  EXPECT_EQ(woken, std::vector<std::string>{"a4:5e:60:01:02:03"});
  EXPECT_TRUE(tv.Char("B0")->OnWrite(Int(0)));
  EXPECT_EQ(Texts(8).back(), pressed("KEY_POWER"));
  power = false;
  EXPECT_TRUE(tv.Char("B0")->OnWrite(Int(0)));
  // With the server gone the status check fails, which setActive treats like a TV that is off: the
  // write succeeds and the count of texts stays at 8.
  srv.reset();
  EXPECT_TRUE(tv.Char("B0")->OnWrite(Int(0)));
  EXPECT_EQ(Texts(8).size(), 8u);
  EXPECT_EQ(woken.size(), 1u);
}

TEST_F(SamsungTVAccessory, FailedPressesAndTheTurn) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> dials{0};
  auto r = std::make_shared<Remote>(Remote{.Host = "192.168.1.40", .Token = {}, .Pin = {}});
  // Ignores its context and blocks until the test lets go, so the first press keeps the turn
  // however long the test takes; even the exchange limit can't end it.
  r->Dial = [&](const platform::Context&, std::string_view, std::string_view)
      -> platform::Result<std::unique_ptr<platform::net::Conn>> {
    ++dials;
    released.wait();
    return platform::Fail("dial tcp 192.168.1.40:8002: connection refused");
  };
  platform::testing::FakeClock clock;
  auto made = NewDevice(ids, r, {.Name = "Den", .IP = "192.168.1.40", .MAC = "a4:5e:60:01:02:03", .Logf = log.Func(),
                                 .Client = nullptr, .Wake = {}, .Clock = &clock});
  ASSERT_TRUE(made);
  auto d = *made;
  std::vector<std::string> rep;
  d->Report = [&](const std::optional<platform::Error>& e) { rep.push_back(e ? e->Text() : "ok"); };

  // The first press holds the turn while its dial waits; the second gives up
  // after 2 s on the device's clock, and not before.
  std::optional<platform::Result<void>> first, second;
  std::thread t([&] { first = d->Key(8); });
  while (dials.load() == 0) std::this_thread::yield();
  std::atomic<bool> secondDone{false};
  std::thread u([&] {
    second = d->VolumeStep(true);
    secondDone = true;
  });
  // The second press must have set its timer before the clock moves, or its 2 s would count from a
  // later moment and not run out. Then 1999 ms leaves it waiting, and 1 ms more reaches the limit.
  ASSERT_TRUE(clock.WaitForDueIn(kTurnWait));
  clock.Advance(kTurnWait - std::chrono::milliseconds(1));
  EXPECT_FALSE(secondDone.load());
  clock.Advance(std::chrono::milliseconds(1));
  u.join();
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ(second->error().Text(), "samsungtv: busy: hap: status -70402");
  // press wraps the HAP status in a longer text; the status must still be found inside it.
  EXPECT_EQ(hap::toStatus(second->error()), hap::Status{hap::kUnableToCommunicate});
  release.set_value();
  t.join();
  ASSERT_TRUE(first && !*first);
  // The prefix appears twice because Send adds one and press another; the log line has Send's
  // only, as press logs before it wraps.
  EXPECT_EQ(first->error().Text(),
            "samsungtv: samsungtv: can't reach the TV: dial tcp 192.168.1.40:8002: connection refused");
  // The press that was refused for lack of the turn never reached the Remote, and neither failure
  // called Report.
  EXPECT_EQ(dials.load(), 1);
  EXPECT_TRUE(rep.empty());
  EXPECT_TRUE(log.Has("samsungtv Den: KEY_VOLUP: another key is still being sent"));
  EXPECT_TRUE(log.Has("samsungtv Den: KEY_ENTER: samsungtv: can't reach the TV: dial tcp 192.168.1.40:8002: connection refused"));

  // A failed wake-up is logged and refuses the write.
  auto w = std::make_shared<Device>(r, DeviceOptions{.Name = "Den", .IP = "192.168.1.40", .MAC = "nope",
                                                     .Logf = log.Func()});
  // This device was built without NewDevice, so Shown is null, which Power doesn't touch. Its Wake
  // option is empty, so the driver's own wake-up runs and refuses the MAC.
  auto on = w->Power(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().Text(), "samsungtv: \"nope\" isn't a MAC address like aa:bb:cc:dd:ee:ff");
  EXPECT_TRUE(log.Has("samsungtv Den: samsungtv: \"nope\" isn't a MAC address like aa:bb:cc:dd:ee:ff"));
}

TEST_F(SamsungTVAccessory, RefreshFollowsTheStatus) {
  auto d = make();
  ASSERT_TRUE(d);
  const auto active = d->Shown->Active;
  ASSERT_TRUE(d->Refresh(platform::Context::Background()));
  EXPECT_EQ(active->Value(), Int(1));
  power = false;
  ASSERT_TRUE(d->Refresh(platform::Context::Background()));
  EXPECT_EQ(active->Value(), Int(0));
  power = true;
  // Brings Active back to 1 first, so that the 0 below can only come from the unanswered status.
  ASSERT_TRUE(d->Refresh(platform::Context::Background()));
  srv.reset();
  auto gone = d->Refresh(platform::Context::Background());
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Text().starts_with("samsungtv: the TV's status didn't answer: ")) << gone.error().Text();
  EXPECT_EQ(active->Value(), Int(0));

  // Run reports no refresh, failed or not: a set that is off and silent
  // must not be marked as not responding, or Home could not switch it on.
  platform::testing::FakeClock clock;
  auto quiet = make("Den", "a4:5e:60:01:02:03", &clock);
  ASSERT_TRUE(quiet);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::thread run([&, c = ctx] { quiet->Run(c); });
  // Each turn waits for the loop to set its next timer before moving the clock 30 s on, since an
  // advance made too soon would not count towards it. The status server is already gone, so these
  // refreshes fail.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(kRefreshEvery);
  }
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  run.join();
  // The thread has been joined, so reports needs no lock. The front is evaluated only if the check
  // fails, so an empty list is never read.
  EXPECT_TRUE(reports.empty()) << reports.front();
}

}  // namespace
}  // namespace brivanta::drivers::samsungtv
