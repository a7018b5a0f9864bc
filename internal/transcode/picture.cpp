#include "internal/transcode/audio.h"
#include "platform/task_group.h"

namespace brivanta::transcode {

using platform::Fail;
using platform::Result;

const platform::Error ErrPictureTooLarge = platform::Error::Sentinel("ffmpeg picture: picture larger than 4 MiB");

namespace {

constexpr std::size_t kMaxPicture = 4 * 1024 * 1024;

// Keeps what fits under the limit and takes everything else without a
// failure, so ffmpeg never sees a failed write; over() tells that bytes were
// dropped, so a cut picture is never given out as a whole one.
class limitWriter {
 public:
  explicit limitWriter(std::size_t n) : n_(n) {}
  void write(std::span<const std::uint8_t> b) {
    const std::size_t room = n_ - w_.size();
    const std::size_t keep = std::min(room, b.size());
    w_.insert(w_.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(keep));
    if (keep < b.size()) over_ = true;
  }
  [[nodiscard]] bool over() const { return over_; }
  [[nodiscard]] Bytes& bytes() { return w_; }

 private:
  Bytes w_;
  std::size_t n_;
  bool over_ = false;
};

}  // namespace

std::vector<std::string> PictureArgs() {
  return {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "h264", "-i", "pipe:0", "-frames:v", "1",
          "-f", "image2", "-c:v", "mjpeg", "-q:v", "5", "pipe:1"};
}

Result<Bytes> Picture(const platform::Context& ctx, std::span<const std::uint8_t> au) {
  if (auto e = ctx.Err()) return Fail(*e);
  auto errs = std::make_shared<Tail>();
  std::vector<std::string> argv{"ffmpeg"};
  for (std::string& s : PictureArgs()) argv.push_back(std::move(s));
  auto started = Process::Start(argv, [errs](std::span<const char> b) { errs->Write(b); });
  if (!started) return Fail(platform::Wrapf(started.error(), "ffmpeg picture: {}", started.error()));
  Process& p = **started;
  p.KillOn(ctx);
  // The feed ends on its own: a write to a child that has gone fails.
  platform::TaskGroup feed;
  const bool feeding = feed.Go("picture-in", [&p, au] {
    (void)WriteAll(p.Stdin(), au);  // a refused write shows in the exit status
    p.CloseStdin();
  });
  // Unfed, the child would wait for its input for good; it goes with p.
  if (!feeding) return Fail(platform::Error("ffmpeg picture: no task to feed it"));
  limitWriter out(kMaxPicture);
  FdStream s(p.Stdout());
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = s.Read(ctx, buf);
    if (!n) break;
    out.write(std::span(buf).first(*n));
  }
  feed.Wait();
  auto ended = p.Wait();
  if (auto e = ctx.Err()) return Fail(*e);
  if (!ended) {
    const std::string line = errs->last();
    if (!line.empty()) return Fail(platform::Errorf("ffmpeg picture: {}{}", ended.error(), line));
    return Fail(platform::Wrapf(ended.error(), "ffmpeg picture: {}", ended.error()));
  }
  if (out.over()) return Fail(ErrPictureTooLarge);
  if (out.bytes().empty()) return Fail(platform::Error("ffmpeg picture: nothing made"));
  return std::move(out.bytes());
}

}  // namespace brivanta::transcode
