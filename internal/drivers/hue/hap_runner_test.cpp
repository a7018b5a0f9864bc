/*
 * Runs the fade switches' run and follow-up functions against a fake bridge and a clock that the
 * tests control, from a small hue.json parsed by the real parser. Each case builds a rig, changes
 * the bridge's answers where needed, calls the function made by Runner or Confirmer, and then
 * judges it by three traces: the result, the log records and the requests the bridge counted. The
 * steps in between, prepare and fadeFor, are also tested directly. The bridge has to be altered
 * before the call under test, because its answers are read during the call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include <fmt/core.h>

#include "internal/drivers/hue/hap.h"
#include "internal/drivers/hue/light/auto_clock.h"
#include "internal/drivers/hue/light/fake_bridge.h"
#include "internal/drivers/hue/light/group.h"

namespace brivanta::drivers::hue {
namespace {

using namespace std::chrono_literals;
using light::testing::AutoClock;
using light::testing::FakeBridge;
using platform::Context;

// hue.json for the fake bridge: a labelled bulb, a labelled zone of three
// lamps with a grouped light, and a zone without one.
constexpr const char* kRunnerJSON = R"({
  "hue": {"bridge_ip": "192.168.1.20", "bridge_id": "001788fffe000001", "app_key": "app-key-secret"},
  "lights": [
    {"name": "Desk", "light_id": "l1", "label": "Desk lamp"},
    {"name": "Floor", "light_id": "l3"},
    {"name": "Reading", "zone_id": "z1", "label": "Nook", "pace": "10ms"},
    {"name": "Hall", "zone_id": "z2"}
  ],
  "fades": [
    {"name": "Evening", "light": "Desk", "fade": "2m", "step": "1m"},
    {"name": "Warm", "light": "Floor", "fade": "2m", "step": "1m", "start_kelvin": 2700, "end_kelvin": 2200,
     "wander": 0.05},
    {"name": "Nook", "light": "Reading", "fade": "2m", "step": "1m"},
    {"name": "Hall", "light": "Hall", "fade": "2m", "step": "1m"}
  ]
})";

// Fills the bridge with answers that agree with kRunnerJSON: lamps l1 to l4, zone z1 holding the
// first three with grouped light gz1, and zone z2 holding l4 with no grouped light. A change to
// ids here needs the same change in the JSON.
void furnishRunner(FakeBridge& b) {
  b.Set("GET", "/clip/v2/resource/light", 200, R"({"data":[
    {"id":"l1","metadata":{"name":"Desk"},"owner":{"rid":"d1","rtype":"device"},"on":{"on":true},
     "dimming":{"brightness":40}},
    {"id":"l2","metadata":{"name":"Chair"},"owner":{"rid":"d2","rtype":"device"},"on":{"on":true}},
    {"id":"l3","metadata":{"name":"Floor"},"owner":{"rid":"d3","rtype":"device"},"on":{"on":true}},
    {"id":"l4","metadata":{"name":"Porch"},"owner":{"rid":"d4","rtype":"device"},"on":{"on":true}}]})");
  b.Set("GET", "/clip/v2/resource/room", 200, R"({"data":[]})");
  b.Set("GET", "/clip/v2/resource/zone/z1", 200, R"({"data":[
    {"id":"z1","metadata":{"name":"Reading corner"},
     "children":[{"rid":"l1","rtype":"light"},{"rid":"l2","rtype":"light"},{"rid":"l3","rtype":"light"}],
     "services":[{"rid":"gz1","rtype":"grouped_light"}]}]})");
  b.Set("GET", "/clip/v2/resource/zone/z2", 200, R"({"data":[
    {"id":"z2","metadata":{"name":"Hallway"},"children":[{"rid":"l4","rtype":"light"}],"services":[]}]})");
  // Only the two lamps that fades drive as single bulbs, Desk and Floor, get an answer of their
  // own.
  for (const char* id : {"l1", "l3"}) {
    b.Set("GET", std::string("/clip/v2/resource/light/") + id, 200,
          fmt::format(R"({{"data":[{{"id":"{}","on":{{"on":true}},"dimming":{{"brightness":50}}}}]}})", id));
  }
  // The grouped light starts off, which is the state in which Confirmer goes on to send its off.
  b.Set("GET", "/clip/v2/resource/grouped_light/gz1", 200, R"({"data":[{"id":"gz1","on":{"on":false}}]})");
}

// The records a structured logger was given.
struct runnerLog {
  struct Record {
    light::Level level;
    std::string msg;
    std::vector<light::Attr> attrs;
    [[nodiscard]] std::string attr(const std::string& key) const {
      for (const auto& a : attrs) {
        if (a.key == key) return a.value;
      }
      return "<none>";
    }
  };
  light::Slog slog() {
    // The logger keeps a pointer to this object, so the runnerLog must outlive each function that
    // was given the logger.
    return light::Slog([this](light::Level l, std::string_view msg, const std::vector<light::Attr>& attrs) {
      std::lock_guard lk(mu);
      records.push_back({l, std::string(msg), attrs});
    });
  }
  // Copies the matching records under the lock, so a test can read them while more are being
  // logged.
  std::vector<Record> named(const std::string& msg) {
    std::lock_guard lk(mu);
    std::vector<Record> out;
    for (const auto& r : records) {
      if (r.msg == msg) out.push_back(r);
    }
    return out;
  }
  std::mutex mu;
  std::vector<Record> records;
};

// Bridge, clock, configuration and log for one case. The functions under test hold pointers to the
// clock and the log, so the rig has to outlive them.
struct runnerRig {
  // A parse failure is reported with its text and leaves cfg as constructed; the first call of
  // fade then throws, so the test can't pass by accident.
  runnerRig() {
    furnishRunner(bridge);
    auto c = Parse(kRunnerJSON);
    EXPECT_TRUE(c) << c.error().Text();
    if (c) cfg = *c;
  }
  // Returns a reference into cfg. A name that isn't in the JSON is a mistake in the test and
  // throws.
  const Fade& fade(const std::string& name) const {
    for (const Fade& f : cfg.Fades) {
      if (f.Name == name) return f;
    }
    throw std::out_of_range(name);
  }
  BridgeOptions opts() { return {.transport = bridge.Transport(), .pinFile = "", .clock = &clock}; }
  // A client like the one Runner makes for itself, with the fake transport and clock, for tests
  // that call prepare directly.
  light::Hue client() {
    light::Hue h = cfg.BridgeClient({}, bridge.Transport());
    h.clock = &clock;
    return h;
  }
  // Counts exact matches of method and target, so a request for a lamp isn't counted under the
  // list of lamps.
  std::size_t requests(const std::string& method, const std::string& target) const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : bridge.Requests()) n += r.method == method && r.target == target;
    return n;
  }

  FakeBridge bridge;
  AutoClock clock;
  Config cfg;
  runnerLog log;
};

// The identity check fails each time: three tries, two warnings and two waits. The third failure
// is returned, not logged as a warning.
TEST(HueFadeRunner, BridgeThatDoesNotAnswerIsTriedThreeTimes) {
  runnerRig rig;
  rig.bridge.Set("GET", "/api/config", 503, "busy");
  auto run = Runner(rig.cfg, rig.fade("Evening"), rig.log.slog(), rig.opts());
  auto r = run(Context::Background(), 0s, false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: GET /api/config: 503 Service Unavailable: busy");
  const auto warnings = rig.log.named("couldn't read the bridge at switch-on, trying again");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].level, light::Level::kWarn);
  EXPECT_EQ(warnings[0].attr("lamp"), "Desk");
  EXPECT_EQ(warnings[0].attr("err"), "hue: GET /api/config: 503 Service Unavailable: busy");
  EXPECT_EQ(rig.requests("GET", "/api/config"), 3u);
  // Two waits of 5 s; a wait after the last try would make it 15 s.
  EXPECT_EQ(rig.clock.Elapsed(), 10s);
}

// The bridge answers properly but with another id, so trying again would only repeat the answer.
// One request and no warning prove that the loop was left at once.
TEST(HueFadeRunner, WrongBridgeIsNotRetried) {
  runnerRig rig;
  // Differs from the configured id in the last digit only.
  rig.bridge.bridgeid = "001788FFFE000002";
  auto run = Runner(rig.cfg, rig.fade("Evening"), rig.log.slog(), rig.opts());
  auto r = run(Context::Background(), 0s, false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), light::ErrWrongBridge));
  EXPECT_EQ(r.error().Text(),
            "light: wrong bridge: 192.168.1.20 is 001788FFFE000002, hue.json expects 001788FFFE000001");
  EXPECT_EQ(rig.requests("GET", "/api/config"), 1u);
  EXPECT_TRUE(rig.log.named("couldn't read the bridge at switch-on, trying again").empty());
}

// Cancels the context from inside the first wait, the one moment between two tries when Home's off
// can arrive.
TEST(HueFadeRunner, SwitchedOffWhileWaitingToTryAgain) {
  runnerRig rig;
  rig.bridge.Set("GET", "/api/config", 503, "busy");
  auto [ctx, stop] = platform::WithCancel(Context::Background());
  // The hook cancels before it passes the sleep on, so the inner clock is given a context that has
  // already ended.
  rig.clock.OnSleep = [stop = stop](const Context& c, platform::Clock::Duration d, platform::Clock& inner) {
    stop();  // Home's off arrives during the wait
    return inner.Sleep(c, d);
  };
  auto run = Runner(rig.cfg, rig.fade("Evening"), rig.log.slog(), rig.opts());
  auto r = run(ctx, 0s, false, nullptr);
  ASSERT_FALSE(r);
  // The cancellation is returned, not the 503 that caused the wait, and the single request below
  // shows that no second try was made.
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrCanceled)) << r.error().Text();
  EXPECT_EQ(rig.requests("GET", "/api/config"), 1u);
}

// Takes prepare through each kind of lamp: a labelled bulb, a plain bulb, a zone with a grouped
// light, a zone without one, and last a zone the bridge no longer knows.
TEST(HueFadeRunner, ResolvesTheLamp) {
  runnerRig rig;
  // A bridge that reports its ID in small letters is still the configured one.
  rig.bridge.bridgeid = "001788fffe000001";
  const auto client = rig.client();
  const auto slog = rig.log.slog();

  auto desk = prepare(Context::Background(), client, rig.cfg, slog, rig.fade("Evening"));
  ASSERT_TRUE(desk) << desk.error().Text();
  // The label is a wrapper around the bulb, which keeps its own name inside.
  auto labeled = std::dynamic_pointer_cast<const light::Labeled>(*desk);
  ASSERT_TRUE(labeled);
  EXPECT_EQ(labeled->Label, "Desk lamp");
  EXPECT_EQ(labeled->Lamp->Name(), "hue:l1");

  auto floor = prepare(Context::Background(), client, rig.cfg, slog, rig.fade("Warm"));
  ASSERT_TRUE(floor) << floor.error().Text();
  EXPECT_EQ((*floor)->Name(), "hue:l3") << "a bulb without a label is the bridge client itself";

  auto nook = prepare(Context::Background(), client, rig.cfg, slog, rig.fade("Nook"));
  ASSERT_TRUE(nook) << nook.error().Text();
  auto g = std::dynamic_pointer_cast<const light::Group>(*nook);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Label, "Nook") << "the light's label wins over the zone's name";
  ASSERT_EQ(g->Members.size(), 3u);
  EXPECT_EQ(g->Members[0]->Name(), "hue:l1");
  EXPECT_EQ(g->Members[2]->Name(), "hue:l3");
  EXPECT_EQ(g->Pace, 10ms);
  EXPECT_EQ(g->Sample, 0) << "no reanchor, no sampling";
  ASSERT_TRUE(g->Aggregate);
  ASSERT_TRUE(g->AllOff);
  // Calls the function to show that it reaches gz1, which furnishRunner set to off.
  auto on = g->Aggregate(Context::Background());
  ASSERT_TRUE(on) << on.error().Text();
  EXPECT_FALSE(*on);
  const auto resolved = rig.log.named("zone resolved");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].attr("light"), "Reading");
  EXPECT_EQ(resolved[0].attr("zone"), "Reading corner");
  EXPECT_EQ(resolved[0].attr("lamps"), "3");

  auto hall = prepare(Context::Background(), client, rig.cfg, slog, rig.fade("Hall"));
  ASSERT_TRUE(hall) << hall.error().Text();
  auto hg = std::dynamic_pointer_cast<const light::Group>(*hall);
  ASSERT_TRUE(hg);
  EXPECT_EQ(hg->Label, "Hallway") << "no label: the zone's name";
  // Both stay empty for z2, so callers have to test them before use, as Confirmer does.
  EXPECT_FALSE(hg->Aggregate);
  EXPECT_FALSE(hg->AllOff);

  // The error speaks of a zone or room, so both addresses are made to answer 404 for the id to
  // count as unknown.
  rig.bridge.Set("GET", "/clip/v2/resource/zone/z1", 404, "gone");
  rig.bridge.Set("GET", "/clip/v2/resource/room/z1", 404, "gone");
  auto gone = prepare(Context::Background(), client, rig.cfg, slog, rig.fade("Nook"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), R"(light "Reading": hue: no zone or room with id z1)");
}

// Gives almost each field a value of its own, so that two fields swapped in fadeFor would show. A
// field added to the copy there needs a line here too.
TEST(HueFadeRunner, EngineFadeFromTheConfiguration) {
  Fade f;
  f.StartBrightness = 80;
  f.EndBrightness = 5;
  f.MinBrightness = 2;
  f.Fade = 45min;
  f.Step = 30s;
  f.StartKelvin = 2700;
  f.EndKelvin = 2000;
  f.EndXY = XYPoint{0.55, 0.4};
  f.ColorTail = 0.3;
  f.LeadIn = 10min;
  f.LeadKelvin = 2200;
  f.KeepSpread = 0.2;
  f.Jitter = 0.1;
  f.Wander = 0.04;
  f.WanderPeriod = 5min;
  f.Seed = 42;
  f.Reanchor = 10;
  f.Curve = 2;
  f.ColorCurve = 0.5;
  f.Overlap = 1.5;
  f.OffAtEnd = true;
  f.Hold = 20min;
  // The lamp is never driven; only its pointer is compared.
  auto lamp = std::make_shared<light::Hue>();
  auto e = fadeFor(lamp, {}, f);
  EXPECT_EQ(e.Light, lamp);
  EXPECT_EQ(e.From, 80);
  EXPECT_EQ(e.To, 5);
  EXPECT_EQ(e.Min, 2);
  EXPECT_EQ(e.Duration, 45min);
  EXPECT_EQ(e.Step, 30s);
  EXPECT_EQ(e.FromKelvin, 2700);
  EXPECT_EQ(e.ToKelvin, 2000);
  // StartXY was left unset and has to stay absent, not become the point 0, 0.
  EXPECT_FALSE(e.StartXY);
  ASSERT_TRUE(e.EndXY);
  EXPECT_EQ(*e.EndXY, (light::XY{0.55, 0.4}));
  EXPECT_EQ(e.ColorTail, 0.3);
  EXPECT_EQ(e.LeadIn, 10min);
  EXPECT_EQ(e.LeadKelvin, 2200);
  EXPECT_TRUE(e.Palette.empty());
  EXPECT_EQ(e.KeepSpread, 0.2);
  EXPECT_EQ(e.Jitter, 0.1);
  EXPECT_EQ(e.Wander, 0.04);
  EXPECT_EQ(e.WanderPeriod, 5min);
  EXPECT_EQ(e.WanderSeed, 42);
  // fadeFor leaves the live wander empty; Runner sets it afterwards.
  EXPECT_FALSE(e.WanderNow);
  EXPECT_EQ(e.Reanchor, 10);
  EXPECT_EQ(e.Curve, 2);
  EXPECT_EQ(e.ColorCurve, 0.5);
  EXPECT_EQ(e.Overlap, 1.5);
  EXPECT_TRUE(e.OffAtEnd);
  EXPECT_EQ(e.Hold, 20min);
  EXPECT_TRUE(e.StopIfOff) << "absent means yes";
  f.StopIfOff = false;
  EXPECT_FALSE(fadeFor(lamp, {}, f).StopIfOff);

  // One way of choosing the palette. The rows leave higher sources set together with lower ones,
  // so that the order of precedence is tested and not just each source.
  struct Case {
    const char* name;
    std::vector<XYPoint> palette;
    double warm, amber;
    std::vector<light::XY> want;
  };
  const Case cases[] = {
      {"a palette as given", {{0.5, 0.4}, {0.6, 0.35}}, 0.4, 0.8, {{0.5, 0.4}, {0.6, 0.35}}},
      {"warm arc before amber arc", {}, 0.4, 0.8, light::GamutC.WarmArc(0.4)},
      {"amber arc", {}, 0, 0.8, light::GamutC.AmberArc(0.8)},
      {"none", {}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fade p;
    p.Palette = c.palette;
    p.WarmArc = c.warm;
    p.AmberArc = c.amber;
    EXPECT_EQ(fadeFor(lamp, {}, p).Palette, c.want);
  }
}

// Runs whole 2-minute fades and reads from the engine's "fade starting" record what Runner gave
// it: the time left and the wander.
TEST(HueFadeRunner, RunsTheFadeFromWhereItStands) {
  struct Case {
    const char* name;
    const char* fade;
    bool wanderGiven;
    std::string wantWander;  // the "fade starting" record's attribute
  };
  const Case cases[] = {
      {"a brightness ramp takes no live wander", "Evening", true, "<none>"},
      {"a coloured fade takes it", "Warm", true, "0.05"},
      {"without a wander function, the configured one", "Warm", false, "0.05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runnerRig rig;
    // The first look at the bridge fails: the engine then starts 5 s in.
    std::atomic<int> configs = 0;
    // Only the first identity check is refused; an empty answer from the handler leaves the
    // request to the furnished ones.
    rig.bridge.handler = [&configs](const light::testing::Request& r) -> std::optional<light::testing::Answer> {
      if (r.target == "/api/config" && configs++ == 0) return light::testing::Answer{503, "busy"};
      return std::nullopt;
    };
    auto run = Runner(rig.cfg, rig.fade(c.fade), rig.log.slog(), rig.opts());
    std::function<double()> wander;
    if (c.wanderGiven) wander = [] { return 0.05; };
    auto r = run(Context::Background(), 0s, false, wander);
    // The handler refers to configs, which is destroyed before the rig, so it is taken out while
    // configs still lives.
    rig.bridge.handler = nullptr;
    ASSERT_TRUE(r) << r.error().Text();
    const auto starting = rig.log.named("fade starting");
    ASSERT_EQ(starting.size(), 1u);
    // 2 minutes less the one 5 s wait, since the fake clock adds nothing for the requests
    // themselves.
    EXPECT_EQ(starting[0].attr("remaining"), "1m55s") << "the preparation time is added to the elapsed time";
    EXPECT_EQ(starting[0].attr("wander"), c.wantWander);
    EXPECT_EQ(rig.log.named("fade complete").size(), 1u);
  }
}

// Each row is judged by the result and by two request counts: the off sent to the grouped light
// and the identity checks made. Then a failing grouped light is tried by itself.
TEST(HueFadeRunner, ConfirmsOnlyAZoneThatIsOff) {
  struct Case {
    const char* name;
    const char* fade;
    const char* grouped;  // the grouped light's answer; null: as furnished (off)
    bool sent;
    std::size_t puts;
    std::size_t configs;  // identity checks made
  };
  // The zone without a grouped light still costs one identity check, because that is known only
  // after the zone is resolved. The bulb costs none.
  const Case cases[] = {
      {"a zone that is off", "Nook", nullptr, true, 1, 1},
      {"a zone switched on again", "Nook", R"({"data":[{"id":"gz1","on":{"on":true}}]})", false, 0, 1},
      {"a zone without a grouped light", "Hall", nullptr, false, 0, 1},
      {"a bulb", "Evening", nullptr, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runnerRig rig;
    if (c.grouped) rig.bridge.Set("GET", "/clip/v2/resource/grouped_light/gz1", 200, c.grouped);
    auto confirm = Confirmer(rig.cfg, rig.fade(c.fade), rig.log.slog(), rig.opts());
    auto sent = confirm(Context::Background());
    ASSERT_TRUE(sent) << sent.error().Text();
    EXPECT_EQ(*sent, c.sent);
    EXPECT_EQ(rig.requests("PUT", "/clip/v2/resource/grouped_light/gz1"), c.puts);
    EXPECT_EQ(rig.requests("GET", "/api/config"), c.configs);
  }

  // When the state can't be read the error is returned and no off is sent, as the zone might be on
  // again.
  runnerRig rig;
  rig.bridge.Set("GET", "/clip/v2/resource/grouped_light/gz1", 500, "oops");
  auto sent = Confirmer(rig.cfg, rig.fade("Nook"), rig.log.slog(), rig.opts())(Context::Background());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "hue: GET /clip/v2/resource/grouped_light/gz1: 500 Internal Server Error: oops");
  EXPECT_EQ(rig.requests("PUT", "/clip/v2/resource/grouped_light/gz1"), 0u);
}

}  // namespace
}  // namespace brivanta::drivers::hue
