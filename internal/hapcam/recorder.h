#pragma once
// Recorder gives a Camera HomeKit Secure Video: the camera recording
// management service ("204"), the operating mode service ("21A") and the data
// stream transport management service ("129") of its own data stream server,
// whose dataSend handler runs the recordings.
//
// Recording has two halves. The driver reports motion (Motion): the recorder
// wakes the camera by starting the shared feed (feed.h), so that its
// prebuffer fills before Home asks for anything, and keeps it running for
// kLinger after its last use. When Home's hub opens a recording stream, the
// handler calls record, which subscribes to the feed, cuts fragmented MP4 at
// key frames and hands the initialisation segment and the fragments back to
// the handler to send. Home ends a recording; the recorder ends one itself at
// kLongest, when the camera's stream ends, or when no key frame comes.
//
//   auto rec = EnableRecording(cam, assign, motionSensor);
//   for (auto& s : rec->Services()) accessory.Services.push_back(s);
//   ... rec->Motion(true); ... rec->Motion(false); ...
//   rec->Close();
//
// The camera's own stream is recorded as it comes; of the configuration Home
// selects only the fragment length is applied.
//
// Thread-safety: every method may be called from any task. The write
// handlers run on the accessory server's connection tasks and start what
// they stop (recordings, live views) on tasks of their own, so a write
// returns at once. Lock order: the recorder's mu_ before a feed's lock;
// neither is held while the source is called or while sending on the data
// stream.
// Lifetime: EnableRecording gives a shared recorder; its write handlers
// (the data stream setup's included) hold it weakly, so a write arriving
// after it is gone is refused. The recorder holds the camera. Dropping it
// closes it (as Close does) and waits for its recordings, feed and tasks.
// The camera's clock must outlive it.
// Errors: a recording gives ErrNoConfiguration, ErrClosed, ErrNoKeyFrame,
// ErrCameraStreamEnded or the send function's error; writes of a value that
// is not an integer to a switch, and refused configurations, are answered
// with HAP status -70410.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/hapcam/camera.h"
#include "pellow/camera/recording.h"
#include "pellow/hds/conn.h"
#include "pellow/hds/recording.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/task_group.h"

namespace brivanta::hapcam {

class feed;

extern const platform::Error ErrNoConfiguration;    // "hapcam: no recording configuration selected"
extern const platform::Error ErrClosed;             // "hapcam: the camera is closed"
extern const platform::Error ErrNoKeyFrame;         // "hapcam: no key frame from the camera"
extern const platform::Error ErrCameraStreamEnded;  // "hapcam: the camera's stream ended"

class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  // The prebuffer length Home is told of; the feed keeps up to twice this.
  static constexpr platform::Clock::Duration kPrebuffer = std::chrono::seconds(4);
  // How long a feed runs after its last use.
  static constexpr platform::Clock::Duration kLinger = std::chrono::seconds(20);
  // How long a recording waits for its first key frame.
  static constexpr platform::Clock::Duration kFirstKeyFrame = std::chrono::seconds(10);
  // The longest recording.
  static constexpr platform::Clock::Duration kLongest = std::chrono::minutes(5);
  // The bounds of the fragment length a recording applies, in ms.
  static constexpr std::int64_t kMinFragmentMS = 1000, kMaxFragmentMS = 10000;

  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  ServicePtr Management;  // "204"
  ServicePtr Operating;   // "21A"
  ServicePtr DataStream;  // "129", from HDS

  // Management, Operating, DataStream.
  [[nodiscard]] std::vector<ServicePtr> Services() const;
  // Motion started (true) or ended (false).
  void Motion(bool moving);
  // Ends the current recording stream (reason 0), closes the data stream
  // server and stops the feed. Later motion does nothing and later
  // recordings fail with ErrClosed.
  void Close();

  // The data stream server serving this camera.
  [[nodiscard]] pellow::hds::Server& HDS() { return *hds_; }
  // The dataSend handler the server hands every message to.
  [[nodiscard]] pellow::hds::Recording& handler() { return *rec_; }

 private:
  friend std::shared_ptr<Recorder> EnableRecording(const std::shared_ptr<Camera>& cam, const AssignFunc& assign,
                                                   const ServicePtr& sensor);
  struct token {};

 public:
  // Made by EnableRecording only.
  Recorder(token, std::shared_ptr<Camera> cam);

 private:
  void build(const AssignFunc& assign, const ServicePtr& sensor);
  void secure(const ServicePtr& sensor);
  void linkSensor(const ServicePtr& sensor);
  // The handler's Allowed and Record.
  [[nodiscard]] bool allowed() const;
  [[nodiscard]] platform::Result<void> record(const platform::Context& ctx, const pellow::hds::SendFunc& send);
  [[nodiscard]] platform::Result<void> recording(const platform::Context& ctx, const pellow::hds::SendFunc& send);
  // The write handler of the selected configuration ("209").
  [[nodiscard]] platform::Result<pellow::hap::Input> selected(const pellow::hap::Value& v);
  [[nodiscard]] platform::Result<void> activeWritten(std::int64_t v);
  [[nodiscard]] platform::Result<void> camActiveWritten(std::int64_t v);
  [[nodiscard]] platform::Result<void> streamOnWritten(std::int64_t v);
  // Runs fn on a task of the recorder; when none can be started, logs it and
  // gives the HAP status (-70407) that refuses the write that asked for it.
  [[nodiscard]] platform::Result<void> go(std::string name, std::function<void()> fn);
  [[nodiscard]] std::shared_ptr<feed> feedLocked();
  void lingerLocked();
  void lingerFired(std::uint64_t timer, const std::shared_ptr<feed>& f);

  // Fixed after construction.
  const std::shared_ptr<Camera> cam_;
  platform::Clock& clock_;
  CharPtr active_;        // "B0" of "204": recording active
  CharPtr camActive_;     // "21B": camera active in Home
  CharPtr streamOn_;      // "B0" of "110": streaming active; none for a secure-video camera
  CharPtr sensorOn_;      // "75" of the motion sensor; none without one
  CharPtr audioOn_;       // "226": recording audio active
  CharPtr contributing_;  // "8086": secure-video cameras with a motion sensor only

  // Guards the fields below. Taken before a feed's lock.
  mutable std::mutex mu_;
  std::optional<pellow::camera::Recording> cfg_;
  std::shared_ptr<feed> feed_;
  bool closed_ = false;
  platform::Clock::Timer lingerStop_;
  std::uint64_t lingerID_ = 0;  // names the pending linger timer

  // The data stream server and its handler; the destructor ends them first,
  // as their tasks use everything above.
  std::unique_ptr<pellow::hds::Server> hds_;
  std::unique_ptr<pellow::hds::Recording> rec_;

  // The feed's task and the tasks the write handlers start. Last member.
  platform::TaskGroup tasks_;
};

// Builds the recording services of cam and returns its recorder. assign gives
// each service its stable instance numbers, called with "recording",
// "operating" and "datastream" in that order; sensor is the camera's motion
// sensor service, or none. For a camera made by New, also adds a streaming
// switch ("B0") to its stream service and sets its homeOff test. Call it
// before the services are published.
[[nodiscard]] std::shared_ptr<Recorder> EnableRecording(const std::shared_ptr<Camera>& cam, const AssignFunc& assign,
                                                        const ServicePtr& sensor = nullptr);

}  // namespace brivanta::hapcam
