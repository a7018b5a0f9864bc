#include "internal/hapcam/feed.h"

#include <chrono>
#include <tuple>
#include <utility>

#include <fmt/core.h>

#include "platform/strings.h"

namespace brivanta::hapcam {

using namespace std::chrono_literals;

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

std::shared_ptr<feed> startFeed(std::shared_ptr<Source> src, std::string name, platform::LogFunc logf,
                                platform::Clock& clock, platform::TaskGroup& tasks) {
  auto f = std::make_shared<feed>(feed::token{}, name, std::move(logf), clock);
  // The task holds the feed, so the feed outlives its task; the group's
  // owner waits for the task.
  const bool started = tasks.Go(
      "camera recording feed " + name, [f, src = std::move(src)] { f->run(*src); }, [f] { f->close(); });
  if (!started) f->end();
  return f;
}

void feed::run(Source& src) {
  auto live = src.Live(ctx_, sink());
  if (!live) {
    if (logf_) logf_(fmt::format("camera recording: {}", live.error()));
    end();
    return;
  }
  std::shared_ptr<Stream> stream = std::move(*live);
  if (!stream) {
    end();
    return;
  }
  {
    std::lock_guard lk(mu_);
    stream_ = stream;
  }
  stream->KeyFrame();

  // Wakes when the stream ends by itself or the feed is cancelled.
  auto [wake, wakeUp] = platform::WithCancel(ctx_);
  const platform::Context streamDone = stream->Done();
  const std::uint64_t cb = streamDone.OnDone([w = wakeUp] { w(); });
  wake.Wait();
  streamDone.StopCallback(cb);
  wakeUp();

  stream->Close();
  {
    std::lock_guard lk(mu_);
    stream_.reset();
  }
  end();
}

Sink feed::sink() {
  Sink s;
  std::weak_ptr<feed> w = weak_from_this();
  s.Video = [w](fmp4::RtpPacket p) {
    if (auto f = w.lock()) f->video(std::move(p));
  };
  s.Audio = [](fmp4::RtpPacket) {};  // recordings carry AAC only
  s.AAC = [w](std::span<const std::uint8_t> b, std::uint32_t t) {
    if (auto f = w.lock()) f->audio(b, t);
  };
  s.H265 = [w](std::span<const std::uint8_t> b, std::uint32_t t) {
    if (auto f = w.lock()) f->h265(b, t);
  };
  s.Width = kWidth;
  s.Height = kHeight;
  s.Kbps = kKbps;
  return s;
}

void feed::video(fmp4::RtpPacket p) {
  std::string note;
  {
    std::lock_guard lk(mu_);
    if (over_) return;
    ro_.Push(std::move(p), [this, &note](fmp4::RtpPacket&& q) { packetLocked(q, note); });
  }
  if (!note.empty() && logf_) logf_(note);
}

void feed::packetLocked(const fmp4::RtpPacket& p, std::string& note) {
  std::optional<fmp4::AccessUnit> au = dp_.Push(p);
  if (!au) return;
  if (sps_ != dp_.SPS) sps_ = dp_.SPS;
  if (pps_ != dp_.PPS) pps_ = dp_.PPS;
  unitLocked(std::move(*au), note);
}

void feed::h265(std::span<const std::uint8_t> frame, std::uint32_t time) {
  std::string note;
  {
    std::lock_guard lk(mu_);
    if (over_) return;
    fmp4::AccessUnit au = hevc_.Unit(frame, time);
    if (au.NALs.empty()) return;  // parameter sets only: kept by the splitter
    isHEVC_ = true;
    unitLocked(std::move(au), note);
  }
  if (!note.empty() && logf_) logf_(note);
}

void feed::audio(std::span<const std::uint8_t> adts, std::uint32_t time) {
  auto frame = fmp4::ParseADTS(adts);
  if (!frame || frame->Config.Object != 2) return;  // AAC-LC only
  std::lock_guard lk(mu_);
  if (over_) return;
  if (!aac_) aac_ = frame->Config;
  if (*aac_ != frame->Config) return;  // one format per recording track
  item it;
  it.isAudio = true;
  it.a.t = time;
  it.a.raw.assign(frame->Payload.begin(), frame->Payload.end());
  if (!buf_.empty() && abuf_.size() < kMaxAudioFrames) abuf_.push_back(it.a);
  offerLocked(std::move(it));
}

void feed::unitLocked(fmp4::AccessUnit au, std::string& note) {
  if (au.Key && !keyed_) {
    keyed_ = true;
    // Rounded to the nearest 100 ms, halves away from zero.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now() - start_);
    const auto rounded = (since + 50ms) / 100ms * std::chrono::nanoseconds(100ms);
    note = fmt::format("camera {}: first picture to record {} after the motion", name_,
                       platform::FormatDuration(rounded));
  }
  if (au.Key) {
    buf_.clear();
    abuf_.clear();
  }
  if (!buf_.empty() || au.Key) {
    if (!buf_.empty() && static_cast<std::uint32_t>(au.Time - buf_.front().Time) > kPrebufferSpan) {
      // Key frames further apart than the span: wait for the next one.
      buf_.clear();
      abuf_.clear();
    } else {
      buf_.push_back(au);
    }
  }
  item it;
  it.au = std::move(au);
  offerLocked(std::move(it));
}

void feed::offerLocked(item it) {
  // Never waits: a subscriber whose queue is full misses the item.
  for (std::size_t i = 0; i < subs_.size(); ++i) {
    if (i + 1 == subs_.size()) {
      (void)subs_[i]->c.TrySend(std::move(it));
    } else {
      (void)subs_[i]->c.TrySend(it);
    }
  }
}

std::shared_ptr<subscriber> feed::subscribe() {
  std::lock_guard lk(mu_);
  auto s = std::make_shared<subscriber>(buf_.size() + abuf_.size() + kQueueSlack);
  for (const audioFrame& a : abuf_) {
    item it;
    it.a = a;
    it.isAudio = true;
    (void)s->c.TrySend(std::move(it));
  }
  for (const fmp4::AccessUnit& au : buf_) {
    item it;
    it.au = au;
    (void)s->c.TrySend(std::move(it));
  }
  subs_.push_back(s);
  return s;
}

void feed::unsubscribe(const std::shared_ptr<subscriber>& s) {
  std::lock_guard lk(mu_);
  std::erase(subs_, s);
}

std::size_t feed::users() const {
  std::lock_guard lk(mu_);
  return subs_.size();
}

bool feed::ended() const {
  std::lock_guard lk(mu_);
  return over_;
}

void feed::keyFrame() {
  std::shared_ptr<Stream> s;
  {
    std::lock_guard lk(mu_);
    s = stream_;
  }
  if (s) s->KeyFrame();
}

platform::Result<fmp4::Muxer> feed::muxer() const {
  std::lock_guard lk(mu_);
  if (isHEVC_) return fmp4::NewHEVCMuxer(hevc_.VPS, hevc_.SPS, hevc_.PPS);
  return fmp4::NewMuxer(sps_, pps_);
}

std::optional<fmp4::AAC> feed::aacFormat() const {
  std::lock_guard lk(mu_);
  return aac_;
}

void feed::close() { cancel_(); }

void feed::end() {
  {
    std::lock_guard lk(mu_);
    if (over_) return;
    over_ = true;
  }
  endDone_();
}

}  // namespace brivanta::hapcam
