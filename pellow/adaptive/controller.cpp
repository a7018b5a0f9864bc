/*
 * Turns the schedule Home writes into a colour temperature for the lamp. Writes and Restore
 * install a schedule under mu_ and wake the loop; each tick of Run then evaluates the curve at the
 * time since receipt, stores the result, perhaps sends an event, and hands it to Apply. A schedule
 * ends through disable, whether by a switch-off, the owner or a curve that has no more value.
 * Callbacks and log lines are issued with mu_ released, so they may call back into the controller.
 */
#include "pellow/adaptive/controller.h"

#include <cmath>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/json.h"

namespace pellow::adaptive {

using platform::Context;
using platform::Fail;
using platform::Result;
using namespace std::chrono;

// The header's extern declarations give these constants external linkage, which a namespace-scope
// const would otherwise lack.
const platform::Error ErrNoSchedule = platform::Error::Sentinel("adaptive: no schedule kept");
const platform::Error ErrEnded = platform::Error::Sentinel("adaptive: the kept schedule has ended");

namespace {

// Only a long sleep: installing a schedule wakes the loop, so nothing waits for this hour to pass.
constexpr Duration kIdleWait = hours(1);

platform::Error invalid() { return hap::Status{hap::kInvalidValue}; }

}  // namespace

Instant Now(platform::Clock& clock) { return Instant{clock.Wall(), clock.Now()}; }

Duration Since(const Instant& now, const Instant& then) {
  // A restored receipt time has no Mono, so a resumed schedule is timed by the wall clock and
  // moves when that is set.
  if (now.Mono && then.Mono) return duration_cast<Duration>(*now.Mono - *then.Mono);
  return duration_cast<Duration>(now.Wall - then.Wall);
}

Controller::Controller(hap::CharPtr brightness, hap::CharPtr colorTemperature, platform::Clock& clock)
    : Brightness(std::move(brightness)),
      ColorTemperature(std::move(colorTemperature)),
      Supported(hap::SupportedTransitions()),
      Control(hap::TransitionControl()),
      Count(hap::ActiveTransitionCount()),
      clock_(clock) {}

std::unique_ptr<Controller> Controller::New(hap::CharPtr brightness, hap::CharPtr colorTemperature,
                                            platform::Clock* clock) {
  return make(std::move(brightness), std::move(colorTemperature),
              clock != nullptr ? *clock : platform::SystemClock());
}

std::unique_ptr<Controller> Controller::make(hap::CharPtr brightness, hap::CharPtr colorTemperature,
                                             platform::Clock& clock) {
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<Controller> c(
      new Controller(std::move(brightness), std::move(colorTemperature), clock));
  // The handlers hold the object's address, not the unique_ptr, so moving the pointer to the owner
  // leaves them valid; destroying the object does not.
  Controller* self = c.get();
  // The IIDs are read at each read: the owner numbers the characteristics
  // after New.
  self->Supported->OnRead = [self]() -> Result<hap::Input> {
    return hap::Input(adaptive::Supported(self->Brightness->IID, self->ColorTemperature->IID));
  };
  self->Control->OnRead = [self]() -> Result<hap::Input> { return hap::Input(self->status()); };
  self->Control->OnWriteValue = [self](const hap::Value& v) -> Result<hap::Input> {
    auto reply = self->write(v);
    if (!reply) return Fail(reply.error());
    return hap::Input(std::move(*reply));
  };
  return c;
}

void Controller::log(std::string_view line) const {
  if (Logf) Logf(line);
}

bool Controller::Active() const {
  std::lock_guard lk(mu_);
  return s_ != nullptr;
}

// A refused send loses nothing: one wake-up is then already waiting, and the tick it causes reads
// the state of that later moment.
void Controller::Changed() { (void)wake_.TrySend(true); }

std::vector<std::uint8_t> Controller::status() {
  std::lock_guard lk(mu_);
  if (!s_) return {};
  return s_->Status(Since(Now(clock_), received_));
}

Result<std::vector<std::uint8_t>> Controller::write(const hap::Value& v) {
  const std::string* text = std::get_if<std::string>(&v);
  // A value that is not a text becomes an empty body, which ParseControl then refuses and which is
  // logged.
  auto body = platform::json::FromBase64(text != nullptr ? *text : std::string());
  if (!body) return Fail(invalid());
  auto req = ParseControl(*body);
  if (!req) {
    log(fmt::format("adaptive lighting: {}", req.error()));
    return Fail(invalid());
  }
  std::vector<std::uint8_t> reply;
  // The read is answered before the update is applied, so a write with both gets the old
  // schedule's answer first. With no schedule running, any ReadIID is accepted and adds nothing to
  // the reply.
  if (req->HasRead) {
    std::shared_ptr<const Schedule> s;
    {
      std::lock_guard lk(mu_);
      s = s_;
    }
    if (s) {
      if (req->ReadIID != s->IID) return Fail(invalid());
      const auto answer = s->ReadAnswer();
      reply.insert(reply.end(), answer.begin(), answer.end());
    }
  }
  if (req->HasUpdate) {
    if (req->UpdateIID != ColorTemperature->IID) return Fail(invalid());
    if (req->Schedule) {
      // Both IID checks come before start, so a refused configuration leaves the running schedule
      // untouched.
      if (req->Schedule->AdjustIID != Brightness->IID) return Fail(invalid());
      start(req->Schedule, Now(clock_), true);
      const auto answer = req->Schedule->UpdateAnswer();
      reply.insert(reply.end(), answer.begin(), answer.end());
    } else {
      Disable();
      const auto answer = SwitchOffAnswer();
      reply.insert(reply.end(), answer.begin(), answer.end());
    }
  }
  return reply;
}

void Controller::start(std::shared_ptr<const Schedule> s, const Instant& at, bool fromHome) {
  bool was = false;
  {
    std::lock_guard lk(mu_);
    was = s_ != nullptr;
    s_ = s;
    received_ = at;
    // Lets the first tick of the new schedule send its value without waiting out the old interval;
    // last_ stays, so an equal value is still not repeated.
    notified_.reset();
  }
  Count->SetValue(1);
  if (fromHome) {
    // A restored schedule skips this: the owner already has the record, with the original receipt
    // time.
    save(s.get(), at);
    log(was ? "adaptive lighting: Home renewed the schedule" : "adaptive lighting: on");
  }
  Changed();
}

void Controller::Disable() { disable(nullptr); }

void Controller::disable(const Schedule* only) {
  std::shared_ptr<const Schedule> old;
  {
    std::lock_guard lk(mu_);
    // The schedule may have been replaced after the caller let go of the lock; then the newer one
    // must stay. The caller's shared_ptr keeps the old address from being reused meanwhile, so
    // comparing pointers is enough.
    if (only != nullptr && s_.get() != only) return;
    old = std::exchange(s_, nullptr);
  }
  // Makes a second call do nothing, so Count, the record and the log line change once per
  // schedule.
  if (!old) return;
  Count->SetValue(0);
  save(nullptr, Instant{});
  log("adaptive lighting: off");
}

void Controller::save(const Schedule* s, const Instant& at) {
  if (!Saved) return;
  if (s == nullptr) {
    Saved(std::nullopt);
    return;
  }
  platform::json::OrderedJson rec = platform::json::OrderedJson::object();
  rec["control"] = platform::json::Base64(s->Update());
  // Only the wall time is kept, as a steady clock's reading means nothing in another run.
  rec["received_ms"] = duration_cast<milliseconds>(at.Wall.time_since_epoch()).count();
  Saved(platform::json::Marshal(rec));
}

Result<void> Controller::Restore(std::string_view record) {
  auto doc = platform::json::Parse(record);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail("adaptive: kept record is not an object");
  std::vector<std::uint8_t> control;
  if (const auto* c = platform::json::Find(*doc, "control"); c != nullptr && !c->is_null()) {
    if (!c->is_string()) return Fail("adaptive: kept control is not a text");
    auto b = platform::json::FromBase64(c->get<std::string>());
    if (!b) return Fail(b.error());
    control = std::move(*b);
  }
  std::int64_t ms = 0;
  if (const auto* r = platform::json::Find(*doc, "received_ms"); r != nullptr && !r->is_null()) {
    if (!r->is_number_integer()) return Fail("adaptive: kept receipt time is not an integer");
    ms = r->get<std::int64_t>();
  }
  // A missing or null "control" arrives here as no bytes, which ParseControl refuses.
  auto req = ParseControl(control);
  if (!req) return Fail(req.error());
  if (!req->HasUpdate || !req->Schedule) return Fail(ErrNoSchedule);
  const Instant at{system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(ms))), std::nullopt};
  // Only whether the curve still has a value counts here; the value for brightness 100 is dropped.
  if (!req->Schedule->At(Since(Now(clock_), at), 100)) return Fail(ErrEnded);
  // Passing the original receipt time makes the curve go on: received 20 minutes ago, it resumes
  // at minute 20.
  start(req->Schedule, at, false);
  return {};
}

