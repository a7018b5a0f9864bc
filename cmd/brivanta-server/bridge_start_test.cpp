/*
 * Runs the whole HomeKit start-up through startBridgeWith, with recording makers in place of the
 * real ones, and checks placement, logs, advertised records, failure paths and stopping. The
 * fixture's SetUp fills the options, driver table and dependencies; a test then writes its JSON
 * files, changes makers or adds driver rows, and only after that calls start. The makers write
 * what they saw into one shared recorder, and the advertise function keeps every list it is given.
 * Bridges listen on real TCP ports and keep their state in a temporary directory, so a test holds
 * its record in a local that goes before the fixture.
 */
#include "cmd/brivanta-server/bridge_start.h"
#include "cmd/brivanta-server/fake_builtins_test.h"
#include "cmd/brivanta-server/catalogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "internal/accounts/accounts.h"
#include "internal/bridge/bridge.h"
#include "internal/health/registry.h"
#include "pellow/hap/chars.h"
#include "platform/net/tcp.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

namespace fs = std::filesystem;
using AccList = pellow::hap::AccessoryList;
using drivers::rainbird::irrigationDone;
using drivers::rainbird::rainbirdController;
using drivers::rainbird::rainbirdDevice;
using drivers::rainbird::rainbirdHooks;

// One bridged accessory numbered by the bridge it was given.
std::shared_ptr<pellow::hap::Accessory> device(bridge::IDs& ids, const std::string& key) {
  // The number depends on the key alone: asking twice for one key on one bridge gives the same ID,
  // which the test of a device given twice relies on. A failure is thrown, and a throw inside a
  // driver's start ends as a "couldn't start" log line, as the wiz row shows, so a broken fixture
  // looks like missing devices.
  auto aid = ids.AID(key);
  if (!aid) throw std::runtime_error(aid.error().Text());
  auto a = std::make_shared<pellow::hap::Accessory>(*aid);
  pellow::hap::Info info;
  info.Name = key;
  a->Services.push_back(pellow::hap::NewInfo(info));
  a->Number();
  return a;
}

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // following start reads the file. An existing file is replaced.
  std::ofstream(p) << text;
}

// Stands for the camera object behind a HomeKit camera server; the stop function calls Close on it
// before closing its server.
class fakeCamera final : public driver::camAccessory {
 public:
  explicit fakeCamera(std::string name) : name_(std::move(name)) {}
  void Close() override { closed = true; }
  // The start-up names a camera by this text while it listens and starts tasks ("ring camera Front
  // Door: ..."), but the "HomeKit camera" line uses the server's own name, here cameraName_. The
  // two texts differ on purpose in the expected logs.
  [[nodiscard]] std::string String() const override { return name_; }
  std::atomic<bool> closed{false};

 private:
  std::string name_;
};

// Stays in Run until the drivers' context is cancelled, as a real controller's loop would. The
// hour is only an upper bound: were the wait not cut short by the cancel, a stop that awaits this
// task would hang for that long.
class fakeController final : public rainbirdController {
 public:
  void Run(const platform::Context& ctx) override {
    ran = true;
    (void)ctx.Wait(std::chrono::hours(1));
  }
  std::atomic<bool> ran{false};
  // Kept as handed over, so a test can look at the texts and callbacks the Rain Bird start-up
  // built for this controller.
  rainbirdHooks hooks;
};

// Records which maker ran when, on which bridge, and with what.
struct recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  // The bridge each maker was started on, seen as the ID source it got. The pointers don't own
  // anything: a child bridge that isn't served is not kept by the record, so compare them but
  // don't follow them.
  std::map<std::string, bridge::IDs*> on;
  std::vector<std::shared_ptr<fakeController>> controllers;
  std::vector<std::shared_ptr<fakeCamera>> cameras;
  // Set by the irrigation step, and empty until that has run. It is a copy of the drivers' context
  // that shares its cancellation, so a test can see the drivers being ended even when the start
  // fails and returns no record.
  std::optional<platform::Context> ctx;

  // Null ids mark a step that has no bridge to report: it enters the order of calls but gets no
  // entry in the map. A second start under the same name replaces the first one's bridge.
  void call(const std::string& name, bridge::IDs* ids) {
    std::lock_guard lock(mu);
    calls.push_back(name);
    if (ids) on[name] = ids;
  }
};

class BridgeStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    o_.dir = tmp_.path();
    // Port 0 lets the system pick a free port, so tests don't collide; the port really bound is
    // read back from the record.
    o_.bridgePort = 0;
    tandrel::mdns::Service web;
    web.Instance = "Brivanta Helper";
    web.Type = tandrel::mdns::Name{{"_http", "_tcp", "local"}};
    web.Port = 8750;
    o_.webServices = {web};
    table_.discovery = &disc_;
    deps_.Table = &table_;
    deps_.Version = "1.0.639";
    deps_.Advertise = [this](const std::vector<tandrel::mdns::Service>& list) -> platform::Result<void> {
      std::lock_guard lock(advMu_);
      // The list is kept before the failure is decided, so a refused call counts among the adverts
      // too.
      adverts_.push_back(list);
      if (advertFails_) return platform::Fail("no sockets");
      return {};
    };
    fillMakers();
  }

  fs::path bridgeDir() const { return fs::path(tmp_.path()) / "bridge"; }

  // Fake built-in makers that record their starts; Rain Bird is assembled
  // from its fake pieces by its own start-up.
  void fillMakers() {
    recorder& r = rec_;
    // The lambdas below hold the recorder by reference and read cameraName_ through this when they
    // run, not when they are installed. A test may therefore change the camera's name after SetUp,
    // as long as it does so before start.
    fakeBuiltins g;
    drivers::rainbird::startGlue& rb = g.RainBird.Start;
    rb.RainBird = [&r](const drivers::rainbird::RainBirdAccount&, rainbirdHooks h) {
      auto c = std::make_shared<fakeController>();
      c->hooks = std::move(h);
      r.call("rainbird", nullptr);
      r.controllers.push_back(c);
      return c;
    };
    rb.RainBirdDevice = [&r](rainbirdController&, bridge::IDs& ids, const std::string& name,
                             const std::vector<std::int64_t>&, const platform::LogFunc&, platform::TaskGroup&) {
      r.call("rainbird device", &ids);
      return rainbirdDevice{device(ids, "rainbird:" + name), [] {}};
    };
    rb.Irrigation = [&r](const platform::Context& ctx, const std::string&, const std::string&,
                         const std::map<std::string, std::shared_ptr<rainbirdController>>& cs,
                         const platform::LogFunc&, platform::TaskGroup&) -> irrigationDone {
      // The number of controllers is part of the recorded name, so the expected order also proves
      // how many entries of accounts.json got one: "irrigation 1" for two entries of which one has
      // no zones.
      r.call("irrigation " + std::to_string(cs.size()), nullptr);
      r.ctx = ctx;
      return ctx;  // the policy ends with the drivers
    };
    auto plain = [&r](const std::string& name) {
      // The name is captured by value because the returned start runs long after this helper's
      // argument is gone.
      return [&r, name](driver::driverEnv& env) {
        r.call(name, env.IDs);
        return driver::driverRun{AccList{device(*env.IDs, name + ":1")}, {}};
      };
    };
    g.VeSync.Start = plain("vesync");
    g.Flo.Start = plain("flo");
    g.SimpliSafe.Start = [&r](driver::driverEnv& env) {
      r.call("simplisafe", env.IDs);
      return driver::driverRun{{device(*env.IDs, "simplisafe:1")}, {}};
    };
    g.Virtual.Start = [&r](driver::driverEnv& env) {
      r.call("virtual", env.IDs);
      return driver::driverRun{AccList{device(*env.IDs, "virtual:a"), device(*env.IDs, "virtual:b")}, {}};
    };
    g.Hue.Start = [&r](driver::driverEnv& env) {
      r.call("hue", env.IDs);
      // Gives no devices, which is what leaves a child bridge that carries only hue without
      // anything to serve.
      return driver::driverRun{};
    };
    g.Doorwatch.Start = [&r](driver::driverEnv& env) {
      r.call("doorwatch", env.IDs);
      return driver::driverRun{AccList{device(*env.IDs, "doorwatch:1")}, {}};
    };
    g.Ring.Start = [&r, this](driver::driverEnv& env) {
      r.call("ring", env.IDs);
      driver::driverRun out;
      // The camera is a HomeKit server of its own, opened with the bridge's setup code, so one
      // code pairs everything.
      auto cam = bridge::openCameraKey(env.Dir, "ring:camera:1", cameraName_, env.Code, 17);
      if (!cam) throw std::runtime_error(cam.error().Text());
      pellow::hap::Info camInfo;
      camInfo.Name = cameraName_;
      auto info = pellow::hap::NewInfo(camInfo);
      std::uint64_t iid = 1;
      // Counts up before assigning, so the characteristics are numbered from 2 and none of them
      // gets 1.
      for (auto& ch : info->Chars) ch->IID = ++iid;
      // The maker has to publish the camera itself: serveBridge publishes the main and child
      // bridges, but for a camera it only listens and serves.
      if (auto p = (*cam)->PublishAccessory("ring:camera:1", {info}); !p) {
        throw std::runtime_error(p.error().Text());
      }
      auto ca = std::make_shared<fakeCamera>("ring camera Front Door");
      r.cameras.push_back(ca);
      out.Cameras.push_back({*cam, ca, "ring:camera:1"});
      return out;
    };
    g.Reolink.Start = [&r](driver::driverEnv&) {
      r.call("reolink", nullptr);
      return driver::driverRun{};
    };
    glue_ = g;
    // The dependencies take the makers as they are now. A test that changes glue_ afterwards must
    // call makers() and assign the result again, or the start runs the old ones.
    deps_.Builtins = glue_.makers();
  }

  // Call it before start, which walks the table's rows in the order they were added, after the
  // built-in makers. A null start is accepted here and skipped there.
  void addDriverRow(const std::string& name, std::function<driver::driverRun(driver::driverEnv&)> start) {
    driver::driver d;
    d.Name = name;
    d.Brand = name;
    d.Start = std::move(start);
    ASSERT_TRUE(driver::addDriver(table_, std::move(d)));
  }

  platform::Result<std::unique_ptr<bridgeRun>> start() { return startBridgeWith(deps_, o_, log_.Func(), errs_); }

  platform::testing::TempDir tmp_{"bridge-start"};
  options o_;
  discover::Tables disc_;
  driver::driverTables table_;
  bridgeDeps deps_;
  fakeBuiltins glue_;
  recorder rec_;
  platform::testing::LogLines log_;
  // Must outlive every record, since the main bridge's serving task puts its result here when it
  // ends. One run uses one of the eight places.
  errQueue errs_{8};
  std::mutex advMu_;
  std::vector<std::vector<tandrel::mdns::Service>> adverts_;
  bool advertFails_ = false;
  std::string cameraName_ = "Front Door";  // the name the Ring camera gives itself
};

