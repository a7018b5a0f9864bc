/*
 * Runs Device against a fake receiver that answers on the control port and over HTTP. The table
 * test checks the conversions alone; the next ones read the accessory NewDevice builds, or write
 * to its characteristics through OnWrite and compare the commands the fake got. The last two start
 * Run on a thread of its own, so they wait on the fake, the fake clock's timers or eventually
 * before they check, and they cancel and join before the fixture goes.
 */
#include "internal/drivers/denon/hap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/denon/fake_receiver_test.h"
#include "pellow/hap/service.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::denon {
namespace {

namespace hap = pellow::hap;
using testing::FakeReceiver;

// Waits, on real time for at most 10 s, until cond holds.
bool eventually(const std::function<bool()>& cond) {
  // Real time, because the awaited work is done by Run's thread while the fixture's clock stands
  // still. cond is checked before the deadline, so it's called at least once, and the loop yields
  // so that thread can go on.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(DenonDevice, Tables) {
  // Lower case must match too, and an unlisted code, such as SAT/CBL or either half of it, gives
  // 3.
  const std::pair<const char*, std::int64_t> types[] = {
      {"TUNER", 2}, {"tuner", 2}, {"BT", 10}, {"NET", 10}, {"usb", 10}, {"SERVER", 10}, {"SPOTIFY", 10},
      {"USB/IPOD", 10}, {"SAT/CBL", 3}, {"CBL", 3}, {"SAT", 3}, {"DVD", 3}, {"CD", 3}};
  for (const auto& [code, want] : types) EXPECT_EQ(inputType(code), want) << code;
  const std::pair<std::int64_t, const char*> keys[] = {{4, "MNCUP"}, {5, "MNCDN"}, {6, "MNCLT"}, {7, "MNCRT"},
                                                       {8, "MNENT"}, {9, "MNRTN"}, {11, "NS9A"}, {15, "MNINF"},
                                                       {10, ""},     {0, ""},      {3, ""}};
  for (const auto& [key, want] : keys) EXPECT_EQ(remoteKey(key), want) << key;
  // 100 works out at 98 and is cut to 70; 71 gives 69.58 and is rounded down; -4 and 250 are
  // clamped to 0 and 100 first.
  const std::pair<std::int64_t, int> steps[] = {{100, 70}, {50, 49}, {1, 0}, {0, 0}, {-4, 0}, {250, 70}, {71, 69}};
  for (const auto& [pct, want] : steps) EXPECT_EQ(volumeStep(pct), want) << pct;
  const std::pair<int, std::int64_t> pcts[] = {{99, 100}, {98, 100}, {49, 50}, {0, 0}, {-3, 0}};
  for (const auto& [step, want] : pcts) EXPECT_EQ(volumePercent(step), want) << step;
}

// The order of the members matters: client's initialiser calls fake.configure, so fake must come
// before it. A test's own device is a local and goes before the fixture, which keeps clock alive
// longer than the device that refers to it.
class DenonDeviceTest : public ::testing::Test {
 protected:
  std::shared_ptr<Device> make(const std::vector<Input>& inputs = {}, const std::string& name = "",
                               const std::string& brand = "", const std::string& model = "") {
    auto d = NewDevice(client, "0005cd1a2b3c", name, brand, model, inputs, ids, log.Func(), &clock);
    EXPECT_TRUE(d) << (d ? "" : d.error().Text());
    return d ? *d : nullptr;
  }
  FakeReceiver fake;
  std::shared_ptr<Client> client = [this] {
    auto c = std::make_shared<Client>();
    fake.configure(*c);
    return c;
  }();
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  platform::testing::FakeClock clock;
};

TEST_F(DenonDeviceTest, TheAccessoryWithDefaultInputs) {
  auto d = make();
  ASSERT_TRUE(d);
  const auto& acc = *d->Accessory;
  EXPECT_EQ(acc.AID, ids.aidOf("denon:0005cd1a2b3c"));
  ASSERT_EQ(acc.Services.size(), 3u + 11u);
  const auto text = [&](const char* t) { return std::get<std::string>(acc.Services[0]->Char(t)->Value()); };
  EXPECT_EQ(text("23"), "Denon AV Receiver");
  EXPECT_EQ(text("20"), "Denon");
  EXPECT_EQ(text("21"), "AV Receiver");
  EXPECT_EQ(text("30"), "0005cd1a2b3c");
  EXPECT_EQ(acc.Services[1]->Char("E1")->ValidValues,
            (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15}));
  EXPECT_EQ(acc.Services[2]->Char("E9")->Value(), hap::Value(std::int64_t{3}));
  EXPECT_EQ(acc.Services[1]->Char("E7")->Max, 11);
  // A new receiver numbers its blocks info, tv, speaker, then each input:
  // the information block is taken (and unused), so the Television is 32.
  EXPECT_EQ(acc.Services[0]->IID, 1u);
  // Blocks are 16 numbers apart: block 2 starts at 32, block 3 at 48, block 4 at 64. A service
  // takes the first number and its characteristics the following ones, so an input's sixth is 70.
  EXPECT_EQ(acc.Services[1]->IID, 32u);
  EXPECT_EQ(acc.Services[1]->Chars[0]->IID, 33u);
  EXPECT_EQ(acc.Services[2]->IID, 48u);
  EXPECT_EQ(acc.Services[3]->IID, 64u);
  EXPECT_EQ(acc.Services[3]->Chars.back()->Type, "E6");
  EXPECT_EQ(acc.Services[3]->Chars.back()->IID, 70u);
  for (std::size_t i = 0; i < 11; ++i) {
    const auto& in = *acc.Services[3 + i];
    EXPECT_EQ(std::get<std::string>(in.Char("E3")->Value()), defaultInputs()[i].Name);
    const std::int64_t want = defaultInputs()[i].Name == "Tuner" ? 2
                              : defaultInputs()[i].Name == "Network" || defaultInputs()[i].Name == "Bluetooth" ? 10
                                                                                                              : 3;
    EXPECT_EQ(in.Char("DB")->Value(), hap::Value(want)) << defaultInputs()[i].Name;
  }
}

