#pragma once
// CameraAccessory is one shown Blink camera (a camera, a Mini, a video
// doorbell) as a HomeKit camera on an accessory server of its own: the
// information service, the camera engine's streaming, microphone, speaker
// and picture services, a motion sensor with its fault and low-battery
// flags, the engine's Secure Video services and, for a doorbell, a primary
// Doorbell service listed last. It is the engine's camera source: live views
// go over the Blink live view (live.h), pictures come from a recent clip's
// thumbnail or a thumbnail the camera is asked to take.
//
//   auto cam = account->NewCamera(server, saved);       // filed in the account
//   server.Snapshot = ... cam->HAPSnapshot(aid, w, h) ...
//   ... publish cam->Services under cam->Key() ...
//   cam->Close();                                       // when the bridge stops
//
// The account's poll feeds it (CameraFeed): the home screen's record of the
// camera (its fault and battery flags, its latest thumbnail) and each new
// clip, which holds the motion sensor on for kMotionHold after the latest,
// drives the recorder and, for a doorbell press, presses the doorbell.
//
// Thread-safety: every method may be called from any task. mu_ guards the
// mutable fields and is held only to copy or set them; the motion hold
// (cloudlive/motion.h) puts motion starts and ends in one order; snapMu_
// lets one fresh picture be asked of the cloud at a time.
// Lifetime: the account holds its cameras and a camera holds its account
// weakly (the account must be shared); the engine reaches the camera through
// a weak source. After Close motion changes nothing.
// Errors: "blink: camera offline", "blink: no picture from the camera",
// "blink: the camera's account is gone", the cloud's and the live view's.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/cloudlive/motion.h"
#include "internal/driver/driver.h"
#include "internal/drivers/blink/hap.h"
#include "internal/hapcam/camera.h"
#include "internal/hapcam/recorder.h"
#include "internal/hapcam/source.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::blink {

class CameraAccessory final : public hapcam::Source,
                              public hapcam::TimedSource,
                              public driver::camAccessory,
                              public CameraFeed,
                              public std::enable_shared_from_this<CameraAccessory> {
 public:
  static constexpr platform::Clock::Duration kMotionHold = std::chrono::seconds(30);
  static constexpr platform::Clock::Duration kPictureLife = std::chrono::seconds(10);
  static constexpr platform::Clock::Duration kBatteryPictureLife = std::chrono::seconds(600);
  static constexpr platform::Clock::Duration kPictureBudget = std::chrono::seconds(15);
  static constexpr int kLiveWidth = 1280;

  ~CameraAccessory() override;
  CameraAccessory(const CameraAccessory&) = delete;
  CameraAccessory& operator=(const CameraAccessory&) = delete;

  // Fixed after construction.
  const SavedCamera Saved;
  std::shared_ptr<hapcam::Camera> Cam;
  std::shared_ptr<hapcam::Recorder> Rec;
  std::vector<hapcam::ServicePtr> Services;

  // "blink:" + the network + ":camera:" + the camera, in decimal.
  [[nodiscard]] const std::string& Key() const { return key_; }
  // 18 (video doorbell) for a doorbell, else 17 (IP camera).
  [[nodiscard]] std::int64_t Category() const { return Saved.Kind == "doorbell" ? 18 : 17; }
  // "blink camera " + the saved name, or the camera's number.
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

  // What the account's poll tells it.
  void update(const Camera& c) override;
  void sawPicture(const std::string& path, std::chrono::system_clock::time_point at) override;
  void moving() override;
  void ring() override;

  // The record to ask the cloud with; why the camera cannot be watched.
  [[nodiscard]] Camera camera() const;
  [[nodiscard]] platform::Result<void> ready() const;

 private:
  friend class Account;
  struct token {};

 public:
  // Made by Account::NewCamera only.
  CameraAccessory(token, std::weak_ptr<Account> a, SavedCamera saved, platform::Clock& clock);

 private:
  void build(bridge::IDs& ids, const platform::LogFunc& logf);
  [[nodiscard]] platform::Clock::Duration pictureLife() const;

  // Fixed after construction.
  const std::weak_ptr<Account> a_;
  platform::Clock& clock_;
  const std::string key_;
  const std::string name_;
  hapcam::ServicePtr motion_;
  hapcam::ServicePtr bell_;  // doorbells only
  std::shared_ptr<cloudlive::MotionHold> hold_;
  std::optional<platform::Error> numbering_;

  std::mutex snapMu_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  Camera info_;
  bool known_ = false;
  std::string pic_;
  platform::Clock::WallTime picAt_{};
};

}  // namespace brivanta::drivers::blink
