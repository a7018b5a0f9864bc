#pragma once
// tokenSaver writes a cloud account's rotated tokens back into its saved
// entry as they come. A write that fails is told to the maker (its log line)
// and tried again after 30 s, then after twice the last wait up to 10
// minutes, always with the newest token, until one is saved or the maker
// says the entry is gone.
//
//   auto saver = std::make_shared<driver::tokenSaver<Token>>(write, gone, failed, clock);
//   client->Saved = [saver](const Token& t) { saver->save(t); };
//
// Thread-safety: save may be called from any task; one write runs at a
// time, and each takes the newest token when it starts, so an older token
// never lands last.
// Lifetime: shared; a pending retry holds the saver weakly, so dropping the
// last owner ends the retries.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/error.h"

namespace brivanta::driver {

template <typename Token>
class tokenSaver : public std::enable_shared_from_this<tokenSaver<Token>> {
 public:
  static constexpr std::chrono::seconds kFirstRetry{30};
  static constexpr std::chrono::seconds kLongestRetry{600};

  // write stores a token; gone says a write's error means there is no
  // entry to store it in; failed hears every failed write's error.
  using Write = std::function<platform::Result<void>(const Token&)>;
  using Gone = std::function<bool(const platform::Error&)>;
  using Failed = std::function<void(const platform::Error&)>;

  tokenSaver(Write write, Gone gone, Failed failed, platform::Clock& clock)
      : write_(std::move(write)), gone_(std::move(gone)), failed_(std::move(failed)), clock_(clock) {}

  void save(const Token& t) {
    {
      std::lock_guard lk(mu_);
      pending_ = t;
    }
    attempt();
  }

 private:
  void attempt() {
    std::lock_guard w(writeMu_);
    std::optional<Token> t;
    {
      std::lock_guard lk(mu_);
      t = pending_;
    }
    if (!t) return;
    auto r = write_(*t);
    std::lock_guard lk(mu_);
    if (r) {
      if (pending_ == t) pending_.reset();
      retry_ = {};
      wait_ = {};
      return;
    }
    if (failed_) failed_(r.error());
    if (gone_ && gone_(r.error())) {
      pending_.reset();
      return;
    }
    wait_ = wait_ == std::chrono::seconds{} ? kFirstRetry : std::min<std::chrono::seconds>(wait_ * 2, kLongestRetry);
    std::weak_ptr<tokenSaver> weak = this->weak_from_this();
    retry_ = clock_.AfterFunc(wait_, [weak] {
      if (auto s = weak.lock()) s->attempt();
    });
  }

  // Fixed after construction.
  const Write write_;
  const Gone gone_;
  const Failed failed_;
  platform::Clock& clock_;

  std::mutex writeMu_;
  std::mutex mu_;
  // Guarded by mu_.
  std::optional<Token> pending_;
  std::chrono::seconds wait_{};
  platform::Clock::Timer retry_;
};

}  // namespace brivanta::driver
