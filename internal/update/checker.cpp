#include "internal/update/checker.h"

#include "internal/update/version.h"

namespace brivanta::update {

using namespace std::chrono;

namespace {
constexpr auto kFetchLimit = seconds(30);
constexpr auto kDefaultEvery = hours(24);
}  // namespace

Checker::Checker(CheckerOptions opts)
    : opts_(std::move(opts)), clock_(opts_.clock ? *opts_.clock : platform::SystemClock()) {}

CheckState Checker::State() const {
  std::lock_guard lk(mu_);
  return CheckState{opts_.Current, latest_, Newer(opts_.Current, latest_), checked_, err_};
}

CheckState Checker::Check(const platform::Context& ctx) {
  platform::Result<std::string> got;
  {
    auto [fetch, cancel] = platform::WithTimeout(ctx, kFetchLimit);
    got = opts_.client.Latest(fetch);
    cancel();
  }
  bool announce = false;
  {
    std::lock_guard lk(mu_);
    checked_ = clock_.Wall();
    err_ = got ? std::nullopt : std::optional<platform::Error>(got.error());
    if (got) {
      latest_ = *got;
      if (Newer(opts_.Current, *got) && *got != told_) {
        told_ = *got;
        announce = true;
      }
    }
  }
  if (opts_.Logf) {
    if (!got) {
      opts_.Logf(fmt::format("update check: {}", got.error().Text()));
    } else if (announce) {
      opts_.Logf(fmt::format("update check: version {} is out (this is {})", *got, opts_.Current));
    }
  }
  return State();
}

void Checker::Run(const platform::Context& ctx, nanoseconds first_delay) {
  nanoseconds next = first_delay;
  for (;;) {
    if (!clock_.Sleep(ctx, duration_cast<platform::Clock::Duration>(next))) return;
    if (!opts_.On || opts_.On()) (void)Check(ctx);
    next = opts_.Every > nanoseconds(0) ? opts_.Every : nanoseconds(kDefaultEvery);
  }
}

}  // namespace brivanta::update
