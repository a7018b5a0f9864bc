/*
 * Re-encodes a video stream through an ffmpeg child and gives each H.264 picture back with a
 * timestamp. Frame queues a unit and notes its time in times_; the pipeline's reader runs
 * splitAUs, which cuts the output at access unit delimiters and passes each piece to picture,
 * which pairs it with the oldest noted time and calls out_. The pairing goes by order alone, so it
 * depends on the encoder settings in Args. The pipeline's mutex guards times_ and the counters as
 * well as the pipeline's own state.
 */
#include "internal/transcode/transcode.h"

#include <fmt/format.h>

#include "internal/media/annexb.h"

namespace brivanta::transcode {

using platform::Fail;
using platform::Result;

const platform::Error ErrCantKeepUp = platform::Error::Sentinel("transcode: the computer can't keep up");

namespace {
constexpr std::size_t kChunk = 256 * 1024;
constexpr auto kStale = std::chrono::seconds(2);

// True for a three-byte start code at i followed by a NAL unit of type 9, the access unit
// delimiter; the low five bits of the header hold the type. The header byte must be there, so a
// start code at the very end doesn't match yet.
bool isAUD(std::span<const std::uint8_t> b, std::size_t i) {
  return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 9;
}
}  // namespace

bool Available() { return OnPath("ffmpeg"); }

std::vector<std::string> Args(const std::string& codec, int fps, int width, int height, int kbps) {
  if (fps == 0) fps = 15;
  if (width == 0) width = 1920;
  if (height == 0) height = 1080;
  if (kbps == 0) kbps = 2000;
  const std::string rate = fmt::format("{}k", kbps);
  // Some of these are relied on elsewhere: aud=1 writes the delimiters splitAUs cuts at, while no
  // B-frames and passthrough timing keep pictures in input order for the pairing in picture. A key
  // frame comes at least every four seconds of frames, 60 at 15 fps.
  return {"-hide_banner", "-loglevel", "error", "-nostdin", "-flags", "low_delay", "-probesize", "32",
          "-f", codec == "H265" ? "hevc" : "h264", "-framerate", std::to_string(fps), "-i", "pipe:0", "-an",
          "-vf",
          fmt::format("scale={}:{}:force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuv420p", width,
                      height),
          "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-profile:v",
          "high", "-level:v", "4.0", "-bf", "0", "-g", std::to_string(4 * fps), "-b:v", rate, "-maxrate", rate,
          "-bufsize", rate, "-x264-params", "aud=1:repeat-headers=1", "-flush_packets", "1", "-f", "h264", "pipe:1"};
}

namespace internal {

// Drops a leading delimiter and returns a view into u, empty when nothing follows it. For 00 00 00
// 01 09 F0 00 00 00 01 67 the delimiter is found at 1 and the next start code at 7; the zero at 6
// belongs to that code, so the result begins at 6.
std::span<const std::uint8_t> stripAUD(std::span<const std::uint8_t> u) {
  std::size_t i = 0;
  if (!isAUD(u, 0)) {
    if (!isAUD(u, 1)) return u;
    i = 1;
  }
  std::size_t j = media::FindStartCode(u, i + 4);
  if (j == u.size()) return {};
  if (u[j - 1] == 0) --j;
  return u.subspan(j);
}

// A picture is known to be complete only when the next delimiter arrives, so each is emitted one
// delimiter late and the last when the stream ends or fails.
Result<void> splitAUs(platform::Stream& s, const std::function<void(Bytes)>& emit) {
  const auto give = [&](std::span<const std::uint8_t> unit) {
    const auto body = stripAUD(unit);
    if (!body.empty()) emit(Bytes(body.begin(), body.end()));
  };
  Bytes pending;
  std::size_t search = 0;
  const platform::Context ctx = platform::Context::Background();
  for (;;) {
    const std::size_t old = pending.size();
    pending.resize(old + kChunk);
    auto n = s.Read(ctx, std::span(pending).subspan(old));
    if (!n) {
      pending.resize(old);
      if (!pending.empty()) give(pending);
      if (platform::Is(n.error(), platform::ErrEOF)) return {};
      return Fail(n.error());
    }
    pending.resize(old + *n);
    for (;;) {
      std::size_t i = media::FindStartCode(pending, search);
      while (i + 3 < pending.size() && !isAUD(pending, i)) i = media::FindStartCode(pending, i + 3);
      if (i + 3 >= pending.size()) break;
      // A zero before the start code makes it a four-byte one and goes with the new unit. With i
      // at 1000 and a zero at 999, the first 999 bytes are given out and search becomes 5, just
      // past the delimiter's header.
      const std::size_t a = (i >= 1 && pending[i - 1] == 0) ? i - 1 : i;
      if (a > 0) {
        give(std::span(pending).first(a));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(a));
      }
      search = i - a + 4;
    }
    // The last three bytes may be a start code whose header byte hasn't been read, so they are
    // searched again; everything before them is done with.
    if (pending.size() >= 3) search = std::max(search, pending.size() - 3);
  }
}

}  // namespace internal

