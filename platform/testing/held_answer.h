#pragma once
// HeldAnswer keeps a fake peer's handler from answering until the test lets
// it go, so the test can act while a request is under way (a limit running
// out, a stop, a second request):
//
//   auto held = platform::testing::HeldAnswer::Make();
//   fake.Route(..., [held](const Request&) { held->Hold(); return answer; });
//   const auto letGo = held->ReleaseOnExit();   // never leaves the handler stuck
//   ... start the request ...
//   ASSERT_TRUE(held->WaitArrived());
//
// Thread-safety: every member may be called from any task.
// Lifetime: shared by the handler and the test (Make), so a handler still
// holding when the test ends is let go by ReleaseOnExit, not left on a
// freed object.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform::testing {

class HeldAnswer : public std::enable_shared_from_this<HeldAnswer> {
 public:
  [[nodiscard]] static std::shared_ptr<HeldAnswer> Make() { return std::make_shared<HeldAnswer>(); }

  // In the handler: says the request arrived and waits until Release.
  void Hold() {
    std::unique_lock lk(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return released_; });
  }
  // In the test: waits (bounded) until a request is held.
  [[nodiscard]] bool WaitArrived(std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return arrived_; });
  }
  // Lets every held request answer, and any later one through at once.
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

  // Releases when it goes out of scope, however the test leaves it.
  class Releaser {
   public:
    explicit Releaser(std::shared_ptr<HeldAnswer> h) : h_(std::move(h)) {}
    ~Releaser() { h_->Release(); }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

   private:
    std::shared_ptr<HeldAnswer> h_;
  };
  [[nodiscard]] Releaser ReleaseOnExit() { return Releaser(shared_from_this()); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, released_ = false;
};

}  // namespace platform::testing
