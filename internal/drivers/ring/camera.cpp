// A Ring camera's accessory: its services, pictures, live view and push
// events; and the account's camera table and push handler.
#include "internal/drivers/ring/camera.h"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "internal/cloudlive/layout.h"
#include "internal/cloudlive/picture.h"
#include "internal/drivers/ring/hap_account.h"
#include "internal/drivers/ring/live.h"
#include "internal/drivers/ring/push.h"
#include "internal/hapcam/weak_source.h"
#include "pellow/hap/chars.h"

namespace brivanta::drivers::ring {

namespace hap = pellow::hap;
using platform::Fail;
using platform::Result;

namespace {

const platform::Error kNotKnown("ring: camera not known yet");
const platform::Error kOffline("ring: camera offline");
const platform::Error kBlocked("ring: motion detection is off, which stops snapshots");

}  // namespace

bool LearnBatteries(std::vector<Item>& items, const Devices& list) {
  std::map<std::string, const Camera*> byID;
  for (const auto* l : {&list.Doorbots, &list.StickupCams, &list.AuthorizedDoorbots}) {
    for (const Camera& c : *l) byID.emplace(std::to_string(c.ID), &c);
  }
  bool changed = false;
  for (Item& it : items) {
    if (!it.Camera() || it.Battery) continue;
    auto c = byID.find(it.ID);
    if (c == byID.end()) continue;
    it.Battery = BatteryLevel(*c->second) >= 0;
    changed = true;
  }
  return changed;
}

CameraAccessory::CameraAccessory(token, Account& a, ring::Item item, platform::Clock& clock)
    : Item(std::move(item)),
      Doorbell(Item.Doorbell),
      a_(a.weak_from_this()),
      c_(a.C),
      logf_(a.logf),
      clock_(clock),
      key_(Item.Key()),
      id_(decimalID(Item.ID).value_or(0)) {}

CameraAccessory::~CameraAccessory() = default;

void CameraAccessory::place(bridge::IDs& ids, hap::Service& s, std::string_view name) {
  if (auto e = cloudlive::Place(ids, key_, s, name); e && !numbering_) numbering_ = std::move(e);
}

void CameraAccessory::build(bridge::IDs& ids) {
  cloudlive::Layout l = cloudlive::BuildLayout(
      ids, {.Key = key_,
            .Name = Item.Name,
            .Info = {.Name = Item.Name,
                     .Manufacturer = "Ring",
                     .Model = Doorbell ? "Ring Doorbell" : "Ring Camera",
                     .Serial = Item.ID,
                     .Firmware = "1.0.0",
                     .Identify = {}},
            .Doorbell = Doorbell,
            .Source = hapcam::WeakSource(weak_from_this(), platform::Error("ring: the camera's accessory is gone")),
            .Logf = logf_,
            .Clock = &clock_});
  Cam = std::move(l.Cam);
  Rec = std::move(l.Rec);
  Services = std::move(l.Services);
  motion_ = std::move(l.Motion);
  bell_ = std::move(l.Bell);
  numbering_ = std::move(l.Numbering);
  if (Item.Battery.value_or(false)) {
    bat_ = std::make_shared<hap::Service>();
    bat_->Type = "96";
    bat_->Chars = {hap::BatteryLevel(), hap::ChargingState(), hap::StatusLowBattery()};
    bat_->Chars[1]->SetValue(std::int64_t{0});
    place(ids, *bat_, "battery");
    Services.push_back(bat_);
  }
}

std::string CameraAccessory::String() const { return fmt::format("ring camera {}", Item.Name); }

std::pair<Camera, bool> CameraAccessory::camera() const {
  auto a = a_.lock();
  if (!a) return {Camera{}, false};
  std::lock_guard lk(a->mu);
  auto c = a->cams.find(Item.ID);
  if (c == a->cams.end()) return {Camera{}, false};
  return {c->second, a->camsOK};
}

Result<Camera> CameraAccessory::knownCamera(const platform::Context& ctx) const {
  const auto until = clock_.Now() + kCameraWait;
  auto [rec, known] = camera();
  while (!known && clock_.Now() < until) {
    if (auto w = clock_.Sleep(ctx, kCameraPoll); !w) return Fail(w.error());
    std::tie(rec, known) = camera();
  }
  if (!known) return Fail(kNotKnown);
  return rec;
}

Result<std::shared_ptr<hapcam::Stream>> CameraAccessory::Live(const platform::Context& ctx, hapcam::Sink sink) {
  auto first = knownCamera(ctx);
  if (!first) return Fail(first.error());
  if (Offline(*first)) return Fail(kOffline);
  // Each call reads the camera again, keeping the record it had when Ring's
  // list no longer holds it.
  auto last = std::make_shared<Camera>(*first);
  LiveOptions opts = LiveOptionsFromEnvironment();
  opts.clock = &clock_;
  LiveDialFunc dial = [self = weak_from_this(), last, sink = std::move(sink),
                       opts = std::move(opts)](const platform::Context& c) -> Result<std::shared_ptr<liveCall>> {
    auto a = self.lock();
    if (!a) return Fail(platform::Error("ring: the camera's accessory is gone"));
    if (auto [rec, known] = a->camera(); known) *last = rec;
    return ring::Live(c, *a->c_, a->logf_, *last, sink, opts);
  };
  return retryLive(ctx, std::move(dial), Item.Name, logf_, &clock_);
}

Result<std::vector<std::uint8_t>> CameraAccessory::Snapshot(const platform::Context& ctx) {
  return cloudlive::JPEGOf(*this, ctx);
}

Result<hapcam::TimedPicture> CameraAccessory::SnapshotAt(const platform::Context& ctx) {
  std::string uuid;
  platform::Clock::WallTime after;
  {
    std::lock_guard lk(mu_);
    uuid = std::exchange(lastSnap_, std::string());
    after = taken_;
  }
  Client& c = *c_;
  if (!uuid.empty()) {
    // A push's picture that can't be had is no failure: the next picture
    // will do.
    if (auto p = c.SnapshotByUUID(ctx, uuid); p) {
      return hapcam::TimedPicture{std::move(p->Bytes), p->At.value_or(platform::Clock::WallTime{})};
    }
  }
  auto [rec, known] = camera();
  if (!known) return Fail(kNotKnown);
  if (Offline(rec)) return Fail(kOffline);
  if (SnapshotsBlocked(rec)) return Fail(kBlocked);
  auto p = c.Snapshot(ctx, id_, after);
  if (!p) {
    const auto* h = platform::As<HTTPError>(p.error());
    if (h && h->Status == 404 && OnBattery(rec)) {
      return Fail(platform::Wrapf(p.error(), "{} (a battery camera has none while it records or streams)",
                                  p.error().Text()));
    }
    return Fail(p.error());
  }
  if (p->At) {
    std::lock_guard lk(mu_);
    taken_ = *p->At;
  }
  return hapcam::TimedPicture{std::move(p->Bytes), p->At.value_or(platform::Clock::WallTime{})};
}

Result<std::vector<std::uint8_t>> CameraAccessory::HAPSnapshot(std::uint64_t, std::int64_t, std::int64_t) {
  // The budget runs on the camera's clock, like every other wait of it.
  auto [ctx, cancel, budget] = platform::WithLimit(clock_, platform::Context::Background(), kPictureBudget);
  auto p = Cam->Snapshot(ctx);
  budget.Stop();
  cancel();
  return p;
}

void CameraAccessory::update(bool current, const Camera& record) {
  motion_->Char("77")->SetValue(std::int64_t{!current || Offline(record) ? 1 : 0});
  Cam->SetSnapshotLife(Item.SaveBattery && OnBattery(record) ? kBatteryPictureLife : kPictureLife);
  const int level = BatteryLevel(record);
  if (!bat_ || level < 0) return;
  bat_->Char("68")->SetValue(std::int64_t{level});
  const auto h = HealthOf(record);
  bat_->Char("8F")->SetValue(std::int64_t{h.ACPower == 1 ? 1 : 0});
  bat_->Char("79")->SetValue(std::int64_t{level < kLowBattery || record.Alerts.Battery == "low" ? 1 : 0});
}

void CameraAccessory::rec(bool on) {
  if (TEST_rec) TEST_rec(on);
  Rec->Motion(on);
}

void CameraAccessory::event(const PushEvent& e) {
  if (!e.Snapshot.empty()) {
    {
      std::lock_guard lk(mu_);
      lastSnap_ = e.Snapshot;
    }
    Cam->Refresh();
  }
  if (e.Kind == "ding") {
    std::lock_guard m(motionMu_);
    rec(true);
    if (bell_) bell_->Char("73")->Send(std::int64_t{0});
    bool holding = false;
    {
      std::lock_guard lk(mu_);
      holding = clock_.Now() < until_;
    }
    if (!holding) rec(false);
    return;
  }
  if (e.Kind != "motion") return;
  std::lock_guard m(motionMu_);
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
  }
  rec(true);
  {
    std::lock_guard lk(mu_);
    until_ = clock_.Now() + kMotionHold;
    timer_ = clock_.AfterFunc(kMotionHold, [self = weak_from_this()] {
      if (auto a = self.lock()) a->motionOff();
    });
  }
  motion_->Char("22")->SetValue(true);
}

