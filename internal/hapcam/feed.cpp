#include "internal/hapcam/feed.h"

namespace brivanta::hapcam {

feed::feed(token, std::string name, platform::LogFunc logf, platform::Clock& clock)
    : logf_(std::move(logf)),
      name_(std::move(name)),
      clock_(clock),
      start_(clock.Now()),
      ctx_(platform::Context::Background()),
      done_(platform::Context::Background()) {
  std::tie(ctx_, cancel_) = platform::WithCancel(platform::Context::Background());
  std::tie(done_, endDone_) = platform::WithCancel(platform::Context::Background());
}

std::shared_ptr<subscriber> feed::subscribe() { return std::make_shared<subscriber>(kQueueSlack); }
void feed::unsubscribe(const std::shared_ptr<subscriber>&) {}
std::size_t feed::users() const { return 0; }
bool feed::ended() const { return true; }
void feed::keyFrame() {}
platform::Result<fmp4::Muxer> feed::muxer() const { return fmp4::NewMuxer({}, {}); }
std::optional<fmp4::AAC> feed::aacFormat() const { return std::nullopt; }
void feed::close() { cancel_(); }

std::shared_ptr<feed> startFeed(std::shared_ptr<Source>, std::string name, platform::LogFunc logf,
                                platform::Clock& clock, platform::TaskGroup&) {
  return std::make_shared<feed>(feed::token{}, std::move(name), std::move(logf), clock);
}

}  // namespace brivanta::hapcam