// What Home reads of each service, characteristic by characteristic in
// their order: a controller that paired keeps these types and numbers.
TEST_F(DenonDeviceTest, TheServicesCarryTheirCharacteristicsInOrder) {
  auto d = make({{"TUNER", "Radio"}, {"SAT/CBL", "Cable"}}, "Lounge");
  ASSERT_TRUE(d);
  // min and max are compared where they're given. value is compared if the characteristic can be
  // read; for a write-only one it has no effect.
  struct Want {
    const char* type;
    const char* format;
    std::vector<std::string> perms;
    std::optional<double> min, max;
    hap::Value value;
  };
  using P = std::vector<std::string>;
  const auto none = std::optional<double>();
  const auto check = [&](const hap::Service& s, const std::vector<Want>& want) {
    ASSERT_EQ(s.Chars.size(), want.size()) << s.Type;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& c = *s.Chars[i];
      const Want& w = want[i];
      EXPECT_EQ(c.Type, w.type) << s.Type << " #" << i + 1;
      // Numbers follow the order without gaps, so a characteristic put in the middle would shift
      // those after it.
      EXPECT_EQ(c.IID, s.IID + i + 1) << s.Type << " " << w.type;
      EXPECT_EQ(c.Format, w.format) << s.Type << " " << w.type;
      EXPECT_EQ(c.Perms, w.perms) << s.Type << " " << w.type;
      if (w.min) EXPECT_EQ(c.Min, w.min) << s.Type << " " << w.type;
      if (w.max) EXPECT_EQ(c.Max, w.max) << s.Type << " " << w.type;
      if (std::find(c.Perms.begin(), c.Perms.end(), "pr") != c.Perms.end()) EXPECT_EQ(c.Value(), w.value) << s.Type << " " << w.type;
    }
  };
  const auto& acc = *d->Accessory;
  ASSERT_EQ(acc.Services.size(), 5u);
  const auto& tv = *acc.Services[1];
  EXPECT_EQ(tv.Type, "D8");
  EXPECT_TRUE(tv.Primary);
  // Five characteristics and no Status Fault, which kLayout turns off. E7 runs from 1 to the
  // number of inputs, here 2.
  check(tv, {{"B0", "uint8", P{"pr", "pw", "ev"}, 0, 1, std::int64_t{0}},
             {"E7", "uint32", P{"pr", "pw", "ev"}, 1, 2, std::int64_t{1}},
             {"E3", "string", P{"pr", "ev"}, none, none, std::string("Lounge")},
             {"E8", "uint8", P{"pr", "ev"}, 0, 1, std::int64_t{1}},
             {"E1", "uint8", P{"pw"}, none, none, std::int64_t{0}}});
  const auto& spk = *acc.Services[2];
  EXPECT_EQ(spk.Type, "113");
  check(spk, {{"11A", "bool", P{"pr", "pw", "ev"}, none, none, false},
              {"B0", "uint8", P{"pr", "ev"}, none, none, std::int64_t{1}},
              {"E9", "uint8", P{"pr", "ev"}, 0, 3, std::int64_t{3}},
              {"EA", "uint8", P{"pw"}, none, none, std::int64_t{0}},
              {"119", "uint8", P{"pr", "pw", "ev"}, 0, 100, std::int64_t{0}}});
  EXPECT_EQ(spk.Char("EA")->ValidValues, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(spk.Char("119")->Unit, "percentage");
  const std::pair<const char*, std::int64_t> inputs[] = {{"Radio", 2}, {"Cable", 3}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& in = *acc.Services[3 + i];
    EXPECT_EQ(in.Type, "D9");
    const std::string name = inputs[i].first;
    check(in, {{"23", "string", P{"pr"}, none, none, name},
               {"E3", "string", P{"pr", "ev"}, none, none, name},
               {"DB", "uint8", P{"pr", "ev"}, 0, 10, inputs[i].second},
               {"D6", "uint8", P{"pr", "ev"}, 0, 1, std::int64_t{1}},
               {"135", "uint8", P{"pr", "ev"}, 0, 1, std::int64_t{0}},
               {"E6", "uint32", P{"pr"}, none, none, static_cast<std::int64_t>(i + 1)}});
  }
  // Linked: the speaker, then each input in order.
  ASSERT_EQ(tv.Linked.size(), 3u);
  EXPECT_EQ(tv.Linked[0], acc.Services[2].get());
  EXPECT_EQ(tv.Linked[1], acc.Services[3].get());
  EXPECT_EQ(tv.Linked[2], acc.Services[4].get());
}

