#include "internal/discover/discoverer.h"

#include <fmt/format.h>

#include "internal/discover/classify.h"

namespace brivanta::discover {

Discoverer::Discoverer(Config c) : c_(std::move(c)), clock_(c_.clock ? *c_.clock : platform::SystemClock()) {}

Discoverer::~Discoverer() {
  // Ends the scans ScanNow started; the group's destructor then waits for
  // their tasks.
  tasks_.Cancel();
}

platform::Result<void> Discoverer::ScanOnce(const platform::Context& ctx) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (running_) return {};
    running_ = true;
  }
  struct clear {
    Discoverer* d;
    ~clear() {
      std::lock_guard<std::mutex> lk(d->mu_);
      d->running_ = false;
    }
  } guard{this};
  auto got = c_.Scan(ctx);
  if (!got) return platform::Fail(got.error());
  auto list = Classify(got->MDNS, got->SSDP, got->Neighbors, c_.Own ? c_.Own() : Ours{});
  std::lock_guard<std::mutex> lk(mu_);
  last_ = std::move(list);
  at_ = clock_.Wall();
  return {};
}

void Discoverer::ScanNow() {
  std::lock_guard<std::mutex> lk(mu_);
  // The scan would return at once; no task is started for it, so a request
  // asked while one runs can never start a second one after it.
  if (running_) return;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  (void)tasks_.Go(
      "discover",
      [this, ctx = ctx, cancel = cancel] {
        if (auto r = ScanOnce(ctx); !r && c_.Logf) c_.Logf(fmt::format("discover: {}", r.error()));
        cancel();
      },
      cancel);
}

void Discoverer::Run(const platform::Context& ctx, const platform::LogFunc& logf) {
  for (;;) {
    if (auto r = ScanOnce(ctx); !r && logf) logf(fmt::format("discover: {}", r.error()));
    if (!clock_.Sleep(ctx, kEvery)) return;
  }
}

Discovery Discoverer::Snapshot() const {
  std::lock_guard<std::mutex> lk(mu_);
  return Discovery{at_, running_, last_};
}

}  // namespace brivanta::discover
