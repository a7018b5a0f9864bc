#pragma once
// CameraAccessory is one saved Ring camera or doorbell in Home, on a HomeKit
// server of its own: the information service, the camera engine's
// streaming, microphone, speaker and picture services, a motion sensor, the
// engine's Secure Video recorder, a doorbell button (doorbells) and a
// battery service (battery cameras). It is the engine's camera source: live
// views go to the live-view code, pictures come from Ring's snapshot
// service. Push events become HomeKit events: a ding presses the doorbell, a
// motion holds the motion sensor on until kMotionHold after the last one,
// and both drive the recorder.
//
//   auto cam = account.NewCamera(ids, item);          // filed in the account
//   server.Snapshot = [cam](auto aid, auto w, auto h) { return cam->HAPSnapshot(aid, w, h); };
//   ... publish cam->Services under item.Key() ...
//   account.pushed(ev);                               // from the push receiver
//   cam->Close();                                     // when the bridge stops
//
// A camera's floodlight and siren are accessories of their own on the
// bridge (kinds "light" and "siren"), not part of this one.
//
// Thread-safety: every method may be called from any task: push events come
// on the push receiver's task, updates on the account's poll task, pictures
// and live views on the engine's tasks, motionOff on the clock's timer task.
// Lock order: motionMu_ before mu_; the account's lock is taken alone, for a
// lookup; none of them is held while the engine, the recorder, a
// characteristic or the network is called.
// Lifetime: NewCamera gives a shared accessory that the account files; the
// engine reaches it through a weak source, so the engine never keeps it
// alive. It holds its account weakly and the account's client itself. The
// clock must outlive it. The accessory owns Cam
// and Rec; Close ends them and the motion timer, after which motion pushes
// and the timer change nothing.
// Errors: "ring: camera not known yet", "ring: camera offline", "ring:
// motion detection is off, which stops snapshots", a 404 from a battery
// camera with " (a battery camera has none while it records or streams)"
// behind it (the HTTPError kept as its cause), the context's error while
// waiting for the camera; the client's errors unchanged otherwise.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/bridge/ids.h"
#include "internal/driver/driver.h"
#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/devices.h"
#include "internal/drivers/ring/items.h"
#include "internal/hapcam/camera.h"
#include "internal/hapcam/recorder.h"
#include "internal/hapcam/source.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::drivers::ring {

// The account's camera table (NewCamera, DropCamera, cameraAcc) and its push
// handler (pushed) are members of Account, defined with the accessory in
// camera.cpp.
class Account;     // hap_account.h
struct PushEvent;  // push.h

// Sets the battery flag of every "camera" item that has none and whose
// camera the device list holds (true when it reports a battery level);
// whether any item got one. Other items are left as they are.
[[nodiscard]] bool LearnBatteries(std::vector<Item>& items, const Devices& list);

