#include "internal/health/driver.h"

#include <algorithm>
#include <utility>

#include "internal/health/one_line.h"
#include "internal/health/registry.h"
#include "platform/task.h"

namespace brivanta::health {

const platform::Error errNoSuchDriver = platform::Error::Sentinel("health: no such driver to restart");

namespace {

// Failed polls in a row after which the accessories show "No Response".
constexpr std::int64_t kNoResponseAfter = 3;

// Why a run that could not begin shows as crashed.
constexpr std::string_view kNoTask = "no task could be started for its run";

}  // namespace

Driver::Driver(Key, Registry& r, std::string kind, std::string name, std::vector<pellow::hap::Accessory*> accs)
    : r_(r), name_(std::move(name)), accs_(std::move(accs)) {
  st_.Name = name_;
  st_.Kind = std::move(kind);
  st_.State = State::kStarting;
  st_.Devices = static_cast<std::int64_t>(accs_.size());
  st_.Since = r_.now();
  st_.Polls = std::find(r_.opts_.Unpolled.begin(), r_.opts_.Unpolled.end(), st_.Kind) == r_.opts_.Unpolled.end();
}

void Driver::Go(const platform::Context& ctx, RunLoop run) {
  bool started = false;
  {
    std::lock_guard lk(mu_);
    run_ = std::move(run);
    parent_ = ctx;
    st_.Restart = true;
    started = startLocked();
  }
  if (!started) notStarted();
}

void Driver::Ready() {
  std::lock_guard lk(mu_);
  st_.State = State::kOK;
}

health::Status Driver::Status() const {
  std::lock_guard lk(mu_);
  return st_;
}

bool Driver::startLocked() {
  auto [ctx, cancel] = platform::WithCancel(*parent_);
  auto [ended, close] = platform::WithCancel(platform::Context::Background());
  auto done = std::make_shared<const DoneSignal>(DoneSignal{ended, close});
  cancel_ = cancel;
  done_ = done;
  restart_ = false;
  st_.Since = r_.now();
  // A unit that was not answering, or crashed, keeps showing it until its
  // new run reports.
  if (st_.State != State::kNoResponse && st_.State != State::kCrashed) st_.State = State::kStarting;
  if (r_.tasks_.Go("health " + st_.Kind, [this, ctx, cancel, done, run = run_]() mutable {
        runTask(std::move(ctx), std::move(cancel), std::move(done), std::move(run));
      })) {
    return true;
  }
  // As a crash: the page shows why, and a restart by hand finds the run
  // over at once.
  st_.State = State::kCrashed;
  ++st_.Panics;
  st_.PanicText = kNoTask;
  cancel();
  done->close();
  return false;
}

void Driver::notStarted() {
  setReachable(false);
  r_.logf("{}: driver not started: {}; restart it from the web page", name_, kNoTask);
}

void Driver::runTask(platform::Context ctx, platform::CancelFunc cancel, std::shared_ptr<const DoneSignal> done,
                     RunLoop run) {
  // On every way out: end the run's context, then tell waiters the run is over.
  struct End {
    const platform::CancelFunc& cancel;
    const DoneSignal& done;
    ~End() {
      cancel();
      done.close();
    }
  } end{cancel, *done};

  const bool crashed = once(ctx, run);
  std::chrono::steady_clock::duration pause{};
  {
    std::lock_guard lk(mu_);
    // A restart by hand or the end of the bridge takes over from here.
    if (parent_->Done() || restart_) return;
    if (!crashed) {
      if (st_.State == State::kStarting) st_.State = State::kStopped;
      return;
    }
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(st_.Panics, kCrashPauses.size()));
    pause = kCrashPauses[n - 1];
  }
  setReachable(false);
  if (r_.wait(ctx, pause)) return;  // a restart or the shutdown ended the pause
  {
    std::lock_guard lk(mu_);
    if (restart_ || parent_->Done()) return;
    cancel();
    if (startLocked()) {
      ++st_.Restarts;
      return;
    }
  }
  notStarted();
}

bool Driver::once(const platform::Context& ctx, const RunLoop& run) {
  auto crash = platform::CatchCrash([&] { run(ctx); });
  if (!crash) return false;
  {
    std::lock_guard lk(mu_);
    st_.State = State::kCrashed;
    ++st_.Panics;
    st_.PanicText = oneLine(*crash);
  }
  r_.logf("{}: driver crashed: {}; starting it again after a pause", name_, *crash);
  return true;
}

platform::Result<void> Driver::Restart() {
  platform::CancelFunc cancel;
  std::shared_ptr<const DoneSignal> done;
  {
    std::lock_guard lk(mu_);
    if (!run_ || parent_->Done()) return platform::Fail(errNoSuchDriver);
    restart_ = true;
    cancel = cancel_;
    done = done_;
  }
  cancel();
  if (r_.wait(done->ended, kRestartWait)) {
    const Again a = again(done);
    if (a == Again::kNotStarted) return platform::Fail(platform::Errorf("{}: {}", name_, kNoTask));
    if (a == Again::kStarted) r_.logf("{}: restarted from the web page", name_);
    return {};
  }
  // The loop ignores its cancellation; start it again whenever it gives in.
  if (!r_.tasks_.Go("health restart", [this, done] {
        done->ended.Wait();
        (void)again(done);
      })) {
    return platform::Fail(platform::Errorf(
        "{}: still stopping after {} s, and no task could be started to run it again once it stops", name_,
        kRestartWait.count()));
  }
  return platform::Fail(platform::Errorf("{}: still stopping after {} s", name_, kRestartWait.count()));
}

Driver::Again Driver::again(const std::shared_ptr<const DoneSignal>& done) {
  {
    std::lock_guard lk(mu_);
    // Another path may have started a run meanwhile; never start a unit twice.
    if (done != done_ || parent_->Done()) return Again::kTaken;
    if (startLocked()) {
      ++st_.Restarts;
      return Again::kStarted;
    }
  }
  notStarted();
  return Again::kNotStarted;
}

void Driver::Report(const std::optional<platform::Error>& err) {
  std::lock_guard reach(reachMu_);
  bool down = false;
  {
    std::lock_guard lk(mu_);
    const State before = st_.State;
    if (err) {
      st_.LastFail = r_.now();
      st_.Err = oneLine(err->Text());
      ++st_.Fails;
      st_.State = st_.Fails >= kNoResponseAfter ? State::kNoResponse : State::kFailing;
    } else {
      st_.LastOK = r_.now();
      st_.Err.clear();
      st_.Fails = 0;
      st_.State = State::kOK;
    }
    if (st_.State == State::kNoResponse && before != State::kNoResponse) {
      down_ = true;
    } else if (st_.State == State::kOK && down_) {
      down_ = false;
    } else {
      return;
    }
    down = down_;
  }
  setAccessories(!down);
  if (down) {
    r_.logf("{}: {} polls failed; No Response in Home until it answers", name_, kNoResponseAfter);
  } else {
    r_.logf("{}: answering again", name_);
  }
}

void Driver::setReachable(bool ok) {
  std::lock_guard reach(reachMu_);
  {
    std::lock_guard lk(mu_);
    down_ = !ok;
  }
  setAccessories(ok);
}

void Driver::setAccessories(bool ok) {
  for (pellow::hap::Accessory* a : accs_) a->SetReachable(ok);
}

}  // namespace brivanta::health
