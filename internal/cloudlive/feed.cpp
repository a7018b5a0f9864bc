#include "internal/cloudlive/feed.h"

#include <fmt/format.h>

#include "internal/media/annexb.h"

namespace brivanta::cloudlive {

using platform::Fail;
using platform::Result;

namespace {
constexpr std::uint32_t kOpusTicks = 960;  // 20 ms at 48 kHz
constexpr std::uint8_t kSPS = 7;
}  // namespace

Feed::Feed(hapcam::Sink sink, std::string name, platform::LogFunc logf, bool useFF)
    : sink_(std::move(sink)),
      name_(std::move(name)),
      logf_(std::move(logf)),
      useFF_(useFF),
      sndSSRC_(randSSRC()),
      pk_(randSSRC()) {}

Feed::~Feed() {
  (void)Close();
  tasks_.Close();
  tasks_.Wait();
  // ffmpeg's reading task calls opus: it is joined here, outside mu_,
  // before the fields it uses go.
  std::unique_ptr<transcode::Audio> ff;
  {
    std::lock_guard lk(mu_);
    ff = std::move(ff_);
  }
  ff.reset();
}

void Feed::log(const std::string& line) const {
  if (logf_) logf_(line);
}

void Feed::Video(std::span<const ByteView> nalus, bool key, const std::vector<Bytes>& sps,
                 const std::vector<Bytes>& pps, std::uint32_t time) {
  if (!sink_.Video || nalus.empty()) return;
  std::vector<ByteView> units;
  units.reserve(nalus.size() + sps.size() + pps.size());
  if (key && (nalus.front().empty() || (nalus.front()[0] & 0x1F) != kSPS)) {
    for (const Bytes& s : sps) units.emplace_back(s);
    for (const Bytes& p : pps) units.emplace_back(p);
  }
  units.insert(units.end(), nalus.begin(), nalus.end());
  const Bytes au = media::JoinAnnexB(units);
  for (hapcam::RtpPacket& p : pk_.packets(au, time)) sink_.Video(std::move(p));
}

bool Feed::WantsSound() const { return sink_.AAC || (sink_.Audio && !sndOff_.load()); }

void Feed::Sound(ByteView adts, std::uint32_t time) {
  if (sink_.AAC) sink_.AAC(adts, time);
  ToHome(adts);
}

void Feed::ToHome(ByteView adts) {
  if (!sink_.Audio || sndOff_.load()) return;
  if (useFF_ && !ffBad_.load()) {
    auto r = ffFrame(adts);
    if (r) return;
    ffFailed(r.error());
  }
  if (!gs_) {
    auto g = soundconv::New([this](Bytes p) { opus(std::move(p)); });
    if (!g) {
      sndOff_ = true;
      log(fmt::format("{}: no sound in this live view ({})", name_, g.error().Text()));
      return;
    }
    gs_ = std::move(*g);
  }
  if (auto r = gs_->Frame(adts); !r) {
    sndOff_ = true;
    log(fmt::format("{}: no sound in this live view ({})", name_, r.error().Text()));
  }
}

Result<void> Feed::ffFrame(ByteView adts) {
  transcode::Audio* ff = nullptr;
  {
    std::lock_guard lk(mu_);
    ff = ff_.get();
  }
  if (ff == nullptr) {
    auto started = transcode::Audio::StartAudio([this](Bytes p) { opus(std::move(p)); });
    if (!started) return Fail(started.error());
    std::unique_ptr<transcode::Audio> fresh = std::move(*started);
    bool closed = false;
    {
      std::lock_guard lk(mu_);
      closed = closed_;
      if (!closed) {
        ff_ = std::move(fresh);
        ff = ff_.get();
      }
    }
    if (closed) {
      fresh->Close();
      return {};
    }
    (void)tasks_.Go(name_ + " sound watcher", [this, ff] {
      ff->Done().Wait();
      if (auto e = ff->Err()) ffFailed(*e);
    });
  }
  return ff->Frame(adts);
}

void Feed::ffFailed(const platform::Error& err) {
  if (ffBad_.exchange(true)) return;
  transcode::Audio* ff = nullptr;
  bool closed = false;
  {
    std::lock_guard lk(mu_);
    ff = ff_.get();
    closed = closed_;
  }
  if (!closed) {
    log(fmt::format("{}: ffmpeg stopped making the live view's sound ({}); making it without ffmpeg", name_,
                    err.Text()));
  }
  if (ff != nullptr) (void)tasks_.Go(name_ + " sound close", [ff] { ff->Close(); });
}

void Feed::opus(Bytes packet) {
  std::uint32_t ts = 0;
  {
    std::lock_guard lk(mu_);
    ts = sndTS_;
    sndTS_ += kOpusTicks;
  }
  if (!sink_.Audio) return;
  sink_.Audio({.Marker = false,
               .PayloadType = 0,
               .SequenceNumber = 0,
               .Timestamp = ts,
               .SSRC = sndSSRC_,
               .Payload = std::move(packet)});
}

bool Feed::Close() {
  transcode::Audio* ff = nullptr;
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    closed_ = true;
    ff = ff_.get();
  }
  if (ff != nullptr) ff->Close();
  return true;
}

bool Feed::Closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace brivanta::cloudlive