TEST_F(DenonDeviceTest, NamesAndRefusedCodes) {
  // Two of the four codes are refused. The third holds a carriage return, which ends a
  // control-port line, so behind SI it would make two commands out of one.
  auto d = make({{"CD", "Records"}, {"A&B", "Bad"}, {"X\rPWSTANDBY", "Worse"}, {"TUNER", "Radio"}}, "", "Marantz",
                "SR6015");
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<std::string>(d->Accessory->Services[0]->Char("23")->Value()), "Marantz SR6015");
  ASSERT_EQ(d->Accessory->Services.size(), 3u + 2u);
  EXPECT_TRUE(log.WaitFor("denon 0005cd1a2b3c: denon: input code \"A&B\" holds \"&\"; left out"));
  // With two inputs left, 3 is out of range, and the write fails without a command being sent.
  auto e = d->Accessory->Services[1]->Char("E7")->OnWrite(std::int64_t{3});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "denon: no input 3");
  EXPECT_TRUE(fake.httpCommands().empty());
}

TEST_F(DenonDeviceTest, WritesBecomeCommandsOverHTTP) {
  // Run isn't started, so no control port is open and the client sends over HTTP.
  auto d = make({{"SAT/CBL", "Cable"}, {"TUNER", "Radio"}});
  ASSERT_TRUE(d);
  const auto& tv = *d->Accessory->Services[1];
  const auto& spk = *d->Accessory->Services[2];
  struct Case {
    const hap::Service* s;
    const char* type;
    hap::Value v;
    std::vector<std::string> sent;
  };
  // A key without a command (10 and 0) is still a successful write. The volumes go through
  // volumeStep: 100 is capped to MV70, 50 becomes MV49 and 1 rounds down to MV00.
  const Case cases[] = {
      {&tv, "B0", std::int64_t{1}, {"PWON"}},
      {&tv, "B0", std::int64_t{0}, {"PWSTANDBY"}},
      {&tv, "E7", std::int64_t{2}, {"SITUNER"}},
      {&tv, "E7", std::int64_t{1}, {"SISAT/CBL"}},
      {&tv, "E1", std::int64_t{4}, {"MNCUP"}},
      {&tv, "E1", std::int64_t{11}, {"NS9A"}},
      {&tv, "E1", std::int64_t{10}, {}},
      {&tv, "E1", std::int64_t{0}, {}},
      {&spk, "11A", true, {"MUON"}},
      {&spk, "11A", false, {"MUOFF"}},
      {&spk, "EA", std::int64_t{0}, {"MVUP"}},
      {&spk, "EA", std::int64_t{1}, {"MVDOWN"}},
      {&spk, "119", std::int64_t{100}, {"MV70"}},
      {&spk, "119", std::int64_t{50}, {"MV49"}},
      {&spk, "119", std::int64_t{1}, {"MV00"}},
  };
  // The fake keeps a growing list, so the part from before onwards is what this one write sent;
  // that way an extra command fails the case as well.
  std::size_t before = 0;
  for (const auto& c : cases) {
    auto r = c.s->Char(c.type)->OnWrite(c.v);
    ASSERT_TRUE(r) << c.type << ": " << r.error().Text();
    const auto all = fake.httpCommands();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent)
        << c.type;
    before = all.size();
  }
  // A write changes nothing by itself.
  EXPECT_EQ(tv.Char("B0")->Value(), hap::Value(std::int64_t{0}));
}

