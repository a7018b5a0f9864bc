/*
 * Moves datagrams from one reader task per socket into a bounded queue that Wait drains one item
 * at a time, with signals kept apart as a bit mask. Push, Raise and an ended context all wake Wait
 * through one condition variable.
 */
#include "tandrel/mdns/inbox.h"


namespace tandrel::mdns {

bool inbox::Push(std::vector<std::uint8_t> datagram) {
  std::lock_guard lk(mu_);
  if (queue_.size() >= cap_) return false;
  queue_.push_back(std::move(datagram));
  cv_.notify_all();
  return true;
}

void inbox::Raise(unsigned signal) {
  std::lock_guard lk(mu_);
  // Signals merge: raising 1, 2 and 1 again before a Wait gives one item with 3.
  signals_ |= signal;
  cv_.notify_all();
}

inbox::Item inbox::Wait(const platform::Context& ctx) {
  const auto id = ctx.OnDone([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  Item item;
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return signals_ != 0 || !queue_.empty() || ctx.Done(); });
    if (signals_ != 0) {
      item.signals = signals_;
      signals_ = 0;
    } else if (!queue_.empty()) {
      item.datagram = std::move(queue_.front());
      queue_.pop_front();
    } else {
      // Reached only with nothing pending, so queued items are still delivered after ctx has
      // ended.
      item.ended = true;
    }
  }
  ctx.StopCallback(id);
  return item;
}

readers::readers(const platform::Context& ctx, std::vector<std::shared_ptr<platform::net::PacketConn>> conns,
                 inbox& box)
    : conns_(std::move(conns)) {
  for (const auto& c : conns_) {
    (void)tasks_.Go("mdns reader", [ctx, c, &box] {
      std::vector<std::uint8_t> buf(9000);
      for (;;) {
        auto got = c->ReadFrom(ctx, buf);
        if (!got) return;
        box.Push(std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got->size)));
      }
    }, [c] { (void)c->Close(); });
  }
}

readers::~readers() {
  tasks_.Cancel();  // closes the sockets still being read
  for (const auto& c : conns_) (void)c->Close();  // and those whose reader had stopped
  // Comes last, after the closes that make blocked reads return.
  tasks_.Wait();
}

}  // namespace tandrel::mdns
