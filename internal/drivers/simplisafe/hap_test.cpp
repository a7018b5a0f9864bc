// The alarm system in Home against the fake cloud: the accessories built,
// the polls, the events, and Home's writes with their statuses, on a fake
// clock.
#include "internal/drivers/simplisafe/hap.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/simplisafe/testing/fake_cloud.h"
#include "pellow/hap/status.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/held_answer.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::simplisafe {
namespace {

using namespace std::chrono_literals;
using pellow::hap::Value;
using platform::Context;
using testing::FakeCloud;
using testing::Host;

// The fake cloud holds the system under this number, and the event rows rely on it: an event with
// "sid" 1001 or with no "sid" changes the alarm, while one with 999 leaves it alone.
constexpr std::int64_t kSID = 1001;

// Reads an integer or a bool as one number, so one table can check both kinds. A null, text or
// floating-point value gives -100, which no test here expects, so a characteristic with no value
// fails its check rather than passing for 0.
std::int64_t num(const std::shared_ptr<pellow::hap::Characteristic>& c) {
  const Value v = c->Value();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return -100;
}

// 0 stands for an accepted write, which for an arming or a lock means the command was queued, not
// that the cloud has carried it out.
std::int64_t statusOf(const platform::Result<void>& r) { return r ? 0 : pellow::hap::toStatus(r.error()).Code; }

// True once pred holds, checked as the task under test moves on; false after
// a bound only a broken run reaches.
bool eventually(const std::function<bool()>& pred) {
  // 2000 rounds of 5 ms allow about 10 s of real time. The fake clock plays no part here, so
  // waiting never brings one of the system's timers due.
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// The order matters, because the tests index Accessories by it: the alarm is 0 and the six shown
// sensors follow as 1 to 6. The last three entries get no accessory: one is hidden, one has no
// serial and one has type 11, which is never shown.
const std::vector<Sensor> kSensors = {
    {.Serial = "kp1", .Type = 1, .Name = "Hall keypad"},
    {.Serial = "en1", .Type = 5, .Name = ""},
    {.Serial = "mo1", .Type = 4, .Name = "Hall motion"},
    {.Serial = "sc1", .Type = 14, .Name = "Kitchen"},
    {.Serial = "sr1", .Type = 13, .Name = "Siren"},
    {.Serial = "lk1", .Type = 16, .Name = "Front door"},
    {.Serial = "hid", .Type = 5, .Name = "Hidden", .Hidden = true},
    {.Serial = "", .Type = 5, .Name = "No serial"},
    {.Serial = "t11", .Type = 11, .Name = "Unknown type"},
};

// Each test gets a fresh cloud, clock, numbering, log and task group, and builds its own System
// through make(). Commands and the poll loop run on tasks_, so results that depend on them are
// waited for, while direct calls such as Poll, Event and ApplyState are checked as soon as they
// return.
class SimpliSafeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = FakeCloud::Start();
    // The cloud starts with the lock locked (lockState 1).
    cloud_->AddSystem(kSID, "BASE1234", R"([{"serial":"lk1","type":16,"status":{"lockState":1}}])");
    client_ = cloud_->NewClient(&clock_);
    // The sign-in must use one verifier throughout: the code is granted for the challenge made
    // from "v", and the exchange then proves itself with "v". The fatal assertion keeps a test
    // body from running with a client that is not signed in.
    std::string code = cloud_->Authorize(Challenge("v"));
    ASSERT_TRUE(client_->Exchange(Context::Background(), code, "v"));
  }
  void TearDown() override {
    // Cancel comes before Wait, so that a poll loop or a command still running is told to end
    // instead of being waited for while it works. Waiting here also means no task is using the
    // client, clock or log when the fixture's members are destroyed.
    tasks_.Cancel();
    tasks_.Wait();
  }

