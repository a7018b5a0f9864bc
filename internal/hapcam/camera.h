#pragma once
// Camera turns a driver's camera (a Source) into the HomeKit services of a
// camera with live view: the RTP stream management service ("110"), the
// microphone ("112"), the speaker ("113") and the picture service, whose
// picture-taken time tells Home how old the cached picture is.
//
// The driver's side (Source, Stream, Sink, Conn) is in source.h. The record
// is small on purpose; each concern is a piece the camera holds:
//   - its services (Stream, Mic, Speaker, Picture, and a secure part's);
//   - the picture cache (Pictures, snapshot.h) behind Snapshot and Refresh;
//   - the table of live views Home set up (views, with running);
//   - the hooks recording and the secure-video camera set (homeOff, sv).
// The live view, recording and WebRTC code of this package reach those
// pieces through the members under "For the engine".
//
//   auto cam = Camera::New(src, [&](hap::Service& s, std::string_view name) {
//     s.IID = 16 * ids.Block(key, std::string(name));
//   }, log.Func());
//   cam->Name = "Porch";
//   server.Snapshot = cam->PictureCallback();
//   ... cam->Close();
//
// Thread-safety: Name, SnapshotLife and Dial (and homeOff and sv, by the
// engine's recording and secure-video code) are set right after New, before
// the services are published, and only read afterwards.
// Every method may be called from any task. Lock order: the picture cache's
// lock may be held while views.mu is taken, never the reverse; neither is
// held while the source is called.
// Lifetime: New gives a shared camera; the services' write handlers hold it
// weakly, so a write that arrives after the camera is gone does nothing. The
// camera owns its live views' tasks: dropping it stops every view (as Close
// does) and waits for their tasks, however long they take. The source is
// shared with the driver. The clock must outlive the camera.
// Errors: tlvValue gives the base64 decoder's error or HAP status -70410;
// Snapshot's errors are listed in snapshot.h.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "internal/hapcam/snapshot.h"
#include "internal/hapcam/source.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"
#include "pellow/hap/value.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/ip.h"
#include "platform/task_group.h"

namespace brivanta::hapcam {

using ServicePtr = std::shared_ptr<pellow::hap::Service>;
using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;

// Gives a service its stable instance numbers; called by New once per
// service with the names "stream", "microphone", "speaker", "picture".
using AssignFunc = std::function<void(pellow::hap::Service&, std::string_view name)>;

// The identifier Home gives a live view.
using SessionID = std::array<std::uint8_t, 16>;
// The identifier of a secure-video camera's sensor.
using SensorID = std::array<std::uint8_t, 16>;

// One live view in a camera's table, made by the live-view code.
class LiveView {
 public:
  virtual ~LiveView() = default;
  // Ends the view once with the reason; later calls do nothing. It takes the
  // table's lock itself, so it is never called while that lock is held.
  virtual void stop(std::string_view reason) = 0;
  // Whether Home started the view (not just set it up).
  [[nodiscard]] virtual bool started() const = 0;
};

// The live views Home set up on a camera, and the count of running view
// tasks that Close waits for.
class Views {
 public:
  // Guards `table`. Never held while a view is stopped or the source called.
  mutable std::mutex mu;
  // Guarded by mu.
  std::map<SessionID, std::shared_ptr<LiveView>> table;

  // Every view, collected under mu.
  [[nodiscard]] std::vector<std::shared_ptr<LiveView>> all() const;
  // The view under id, or null; looked up under mu.
  [[nodiscard]] std::shared_ptr<LiveView> find(const SessionID& id) const;
  // Whether any view is set up or started, read under mu.
  [[nodiscard]] bool any() const;
  // Whether a view is started other than the one under `except` (any view
  // when none is given). The caller holds mu, so that it can act on the
  // answer before the table changes.
  [[nodiscard]] bool startedBesides(const std::optional<SessionID>& except = std::nullopt) const {
    for (const auto& [id, v] : table) {
      if (id != except && v->started()) return true;
    }
    return false;
  }

  // A view task started; each is matched by one ended().
  void begin();
  void ended();
  // Waits until no view task runs, at most `limit` on clock; false when the
  // limit passed first.
  [[nodiscard]] bool waitIdle(platform::Clock& clock, platform::Clock::Duration limit);

 private:
  // Shared with the timer of a wait, which may fire after the wait is over.
  struct runCount {
    std::mutex mu;
    std::condition_variable idle;
    int running = 0;  // guarded by mu
  };
  const std::shared_ptr<runCount> run_ = std::make_shared<runCount>();
};

// What a secure-video camera adds to the camera; made by its own
// constructor, which the camera does not know.
class SecurePart {
 public:
  virtual ~SecurePart() = default;
  // Its services listed before the microphone (capabilities, global, zones,
  // tiers) and after the picture service (WebRTC).
  [[nodiscard]] virtual std::vector<ServicePtr> leading() const = 0;
  [[nodiscard]] virtual std::vector<ServicePtr> trailing() const = 0;
  // The camera-on flag alone, and camera-on, global-on and tier-on together.
  [[nodiscard]] virtual bool cameraOn() const = 0;
  [[nodiscard]] virtual bool streamOn() const = 0;
  // Whether any WebRTC view is offered or runs.
  [[nodiscard]] virtual bool viewing() const = 0;
  // Stops every WebRTC view with the reason.
  virtual void stopAll(std::string_view reason) = 0;
  // The multi-tier streaming ("8031") and WebRTC ("8033") services, which
  // recording links its data stream service to.
  [[nodiscard]] virtual ServicePtr multiTier() const = 0;
  [[nodiscard]] virtual ServicePtr webRTC() const = 0;
  // The identifier Home knows the camera's sensor by; recording names it
  // among the sensors that saw motion.
  [[nodiscard]] virtual SensorID sensor() const = 0;
};

struct Secure;  // secure.h

class Camera : public std::enable_shared_from_this<Camera> {
 public:
  // How long a picture stays fresh unless the driver says otherwise.
  static constexpr platform::Clock::Duration kSnapshotLife = std::chrono::seconds(10);
  // How long Close waits for live views to end.
  static constexpr platform::Clock::Duration kCloseWait = std::chrono::seconds(5);