TEST_F(BridgeStartTest, StartsMakersInOrderOnTheirBridgesAndServesThem) {
  // Upstairs is written with spaces around it to show that the name is trimmed when loaded: the
  // logs, the server's name and the sources below all have it without them.
  writeFile(bridgeDir() / "bridges.json",
            R"({"bridges": [{"name": " Upstairs ", "drivers": ["virtual", "lifx"]},
                            {"name": "Empty", "drivers": ["hue"]}]})");
  writeFile(bridgeDir() / "accounts.json",
            R"({"rainbird": [{"serial": "S1", "zones": [1, 2]},)"
            R"( {"serial": "S2", "name": "Garden", "address": "10.0.0.9", "zones": []}]})");
  addDriverRow("lifx", [this](driver::driverEnv& env) {
    rec_.call("lifx", env.IDs);
    driver::driverRun out;
    out.Accessories.push_back(device(*env.IDs, "lifx:1"));
    return out;
  });
  addDriverRow("wiz", [](driver::driverEnv&) -> driver::driverRun { throw std::runtime_error("boom"); });
  addDriverRow("wled", [this](driver::driverEnv& env) {
    rec_.call("wled", env.IDs);
    return driver::driverRun{};
  });
  addDriverRow("nostart", nullptr);

  auto run = start();
  ASSERT_TRUE(run) << run.error().Text();
  bridgeRun& b = **run;

  // Table rows come after the built-in makers. wiz is absent because it throws before recording
  // anything, and wled after it shows that one failing driver doesn't stop the next; nostart has
  // nothing to run.
  const std::vector<std::string> order{"rainbird", "rainbird device", "irrigation 1", "vesync", "flo", "simplisafe",
                                       "virtual",  "hue",             "doorwatch",    "ring",   "reolink", "lifx",
                                       "wled"};
  EXPECT_EQ(rec_.calls, order);

  // Placement: virtual and lifx on Upstairs, numbered there from 2; the rest
  // on the main bridge; the child without devices is not served.
  ASSERT_EQ(b.children.size(), 1u);
  bridge::Bridge* up = b.children[0].b.get();
  EXPECT_EQ(up->Server().Name, "Upstairs");
  EXPECT_EQ(rec_.on["virtual"], up);
  EXPECT_EQ(rec_.on["lifx"], up);
  EXPECT_NE(rec_.on["hue"], b.b.get()) << "hue is on the child Empty, which is not served";
  EXPECT_NE(rec_.on["hue"], up);
  for (const char* main : {"rainbird device", "vesync", "flo", "simplisafe", "doorwatch", "ring", "wled"}) {
    EXPECT_EQ(rec_.on[main], b.b.get()) << main;
  }
  ASSERT_EQ(b.children[0].devices.size(), 3u);
  // ID 1 is the bridge's own accessory. virtual:a gets 2, virtual:b 3 and lifx:1 4, because
  // virtual is a built-in maker and starts before the table's lifx.
  EXPECT_EQ(b.children[0].devices[0]->AID, 2u);
  EXPECT_EQ(b.children[0].devices[2]->AID, 4u);
  EXPECT_EQ(up->Server().Code, b.b->Server().Code);
  EXPECT_EQ(b.devices.size(), 5u);  // rainbird, vesync, flo, simplisafe, doorwatch

  std::map<std::string, std::string> bridgeOf;
  for (const auto& s : b.sources) bridgeOf[s.Driver] = s.Bridge;
  // Five devices on the main bridge and three on Upstairs. Cameras never pass through the
  // placement, which is what fills the sources.
  EXPECT_EQ(b.sources.size(), 8u) << "no cameras among the sources";
  EXPECT_EQ(bridgeOf["virtual"], "Upstairs");
  EXPECT_EQ(bridgeOf["lifx"], "Upstairs");
  EXPECT_EQ(bridgeOf["doorwatch"], "Brivanta Bridge");
  EXPECT_EQ(bridgeOf["rainbird"], "Brivanta Bridge");

  // Rain Bird: the entry without zones is only logged; the other runs under
  // its health unit, named after its serial.
  // Both hints name the commands as typed, over this state directory.
  EXPECT_TRUE(log_.Has("rainbird S2: no zones saved; run brivanta-server rainbird add -addr 10.0.0.9 -dir " +
                       tmp_.path() + " again"));
  ASSERT_EQ(rec_.controllers.size(), 1u);
  EXPECT_EQ(rec_.controllers[0]->hooks.Repin, "brivanta-server rainbird repin -serial S1 -dir " + tmp_.path());
  EXPECT_FALSE(rec_.controllers[0]->hooks.Relocate) << "no MAC saved: no relocation hook";
  EXPECT_TRUE(rec_.controllers[0]->Changed);
  EXPECT_TRUE(rec_.controllers[0]->Report);
  const auto units = b.health->List();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].Name, "Rain Bird S1");

  EXPECT_TRUE(log_.Has("wiz: couldn't start: boom; its devices aren't in Home until the next start"));
  EXPECT_TRUE(log_.Has("child bridge Empty: none of its drivers has devices; not served"));
  EXPECT_TRUE(log_.Has(fmt::format("HomeKit child bridge Upstairs on TCP port {} with 3 devices, ready to pair with "
                                   "the main bridge's code",
                                   b.children[0].port)));
  ASSERT_EQ(b.cams.size(), 1u);
  EXPECT_TRUE(log_.Has(fmt::format("HomeKit camera Front Door on TCP port {}, ready to pair", b.cams[0].port)));
  // The hints name the state directory, which is not the default one here.
  EXPECT_TRUE(log_.Has(fmt::format("1 camera to pair (Front Door), each with the bridge's setup code: the web page's "
                                   "Pairing tab shows it and their QR codes, or brivanta-server bridge pin -dir {}",
                                   o_.dir)));
  EXPECT_TRUE(log_.Has(fmt::format(
      "HomeKit bridge on TCP port {} with 5 devices, ready to pair; brivanta-server bridge pin -dir {} shows the code",
      b.port, o_.dir)));

  // Advertised once: main bridge, the web page, the child, the camera.
  {
    std::lock_guard lock(advMu_);
    // One pass is made after every server listens, so each record already carries a bound port. A
    // pass lists the main bridge, the web services, the children and then the cameras, and the
    // indexes below follow that order.
    ASSERT_EQ(adverts_.size(), 1u);
    const auto& list = adverts_[0];
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Port, b.port);
    EXPECT_EQ(list[0].Instance.rfind("Brivanta Bridge ", 0), 0u) << list[0].Instance;
    EXPECT_EQ(list[1].Instance, "Brivanta Helper");
    EXPECT_EQ(list[2].Port, b.children[0].port);
    EXPECT_EQ(list[3].Port, b.cams[0].port);
    // In HomeKit's discovery records this flag says that the accessory isn't paired yet.
    EXPECT_NE(std::find(list[0].TXT.begin(), list[0].TXT.end(), "sf=1"), list[0].TXT.end());
  }
  // Any server's change hook refreshes every record; an error is only logged.
  advertFails_ = true;
  b.cams[0].b->Server().Changed();
  EXPECT_TRUE(log_.Has("bridge: mdns: no sockets"));
  {
    std::lock_guard lock(advMu_);
    EXPECT_EQ(adverts_.size(), 2u);
    EXPECT_EQ(adverts_[1].size(), 4u);
  }

  // Every server accepts connections.
  for (std::uint16_t port : {b.port, b.children[0].port, b.cams[0].port}) {
    // The listeners are bound to the IPv6 any address while this dials over IPv4, so it also shows
    // that one socket takes both.
    auto c = platform::net::DialTCP(platform::Context::Background(), "127.0.0.1", port);
    EXPECT_TRUE(c) << port;
  }

  // Stopping ends the drivers, closes the cameras and never waits on a full
  // error queue.
  while (errs_.TrySend({})) {
  }
  ASSERT_TRUE(rec_.ctx);
  EXPECT_FALSE(rec_.ctx->Done());
  b.stop();
  EXPECT_TRUE(rec_.ctx->Done());
  EXPECT_TRUE(b.ctx.Done());
  EXPECT_TRUE(rec_.cameras[0]->closed);
  EXPECT_TRUE(rec_.controllers[0]->ran);
  // The once flag makes later calls return without doing anything. The record's destructor calls
  // stop yet again when the test ends.
  b.stop();  // twice is harmless
}

