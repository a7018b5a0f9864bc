#pragma once
// MotionHold is the motion half of a cloud camera's accessory whose cloud
// tells it of motion starts only (a new clip, a camera event): each start
// turns the motion sensor's Motion Detected on and tells the recorder, and
// the latest start's hold later turns both off again.
//
//   auto hold = cloudlive::MotionHold::New(clock, 30s, layout.Motion, layout.Rec);
//   hold->Start();    // an event: on now, off 30 s after the latest
//   hold->Close();    // when the bridge stops: no more changes
//
// Thread-safety: every method may be called from any task; the end runs on
// the clock's timer task. order_ (taken before mu_) keeps starts and ends in
// one order, so that an end that was due never turns off the motion of a
// start that came after it; mu_ guards the fields below it and is held only
// to read or set them, never while the recorder or the sensor is called.
// Lifetime: shared (New); the pending end holds it weakly. The clock must
// outlive it. After Close a start and a pending end change nothing.
// Errors: none.
#include <cstdint>
#include <memory>
#include <mutex>

#include "internal/hapcam/camera.h"
#include "internal/hapcam/recorder.h"
#include "platform/clock.h"

namespace brivanta::cloudlive {

class MotionHold : public std::enable_shared_from_this<MotionHold> {
  struct token {};

 public:
  // sensor: the Motion Sensor service ("85"), whose Motion Detected ("22")
  // it sets; rec: the recorder told of each change.
  [[nodiscard]] static std::shared_ptr<MotionHold> New(platform::Clock& clock, platform::Clock::Duration hold,
                                                      hapcam::ServicePtr sensor,
                                                      std::shared_ptr<hapcam::Recorder> rec);
  MotionHold(token, platform::Clock& clock, platform::Clock::Duration hold, hapcam::ServicePtr sensor,
             std::shared_ptr<hapcam::Recorder> rec);
  MotionHold(const MotionHold&) = delete;
  MotionHold& operator=(const MotionHold&) = delete;

  // A motion start: the recorder told and the sensor on, the end moved to
  // hold from now. False, and nothing done, once closed.
  bool Start();
  // Whether Close has been called.
  [[nodiscard]] bool Closed() const;
  // Stops the pending end; later starts and ends change nothing. The
  // recorder is the caller's to close.
  void Close();

 private:
  void end(std::uint64_t gen);

  // Fixed after construction.
  platform::Clock& clock_;
  const platform::Clock::Duration hold_;
  const hapcam::ServicePtr sensor_;
  const std::shared_ptr<hapcam::Recorder> rec_;

  std::mutex order_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  platform::Clock::Timer timer_;
  std::uint64_t gen_ = 0;  // of the pending end
  bool closed_ = false;
};

}  // namespace brivanta::cloudlive
