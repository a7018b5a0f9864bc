/*
 * Assembles one camera's HomeKit services and runs its one-off sessions, battery readings and
 * shutdown. New builds the engine, then the optional recorder, battery and view switches, and
 * gives each service its instance numbers as it is added to Services. Later work goes through
 * session, which dials, runs the caller's function and signs out under mu_, or through tasks_ for
 * the view switches. batAt_ links the two battery paths: a session reads the level only while it
 * is still 0.
 */
#include "internal/drivers/reolink/accessory.h"

#include <variant>

#include "internal/drivers/reolink/dialer.h"
#include "internal/hapcam/secure.h"
#include "internal/hapcam/weak_source.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "platform/clock.h"
#include "platform/unicode_case.h"

namespace brivanta::drivers::reolink {

namespace hap = pellow::hap;
using platform::Fail;
using platform::Result;

namespace {

std::string shownName(const Camera& c) { return c.Name.empty() ? "Reolink" : c.Name; }

}  // namespace

std::string Camera::Key() const { return "reolink:" + (UID.empty() ? Serial : UID); }

// With 3 s left and a time-out of 10 s the connection gets 3 s; with 200 ms left, or the deadline
// already past, it gets 1 s.
void fitTimeout(rl::Conn& c, const platform::Context& ctx) {
  const auto deadline = ctx.Deadline();
  if (!deadline) return;
  const auto left = *deadline - platform::SystemClock().Now();
  if (left < c.Timeout) c.Timeout = std::max<std::chrono::steady_clock::duration>(left, std::chrono::seconds(1));
}

void signOff(std::unique_ptr<rl::Conn> c) {
  if (!c) return;
  c->Logout();
  (void)c->Close();
}

Accessory::Accessory(Dialer dial, platform::LogFunc logf, Camera cam, platform::Clock& clock)
    : cam_(std::move(cam)),
      dial_(std::move(dial)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock),
      key_(cam_.Key()),
      steer_([this](const platform::Context& ctx) { return dial_(ctx); },
             [](rl::Conn& c) -> Result<void> {
               auto v = c.Views();
               if (!v) return Fail(v.error());
               return {};
             },
             signOff, std::chrono::seconds(4), std::chrono::seconds(60), clock) {}

std::shared_ptr<Accessory> Accessory::New(IDs& ids, Dialer dial, AddrFunc onAddr, platform::LogFunc logf, Camera cam,
                                          platform::Clock* clock) {
  if (cam.Stream.empty()) cam.Stream = "subStream";
  if (!dial) dial = NetDialer(cam, std::move(onAddr));
  platform::Clock& clk = clock ? *clock : platform::SystemClock();
  // The private constructor rules out make_shared. The services are built here and not in the
  // constructor because viewSwitch calls weak_from_this, which gives an empty pointer until a
  // shared_ptr owns the object.
  std::shared_ptr<Accessory> a(new Accessory(std::move(dial), std::move(logf), std::move(cam), clk));
  const Camera& c = a->cam_;

  auto info = hap::NewInfo({.Name = shownName(c),
                            .Manufacturer = "Reolink",
                            .Model = c.Model.empty() ? "Reolink Camera" : c.Model,
                            .Serial = c.UID.empty() ? c.Serial : c.UID,
                            .Firmware = "1.0.0",
                            .Identify = {}});
  // The information service is numbered without ids: 1 for itself, as HomeKit requires, then 2, 3
  // and on for its characteristics.
  info->IID = 1;
  std::uint64_t next = 1;
  for (auto& ch : info->Chars) ch->IID = ++next;

  Accessory* raw = a.get();
  const hapcam::AssignFunc assign = [raw, &ids](hap::Service& s, std::string_view name) { raw->place(ids, s, name); };
  // The accessory owns the engine, so a strong pointer back to it would keep both alive for good.
  auto src = hapcam::WeakSource(a, platform::Error("reolink: the camera's accessory is gone"));
  platform::LogFunc engineLog = a->logf_;
  if (c.Secure) {
    a->Cam = hapcam::Camera::NewSecure(src, assign, engineLog,
                                       hapcam::Secure{.ID = a->key_, .Width = c.Width, .Height = c.Height,
                                                      .FPS = c.FPS, .Kbps = 0, .Switches = c.Switches,
                                                      .Save = c.SaveSwitches},
                                       &clk);
  } else {
    a->Cam = hapcam::Camera::New(src, assign, engineLog, &clk);
  }
  a->Cam->Name = c.Name;
  a->Cam->SetSnapshotLife(c.PictureLife > platform::Clock::Duration::zero() ? c.PictureLife
                                                                            : std::chrono::seconds(10));

  a->Services.push_back(info);
  for (auto& s : a->Cam->Services()) a->Services.push_back(s);

  if (c.Record || c.Secure) {
    auto m = std::make_shared<hap::Service>();
    m->Type = "85";
    m->Chars = {hap::Name(shownName(c) + " Motion"), hap::MotionDetected(), hap::StatusFault(), hap::StatusActive()};
    a->motion_ = m;
    a->Rec = hapcam::EnableRecording(a->Cam, assign, m);
    // Numbered once the recorder has added what it adds to the sensor (a
    // secure camera's contributing sensors).
    a->place(ids, *m, "motion");
    a->Services.push_back(m);
    for (auto& s : a->Rec->Services()) a->Services.push_back(s);
  }

  if (!c.UID.empty()) {
    a->bat_ = a->newBattery();
    a->place(ids, *a->bat_, "battery");
    a->Services.push_back(a->bat_);
  }

  for (const rl::View& v : c.Views) {
    auto sw = a->viewSwitch(v.ID, v.Name);
    a->place(ids, *sw, viewPart(v.ID, v.Name));
    a->Services.push_back(sw);
  }
  return a;
}

Accessory::~Accessory() {
  Close();
  // The accessory's own tasks (view switches, size reports) use the engine:
  // they end first. Then the recorder's and the engine's tasks, which reach
  // the accessory, end as they are dropped here, before anything of it goes.
  tasks_.Close();
  tasks_.Wait();
  Rec.reset();
  Cam.reset();
}

std::string Accessory::String() const { return "reolink camera " + cam_.Name; }

// The destructor calls this again after a caller's own Close, so each step has to bear being
// repeated.
void Accessory::Close() {
  if (Rec) Rec->Close();
  if (Cam) Cam->Close();
  steer_.close();
  std::lock_guard lk(mmu_);
  closed_ = true;
  timer_.Stop();
}

// Each block spans 16 numbers: block 3 gives the service 48 and its characteristics 49, 50 and on,
// which leaves room for 15 before block 4 begins at 64. Block 0 would run into the information
// service's numbers.
void Accessory::place(IDs& ids, hap::Service& s, std::string_view name) const {
  std::uint64_t iid = ids.Block(key_, name) * 16;
  s.IID = iid;
  for (auto& ch : s.Chars) ch->IID = ++iid;
}

hapcam::ServicePtr Accessory::newBattery() const {
  auto s = std::make_shared<hap::Service>();
  s->Type = "96";
  s->Chars = {hap::BatteryLevel(), hap::ChargingState(), hap::StatusLowBattery()};
  return s;
}

hapcam::ServicePtr Accessory::viewSwitch(int id, const std::string& name) {
  auto s = std::make_shared<hap::Service>();
  s->Type = "49";
  auto on = hap::On();
  s->Chars = {hap::Name(name), on};
  std::weak_ptr<Accessory> self = weak_from_this();
  std::weak_ptr<hap::Characteristic> weakOn = on;
  // The characteristic holds this handler, so a strong pointer to it here would be a cycle. A
  // write of false, or one that comes once the accessory is gone, is answered as done and moves
  // nothing.
  on->OnWrite = [self, weakOn, id, name](const hap::Value& v) -> Result<void> {
    const bool* b = std::get_if<bool>(&v);
    if (b == nullptr || !*b) return {};
    auto a = self.lock();
    auto c = weakOn.lock();
    if (!a || !c) return {};
    // The destructor waits for the tasks, so a plain pointer stays valid inside them. With a
    // shared one a task could become the last owner, and the destructor would then wait for the
    // very task it runs on.
    Accessory* raw = a.get();
    // The task moves the camera and springs the switch back: without it the
    // switch would stay on for good, so Home's write is refused.
    if (!raw->tasks_.Go("reolink view " + name, [raw, id, name, c] { raw->homeView(id, name, c); })) {
      return platform::Fail(hap::Status{hap::kOutOfResources});
    }
    return {};
  };
  return s;
}

std::string Accessory::viewPart(int id, std::string_view name) { return fmt::format("view:{}:{}", id, platform::LowerText(name)); }

// live_ is looked at before mu_ is taken, so a running live view refuses the call at once instead
// of after a wait. fn runs with mu_ held and must not start another session, which would lock it
// twice.
Result<void> Accessory::session(const platform::Context& ctx, const ConnFunc& fn) {
  if (live_.load() > 0) return Fail(platform::Error(std::string(kLiveViewOn)));
  std::lock_guard lk(mu_);
  auto c = dial_(ctx);
  if (!c) return Fail(c.error());
  std::unique_ptr<rl::Conn> conn = std::move(*c);
  fitTimeout(*conn, ctx);
  auto r = fn(*conn);
  // A failed battery reading is ignored, so the caller gets fn's own result; the next successful
  // session tries again.
  if (r && bat_ && !batteryAge()) (void)battery(*conn);
  signOff(std::move(conn));
  return r;
}

Result<void> Accessory::battery(rl::Conn& c) {
  if (!bat_) return {};
  auto b = c.Battery();
  if (!b) return Fail(b.error());
  setBattery(*b);
  return {};
}

void Accessory::setBattery(const rl::Battery& b) {
  bat_->Char("68")->SetValue(b.Percent);
  bat_->Char("8F")->SetValue(b.Charging ? 1 : 0);
  // 19 % counts as low even when the camera doesn't say so; at 20 % its own flag decides.
  bat_->Char("79")->SetValue(b.Low || b.Percent < 20 ? 1 : 0);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Wall().time_since_epoch()).count();
  // exchange gives the earlier time, so only the first reading is logged. As 0 means never read, a
  // clock standing exactly at the epoch is stored as 1.
  if (batAt_.exchange(now == 0 ? 1 : now) == 0) logf("reolink {}: battery {}%", cam_.Name, b.Percent);
}

// Measured by the wall clock, as batAt_ is; a clock set back since the reading makes the age
// negative.
std::optional<platform::Clock::Duration> Accessory::batteryAge() const {
  const std::int64_t at = batAt_.load();
  if (at == 0) return std::nullopt;
  const auto then = platform::Clock::WallTime(
      std::chrono::duration_cast<platform::Clock::WallTime::duration>(std::chrono::nanoseconds(at)));
  return std::chrono::duration_cast<platform::Clock::Duration>(clock_.Wall() - then);
}

}  // namespace brivanta::drivers::reolink
