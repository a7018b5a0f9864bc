/*
 * Puts a filter in front of a real connection's writes, while reads go straight through. Each
 * write is recorded before its fate is decided, so Written includes datagrams that never reached
 * the socket; the passed count grows only when the inner connection accepts a write. Held
 * datagrams wait for Release, which sends them in the order they were written.
 */
#include "tandrel/transport/testing/lossy_conn.h"

namespace tandrel::transport::testing {

void LossyConn::SetFilter(Filter f) {
  std::lock_guard lk(mu_);
  filter_ = std::move(f);
}

void LossyConn::Release() {
  std::vector<std::pair<std::vector<std::uint8_t>, platform::net::Addr>> held;
  {
    std::lock_guard lk(mu_);
    // Swapped out because countPassed takes mu_ itself; a datagram held during the loop waits for
    // the next Release.
    held.swap(held_);
  }
  for (auto& [d, to] : held) {
    if (inner_->WriteTo(platform::Context::Background(), d, to)) countPassed(1);
  }
}

void LossyConn::countPassed(std::size_t n) {
  std::lock_guard lk(mu_);
  passed_ += n;
}

std::size_t LossyConn::PassedCount() const {
  std::lock_guard lk(mu_);
  return passed_;
}

std::vector<std::vector<std::uint8_t>> LossyConn::Written() const {
  std::lock_guard lk(mu_);
  return written_;
}

std::size_t LossyConn::WrittenCount() const {
  std::lock_guard lk(mu_);
  return written_.size();
}

platform::Result<platform::net::Datagram> LossyConn::ReadFrom(const platform::Context& ctx,
                                                              std::span<std::uint8_t> buf,
                                                              platform::net::Deadline deadline) {
  return inner_->ReadFrom(ctx, buf, deadline);
}

platform::Result<void> LossyConn::WriteTo(const platform::Context& ctx, std::span<const std::uint8_t> data,
                                          const platform::net::Addr& to, platform::net::Deadline deadline) {
  Fate fate = Fate::kPass;
  {
    std::lock_guard lk(mu_);
    written_.emplace_back(data.begin(), data.end());
    if (filter_) fate = filter_(data);
    if (fate == Fate::kHold) {
      held_.emplace_back(std::vector<std::uint8_t>(data.begin(), data.end()), to);
      return {};
    }
  }
  switch (fate) {
    case Fate::kDrop:
      // The sender sees success, as with a datagram lost on the network; kFail is the fate that
      // shows it an error.
      return {};
    case Fate::kFail:
      return platform::Fail("lossy: write refused");
    case Fate::kDuplicate:
      // The first of two copies; the write after the switch sends the second, so a duplicate adds
      // 2 to the passed count.
      if (auto r = inner_->WriteTo(ctx, data, to, deadline); !r) return r;
      countPassed(1);
      break;
    case Fate::kPass:
    case Fate::kHold:
      break;
  }
  auto r = inner_->WriteTo(ctx, data, to, deadline);
  if (r) countPassed(1);
  return r;
}

}  // namespace tandrel::transport::testing
