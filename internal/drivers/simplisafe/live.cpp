// The FLV live view: waking the cameras, opening the stream, reading it.
#include "internal/drivers/simplisafe/live.h"

#include <fmt/format.h>

#include "internal/drivers/simplisafe/camera.h"
#include "internal/drivers/simplisafe/hap.h"
#include "internal/flv/flv.h"
#include "internal/transcode/transcode.h"

namespace brivanta::drivers::simplisafe {

using platform::Context;
using platform::Fail;
using platform::Result;

liveStream::liveStream(std::string name, platform::LogFunc logf, hapcam::Sink sink,
                       std::unique_ptr<platform::Stream> body, bool useFF)
    : name_(std::move(name)),
      logf_(std::move(logf)),
      feed_(std::move(sink), name_, logf_, useFF),
      body_(std::move(body)),
      done_(Context::Background()) {
  std::tie(done_, setDone_) = platform::WithCancel(Context::Background());
  // No task to be had: the view ends at once, as a broken stream would.
  if (!tasks_.Go(name_ + " live view", [this] { run(); })) setDone_();
}

liveStream::~liveStream() {
  Close();
  tasks_.Wait();
}

void liveStream::run() {
  auto d = flv::NewDemuxer(Context::Background(), *body_);
  bool begun = false;
  for (;;) {
    auto f = d.Next();
    if (!f) {
      // Only the plain end of a stream that brought frames is quiet: one
      // that ends before its first byte (its header's EOF) is a failed view.
      const bool plainEnd = begun && platform::Is(f.error(), platform::ErrEOF);
      if (!feed_.Closed() && !plainEnd && logf_) {
        logf_(fmt::format("{}: live view ended: {}", name_, f.error().Text()));
      }
      break;
    }
    begun = true;
    if (f->Video) {
      feed_.Video(f->NALUs, f->Key, d.SeqParams, d.PicParams,
                  static_cast<std::uint32_t>((static_cast<std::int64_t>(f->Time) + f->Composition) * 90));
      continue;
    }
    if (!feed_.WantsSound()) continue;
    auto adts = flv::ADTS(d.AudioConfig, f->AAC);
    if (!adts) continue;
    feed_.Sound(*adts, f->Time * 90);
  }
  setDone_();
}

void liveStream::Close() {
  if (!feed_.Close()) return;
  (void)body_->Close();  // ends the request, and with it the reader
}

Result<std::shared_ptr<hapcam::Stream>> CameraAccessory::flvLive(const Context& ctx, hapcam::Sink sink) {
  auto sys = system();
  if (!sys) return Fail(platform::Error("simplisafe: the camera's system is gone"));
  if (auto w = sys->client().wakeCameras(ctx, sys->Saved().SID); !w) {
    if (RateLimited(w.error())) {
      sys->backOff();
      return Fail(w.error());
    }
    if (sys->logger()) sys->logger()(fmt::format("{}: waking the cameras: {}", String(), w.error().Text()));
  }
  // The caller's context reaches only the opening (openBody): a running
  // view ends by Close, which ends the request.
  auto body = sys->client().flvStream(ctx, Saved.UUID, sink.Width > 0 ? sink.Width : 1280);
  if (!body) {
    if (RateLimited(body.error())) sys->backOff();
    return Fail(body.error());
  }
  return std::shared_ptr<hapcam::Stream>(
      std::make_shared<liveStream>(String(), sys->logger(), std::move(sink), std::move(*body), transcode::Available()));
}

}  // namespace brivanta::drivers::simplisafe