// The pipeline is built from timing_.CloseWait, so timing_ has to be initialised before pipe_,
// which follows from the order of their declarations.
Video::Video(std::size_t capacity, std::uint32_t tick, Out out, Timing timing)
    : tick_(tick), out_(std::move(out)), timing_(std::move(timing)), pipe_(capacity, timing_.CloseWait) {}

std::chrono::steady_clock::time_point Video::now() const {
  return (timing_.clock != nullptr ? *timing_.clock : platform::SystemClock()).Now();
}

Result<std::unique_ptr<Video>> Video::Start(const std::string& codec, int fps, int width, int height, int kbps,
                                            Out out, Timing timing) {
  if (fps == 0) fps = 15;
  if (fps < 0) return Fail(platform::Errorf("transcode: frame rate {}", fps));
  // The queue holds two seconds of frames and the tick is one frame on a 90000 per second clock:
  // 15 fps gives 30 units and 6000.
  std::unique_ptr<Video> v(new Video(2 * static_cast<std::size_t>(fps), 90000 / static_cast<std::uint32_t>(fps),
                                     std::move(out), std::move(timing)));
  std::vector<std::string> argv{"ffmpeg"};
  for (std::string& a : Args(codec, fps, width, height, kbps)) argv.push_back(std::move(a));
  auto started = v->pipe_.Start(argv, "transcode", [p = v.get()](platform::Stream& s) {
    return internal::splitAUs(s, [p](Bytes u) { p->picture(std::move(u)); });
  });
  if (!started) return Fail(started.error());
  return v;
}

Video::~Video() = default;

void Video::picture(Bytes unit) {
  std::uint32_t t;
  {
    std::lock_guard lk(pipe_.Mu());
    if (pipe_.Closed()) return;
    // Input that gave no picture leaves its time behind and would shift later pairings, so times
    // older than kStale go, though the newest stays whatever its age. Of ages 3 s, 2.5 s and 0.1
    // s, the first two are dropped.
    const auto n = now();
    while (times_.size() > 1 && n - times_.front().at > kStale) times_.pop_front();
    if (!times_.empty()) {
      t = times_.front().t;
      delay_ += n - times_.front().at;
      ++frames_;
      times_.pop_front();
    } else {
      // With no time waiting, the picture is placed one frame after the last: 90000 gives 96000 at
      // 15 fps.
      t = last_ + tick_;
    }
    last_ = t;
  }
  // Called with the lock released, so the callback can use Frame or Stats without a deadlock.
  out_(std::move(unit), t);
}

Result<void> Video::Frame(Bytes unit, std::uint32_t time) {
  // One lock covers the queueing and the noting of the time, so picture can't look for a time that
  // isn't there yet. A refused or dropped unit leaves no time.
  std::lock_guard lk(pipe_.Mu());
  auto queued = pipe_.Queue(std::move(unit));
  if (!queued) return Fail(queued.error());
  if (*queued) times_.push_back({time, now()});
  return {};
}

std::optional<platform::Error> Video::Err() const { return pipe_.Err(); }

std::pair<std::int64_t, std::chrono::steady_clock::duration> Video::Stats() const {
  std::lock_guard lk(pipe_.Mu());
  // Before the first paired picture there is nothing to average, and the division would be by
  // zero.
  if (frames_ == 0) return {0, {}};
  return {frames_, delay_ / frames_};
}

void Video::Close() { pipe_.Close(); }

}  // namespace brivanta::transcode