  // May be called several times in one test: every System made this way shares the fixture's
  // client, numbering, log, tasks and clock, and has the same serial, so equal sensors are looked
  // up under equal keys.
  std::shared_ptr<System> make(std::string control = "control", std::vector<Sensor> sensors = kSensors,
                               std::string name = "") {
    auto s = System::New(
        {.client = client_,
         .control = std::move(control),
         .ids = &ids_,
         .logf = log_.Func(),
         .saved = {.SID = kSID, .Serial = "BASE1234", .Name = std::move(name), .Sensors = std::move(sensors)},
         .tasks = &tasks_,
         .clock = &clock_});
    // A non-fatal check, because gtest's fatal assertions need a function returning void. The
    // error text goes into the test output and the caller gets null.
    EXPECT_TRUE(s) << s.error().Text();
    return s ? *s : nullptr;
  }
  // Service 0 is the accessory information, so an accessory's own functions start at 1. at()
  // throws on a bad index, which gtest reports as a failure instead of the test reading past the
  // end.
  std::shared_ptr<pellow::hap::Service> svc(const System& s, std::size_t acc, std::size_t i) {
    return s.Accessories.at(acc)->Services.at(i);
  }
  std::shared_ptr<pellow::hap::Characteristic> alarm(const System& s, const char* type) {
    return svc(s, 0, 1)->Char(type);
  }
  // Finds the accessory by the number its key was given, not by its position, so tests with their
  // own sensor list need not count. Keys read like "simplisafe:BASE1234:lk1". An unknown key marks
  // the test failed and gives null.
  std::shared_ptr<pellow::hap::Characteristic> sensorChar(const System& s, std::string_view key, std::size_t service,
                                                          const char* type) {
    for (const auto& a : s.Accessories) {
      if (a->AID == ids_.aidOf(key)) return a->Services.at(service)->Char(type);
    }
    ADD_FAILURE() << "no accessory " << key;
    return nullptr;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the task
  // group goes before the log, numbering, client and clock that its tasks may use.
  platform::testing::FakeClock clock_;
  std::unique_ptr<FakeCloud> cloud_;
  std::shared_ptr<Client> client_;
  driver::testing::testIDs ids_;
  platform::testing::LogLines log_;
  platform::TaskGroup tasks_;
};

TEST_F(SimpliSafeSystem, BuildsTheShownSensors) {
  auto s = make();
  // The alarm, then keypad, entry, motion, smoke and CO, siren and lock.
  ASSERT_EQ(s->Accessories.size(), 7u);
  EXPECT_EQ(svc(*s, 0, 0)->Char("23")->Value(), Value(std::string("SimpliSafe")));
  EXPECT_EQ(svc(*s, 0, 0)->Char("20")->Value(), Value(std::string("SimpliSafe")));
  EXPECT_EQ(svc(*s, 0, 1)->Type, "7E");
  // HomeKit's alarm values are 0 for home, 1 for away, 2 for night, 3 for disarmed and, as a
  // current state only, 4 for triggered. Before any poll or event both characteristics read
  // disarmed.
  EXPECT_EQ(num(alarm(*s, "66")), 3);
  EXPECT_EQ(num(alarm(*s, "67")), 3);
  // Night (2) is left out because SimpliSafe has no such state.
  EXPECT_EQ(alarm(*s, "67")->ValidValues, (std::vector<std::int64_t>{0, 1, 3}));
  // Instance numbers go up by 16 for each service: the service at index 1 has 16 and, further
  // down, the one at index 2 has 32. Controllers remember these numbers, so a change to the scheme
  // would break accessories already paired.
  EXPECT_EQ(svc(*s, 0, 1)->IID, 16u);

  const auto keypad = s->Accessories[1];
  ASSERT_EQ(keypad->Services.size(), 3u);
  EXPECT_EQ(keypad->Services[1]->Type, "89");
  EXPECT_EQ(keypad->Services[1]->Char("73")->Value(), Value());  // no press yet
  EXPECT_EQ(keypad->Services[2]->Type, "96");
  // A battery nobody has reported on yet reads 100 percent, and its charging state 2 means that it
  // cannot be charged.
  EXPECT_EQ(num(keypad->Services[2]->Char("68")), 100);
  EXPECT_EQ(num(keypad->Services[2]->Char("8F")), 2);
  EXPECT_EQ(keypad->Services[2]->IID, 32u);

  EXPECT_EQ(s->Accessories[2]->Services[1]->Char("23")->Value(), Value(std::string("Entry Sensor")));
  const auto smoke = s->Accessories[4];
  // The index 2 means different things by sensor type: on this detector it is the carbon monoxide
  // service, on the keypad it is the battery.
  ASSERT_EQ(smoke->Services.size(), 3u);  // no battery
  EXPECT_EQ(smoke->Services[1]->Type, "87");
  EXPECT_EQ(smoke->Services[2]->Type, "7F");
  EXPECT_FALSE(smoke->Services[2]->Primary);
  EXPECT_EQ(smoke->Services[2]->Char("23")->Value(), Value(std::string("Kitchen CO")));
  EXPECT_EQ(smoke->Services[2]->IID, 32u);
  // A number of 0 means that the key was never entered, so sensors that are not shown use up no
  // accessory number.
  EXPECT_EQ(ids_.aidOf("simplisafe:BASE1234:hid"), 0u);
  EXPECT_EQ(ids_.aidOf("simplisafe:BASE1234:t11"), 0u);
  // The siren's switch lacks the "pw" permission: it shows whether the siren sounds, and Home
  // cannot turn it on or off.
  EXPECT_FALSE(s->Accessories[5]->Services[1]->Char("25")->has("pw"));
}

TEST_F(SimpliSafeSystem, ControlModesAndNames) {
  EXPECT_EQ(*ControlMode(""), "control");
  EXPECT_EQ(*ControlMode("arm-only"), "arm-only");
  // The match is exact, including case, and the message quotes the text as it was saved, so the
  // user can find it.
  EXPECT_EQ(ControlMode("Control").error().Text(),
            "simplisafe: control \"Control\": want control, arm-only or read-only");
  // With several systems the name ends in the last four characters of the serial, so "ABCD1234"
  // gives 1234, and a shorter serial such as "ABC" is used whole. A lone system needs no such
  // mark.
  EXPECT_EQ(Name("ABC", 2), "SimpliSafe ABC");
  EXPECT_EQ(Name("ABCD1234", 2), "SimpliSafe 1234");
  EXPECT_EQ(Name("ABCD1234", 1), "SimpliSafe");
  EXPECT_EQ(Name("", 3), "SimpliSafe");

  auto ro = make("read-only");
  // Read-only takes away both the write permission and the handler, for the alarm's target and for
  // the lock's.
  EXPECT_FALSE(alarm(*ro, "67")->has("pw"));
  EXPECT_FALSE(alarm(*ro, "67")->OnWrite);
  EXPECT_FALSE(sensorChar(*ro, "simplisafe:BASE1234:lk1", 1, "1E")->has("pw"));
  // An unknown mode does not make New fail. The system is still built and shows its state, but
  // with the mode that allows the least, and the log says why Home cannot arm it.
  auto bad = make("Control");
  EXPECT_TRUE(log_.Has("simplisafe: control \"Control\": want control, arm-only or read-only; using read-only"));
  EXPECT_FALSE(alarm(*bad, "67")->OnWrite);
  auto ok = make("control");
  EXPECT_TRUE(alarm(*ok, "67")->has("pw"));
  EXPECT_TRUE(sensorChar(*ok, "simplisafe:BASE1234:lk1", 1, "1E")->OnWrite);
}

TEST_F(SimpliSafeSystem, AlarmStatesShow) {
  auto s = make();
  struct Case {
    const char* state;
    bool alarming;
    std::int64_t current, target;
    bool siren;
  };
  // Each row starts from the one before it.
  const Case cases[] = {
      {"AWAY", false, 1, 1, false},       {"OFF", true, 4, 3, true},          {"OFF", false, 3, 3, false},
      {"AWAY_COUNT", false, 3, 1, false}, {"HOME_COUNT", false, 3, 0, false}, {"HOME", false, 0, 0, false},
      {"ALARM", false, 4, 0, true},       {"WEIRD", false, 4, 0, false},
  };
  // AWAY_COUNT and HOME_COUNT move the target at once but leave the current state at 3 until the
  // countdown is over. The alarming flag outweighs the state: OFF with the flag gives current 4
  // and target 3. ALARM names no armed mode, so the target stays at the 0 that HOME left. An
  // unknown state keeps both values, yet the siren still follows the flag and goes off.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    s->ApplyState({.Serial = "BASE1234", .AlarmState = c.state, .IsAlarming = c.alarming});
    EXPECT_EQ(num(alarm(*s, "66")), c.current);
    EXPECT_EQ(num(alarm(*s, "67")), c.target);
    EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:sr1", 1, "25")), c.siren);
  }
}

