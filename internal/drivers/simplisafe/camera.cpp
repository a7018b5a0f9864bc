// A SimpliSafe camera's accessory: its services, readiness, the choice of
// live view, motion and the doorbell; and the System's camera table.
#include "internal/drivers/simplisafe/camera.h"

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/cloudlive/layout.h"
#include "internal/cloudlive/picture.h"
#include "internal/drivers/simplisafe/hap.h"
#include "internal/drivers/simplisafe/livekit_peer.h"
#include "internal/hapcam/weak_source.h"
#include "pellow/hap/chars.h"

namespace brivanta::drivers::simplisafe {

namespace hap = pellow::hap;
using platform::Error;
using platform::Fail;
using platform::Result;

namespace {

const Error kOffline("simplisafe: camera offline");
const Error kShutter("simplisafe: the privacy shutter is closed");
const Error kLimited("simplisafe: rate limited; waiting");
const Error kGone("simplisafe: the camera's system is gone");

// The privacy shutter's setting for an alarm state; empty for no check.
std::string shutterFor(const CameraInfo& info, const std::string& state) {
  if (state == "OFF") return info.Settings.ShutterOff;
  if (state == "HOME" || state == "HOME_COUNT") return info.Settings.ShutterHome;
  if (state == "AWAY" || state == "AWAY_COUNT") return info.Settings.ShutterAway;
  return "";
}

bool offline(const CameraInfo& info) { return !info.Status.empty() && info.Status != "online" && !info.OnBattery(); }

}  // namespace

std::string CameraKey(std::string_view serial, std::string_view uuid) {
  return fmt::format("simplisafe:{}:camera:{}", serial, uuid);
}

CameraAccessory::CameraAccessory(token, const std::shared_ptr<System>& s, SavedCamera saved, platform::Clock& clock)
    : Saved(std::move(saved)),
      s_(s),
      clock_(clock),
      key_(CameraKey(s->Saved().Serial, Saved.UUID)),
      name_(Saved.Name.empty() ? "SimpliSafe Camera" : Saved.Name) {}

CameraAccessory::~CameraAccessory() = default;

std::string CameraAccessory::String() const { return "simplisafe camera " + Saved.UUID; }

std::shared_ptr<System> CameraAccessory::system() const { return s_.lock(); }

void CameraAccessory::build(bridge::IDs& ids) {
  std::string model = Saved.Doorbell ? "Video Doorbell Pro" : "SimpliCam";
  if (!Saved.Model.empty()) model += " " + Saved.Model;
  auto sys = system();
  cloudlive::Layout l = cloudlive::BuildLayout(
      ids,
      {.Key = key_,
       .Name = name_,
       .Info = {.Name = name_, .Manufacturer = "SimpliSafe", .Model = model, .Serial = Saved.UUID, .Firmware = "1.0.0"},
       .Doorbell = Saved.Doorbell,
       .Source = hapcam::WeakSource(weak_from_this(), Error("simplisafe: the camera's accessory is gone")),
       .Logf = sys ? sys->logger() : platform::LogFunc{},
       .Clock = &clock_});
  Cam = std::move(l.Cam);
  Rec = std::move(l.Rec);
  Services = std::move(l.Services);
  motion_ = std::move(l.Motion);
  bell_ = std::move(l.Bell);
  numbering_ = std::move(l.Numbering);
  hold_ = cloudlive::MotionHold::New(clock_, kMotionHold, motion_, Rec);
  Cam->SnapshotLife = Saved.Battery && Saved.SaveBattery ? kBatteryPictureLife : kPictureLife;
}

void CameraAccessory::Close() {
  hold_->Close();
  Rec->Close();
}

Result<bool> CameraAccessory::ready() const {
  CameraInfo info;
  bool known = false;
  std::optional<platform::Clock::Time> moved;
  {
    std::lock_guard lk(mu_);
    info = info_;
    known = known_;
    moved = moved_;
  }
  if (!known) return false;
  if (offline(info)) return Fail(kOffline);
  if (info.Features.PrivacyShutter) {
    auto sys = system();
    const std::string setting = sys ? shutterFor(info, sys->alarmState()) : "";
    const bool recent = moved && clock_.Now() - *moved <= kShutterGrace;
    if (!setting.empty() && setting != "open" && !recent) return Fail(kShutter);
  }
  return info.LiveKit();
}

Result<std::shared_ptr<hapcam::Stream>> CameraAccessory::Live(const platform::Context& ctx, hapcam::Sink sink) {
  auto lk = ready();
  if (!lk) return Fail(lk.error());
  auto sys = system();
  if (!sys) return Fail(kGone);
  if (sys->limited()) return Fail(kLimited);
  if (!*lk) return flvLive(ctx, std::move(sink));
  LiveOptions opts = live;
  if (opts.clock == nullptr) opts.clock = &clock_;  // the camera's
  auto v = startLive(ctx, sys->client(), dial, sys->Saved().SID, Saved.UUID, sys->logger(), std::move(sink), opts);
  if (!v) {
    if (RateLimited(v.error())) sys->backOff();
    return Fail(v.error());
  }
  return std::shared_ptr<hapcam::Stream>(std::move(*v));
}

Result<hapcam::TimedPicture> CameraAccessory::SnapshotAt(const platform::Context& ctx) {
  auto lk = ready();
  if (!lk) return Fail(lk.error());
  auto sys = system();
  if (!sys) return Fail(kGone);
  if (sys->limited()) return Fail(kLimited);
  if (*lk) return liveKitPicture(ctx);
  auto jpeg = sys->client().mjpegFrame(ctx, Saved.UUID, 1280);
  if (!jpeg) {
    if (RateLimited(jpeg.error())) sys->backOff();
    return Fail(jpeg.error());
  }
  return hapcam::TimedPicture{.JPEG = std::move(*jpeg)};
}

Result<std::vector<std::uint8_t>> CameraAccessory::Snapshot(const platform::Context& ctx) {
  return cloudlive::JPEGOf(*this, ctx);
}

Result<std::vector<std::uint8_t>> CameraAccessory::HAPSnapshot(std::uint64_t, std::int64_t, std::int64_t) {
  return cloudlive::PictureWithin(*Cam, kPictureBudget);
}

void CameraAccessory::update(const CameraInfo& info) {
  {
    std::lock_guard lk(mu_);
    info_ = info;
    known_ = true;
  }
  if (auto c = motion_->Char("77")) c->SetValue(std::int64_t{offline(info) ? 1 : 0});
}

void CameraAccessory::moving() {
  if (hold_->Closed()) return;
  {
    // Before the start: ready()'s shutter grace runs from the event.
    std::lock_guard lk(mu_);
    moved_ = clock_.Now();
  }
  hold_->Start();
}

void CameraAccessory::ring() {
  if (bell_) (void)hap::Press(*bell_, 0);
}

void CameraAccessory::sawPicture(const std::string& link, platform::Clock::WallTime taken) {
  {
    std::lock_guard lk(mu_);
    pic_ = link;
    picAt_ = clock_.Now();
    picTaken_ = taken;
  }
  Cam->Refresh();
}

void CameraAccessory::olderPicture(const std::string& link, platform::Clock::WallTime taken) {
  std::lock_guard lk(mu_);
  if (pic_.empty() || taken > picTaken_) {
    pic_ = link;
    picTaken_ = taken;
  }
}

void CameraAccessory::noPicture() {
  {
    std::lock_guard lk(mu_);
    if (noPic_) return;
    noPic_ = true;
  }
  if (auto sys = system(); sys && sys->logger())
    sys->logger()(fmt::format("{}: an event came without a picture", String()));
}

std::pair<std::string, platform::Clock::WallTime> CameraAccessory::TEST_picture() const {
  std::lock_guard lk(mu_);
  return {pic_, picTaken_};
}

// The System's camera table.

std::shared_ptr<CameraAccessory> System::NewCamera(bridge::IDs& ids, const SavedCamera& saved) {
  auto ca = std::make_shared<CameraAccessory>(CameraAccessory::token{}, shared_from_this(), saved, clock_);
  ca->build(ids);
  std::lock_guard lk(mu_);
  cams_[saved.UUID] = ca;
  return ca;
}

std::vector<std::shared_ptr<CameraAccessory>> System::cameras() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<CameraAccessory>> out;
  for (const auto& [uuid, ca] : cams_) out.push_back(ca);
  return out;
}

bool System::cameraEvent(const simplisafe::Event& e) {
  if (e.CID != 1170 && e.CID != 1458) return false;
  std::shared_ptr<CameraAccessory> ca;
  {
    std::lock_guard lk(mu_);
    auto it = cams_.find(e.SensorSerial);
    if (it == cams_.end() && !e.Internal.MainCamera.empty()) it = cams_.find(e.Internal.MainCamera);
    if (it != cams_.end()) ca = it->second;
  }
  if (!ca) return true;
  const Picture p = pictureLink(ca->Saved.UUID, e, c_->Cloud().Domain);
  if (!p.Link.empty()) {
    ca->sawPicture(p.Link, p.Taken);
  } else {
    ca->noPicture();
  }
  ca->moving();
  if (e.CID == 1458) ca->ring();
  return true;
}

void System::applyCameras(const std::vector<CameraInfo>& list) {
  for (const CameraInfo& info : list) {
    std::shared_ptr<CameraAccessory> ca;
    {
      std::lock_guard lk(mu_);
      auto it = cams_.find(info.UUID);
      if (it != cams_.end()) ca = it->second;
    }
    if (ca) ca->update(info);
  }
}

}  // namespace brivanta::drivers::simplisafe