// What every maker's start gets beyond the bridge: the same clock, client,
// task group and options; the stop waits for the tasks started through it.
TEST_F(BridgeStartTest, EveryStartGetsTheSharedEnvironmentAndStopWaitsForItsTasks) {
  // Declared before the record, like the list and the counter below, because the drivers' tasks
  // and environment refer to them until stop returns.
  platform::testing::FakeClock clock;
  deps_.Clock = &clock;
  o_.tz = "Europe/Paris";
  o_.cameraPicture = 5;
  std::vector<driver::driverEnv> seen;
  std::atomic<int> ended{0};
  auto record = [&](driver::driverEnv& env) {
    seen.push_back(env);
    // The task takes its own copy of the context: env belongs to the one start call and is gone
    // once that returns, while the task runs on until the stop.
    const bool started = env.Tasks->Go("waits for the bridge", [ctx = env.Ctx, &ended] {
      ctx.Wait();
      ++ended;
    });
    EXPECT_TRUE(started);
    return driver::driverRun{};
  };
  glue_.Hue.Start = record;
  deps_.Builtins = glue_.makers();
  addDriverRow("lifx", record);

  auto run = start();
  ASSERT_TRUE(run) << run.error().Text();
  ASSERT_EQ(seen.size(), 2u);
  for (const driver::driverEnv& env : seen) {
    EXPECT_EQ(env.Clock, &clock);
    EXPECT_NE(env.HTTP, nullptr);
    EXPECT_EQ(env.HTTP, seen[0].HTTP) << "one client for all";
    EXPECT_EQ(env.Tasks, seen[0].Tasks) << "one task group for all";
    EXPECT_EQ(env.TimeZone, "Europe/Paris");
    EXPECT_EQ(env.CameraPicture, std::chrono::minutes(5));
    EXPECT_EQ(env.Dir, bridgeDir().string());
  }
  EXPECT_EQ(ended.load(), 0);
  (*run)->stop();
  EXPECT_EQ(ended.load(), 2) << "the stop returns only once the drivers' tasks have ended";
}