TEST_F(SimpliSafeSystem, SensorReadings) {
  auto s = make();
  // The serial "other" belongs to none of the saved sensors, so its reading has no accessory to go
  // to.
  auto list = decodeSensors(R"({"sensors":[
      {"serial":"kp1","type":1,"flags":{"lowBattery":true}},
      {"serial":"en1","type":5,"status":{"triggered":true},"flags":{"lowBattery":true}},
      {"serial":"sc1","type":14,"status":{"coTriggered":true,"malfunction":true}},
      {"serial":"lk1","type":16,"status":{"lockState":2}},
      {"serial":"other","type":5,"status":{"triggered":true}}]})");
  ASSERT_TRUE(list);
  s->ApplySensors(*list);
  // A low battery is shown as 10 percent together with the low-battery mark. The keypad carries
  // the mark on its battery service, the entry sensor on its main service.
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:kp1", 2, "68")), 10);
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:kp1", 2, "79")), 1);
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:en1", 1, "6A")), 1);
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:en1", 1, "79")), 1);
  // Smoke and carbon monoxide are told apart: "coTriggered" alone leaves the smoke reading at 0
  // and sets the one on the second service.
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:sc1", 1, "76")), 0);
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:sc1", 2, "69")), 1);
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:sc1", 2, "77")), 1);
  // Lock state 2 counts as unlocked, as 0 does in the table below.
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:lk1", 1, "1D")), 0);
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:lk1", 1, "1E")), 0);

  struct Lock {
    const char* status;
    std::int64_t current, target;
  };
  const Lock locks[] = {
      {R"({"lockState":1})", 1, 1},
      {R"({"lockState":1,"lockJamState":1})", 2, 1},
      {R"({})", 3, 1},
      {R"({"lockState":null})", 3, 1},
      {R"({"lockState":0})", 0, 0},
      {R"({"lockState":7})", 3, 0},
  };
  // The rows build on each other, starting from unlocked. A jam outweighs the lock state and gives
  // current 2. A missing, null or unknown state gives current 3 (unknown) and leaves the target as
  // it was: 1 after the locked rows, and 0 for state 7, because the row before it was unlocked.
  for (const Lock& l : locks) {
    SCOPED_TRACE(l.status);
    auto one = decodeSensors(std::string(R"({"sensors":[{"serial":"lk1","type":16,"status":)") + l.status + "}]}");
    ASSERT_TRUE(one);
    s->ApplySensors(*one);
    EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:lk1", 1, "1D")), l.current);
    EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:lk1", 1, "1E")), l.target);
  }

  auto temp = make("control", {{.Serial = "t1", .Type = 10}});
  // Fahrenheit is turned into Celsius and rounded to a tenth: (70 - 32) * 5 / 9 = 21.11 gives
  // 21.1, and 0.09 * 5 / 9 = 0.05 rounds up to 0.1. The rounding lets the values be compared
  // exactly.
  for (auto [f, c] : {std::pair{70.0, 21.1}, {-40.0, -40.0}, {32.09, 0.1}}) {
    auto one = decodeSensors(fmt::format(R"({{"sensors":[{{"serial":"t1","status":{{"temperature":{}}}}}]}})", f));
    ASSERT_TRUE(one);
    temp->ApplySensors(*one);
    EXPECT_EQ(std::get<double>(sensorChar(*temp, "simplisafe:BASE1234:t1", 1, "11")->Value()), c) << f;
  }
}

