#include "internal/hapcam/weak_source.h"

#include <utility>

namespace brivanta::hapcam {

namespace {

class weakUntimed final : public Source {
 public:
  weakUntimed(std::weak_ptr<Source> cam, platform::Error gone) : cam_(std::move(cam)), gone_(std::move(gone)) {}
  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context& ctx, Sink sink) override {
    auto c = cam_.lock();
    if (!c) return platform::Fail(gone_);
    return c->Live(ctx, std::move(sink));
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context& ctx) override {
    auto c = cam_.lock();
    if (!c) return platform::Fail(gone_);
    return c->Snapshot(ctx);
  }

 private:
  std::weak_ptr<Source> cam_;
  platform::Error gone_;
};

class weakTimed final : public Source, public TimedSource {
 public:
  weakTimed(std::weak_ptr<Source> cam, std::weak_ptr<TimedSource> timed, const platform::Error& gone)
      : untimed_(std::move(cam), gone), timed_(std::move(timed)), gone_(gone) {}
  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context& ctx, Sink sink) override {
    return untimed_.Live(ctx, std::move(sink));
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context& ctx) override {
    return untimed_.Snapshot(ctx);
  }
  platform::Result<TimedPicture> SnapshotAt(const platform::Context& ctx) override {
    auto c = timed_.lock();
    if (!c) return platform::Fail(gone_);
    return c->SnapshotAt(ctx);
  }

 private:
  weakUntimed untimed_;
  std::weak_ptr<TimedSource> timed_;
  platform::Error gone_;
};

}  // namespace

std::shared_ptr<Source> WeakSource(const std::weak_ptr<Source>& cam, platform::Error gone) {
  if (auto c = cam.lock()) {
    if (auto* timed = dynamic_cast<TimedSource*>(c.get())) {
      // Shares cam's ownership, so it goes with cam.
      return std::make_shared<weakTimed>(cam, std::weak_ptr<TimedSource>(std::shared_ptr<TimedSource>(c, timed)),
                                         gone);
    }
  }
  return std::make_shared<weakUntimed>(cam, std::move(gone));
}

}  // namespace brivanta::hapcam
