#pragma once
// CameraAccessory is one shown SimpliSafe camera (a SimpliCam, an outdoor
// camera, a video doorbell) as a HomeKit camera on an accessory server of
// its own: the information service, the camera engine's streaming,
// microphone, speaker and picture services, a motion sensor, the engine's
// Secure Video services and, for a doorbell, a primary Doorbell service
// listed last. It is the engine's camera source: live views go over FLV or,
// for cameras the cloud names a LiveKit provider for, over LiveKit; pictures
// come from the latest event's picture, a live key frame or one MJPEG frame.
//
//   auto cam = sys->NewCamera(bridge, saved);          // entered in the System
//   server.Snapshot = ... cam->HAPSnapshot(aid, w, h) ...
//   ... publish cam->Services under cam->Key() ...
//   sys->cameraEvent(e);                               // from the event socket
//   cam->Close();                                      // when the bridge stops
//
// Camera events (motion 1170, doorbell 1458) hold the motion sensor on for
// kMotionHold after the latest, drive the recorder, press the doorbell and
// bring the event's picture link.
//
// Thread-safety: every method may be called from any task: events on the
// event socket's task, update on the poll task, pictures and live views on
// the engine's tasks, the motion end on the clock's timer task (the motion
// hold, cloudlive/motion.h, which puts starts and ends in one order). mu_
// guards the mutable fields and is held only to copy or set them; the
// engine, the recorder, characteristics and the network are called outside
// it.
// Lifetime: the System holds its cameras; a camera holds its System weakly
// and the engine reaches it through a weak source, so neither keeps the
// other alive. After Close motion changes nothing; live views and pictures
// still work until the server goes.
// Errors: "simplisafe: camera offline", "simplisafe: the privacy shutter is
// closed", "simplisafe: rate limited; waiting", the pictures' and live
// views' own (pictures.cpp, live.h, livekit_peer.h).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloudlive/motion.h"
#include "internal/driver/driver.h"
#include "internal/drivers/simplisafe/events.h"
#include "internal/drivers/simplisafe/livekit_peer.h"
#include "internal/drivers/simplisafe/proto.h"
#include "internal/hapcam/camera.h"
#include "internal/hapcam/recorder.h"
#include "internal/hapcam/source.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::simplisafe {

class System;

// "simplisafe:" + the system's serial + ":camera:" + the UUID: the key of a
// camera's accessory, its server and its numbering.
[[nodiscard]] std::string CameraKey(std::string_view serial, std::string_view uuid);

class CameraAccessory final : public hapcam::Source,
                              public hapcam::TimedSource,
                              public driver::camAccessory,
                              public std::enable_shared_from_this<CameraAccessory> {
 public:
  static constexpr platform::Clock::Duration kMotionHold = std::chrono::seconds(5);
  // Within this of a camera event the privacy shutter is not asked about.
  static constexpr platform::Clock::Duration kShutterGrace = std::chrono::seconds(5);
  static constexpr platform::Clock::Duration kPictureLife = std::chrono::seconds(10);
  static constexpr platform::Clock::Duration kBatteryPictureLife = std::chrono::seconds(600);
  static constexpr platform::Clock::Duration kPictureBudget = std::chrono::seconds(15);
  // An event picture younger than this wins over a live key frame.
  static constexpr platform::Clock::Duration kFreshEvent = std::chrono::seconds(10);

  ~CameraAccessory() override;
  CameraAccessory(const CameraAccessory&) = delete;
  CameraAccessory& operator=(const CameraAccessory&) = delete;

  // Fixed after construction.
  const SavedCamera Saved;
  std::shared_ptr<hapcam::Camera> Cam;
  std::shared_ptr<hapcam::Recorder> Rec;
  std::vector<hapcam::ServicePtr> Services;

  // "simplisafe:" + the system's serial + ":camera:" + the UUID.
  [[nodiscard]] const std::string& Key() const { return key_; }
  // 18 (video doorbell) for a doorbell, else 17 (IP camera).
  [[nodiscard]] std::int64_t Category() const { return Saved.Doorbell ? 18 : 17; }
  // "simplisafe camera " + the UUID.
  [[nodiscard]] std::string String() const override;
  // Stops motion (and its pending end), then closes the recorder.
  void Close() override;
  // Why a service got no instance numbers: such an accessory is not
  // published.
  [[nodiscard]] const std::optional<platform::Error>& NumberingError() const { return numbering_; }

  // The engine's camera source.
  [[nodiscard]] platform::Result<std::shared_ptr<hapcam::Stream>> Live(const platform::Context& ctx,
                                                                       hapcam::Sink sink) override;
  [[nodiscard]] platform::Result<hapcam::TimedPicture> SnapshotAt(const platform::Context& ctx) override;
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context& ctx) override;
  // The server's picture callback: the engine's picture within
  // kPictureBudget, whatever the size asked.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> HAPSnapshot(std::uint64_t aid, std::int64_t width,
                                                                        std::int64_t height);

  // Whether to use LiveKit, or why the camera cannot be watched now.
  [[nodiscard]] platform::Result<bool> ready() const;
  // The cloud's latest record of the camera.
  void update(const CameraInfo& info);
  // A camera event: motion for kMotionHold; a press of the doorbell.
  void moving();
  void ring();
  // The picture bookkeeping: a live event's link, a past event's link, an
  // event without one.
  void sawPicture(const std::string& link, platform::Clock::WallTime taken);
  void olderPicture(const std::string& link, platform::Clock::WallTime taken);
  void noPicture();

  // Pictures (pictures.cpp): a LiveKit camera's (the event's within
  // kFreshEvent of it, else a live key frame when ffmpeg is there), the
  // latest event's, and a live key frame's.
  [[nodiscard]] platform::Result<hapcam::TimedPicture> liveKitPicture(const platform::Context& ctx);
  [[nodiscard]] platform::Result<hapcam::TimedPicture> eventShot(const platform::Context& ctx);
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> keyFramePicture(const platform::Context& ctx);

  // The WebSocket dialer and WebRTC options of the LiveKit views; empty:
  // the defaults. Set before the camera is shared (tests).
  Dialer dial;
  LiveOptions live;

  // For tests: the link held and when its picture was taken.
  [[nodiscard]] std::pair<std::string, platform::Clock::WallTime> TEST_picture() const;

 private:
  friend class System;
  struct token {};

 public:
  // Made by System::NewCamera only.
  CameraAccessory(token, const std::shared_ptr<System>& s, SavedCamera saved, platform::Clock& clock);

 private:
  void build(bridge::IDs& ids);
  [[nodiscard]] std::shared_ptr<System> system() const;

  // The FLV live view (live.cpp).
  [[nodiscard]] platform::Result<std::shared_ptr<hapcam::Stream>> flvLive(const platform::Context& ctx,
                                                                          hapcam::Sink sink);

  // Fixed after construction.
  const std::weak_ptr<System> s_;
  platform::Clock& clock_;
  const std::string key_;
  const std::string name_;
  hapcam::ServicePtr motion_;
  hapcam::ServicePtr bell_;  // doorbells only
  std::shared_ptr<cloudlive::MotionHold> hold_;
  std::optional<platform::Error> numbering_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  CameraInfo info_;
  bool known_ = false;
  std::optional<platform::Clock::Time> moved_;
  std::string pic_;
  std::optional<platform::Clock::Time> picAt_;
  platform::Clock::WallTime picTaken_{};
  std::vector<std::uint8_t> shot_;
  std::string shotLink_;
  platform::Clock::WallTime shotAt_{};
  bool noPic_ = false;
};

}  // namespace brivanta::drivers::simplisafe
