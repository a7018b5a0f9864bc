/*
 * Start switches motion on and arms a timer; end, run by that timer, switches it off. Each Start
 * raises gen_, and an end acts only if its own number is still the current one. Close raises it
 * too.
 */
#include "internal/cloudlive/motion.h"

#include <utility>

namespace brivanta::cloudlive {

std::shared_ptr<MotionHold> MotionHold::New(platform::Clock& clock, platform::Clock::Duration hold,
                                            hapcam::ServicePtr sensor, std::shared_ptr<hapcam::Recorder> rec) {
  return std::make_shared<MotionHold>(token{}, clock, hold, std::move(sensor), std::move(rec));
}

MotionHold::MotionHold(token, platform::Clock& clock, platform::Clock::Duration hold, hapcam::ServicePtr sensor,
                       std::shared_ptr<hapcam::Recorder> rec)
    : clock_(clock), hold_(hold), sensor_(std::move(sensor)), rec_(std::move(rec)) {}

bool MotionHold::Start() {
  std::lock_guard order(order_);
  platform::Clock::Timer old;
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    old = std::move(timer_);
    // With a 30 s hold, starts at 0 and 20 s make generations 1 and 2. The first timer may already
    // be firing when it is replaced; its end(1) then finds 2 and returns.
    const std::uint64_t gen = ++gen_;
    std::weak_ptr<MotionHold> weak = weak_from_this();
    timer_ = clock_.AfterFunc(hold_, [weak, gen] {
      if (auto m = weak.lock()) m->end(gen);
    });
  }
  old.Stop();
  rec_->Motion(true);
  if (auto c = sensor_->Char("22")) c->SetValue(true);
  return true;
}

void MotionHold::end(std::uint64_t gen) {
  std::lock_guard order(order_);
  {
    std::lock_guard lk(mu_);
    if (gen != gen_ || closed_) return;
  }
  // The reverse of Start's order: the sensor goes off before the recorder is told.
  if (auto c = sensor_->Char("22")) c->SetValue(false);
  rec_->Motion(false);
}

bool MotionHold::Closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

void MotionHold::Close() {
  platform::Clock::Timer t;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    ++gen_;
    t = std::move(timer_);
  }
  t.Stop();
}

}  // namespace brivanta::cloudlive