TEST_F(SimpliSafeSystem, EventsChangeTheAccessories) {
  auto s = make();
  struct Case {
    const char* name;
    const char* event;
    std::int64_t current, target;
  };
  // Each row starts from the one before it.
  const Case cases[] = {
      {"armed away from a keypad", R"({"eventCid":3401,"sensorSerial":"kp1"})", 1, 1},
      {"another system's event", R"({"eventCid":1400,"sid":999})", 1, 1},
      {"alarm", R"({"eventCid":1110,"sid":1001})", 4, 1},
      {"disarmed by a keypad", R"({"eventCid":1407,"sensorSerial":"kp1"})", 3, 3},
      {"armed home", R"({"eventCid":3441})", 0, 0},
      {"arming away with a delay", R"({"eventCid":9401})", 0, 1},
      {"camera event", R"({"eventCid":1170})", 0, 1},
  };
  // An alarm changes the current state to 4 and keeps the target at 1, so the armed mode is not
  // lost. Arming with a delay does the reverse: the target becomes 1 while the current state stays
  // at the 0 of the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = decodeEvent(c.event);
    ASSERT_TRUE(e);
    s->Event(*e);
    EXPECT_EQ(num(alarm(*s, "66")), c.current);
    EXPECT_EQ(num(alarm(*s, "67")), c.target);
  }
  // 9703 reports a jam, which shows as current state 2.
  auto e = decodeEvent(R"({"eventCid":9703,"sensorSerial":"lk1"})");
  s->Event(*e);
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:lk1", 1, "1D")), 2);
  // A lock event from a device that is no lock changes no lock.
  s->Event(*decodeEvent(R"({"eventCid":9701,"sensorSerial":"en1"})"));
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:lk1", 1, "1D")), 2);
  s->Event(*decodeEvent(R"({"eventCid":9701,"sensorSerial":"lk1"})"));
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:lk1", 1, "1D")), 1);
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:lk1", 1, "1E")), 1);

  // The base station going offline faults the alarm and refuses commands.
  EXPECT_FALSE(s->faulted());
  // A single offline event is enough to fault the system, unlike failed polls, of which it takes
  // three.
  s->Event(*decodeEvent(R"({"eventCid":1350})"));
  EXPECT_TRUE(s->faulted());
  EXPECT_EQ(num(alarm(*s, "77")), 1);
  EXPECT_EQ(statusOf(s->setAlarm(Value(std::int64_t{1}))), pellow::hap::kUnableToCommunicate);
  s->Poll(Context::Background(), true);  // the fake reports "isOffline" false
  EXPECT_FALSE(s->faulted());
  EXPECT_EQ(num(alarm(*s, "77")), 0);
}