// One device that two saved accounts both list comes back twice with one
// accessory ID: the bridge still serves, with the device once.
TEST_F(BridgeStartTest, ADeviceGivenTwiceIsServedOnce) {
  // Two separate accessory objects with one ID, in one list. The placement compares IDs, not
  // objects, and checks against what it has already added, so the second is dropped even within a
  // single maker's result.
  glue_.VeSync.Start = [](driver::driverEnv& env) {
    return driver::driverRun{AccList{device(*env.IDs, "vesync:shared"), device(*env.IDs, "vesync:shared")}, {}};
  };
  deps_.Builtins = glue_.makers();
  auto run = start();
  ASSERT_TRUE(run) << run.error().Text();
  std::set<std::uint64_t> aids;
  for (const auto& a : (*run)->devices) EXPECT_TRUE(aids.insert(a->AID).second) << "accessory " << a->AID << " twice";
  EXPECT_FALSE(aids.empty());
  EXPECT_TRUE(log_.WaitFor("vesync: accessory "));
  (*run)->stop();
}

// A name a device gave itself reaches the program's log without its
// control characters (a terminal title, a bell), through the logger the
// start is handed.
TEST_F(BridgeStartTest, ADevicesNameIsLoggedEscaped) {
  // The space after \x07 is needed: a hex escape takes in every hex digit that follows, so without
  // it the D of Door would become part of the number.
  cameraName_ = "Front\x1b]0;pwned\x07 Door";
  // Drops the first 20 characters and the last one of each line, so the log holds the bare message
  // as in the other tests: a line of 50 characters leaves 29. A line shorter than 20 would make
  // substr throw.
  platform::Logger logger([f = log_.Func()](std::string_view line) { f(line.substr(20, line.size() - 21)); }, nullptr);
  auto run = startBridgeWith(deps_, o_, logger.Func(), errs_);
  ASSERT_TRUE(run) << run.error().Text();
  ASSERT_TRUE(log_.WaitFor("HomeKit camera ")) << log_.All();
  EXPECT_TRUE(log_.Line("HomeKit camera ").starts_with(R"(HomeKit camera Front\x1b]0;pwned\x07 Door on TCP port )"))
      << log_.Line("HomeKit camera ");
  (*run)->stop();
}