void CameraAccessory::motionOff() {
  std::lock_guard m(motionMu_);
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    const auto left = until_ - clock_.Now();
    if (left > platform::Clock::Duration::zero()) {
      timer_ = clock_.AfterFunc(left, [self = weak_from_this()] {
        if (auto a = self.lock()) a->motionOff();
      });
      return;
    }
  }
  motion_->Char("22")->SetValue(false);
  rec(false);
}

void CameraAccessory::Close() {
  Rec->Close();
  Cam->Close();
  platform::Clock::Timer t;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    t = std::move(timer_);
  }
  t.Stop();
}

std::shared_ptr<CameraAccessory> Account::NewCamera(bridge::IDs& ids, const ring::Item& item) {
  auto cam = std::make_shared<CameraAccessory>(CameraAccessory::token{}, *this, item, clock());
  cam->build(ids);
  // Cameras are made at start, before the account runs its updates.
  if (!cameraUpdate) cameraUpdate = [](CameraAccessory& c, bool current, const Camera& r) { c.update(current, r); };
  std::lock_guard lk(mu);
  cameras[item.ID] = cam;
  return cam;
}

void Account::DropCamera(const std::string& id) {
  std::lock_guard lk(mu);
  cameras.erase(id);
}

std::shared_ptr<CameraAccessory> Account::cameraAcc(const std::string& id) const {
  std::lock_guard lk(mu);
  auto c = cameras.find(id);
  return c == cameras.end() ? nullptr : c->second;
}

void Account::pushed(const PushEvent& e) {
  auto cam = cameraAcc(std::to_string(e.Camera));
  if (!cam) {
    if (e.Kind == "ding" && pressBell(e.Camera, clock().Now())) return;
    logLine(fmt::format("ring: push for camera {}, not in Home", e.Camera));
    return;
  }
  cam->event(e);
}

}  // namespace brivanta::drivers::ring
