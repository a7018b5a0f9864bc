/*
 * Turns a dialling function into a stream that outlives a camera's failure to join. The first call
 * is dialled on the caller's thread; a background task then waits for the current call or the
 * context to end. A call closed with code 8 is replaced after a two-second wait, while another
 * ending is final. The stream's methods and the task share the current call and a closed flag
 * under one mutex. The stream's own Done stays unfired between calls and fires when the task gives
 * up or could not be started.
 */
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "internal/drivers/ring/live.h"
#include "platform/task_group.h"

namespace brivanta::drivers::ring {

namespace {

using namespace std::chrono_literals;

// Counts the first call too, so at most two more are dialled after it.
constexpr int kMaxCalls = 3;
constexpr auto kRetryWait = 2s;
constexpr int kNotJoined = 8;  // Ring's close code: the camera did not join

// Blocks until a or b has ended.
void waitEither(const platform::Context& a, const platform::Context& b) {
  // Shared with the callbacks, each of which holds it while it runs (the
  // stops below also wait for one under way on another task).
  struct waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  auto w = std::make_shared<waiter>();
  auto wake = [w] {
    std::lock_guard lk(w->mu);
    w->fired = true;
    w->cv.notify_all();
  };
  const auto ida = a.OnDone(wake);
  const auto idb = b.OnDone(wake);
  {
    std::unique_lock lk(w->mu);
    // The flag lets this return at once if a callback ran before the wait began, and sends a
    // spurious wakeup back to sleep.
    w->cv.wait(lk, [&] { return w->fired; });
  }
  a.StopCallback(ida);
  b.StopCallback(idb);
}

bool notJoined(const std::optional<platform::Error>& err) {
  if (!err) return false;
  const CloseError* c = platform::As<CloseError>(*err);
  return c != nullptr && c->Code == kNotJoined;
}

// The live view as the camera engine holds it: the current call, replaced
// by the watcher when Ring closes it with code 8.
class retryStream final : public hapcam::Stream {
 public:
  // The watcher's context descends from the caller's and ends with it. The one behind Done()
  // descends from Background, so it fires only from the code here, once the last call has been
  // dealt with.
  retryStream(const platform::Context& ctx, std::shared_ptr<liveCall> first, platform::Clock& clock)
      : clock_(clock), watch_(platform::WithCancel(ctx)), done_(platform::WithCancel(platform::Context::Background())),
        cur_(std::move(first)) {}
  // The watcher runs on a raw this, so the members must stay alive until it returns. Close comes
  // first to cut short its sleep or its wait on a call.
  ~retryStream() override {
    Close();
    tasks_.Wait();
  }

  void start(LiveDialFunc dial, std::string camera, platform::LogFunc logf) {
    if (!tasks_.Go("ring " + camera + " live view",
                   [this, dial = std::move(dial), camera, logf = std::move(logf)] { watch(dial, camera, logf); })) {
      // With no watcher to do it, the first call is closed and the end announced here.
      call()->Close();
      done_.second();
    }
  }

  void Close() override {
    std::shared_ptr<liveCall> c;
    {
      // Setting the flag and taking the call under one lock leaves two outcomes: the watcher has
      // already installed its new call and c is that call, or it sees closed_ and closes the new
      // call itself.
      std::lock_guard lk(mu_);
      closed_ = true;
      c = cur_;
    }
    watch_.second();
    c->Close();
  }
  [[nodiscard]] platform::Context Done() override { return done_.first; }
  void KeyFrame() override { call()->KeyFrame(); }
  void Talk(hapcam::RtpPacket p) override { call()->Talk(std::move(p)); }

 private:
  std::shared_ptr<liveCall> call() const {
    std::lock_guard lk(mu_);
    return cur_;
  }
  bool isClosed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  void watch(const LiveDialFunc& dial, const std::string& camera, const platform::LogFunc& logf) {
    const platform::Context& ctx = watch_.first;
    auto log = [&](const std::string& line) {
      if (logf) logf(line);
    };
    for (int attempt = 1;;) {
      const std::shared_ptr<liveCall> c = call();
      waitEither(ctx, c->Done());
      if (ctx.Done() && !c->Done().Done()) {
        c->Close();
        break;
      }
      // Two code 8 endings take attempt from 1 to 3; a third finds 3 >= 3 and stops.
      if (attempt >= kMaxCalls || !notJoined(c->Err())) break;
      ++attempt;
      log(fmt::format("ring {}: the camera didn't join the live view; asking again ({} of {})", camera, attempt,
                      kMaxCalls));
      if (!clock_.Sleep(ctx, kRetryWait) || isClosed()) break;
      auto next = dial(ctx);
      if (!next) {
        log(fmt::format("ring {}: live view: {}", camera, next.error().Text()));
        break;
      }
      bool closed = false;
      {
        std::lock_guard lk(mu_);
        closed = closed_;
        if (!closed) cur_ = *next;
      }
      if (closed) {
        (*next)->Close();
        break;
      }
    }
    done_.second();
  }

  // Fixed after construction.
  platform::Clock& clock_;
  const std::pair<platform::Context, platform::CancelFunc> watch_;  // ends the watcher
  const std::pair<platform::Context, platform::CancelFunc> done_;   // the view has ended for good

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<liveCall> cur_;
  bool closed_ = false;

  platform::TaskGroup tasks_;  // last member
};

}  // namespace

platform::Result<std::shared_ptr<hapcam::Stream>> retryLive(const platform::Context& ctx, LiveDialFunc dial,
                                                            std::string camera, platform::LogFunc logf,
                                                            platform::Clock* clock) {
  // A failed first dial goes back to the caller without a retry.
  auto first = dial(ctx);
  if (!first) return platform::Fail(first.error());
  auto s = std::make_shared<retryStream>(ctx, std::move(*first), clock ? *clock : platform::SystemClock());
  s->start(std::move(dial), std::move(camera), std::move(logf));
  return std::shared_ptr<hapcam::Stream>(std::move(s));
}

}  // namespace brivanta::drivers::ring
