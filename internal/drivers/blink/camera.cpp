// A Blink camera's accessory: its services, readiness, pictures, motion and
// the doorbell; and the account's camera table.
#include "internal/drivers/blink/camera.h"

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/cloudlive/layout.h"
#include "internal/cloudlive/picture.h"
#include "internal/hapcam/weak_source.h"
#include "pellow/hap/chars.h"

namespace brivanta::drivers::blink {

namespace {

namespace hap = pellow::hap;
using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;

const Error kCameraOffline("blink: camera offline");
const Error kNoPicture("blink: no picture from the camera");
const Error kAccountGone("blink: the camera's account is gone");

}  // namespace

// Saved is declared ahead of key_ and name_ in the class, so both may read it here after the move.
// Seeding info_ lets camera() answer before the first home screen, while known_ stays false.
CameraAccessory::CameraAccessory(token, std::weak_ptr<Account> a, SavedCamera saved, platform::Clock& clock)
    : Saved(std::move(saved)),
      a_(std::move(a)),
      clock_(clock),
      key_(CameraKey(Saved.NetworkID, Saved.ID)),
      name_(Saved.Name.empty() ? "Blink Camera" : Saved.Name) {
  info_.ID = Saved.ID;
  info_.NetworkID = Saved.NetworkID;
  info_.Name = Saved.Name;
  info_.Serial = Saved.Serial;
  info_.Kind = Saved.Kind.empty() ? "camera" : Saved.Kind;
}

CameraAccessory::~CameraAccessory() = default;

std::string CameraAccessory::String() const {
  return "blink camera " + (Saved.Name.empty() ? fmt::format("{}", Saved.ID) : Saved.Name);
}

// The 600-second life needs both flags: a camera with SaveBattery set but no battery keeps the
// 10-second one.
platform::Clock::Duration CameraAccessory::pictureLife() const {
  return Saved.Battery && Saved.SaveBattery ? kBatteryPictureLife : kPictureLife;
}

// Kept out of the constructor because weak_from_this() yields an empty pointer until a shared_ptr
// owns the object.
void CameraAccessory::build(bridge::IDs& ids, const platform::LogFunc& logf) {
  cloudlive::Layout l = cloudlive::BuildLayout(
      ids, {.Key = key_,
            .Name = name_,
            .Info = {.Name = name_,
                     .Manufacturer = "Blink",
                     .Model = std::string(ModelName(Saved.Kind)),
                     .Serial = Saved.Serial.empty() ? fmt::format("{}", Saved.ID) : Saved.Serial,
                     .Firmware = "1.0.0"},
            .Doorbell = Saved.Kind == "doorbell",
            .LowBattery = true,
            .Source = hapcam::WeakSource(weak_from_this(), Error("blink: the camera's accessory is gone")),
            .Logf = logf,
            .Clock = &clock_});
  Cam = std::move(l.Cam);
  Rec = std::move(l.Rec);
  Services = std::move(l.Services);
  motion_ = std::move(l.Motion);
  bell_ = std::move(l.Bell);
  numbering_ = std::move(l.Numbering);
  // Built after motion_ and Rec are filled in, since the hold is given both.
  hold_ = cloudlive::MotionHold::New(clock_, kMotionHold, motion_, Rec);
  Cam->SnapshotLife = pictureLife();
}

void CameraAccessory::Close() {
  hold_->Close();
  Rec->Close();
}

// The home screen's record replaces info_ whole, so a kind or serial it leaves blank is filled
// from the saved record again here. Takes mu_, so it must not be called with mu_ held.
Camera CameraAccessory::camera() const {
  std::lock_guard lk(mu_);
  Camera c = info_;
  if (c.Kind.empty()) c.Kind = Saved.Kind.empty() ? "camera" : Saved.Kind;
  if (c.Serial.empty()) c.Serial = Saved.Serial;
  return c;
}

// Until the first update() the camera counts as ready, so a view asked for right after the start
// is tried rather than refused.
Result<void> CameraAccessory::ready() const {
  std::lock_guard lk(mu_);
  if (known_ && !info_.Online()) return Fail(kCameraOffline);
  return {};
}

Result<std::shared_ptr<hapcam::Stream>> CameraAccessory::Live(const Context& ctx, hapcam::Sink sink) {
  if (auto r = ready(); !r) return Fail(r.error());
  auto a = a_.lock();
  if (!a) return Fail(kAccountGone);
  if (sink.Width == 0) sink.Width = kLiveWidth;
  return openLive(ctx, a->client(), a->dial, a->logger(), camera(), std::move(sink), clock_);
}

// Tries the cheapest source first: the last known picture while it is within pictureLife(), then a
// new one the camera is told to take, then, if that command fails, the thumbnail already listed.
Result<hapcam::TimedPicture> CameraAccessory::SnapshotAt(const Context& ctx) {
  auto a = a_.lock();
  if (!a) return Fail(kAccountGone);
  Client& c = *a->client();
  std::string pic;
  platform::Clock::WallTime picAt{};
  {
    // Copied out so that mu_ is free during the cloud requests below.
    std::lock_guard lk(mu_);
    pic = pic_;
    picAt = picAt_;
  }
  // A clip's thumbnail of the last picture life serves as it is.
  if (!pic.empty() && picAt != platform::Clock::WallTime{} && clock_.Wall() - picAt < pictureLife()) {
    // A failed download isn't an error yet: control falls through to asking for a new picture.
    if (auto jpeg = c.Picture(ctx, pic)) return hapcam::TimedPicture{.JPEG = std::move(*jpeg), .Taken = picAt};
  }
  // Checked only now, so a clip 3 seconds old is still served for an offline camera, while one 13
  // seconds old gives the offline error.
  if (auto r = ready(); !r) return Fail(r.error());

  std::lock_guard snap(snapMu_);
  const Camera rec = camera();
  const platform::Clock::WallTime t = clock_.Wall();
  if (auto asked = c.Snap(ctx, rec); !asked) {
    // The listed thumbnail stands in only when it is newer than the picture known on entry;
    // otherwise the command's own error is returned, so that an older picture isn't passed off as
    // new.
    const auto listed = thumbTime(rec.Thumbnail);
    if (listed != platform::Clock::WallTime{} && listed > picAt) {
      if (auto jpeg = c.Picture(ctx, rec.Thumbnail)) {
        return hapcam::TimedPicture{.JPEG = std::move(*jpeg), .Taken = listed};
      }
    }
    return Fail(asked.error());
  }
  // The new picture's path is read from a fresh home screen, which is also applied to the account.
  auto home = c.Homescreen(ctx);
  if (!home) return Fail(home.error());
  a->apply(*home);
  for (const Camera& cam : home->All()) {
    if (cam.ID != Saved.ID || cam.Thumbnail.empty()) continue;
    auto jpeg = c.Picture(ctx, cam.Thumbnail);
    if (!jpeg) return Fail(jpeg.error());
    {
      // Remembered so that requests within the picture's life download this path again without
      // waking the camera. The time is the one read before the command.
      std::lock_guard lk(mu_);
      pic_ = cam.Thumbnail;
      picAt_ = t;
    }
    return hapcam::TimedPicture{.JPEG = std::move(*jpeg), .Taken = t};
  }
  return Fail(kNoPicture);
}

Result<std::vector<std::uint8_t>> CameraAccessory::Snapshot(const Context& ctx) {
  return cloudlive::JPEGOf(*this, ctx);
}

Result<std::vector<std::uint8_t>> CameraAccessory::HAPSnapshot(std::uint64_t, std::int64_t, std::int64_t) {
  return cloudlive::PictureWithin(*Cam, kPictureBudget);
}

// The characteristics are set after mu_ is released, so whatever a change sets off can call back
// into this camera. A battery record other than "low", a blank one included, clears the
// low-battery flag.
void CameraAccessory::update(const Camera& c) {
  {
    std::lock_guard lk(mu_);
    info_ = c;
    known_ = true;
  }
  motion_->Char("77")->SetValue(std::int64_t{c.Online() ? 0 : 1});
  motion_->Char("79")->SetValue(std::int64_t{c.Battery == "low" ? 1 : 0});
}

// A picture as old as the known one or older is dropped, so clips reported out of order can't move
// the camera back. Refresh comes after the unlock because a picture taken in answer to it needs
// mu_.
void CameraAccessory::sawPicture(const std::string& path, std::chrono::system_clock::time_point at) {
  {
    std::lock_guard lk(mu_);
    if (at <= picAt_) return;
    pic_ = path;
    picAt_ = at;
  }
  Cam->Refresh();
}

void CameraAccessory::moving() { hold_->Start(); }

void CameraAccessory::ring() {
  // bell_ is null for every kind but a doorbell, which makes a ring there do nothing.
  if (bell_) (void)hap::Press(*bell_, 0);
}

// The account's camera table.

std::shared_ptr<CameraAccessory> Account::NewCamera(bridge::IDs& ids, const SavedCamera& saved) {
  auto ca = std::make_shared<CameraAccessory>(CameraAccessory::token{}, weak_from_this(), saved, *clock_);
  // Built before it is filed, so that the account's table doesn't offer a camera whose motion_ and
  // hold_ are still null.
  ca->build(ids, logf_);
  addCamera(saved.ID, ca);
  return ca;
}

}  // namespace brivanta::drivers::blink