TEST_F(BridgeStartTest, MainBridgeResultReachesTheErrorQueueOnStop) {
  auto run = start();
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_TRUE(log_.Has(fmt::format(
      "HomeKit bridge on TCP port {} with 6 devices, ready to pair; brivanta-server bridge pin -dir {} shows the code",
      (*run)->port, o_.dir)));
  (*run)->stop();
  // The stop has already waited for the serving task, so its result is in the queue and this
  // doesn't block. The outer check is for having received something, the inner one for the result
  // itself.
  auto got = errs_.Recv(platform::Context::Background());
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got) << "a stopped bridge ends without error";
}

TEST_F(BridgeStartTest, FailuresBeforeServingEndTheHomeKitSide) {
  struct Case {
    const char* name;
    const char* file;  // under the bridge directory; "bridges" makes that a file
    const char* text;
    const char* want;        // the error begins so
    bool driversStarted;     // whether the makers ran (and were stopped again)
  };
  // The first three fail while files are read and child bridges opened, before any maker starts;
  // the last fails when the main bridge is published, after the makers ran.
  const Case cases[] = {
      {"bad bridges.json", "bridges.json", R"({"bridges": [{"name": "X", "drivers": ["reolink"]}]})",
       "bridges.json: X: no driver \"reolink\"", false},
      {"bad accounts.json", "accounts.json", "{", "accounts.json: ", false},
      {"child directory cannot be made", "bridges", "a file in the way", "child bridge Up: ", false},
      {"too many accessories on the main bridge", "", "", "hap: 156 accessories", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir tmp("bridge-fail");
    o_.dir = tmp.path();
    const fs::path dir = fs::path(tmp.path()) / "bridge";
    rec_.calls.clear();
    rec_.ctx.reset();
    if (std::string(c.file) == "bridges") writeFile(dir / "bridges.json", R"({"bridges": [{"name": "Up", "drivers": ["flo"]}]})");
    if (*c.file) writeFile(dir / c.file, c.text);
    if (!*c.file) {
      glue_.VeSync.Start = [](driver::driverEnv& env) {
        AccList many;
        // With no accounts.json there is no Rain Bird device, so the main bridge gets these 150,
        // one each from flo, simplisafe and doorwatch and two from virtual: 155, and 156 with its
        // own accessory. The change to glue_ lasts, so a later case that reaches the makers would
        // have them too.
        for (int i = 0; i < 150; i++) many.push_back(device(*env.IDs, "vesync:" + std::to_string(i)));
        return driver::driverRun{many, {}};
      };
      deps_.Builtins = glue_.makers();
    }
    auto run = start();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().Text().rfind(c.want, 0), 0u) << run.error().Text();
    EXPECT_EQ(!rec_.calls.empty(), c.driversStarted);
    if (c.driversStarted) {
      ASSERT_TRUE(rec_.ctx);
      EXPECT_TRUE(rec_.ctx->Done()) << "the drivers are stopped again";
    }
  }
}