// The presses a switch event sends to a controller.
struct pressSink : pellow::hap::EventSink {
  // Filled by notifyValue alone. A press has to be caught as it is sent, since tests that read the
  // characteristic cannot rely on it holding one.
  std::vector<Value> sent;
  void notify(pellow::hap::Characteristic&, const pellow::hap::conn*) override {}
  void notifyValue(pellow::hap::Characteristic&, const pellow::hap::conn*, Value v, bool) override {
    sent.push_back(std::move(v));
  }
};

TEST_F(SimpliSafeSystem, ButtonPresses) {
  auto s = make("control", {{.Serial = "kp1", .Type = 1}, {.Serial = "pb1", .Type = 3}});
  pressSink keypad, panic;
  sensorChar(*s, "simplisafe:BASE1234:kp1", 1, "73")->bind(&keypad, 3);
  sensorChar(*s, "simplisafe:BASE1234:pb1", 1, "73")->bind(&panic, 4);
  struct Case {
    const char* event;
    std::vector<Value> keypad, panic;  // what each has been sent so far
  };
  const Case cases[] = {
      {R"({"eventCid":1407,"sensorSerial":"kp1"})", {Value(std::int64_t{0})}, {}},
      {R"({"eventCid":3401,"sensorSerial":"kp1"})", {Value(std::int64_t{0}), Value(std::int64_t{1})}, {}},
      {R"({"eventCid":3441,"sensorSerial":"kp1"})", {Value(std::int64_t{0}), Value(std::int64_t{1})}, {}},
      // A double press is no panic button's kind: nothing is sent.
      {R"({"eventCid":3401,"sensorSerial":"pb1"})", {Value(std::int64_t{0}), Value(std::int64_t{1})}, {}},
      {R"({"eventCid":1120,"sensorSerial":"pb1"})",
       {Value(std::int64_t{0}), Value(std::int64_t{1})},
       {Value(std::int64_t{0})}},
  };
  // The expected lists are running totals, so a row that sends nothing repeats the list before it.
  // On the keypad, disarming sends 0 (a single press), arming away adds 1 (a double press) and
  // arming home adds nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    s->Event(*decodeEvent(c.event));
    EXPECT_EQ(keypad.sent, c.keypad);
    EXPECT_EQ(panic.sent, c.panic);
  }
  EXPECT_EQ(num(alarm(*s, "66")), 4);  // the panic button's alarm
}

TEST_F(SimpliSafeSystem, MotionLastsTenSecondsAfterTheLatestEvent) {
  auto s = make();
  auto motion = sensorChar(*s, "simplisafe:BASE1234:mo1", 1, "22");
  const auto e = *decodeEvent(R"({"eventCid":1409,"sensorSerial":"mo1"})");
  s->Event(e);
  EXPECT_EQ(num(motion), 1);
  clock_.Advance(6s);
  s->Event(e);
  // 15 s is past the first event's ten seconds but within the second's, which run from 6 s to 16
  // s. If the earlier timer were left in force, motion would already have ended at 10 s.
  clock_.Advance(9s);  // 15 s
  EXPECT_EQ(num(motion), 1);
  clock_.Advance(1s);  // 16 s
  EXPECT_EQ(num(motion), 0);
}

TEST_F(SimpliSafeSystem, HomesWritesAndTheirStatuses) {
  auto s = make("arm-only");
  // Night is refused for its value and disarming for the mode, so the two get different statuses
  // even in arm-only mode.
  EXPECT_EQ(statusOf(s->setAlarm(Value(std::int64_t{2}))), pellow::hap::kInvalidValue);
  EXPECT_EQ(statusOf(s->setAlarm(Value(std::int64_t{3}))), pellow::hap::kReadOnly);
  EXPECT_TRUE(log_.Has("simplisafe BASE1234: Home asked to disarm; arm-only, so not sent"));
  EXPECT_EQ(statusOf(s->setLock("lk1", false)), pellow::hap::kReadOnly);
  EXPECT_TRUE(log_.Has("simplisafe BASE1234: Home asked to unlock lk1; arm-only, so not sent"));
  // Checked before any write is accepted, so an empty list proves that the refusals above came
  // without a request to the cloud.
  EXPECT_TRUE(cloud_->Calls("/v1/ss3/subscriptions/1001/state").empty());

  EXPECT_EQ(statusOf(s->setAlarm(Value(std::int64_t{1}))), 0);
  EXPECT_EQ(statusOf(s->setLock("lk1", true)), 0);
  // The lock command was queued second. Once it has taken effect the arming before it is finished
  // too, so the alarm state can be read without another wait.
  ASSERT_TRUE(eventually([&] { return cloud_->LockState(kSID, "lk1") == "lock"; }));
  EXPECT_EQ(cloud_->AlarmState(kSID), "AWAY");
  EXPECT_TRUE(log_.Has("simplisafe BASE1234: Home asked for away"));
  EXPECT_TRUE(log_.Has("simplisafe BASE1234: Home asked to lock lk1"));
}