TEST_F(DenonDeviceTest, AFailedWriteIsLoggedAndRefused) {
  auto d = make();
  fake.setHTTPStatus(500);
  auto r = d->Accessory->Services[1]->Char("B0")->OnWrite(std::int64_t{1});
  ASSERT_FALSE(r);
  // The client's error reaches Home's write unchanged, and send logs the same text with the
  // command in front.
  EXPECT_EQ(r.error().Text(), "denon: /goform/formiPhoneAppDirect.xml?PWON answered 500 Internal Server Error");
  EXPECT_TRUE(log.WaitFor("denon: PWON: denon: /goform/formiPhoneAppDirect.xml?PWON answered 500"));
}

TEST_F(DenonDeviceTest, FollowsTheControlPort) {
  auto d = make({{"SAT/CBL", "Cable"}, {"DVD", "DVD"}});
  std::atomic<int> reports = 0;
  // Set before the thread starts, as Report is a plain member that Run reads without a lock. It
  // runs on Run's thread, hence the atomic counter.
  d->Report = [&](const std::optional<platform::Error>& err) {
    if (!err) ++reports;
  };
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::thread run([&, c = ctx] { d->Run(c); });
  // The four queries show that the port is open, and the announcements wait for that. The success
  // report comes before the first query, so it's already counted.
  ASSERT_TRUE(fake.waitReceived(4));
  const auto got = fake.received();
  const std::vector<std::string> queries = {got[0].command, got[1].command, got[2].command, got[3].command};
  EXPECT_EQ(queries, (std::vector<std::string>{"PW?", "SI?", "MV?", "MU?"}));
  EXPECT_GE(reports.load(), 1);
  const auto& tv = *d->Accessory->Services[1];
  const auto& spk = *d->Accessory->Services[2];
  fake.announce("PWON");
  fake.announce("SIsat/cbl");
  fake.announce("MV49");
  fake.announce("MUON");
  fake.announce("Z2ON");
  // Lines are applied in order, so once MUON shows, the power, input and volume before it have
  // been shown too and can be checked without waiting. Z2ON may be read before or after these
  // checks and must change nothing either way.
  ASSERT_TRUE(eventually([&] { return spk.Char("11A")->Value() == hap::Value(true); }));
  EXPECT_EQ(tv.Char("B0")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(tv.Char("E7")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(spk.Char("119")->Value(), hap::Value(std::int64_t{50}));
  // state() keeps the receiver's spelling, while the accessory matched it to the saved SAT/CBL as
  // input 1.
  EXPECT_EQ(d->state(), (State{.Power = true, .Input = "sat/cbl", .Volume = 49, .Mute = true}));
  fake.announce("SIDVD");
  ASSERT_TRUE(eventually([&] { return tv.Char("E7")->Value() == hap::Value(std::int64_t{2}); }));
  // A write goes over the open port.
  ASSERT_TRUE(tv.Char("B0")->OnWrite(std::int64_t{0}));
  ASSERT_TRUE(fake.waitReceived(5));
  EXPECT_EQ(fake.received()[4].command, "PWSTANDBY");
  EXPECT_TRUE(fake.httpCommands().empty());
  // The receiver hangs up: logged, the status read, then a wait of 15 s.
  fake.hangUp();
  EXPECT_TRUE(log.WaitFor("denon: control port: "));
  // A timer means that Run has read the status and is in Sleep; cancel then ends the wait and Run
  // returns, which lets join finish.
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  run.join();
}

TEST_F(DenonDeviceTest, PollsTheStatusWhileThePortIsRefused) {
  fake.setRefuse(true);
  auto d = make({{"SAT/CBL", "Cable"}, {"TUNER", "Radio"}});
  // Guards reports, which Run's thread appends to and the test reads.
  std::mutex mu;
  std::vector<std::string> reports;
  d->Report = [&](const std::optional<platform::Error>& err) {
    std::lock_guard lock(mu);
    reports.push_back(err ? err->Text() : "ok");
  };
  // Prepares the fake's status by sending through the client directly, so volumeStep's cap doesn't
  // apply and the volume can be 98.
  ASSERT_TRUE(client->Send(platform::Context::Background(), "PWON"));
  ASSERT_TRUE(client->Send(platform::Context::Background(), "SITUNER"));
  ASSERT_TRUE(client->Send(platform::Context::Background(), "MV98"));
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::thread run([&, c = ctx] { d->Run(c); });
  // The first round is done once Run sleeps: connect refused, status read, values shown.
  ASSERT_TRUE(clock.WaitForTimers(1));
  const auto& tv = *d->Accessory->Services[1];
  EXPECT_EQ(tv.Char("B0")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(tv.Char("E7")->Value(), hap::Value(std::int64_t{2}));
  EXPECT_EQ(d->Accessory->Services[2]->Char("119")->Value(), hap::Value(std::int64_t{100}));
  // Every 15 s the status again; a failure goes to Report.
  fake.setHTTPStatus(503);
  // The failing status was set while Run slept, so the first round can't meet it and this next one
  // does.
  clock.Advance(kStatusEvery);
  // Advance wakes Run's thread, but its status read takes real time, so the second report has to
  // be awaited.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return reports.size() >= 2;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(reports[0], "ok");
    EXPECT_EQ(reports[1], "denon: /goform/formMainZone_MainZoneXmlStatus.xml answered 503 Service Unavailable");
  }
  // One dial per round: the port is tried again before the second status read. The refusal isn't
  // logged; that line is for a connection that was open.
  EXPECT_EQ(fake.dialed().size(), 2u);
  EXPECT_EQ(log.Line("denon: control port"), "");
  cancel();
  run.join();
}

}  // namespace
}  // namespace brivanta::drivers::denon