// A HomeKit server whose task can't be started: without the main one there
// is no bridge, and it is no longer advertised; a child or a camera is
// logged and the rest serve.
TEST_F(BridgeStartTest, AServerWithNoTaskToServeIt) {
  struct Case {
    const char* task;
    std::string err;     // the start's error; empty: it serves
    std::string logged;  // with this line
  };
  // These are the names under which serveBridge starts its tasks: a child's is "hap " and its
  // name, while cameras share one.
  const Case cases[] = {
      {"hap bridge", "no task could be started to serve the HomeKit bridge", ""},
      {"hap Upstairs", "",
       "child bridge Upstairs: no task could be started to serve it; it doesn't answer until the next start"},
      {"hap camera", "",
       "ring camera Front Door: no task could be started to serve it; it doesn't answer until the next start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    // Made before the record, so the directory is removed only after the record has stopped and
    // gone.
    platform::testing::TempDir tmp("bridge-no-task");
    o_.dir = tmp.path();
    writeFile(fs::path(tmp.path()) / "bridge" / "bridges.json",
              R"({"bridges": [{"name": "Upstairs", "drivers": ["virtual"]}]})");
    rec_.ctx.reset();
    {
      std::lock_guard lock(advMu_);
      adverts_.clear();
    }
    // Arms one failure for the named task only; it is switched off right after the start so that
    // it can't reach the next case.
    platform::testing::FailTaskStarts(1, c.task);
    auto run = start();
    platform::testing::FailTaskStarts(0);
    if (!c.err.empty()) {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().Text(), c.err);
      ASSERT_TRUE(rec_.ctx);
      EXPECT_TRUE(rec_.ctx->Done()) << "the drivers are stopped again";
      std::lock_guard lock(advMu_);
      ASSERT_FALSE(adverts_.empty());
      // The full list was advertised before the task was tried, so the web services are sent once
      // more to take the bridge's records back.
      EXPECT_EQ(adverts_.back().size(), 1u) << "the web page alone";
      continue;
    }
    ASSERT_TRUE(run) << run.error().Text();
    EXPECT_TRUE(log_.Has(c.logged)) << log_.All();
    EXPECT_FALSE(log_.Line("HomeKit bridge on TCP port ").empty()) << log_.All();
    (*run)->stop();
  }
}

TEST_F(BridgeStartTest, PortsInUse) {
  // A port that is free now, taken by a listener the test holds.
  auto held = platform::net::ListenTCP(platform::net::Addr{platform::net::IP::V6Any(), 0});
  ASSERT_TRUE(held);
  // The listener stays open to the end of the test, which keeps the port taken for both starts.
  const std::uint16_t taken = (*held)->Addr().port;

  // A child on a taken port is not served; the main bridge runs.
  writeFile(bridgeDir() / "bridges.json",
            fmt::format(R"({{"bridges": [{{"name": "Up", "port": {}, "drivers": ["flo"]}}]}})", taken));
  auto run = start();
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_TRUE((*run)->children.empty());
  EXPECT_FALSE(log_.Line(fmt::format("child bridge Up: ")).empty());
  (*run)->stop();

  // The main bridge on a taken port does not start, and its drivers stop.
  rec_.ctx.reset();
  o_.bridgePort = taken;
  // bridges.json still gives the child this port too, but the main bridge listens first, so its
  // failure is the one that ends the start.
  auto failed = start();
  ASSERT_FALSE(failed);
  ASSERT_TRUE(rec_.ctx);
  EXPECT_TRUE(rec_.ctx->Done());
}

}  // namespace
}  // namespace brivanta