TEST_F(SimpliSafeSystem, CommandsReachTheCloudInOrder) {
  auto s = make();
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::string> arrived;
  bool secondAfterRelease = false;
  // Holds the first command inside the cloud while the test queues two more. Returning nothing
  // lets the fake cloud give its usual answer, so the commands themselves succeed.
  cloud_->Hook([&](Host h, const platform::http::ServerRequest& r) -> std::optional<platform::http::ServerResponse> {
    if (h != Host::kAPI || r.method != "POST") return std::nullopt;
    std::unique_lock lk(mu);
    arrived.push_back(r.path);
    cv.notify_all();
    if (arrived.size() == 1) {
      // The wait gives up mu while it sleeps, which lets the test take the lock to look at the
      // arrivals and set released. The 30 s bound keeps a broken run from hanging.
      cv.wait_for(lk, 30s, [&] { return released; });
    } else {
      secondAfterRelease = released;
    }
    return std::nullopt;
  });
  ASSERT_EQ(statusOf(s->setAlarm(Value(std::int64_t{1}))), 0);
  {
    std::unique_lock lk(mu);
    // The next writes must wait for this point, because the test is about commands that come in
    // while another is on its way.
    ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return arrived.size() == 1; }));
  }
  ASSERT_EQ(statusOf(s->setAlarm(Value(std::int64_t{0}))), 0);
  ASSERT_EQ(statusOf(s->setLock("lk1", false)), 0);
  // The count takes in the command that is running: one held by the cloud and two behind it.
  EXPECT_EQ(s->TEST_pendingCommands(), 3u);
  {
    std::lock_guard lk(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(eventually([&] { return s->TEST_pendingCommands() == 0; }));
  std::lock_guard lk(mu);
  EXPECT_EQ(arrived,
            (std::vector<std::string>{"/v1/ss3/subscriptions/1001/state/away", "/v1/ss3/subscriptions/1001/state/home",
                                      "/v1/doorlock/1001/lk1/state"}));
  EXPECT_TRUE(secondAfterRelease);
}

TEST_F(SimpliSafeSystem, FailedCommandsFallBack) {
  auto s = make();
  int status = 500;
  // Only POST requests to the API host are answered with the error. The status is captured by
  // reference, so the test can go from 500 to 403 without a new hook.
  cloud_->Hook([&](Host h, const platform::http::ServerRequest& r) -> std::optional<platform::http::ServerResponse> {
    if (h != Host::kAPI || r.method != "POST") return std::nullopt;
    return platform::http::ServerResponse{status, {}, ""};
  });
  // During an alarm armed away, a failed disarm puts the target back to away.
  s->Event(*decodeEvent(R"({"eventCid":3401})"));
  s->Event(*decodeEvent(R"({"eventCid":1110})"));
  alarm(*s, "67")->SetValue(std::int64_t{3});  // as Home stores the written target
  ASSERT_EQ(statusOf(s->setAlarm(Value(std::int64_t{3}))), 0);
  // The log line shows that the command failed, and the empty queue that it has finished,
  // including what it does to the target. Reading the target after the log line alone could be too
  // early.
  ASSERT_TRUE(log_.WaitFor("simplisafe BASE1234: setting off: simplisafe: set state: HTTP 500"));
  ASSERT_TRUE(eventually([&] { return s->TEST_pendingCommands() == 0; }));
  // The current state is 4 (triggered), which is no valid target, so the target goes back to the
  // mode that was armed before the alarm.
  EXPECT_EQ(num(alarm(*s, "67")), 1);

  // A rate limit puts the target back to the current state and pauses.
  s->Event(*decodeEvent(R"({"eventCid":1400})"));
  status = 403;
  alarm(*s, "67")->SetValue(std::int64_t{1});
  ASSERT_EQ(statusOf(s->setAlarm(Value(std::int64_t{1}))), 0);
  ASSERT_TRUE(log_.WaitFor("simplisafe BASE1234: setting away: simplisafe: set state: HTTP 403"));
  ASSERT_TRUE(eventually([&] { return s->TEST_pendingCommands() == 0; }));
  EXPECT_EQ(num(alarm(*s, "67")), 3);
  EXPECT_TRUE(s->limited());
  // The pause covers the whole system: a limit met while arming also has lock commands refused at
  // once.
  EXPECT_EQ(statusOf(s->setLock("lk1", true)), pellow::hap::kUnableToCommunicate);
  const std::size_t before = cloud_->Requests().size();
  s->Poll(Context::Background(), true);
  // The same number of requests means that the poll returned without asking the cloud for
  // anything.
  EXPECT_EQ(cloud_->Requests().size(), before);
  // The pause is over at exactly 300 s, not just after it.
  clock_.Advance(300s);
  EXPECT_FALSE(s->limited());
  s->Poll(Context::Background(), true);
  EXPECT_GT(cloud_->Requests().size(), before);
}

TEST_F(SimpliSafeSystem, FailedPollsFaultAfterThree) {
  auto s = make();
  std::vector<std::optional<platform::Error>> reports;
  s->Report = [&](const std::optional<platform::Error>& e) { reports.push_back(e); };
  bool down = true;
  // The list names one sensor alone, so that the poll after the recovery has an entry for en1 and
  // none for the smoke detector.
  cloud_->SetSensors(kSID, R"([{"serial":"en1","type":5}])");
  cloud_->Hook([&](Host h, const platform::http::ServerRequest&) -> std::optional<platform::http::ServerResponse> {
    if (h != Host::kAPI || !down) return std::nullopt;
    return platform::http::ServerResponse{502, {}, ""};
  });
  // The third failure faults the system. The fourth shows that later ones are still reported to
  // the health unit but add no log lines.
  for (int i = 0; i < 4; ++i) s->Poll(Context::Background(), true);
  EXPECT_EQ(reports.size(), 4u);
  EXPECT_TRUE(s->faulted());
  EXPECT_EQ(num(alarm(*s, "77")), 1);
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:en1", 1, "77")), 1);
  const std::string all = log_.All();
  // The first and the third failure are logged, no others.
  std::size_t lines = 0;
  for (std::size_t p = all.find("simplisafe BASE1234: simplisafe: subscription: HTTP 502"); p != std::string::npos;
       p = all.find("simplisafe BASE1234: simplisafe: subscription: HTTP 502", p + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
  EXPECT_EQ(statusOf(s->setAlarm(Value(std::int64_t{1}))), pellow::hap::kUnableToCommunicate);
  down = false;
  s->Poll(Context::Background(), true);
  // A poll that succeeds is reported as well, with no error in it, which is how the health unit
  // learns of the recovery.
  EXPECT_FALSE(reports.back());
  EXPECT_FALSE(s->faulted());
  EXPECT_EQ(num(alarm(*s, "77")), 0);
  // Each sensor takes the fault of its own entry in the list; the smoke
  // detector has none and keeps its mark.
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:en1", 1, "77")), 0);
  EXPECT_EQ(num(sensorChar(*s, "simplisafe:BASE1234:sc1", 1, "77")), 1);
}

TEST_F(SimpliSafeSystem, BlankPollRepliesAreNoFailures) {
  auto s = make();
  std::vector<std::optional<platform::Error>> reports;
  s->Report = [&](const std::optional<platform::Error>& e) { reports.push_back(e); };
  cloud_->Hook([](Host h, const platform::http::ServerRequest&) -> std::optional<platform::http::ServerResponse> {
    if (h != Host::kAPI) return std::nullopt;
    return platform::http::ServerResponse{200, {}, ""};
  });
  // Three polls are as many as it takes to fault the system, so a reply wrongly counted as a
  // failure would show here.
  for (int i = 0; i < 3; ++i) s->Poll(Context::Background(), true);
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& r : reports) EXPECT_FALSE(r) << r->Text();
  EXPECT_FALSE(s->faulted());
  EXPECT_EQ(num(alarm(*s, "77")), 0);
  EXPECT_FALSE(log_.Has("simplisafe BASE1234: simplisafe: subscription: "));
}

TEST_F(SimpliSafeSystem, CommandsWithNoTaskToRunThemFail) {
  auto s = make();
  // A closed group starts no more tasks, so a queued command would have nothing to run it. The
  // write has to fail at once rather than tell Home that it was accepted.
  tasks_.Close();  // as the bridge's end does
  struct Case {
    const char* name;
    std::function<platform::Result<void>()> write;
    const char* line;
  };
  const Case cases[] = {
      {"arming", [&] { return s->setAlarm(Value(std::int64_t{1})); },
       "simplisafe BASE1234: setting away: no task could be started for it"},
      {"locking", [&] { return s->setLock("lk1", true); },
       "simplisafe BASE1234: lock lk1: no task could be started for it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusOf(c.write()), pellow::hap::kUnableToCommunicate);
    EXPECT_TRUE(log_.Has(c.line)) << log_.All();
  }
  // The refused commands must not stay in the queue, where they could hold up later ones or be
  // sent long after Home was told they had failed.
  EXPECT_EQ(s->TEST_pendingCommands(), 0u);
  EXPECT_TRUE(cloud_->Calls("/v1/ss3/subscriptions/1001/state/").empty());
  EXPECT_TRUE(cloud_->Calls("/v1/doorlock/").empty());
}

TEST_F(SimpliSafeSystem, ACommandPastItsLimitSaysTheTimeRanOut) {
  auto s = make();
  // The cloud takes the arming and never answers until the test is done.
  auto held = platform::testing::HeldAnswer::Make();
  cloud_->Hook([held](Host h, const platform::http::ServerRequest& r) -> std::optional<platform::http::ServerResponse> {
    if (h != Host::kAPI || !r.path.ends_with("/state/away")) return std::nullopt;
    held->Hold();
    return platform::http::ServerResponse{200, {}, ""};
  });
  // Lets the held request go on every way out of the test, including a failed assertion, so the
  // cloud's handler is not left waiting.
  const auto letGo = held->ReleaseOnExit();
  ASSERT_EQ(statusOf(s->setAlarm(Value(std::int64_t{1}))), 0);
  ASSERT_TRUE(held->WaitArrived());
  // The clock may move only once the command's 30 s limit is set on it. Were it moved sooner, the
  // limit would start from the later time and never come due.
  ASSERT_TRUE(clock_.WaitForDueIn(30s));
  clock_.Advance(30s);
  ASSERT_TRUE(log_.WaitFor("simplisafe BASE1234: setting away: "));
  // The text has to name the deadline, so that a command that ran out of time can be told from one
  // that was cancelled.
  EXPECT_EQ(log_.Line("simplisafe BASE1234: setting away: "),
            "simplisafe BASE1234: setting away: simplisafe: set state: context deadline exceeded");
}

TEST_F(SimpliSafeSystem, RunPollsOnTicksAndWakeUps) {
  // Only motion sensors: no sensor list, a poll every 60 s.
  auto s = make("control", {{.Serial = "mo1", .Type = 4}});
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  struct Stop {
    platform::CancelFunc f;
    ~Stop() { f(); }  // a failed assertion still ends the loop
  } stop{cancel};
  ASSERT_TRUE(tasks_.Go("run", [s, ctx = ctx] { s->Run(ctx); }));
  auto polls = [&] { return cloud_->Calls("/v1/subscriptions/1001/").size(); };
  ASSERT_TRUE(eventually([&] { return polls() == 1; }));
  // The first poll is seen by the cloud before Run has set its next tick, so the test waits for
  // that timer. Otherwise the 59 s could pass first and the tick would come late.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(59s);
  EXPECT_EQ(polls(), 1u);
  clock_.Advance(1s);
  ASSERT_TRUE(eventually([&] { return polls() == 2; }));
  // A wake-up brings a poll a second later.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  s->wake();
  ASSERT_TRUE(clock_.WaitForTimers(2));  // the tick and the second's sleep
  clock_.Advance(1s);
  ASSERT_TRUE(eventually([&] { return polls() == 3; }));
  // Motion reaches the system through events, so polling fetches the subscription but no sensor
  // list.
  EXPECT_TRUE(cloud_->Calls("/v1/ss3/").empty());

  // A wake-up during that second is not taken by the poll it precedes: it
  // gets a poll of its own a whole second after that one.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  s->wake();
  ASSERT_TRUE(clock_.WaitForTimers(2));
  s->wake();  // within the second: merges with neither
  s->wake();  // merges with the one before
  clock_.Advance(1s);
  ASSERT_TRUE(eventually([&] { return polls() == 4; }));
  // The poll that ends the first second must not use up the later wake-up. One timer is the tick
  // and the other is the new second, which ends in the fifth poll.
  ASSERT_TRUE(clock_.WaitForTimers(2)) << "no second for the later wake-up";
  clock_.Advance(999ms);
  EXPECT_EQ(polls(), 4u);
  clock_.Advance(1ms);
  ASSERT_TRUE(eventually([&] { return polls() == 5; }));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // Three wake-ups gave two polls, and the tick was started anew after the last of them, since a
  // full 60 s remain. A pending count of one shows that no further second is running.
  EXPECT_TRUE(clock_.DueIn(60s)) << "both merged into that one poll";
  EXPECT_EQ(clock_.Pending(), 1u);
}

}  // namespace
}  // namespace brivanta::drivers::simplisafe