  // Builds the camera and its services over src; assign names each service
  // (see AssignFunc); logf may be empty; clock null means the system clock.
  [[nodiscard]] static std::shared_ptr<Camera> New(std::shared_ptr<Source> src, const AssignFunc& assign,
                                                   platform::LogFunc logf = {}, platform::Clock* clock = nullptr);

  // Builds a secure-video camera instead (secure.h).
  [[nodiscard]] static std::shared_ptr<Camera> NewSecure(std::shared_ptr<Source> src, const AssignFunc& assign,
                                                         platform::LogFunc logf, hapcam::Secure settings,
                                                         platform::Clock* clock = nullptr);

  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // The services, in publishing order.
  ServicePtr Stream;   // "110", primary; none for a secure-video camera
  ServicePtr Mic;      // "112"
  ServicePtr Speaker;  // "113"
  ServicePtr Picture;  // the picture service
  std::string Name;    // the camera's name in log lines
  platform::Clock::Duration SnapshotLife = kSnapshotLife;
  DialFunc Dial;       // optional: opens media sockets instead of plain UDP

  // Whether NewSecure made the camera.
  [[nodiscard]] bool Secure() const { return sv != nullptr; }

  // Stream, Mic, Speaker, Picture; for a secure-video camera the secure
  // part's leading services, Mic, Speaker, Picture, its trailing services.
  [[nodiscard]] std::vector<ServicePtr> Services() const;

  // Pictures (snapshot.h): the cached JPEG, fetched anew when stale.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context& ctx);
  // Makes the cached picture stale and ends any retry wait.
  void Refresh();
  // When the cached picture was taken; the epoch when there is none.
  [[nodiscard]] platform::Clock::WallTime Taken() const;
  // Overrides SnapshotLife; 0 returns to it.
  void SetSnapshotLife(platform::Clock::Duration d);
  // A function for the accessory server's picture callback: answers every
  // request with Snapshot, whatever the size asked.
  [[nodiscard]] std::function<platform::Result<std::vector<std::uint8_t>>(std::uint64_t, std::int64_t, std::int64_t)>
  PictureCallback();

  // Stops every live view with "the helper stopped" and waits for their tasks
  // at most kCloseWait. Touches neither the services nor the picture.
  void Close();

  // For the engine (live view, pictures, recording, WebRTC).

  [[nodiscard]] Source& source() const { return *src_; }
  [[nodiscard]] platform::Clock& clock() const { return clock_; }
  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) const {
    if (logf_) logf_(fmt::format(f, std::forward<Args>(args)...));
  }

  // Whether Home may stream from the camera, and take pictures.
  [[nodiscard]] bool streamAllowed() const;
  [[nodiscard]] bool picturesAllowed() const;
  // True without a secure part, else its camera-on flag.
  [[nodiscard]] bool cameraOn() const;
  // Whether any live or WebRTC view is set up or running.
  [[nodiscard]] bool streaming() const;
  // Opens a media socket towards addr:port: Dial when set, else a UDP socket
  // connected there with a local address and port the system picks.
  [[nodiscard]] platform::Result<std::unique_ptr<Conn>> dial(const platform::net::IP& addr, std::uint16_t port) const;
  // Stops every live view with the reason, outside views.mu.
  void stopAll(std::string_view reason);
  // Runs a live view's task on the camera's task group, counted in views
  // from now until fn and what it holds are gone (Close waits on that count;
  // the destructor waits for the group). False, with fn dropped uncalled,
  // when no task could be started.
  [[nodiscard]] bool goView(std::string name, std::function<void()> fn);

  // The streaming status ("120"); none for a secure-video camera.
  CharPtr status;
  // The mute states Home last wrote, read by the media paths.
  std::atomic<bool> micOff{false};
  std::atomic<bool> spkOff{false};
  // True while Home has the camera or its streaming off; set with recording.
  std::function<bool()> homeOff;
  // The secure-video part; none for a camera from New.
  std::shared_ptr<SecurePart> sv;
  // The live views and their tasks.
  Views views;
  // The picture cache.
  Pictures pictures;

 private:
  Camera(std::shared_ptr<Source> src, platform::LogFunc logf, platform::Clock& clock);
  // Builds Mic, Speaker and Picture, their handlers holding self weakly.
  void micServices(const std::weak_ptr<Camera>& self);

  // Fixed after construction.
  std::shared_ptr<Source> src_;
  platform::LogFunc logf_;
  platform::Clock& clock_;

  // The live views' tasks. Last, so that nothing they use goes before them.
  platform::TaskGroup tasks_;
};

// The bytes of a value Home wrote to a tlv8 characteristic: a byte string as
// it is, a text decoded as padded standard base64 (the decoder's error when it
// is not), anything else HAP status -70410.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>> tlvValue(const pellow::hap::Input& v);

}  // namespace brivanta::hapcam
