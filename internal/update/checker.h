#pragma once
// Checker looks for a newer version now and then and keeps the last result
// for the web page's update card. A failed check is kept as the last error
// and logged; the version found before stays shown, and the next check comes
// after the usual period. Each newer version is announced in the log once per
// run of the program.
//
// Thread-safety: every method may be called from any task; the checking task
// and the web page's "check now" may run checks at the same time, the later
// result winning. The lock is never held during the fetch or while logging.
// Lifetime: Run returns when its Context ends; the clock must outlive the
// checker.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "internal/update/client.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/log.h"

namespace brivanta::update {

// The five values of the last check.
struct CheckState {
  std::string Current;
  std::string Latest;  // empty before the first successful check
  bool Newer = false;
  std::chrono::system_clock::time_point Checked;  // zero before the first check
  std::optional<platform::Error> Err;
};

struct CheckerOptions {
  Client client;
  std::string Current;
  // Between checks; zero or less means 24 hours.
  std::chrono::nanoseconds Every{0};
  // Whether checks are wanted now (asked before each periodic check); unset
  // means always.
  std::function<bool()> On;
  // Unset: no log lines.
  platform::LogFunc Logf;
  // The time of each check and the waits between them; none for
  // platform::SystemClock().
  platform::Clock* clock = nullptr;
};

class Checker {
 public:
  explicit Checker(CheckerOptions opts);

  [[nodiscard]] CheckState State() const;
  // One check, at most 30 s, then State.
  CheckState Check(const platform::Context& ctx);
  // Checks after first_delay and then every Every, while On says so.
  void Run(const platform::Context& ctx, std::chrono::nanoseconds first_delay);
  [[nodiscard]] platform::Result<std::string> Latest(const platform::Context& ctx) const {
    return opts_.client.Latest(ctx);
  }

 private:
  // Fixed after construction.
  const CheckerOptions opts_;
  platform::Clock& clock_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string latest_;
  std::chrono::system_clock::time_point checked_;
  std::optional<platform::Error> err_;
  std::string told_;
};

}  // namespace brivanta::update