Controller::tick Controller::next() {
  std::unique_lock lk(mu_);
  if (!s_) return {kIdleWait, std::nullopt};
  const std::shared_ptr<const Schedule> s = s_;
  const Instant t = Now(clock_);
  const hap::Value bv = Brightness->Value();
  const auto* bi = std::get_if<std::int64_t>(&bv);
  // A brightness that does not hold an integer counts as 0.
  const auto v = s->At(Since(t, received_), bi != nullptr ? static_cast<double>(*bi) : 0.0);
  if (!v) {
    // disable takes mu_ itself, and std::mutex cannot be locked twice by one thread.
    lk.unlock();
    log("adaptive lighting: the schedule has ended");
    disable(s.get());
    return {kIdleWait, std::nullopt};
  }
  std::int64_t r = std::llround(*v);  // halves away from zero
  if (ColorTemperature->Min) r = std::max(r, static_cast<std::int64_t>(*ColorTemperature->Min));
  if (ColorTemperature->Max) r = std::min(r, static_cast<std::int64_t>(*ColorTemperature->Max));
  // Compared with the last value sent, after clamping. With a 10-minute interval and 200 sent at
  // minute 0, values 201 to 209 are only stored and 210 goes out at minute 10. A held-back change
  // is not forgotten, as last_ moves only on a send.
  const bool notify = r != last_ && (!notified_ || Since(t, *notified_) >= s->NotifyInterval);
  if (notify) {
    notified_ = t;
    last_ = r;
  }
  const Duration wait = s->UpdateInterval;
  lk.unlock();
  ColorTemperature->Update(r);
  if (notify) ColorTemperature->Send(r);
  return {wait, r};
}

Duration Controller::step() {
  const tick t = next();
  // Runs on the loop's task, and the wait starts after it returns, so a slow Apply pushes the next
  // tick back.
  if (t.mired && Apply) Apply(*t.mired);
  return t.wait;
}

void Controller::Run(const Context& ctx) {
  for (;;) {
    const Duration wait = step();
    // The timer cancels this child context, which lets one Recv wait for a wake-up, the time and
    // ctx together.
    auto [tctx, cancel] = platform::WithCancel(ctx);
    {
      const platform::Clock::Timer t = clock_.AfterFunc(duration_cast<platform::Clock::Duration>(wait), cancel);
      (void)wake_.Recv(tctx);  // a wake-up, the wait's end, or ctx's end
    }
    cancel();
    // Checked after the tick, so even a ctx that has already ended gets one.
    if (ctx.Done()) return;
  }
}

}  // namespace pellow::adaptive