class CameraAccessory final : public hapcam::Source,
                              public hapcam::TimedSource,
                              public driver::camAccessory,
                              public std::enable_shared_from_this<CameraAccessory> {
 public:
  // Motion stays on this long after the last motion push.
  static constexpr platform::Clock::Duration kMotionHold = std::chrono::seconds(65);
  // How long a live view waits for a camera the device list does not hold
  // yet, and how often it looks again.
  static constexpr platform::Clock::Duration kCameraWait = std::chrono::seconds(15);
  static constexpr platform::Clock::Duration kCameraPoll = std::chrono::milliseconds(250);
  // The engine's picture life, and that of a battery camera that saves its
  // battery.
  static constexpr platform::Clock::Duration kPictureLife = std::chrono::seconds(10);
  static constexpr platform::Clock::Duration kBatteryPictureLife = std::chrono::seconds(600);
  // The budget of one HomeKit picture request.
  static constexpr platform::Clock::Duration kPictureBudget = std::chrono::seconds(15);
  // A battery level below this is low.
  static constexpr int kLowBattery = 20;

  ~CameraAccessory() override;
  CameraAccessory(const CameraAccessory&) = delete;
  CameraAccessory& operator=(const CameraAccessory&) = delete;

  // Fixed after construction.
  const ring::Item Item;  // the saved choice it was built from
  const bool Doorbell;    // Item.Doorbell
  std::shared_ptr<hapcam::Camera> Cam;
  std::shared_ptr<hapcam::Recorder> Rec;
  // Information, streaming, microphone, speaker, picture, motion sensor,
  // recording management, operating mode, data stream management, then the
  // doorbell (doorbells) and the battery (battery cameras).
  std::vector<hapcam::ServicePtr> Services;

  // The engine's camera source.
  [[nodiscard]] platform::Result<std::shared_ptr<hapcam::Stream>> Live(const platform::Context& ctx,
                                                                       hapcam::Sink sink) override;
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context& ctx) override;
  // The picture of a push's snapshot UUID once, when there is one and it can
  // be had; else the next picture after the last one received.
  [[nodiscard]] platform::Result<hapcam::TimedPicture> SnapshotAt(const platform::Context& ctx) override;
  // The camera server's picture callback: the engine's picture within
  // kPictureBudget, whatever the size asked.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> HAPSnapshot(std::uint64_t aid, std::int64_t width,
                                                                        std::int64_t height);

  // After each device-list poll: whether the list is current, and the
  // camera's record in it.
  void update(bool current, const Camera& record);
  // A push event for this camera.
  void event(const PushEvent& e);

  // 18 (video doorbell) for a doorbell, else 17 (IP camera).
  [[nodiscard]] std::int64_t Category() const { return Doorbell ? 18 : 17; }
  // "ring camera " and the item's name.
  [[nodiscard]] std::string String() const override;
  // Closes the recorder, then the engine (ending its live views), then the
  // motion timer.
  void Close() override;

  // The Ring device ID; 0 when the item's ID is no number.
  [[nodiscard]] std::int64_t DeviceID() const { return id_; }
  // For tests: told each motion change passed to the recorder (set before
  // the first push).
  std::function<void(bool on)> TEST_rec;

  // Why a service could not be given its instance numbers, if one could
  // not: such an accessory must not be published.
  [[nodiscard]] const std::optional<platform::Error>& NumberingError() const { return numbering_; }

 private:
  friend class Account;
  struct token {};

 public:
  // Made by Account::NewCamera only.
  CameraAccessory(token, Account& a, ring::Item item, platform::Clock& clock);

 private:
  // Builds the services, numbered through ids.
  void build(bridge::IDs& ids);
  // Places s at the block kept for name under the item's key.
  void place(bridge::IDs& ids, pellow::hap::Service& s, std::string_view name);

  // The camera's last record, and whether it is known: listed in the last
  // device list while that list is current.
  [[nodiscard]] std::pair<Camera, bool> camera() const;
  // Waits up to kCameraWait for the camera to be known.
  [[nodiscard]] platform::Result<Camera> knownCamera(const platform::Context& ctx) const;
  // Motion on or off to the recorder.
  void rec(bool on);
  void motionOff();

  // Fixed after construction. The account is held weakly: a picture fetch
  // or a live view may still run when the account goes, and then finds the
  // camera no longer known.
  const std::weak_ptr<Account> a_;
  const std::shared_ptr<Client> c_;  // the account's client
  const platform::LogFunc logf_;     // the account's log
  platform::Clock& clock_;
  const std::string key_;  // Item.Key()
  const std::int64_t id_;
  hapcam::ServicePtr motion_;
  hapcam::ServicePtr bell_;  // doorbells only
  hapcam::ServicePtr bat_;   // battery cameras only
  std::optional<platform::Error> numbering_;  // the first failed block

  // Serialises event and motionOff. Taken before mu_.
  std::mutex motionMu_;
  // Guards the fields below.
  mutable std::mutex mu_;
  platform::Clock::Time until_{};  // the motion sensor may turn off from here
  platform::Clock::Timer timer_;   // runs motionOff; made at the first motion
  std::string lastSnap_;           // a push's snapshot UUID, for the next picture
  platform::Clock::WallTime taken_{};  // capture time of the last picture; the epoch until then
  bool closed_ = false;
};

}  // namespace brivanta::drivers::ring
