#pragma once
// Video re-encodes a camera's H.264 or H.265 access units into a scaled,
// low-latency H.264 stream through one ffmpeg child process. The caller
// queues input units without ever blocking; a writer task feeds ffmpeg's
// standard input; a reader task cuts its standard output into access units
// and hands each, stamped with the time of the matching input unit, to the
// callback. When ffmpeg falls behind (two seconds of input queued), Frame
// says so at once instead of slowing the caller down.
//
//   if (!transcode::Available()) return ...;        // offer the stream only then
//   auto v = transcode::Video::Start("H264", 15, 1280, 720, 1500, out);
//   if (auto r = (*v)->Frame(std::move(au), time); !r) { fall back }
//   (*v)->Close();
//
// Thread-safety: Frame, Done, Err, Stats and Close may be called from any
// task; Close acts once, and a second call waits for the first to finish.
// out runs on the reader task, one unit at a time in output order, without
// any lock held; it must not call Close.
// Lifetime: the destructor closes the transcoder and joins its tasks.
// Errors: Start gives the platform's error when ffmpeg cannot start. Frame
// gives ErrCantKeepUp when the queue is full, and after the process ended,
// why: "ffmpeg: <failure>: <last error line>" or "ffmpeg stopped".
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/transcode/pipeline.h"
#include "internal/transcode/process.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::transcode {

extern const platform::Error ErrCantKeepUp;  // "transcode: the computer can't keep up"

using Bytes = std::vector<std::uint8_t>;

// Whether a program named "ffmpeg" is on the search path.
[[nodiscard]] bool Available();

// The ffmpeg arguments (without the program name) for this input codec
// ("H265" for H.265, anything else H.264); 0 picks the defaults 15 fps,
// 1920x1080, 2000 kbit/s.
[[nodiscard]] std::vector<std::string> Args(const std::string& codec, int fps, int width, int height, int kbps);

// Timing of the front ends; the defaults are the real ones.
struct Timing {
  // When input was queued, for matching and delay statistics; null means
  // the system clock, which must otherwise outlive the front end.
  platform::Clock* clock = nullptr;
  // How long Close waits for ffmpeg to end before killing it.
  std::chrono::steady_clock::duration CloseWait = std::chrono::seconds(2);
};

class Video {
 public:
  using Out = std::function<void(Bytes unit, std::uint32_t time)>;

  [[nodiscard]] static platform::Result<std::unique_ptr<Video>> Start(const std::string& codec, int fps, int width,
                                                                      int height, int kbps, Out out, Timing timing = {});
  ~Video();
  Video(const Video&) = delete;
  Video& operator=(const Video&) = delete;

  // Queues one Annex B access unit and its 90 kHz time; the unit is moved in.
  [[nodiscard]] platform::Result<void> Frame(Bytes unit, std::uint32_t time);
  // Ends when the process has ended and been reaped.
  [[nodiscard]] const platform::Context& Done() const { return pipe_.Done(); }
  // Why the process ended; nothing while it runs or after Close.
  [[nodiscard]] std::optional<platform::Error> Err() const;
  // Output units matched to an input stamp, and their mean delay.
  [[nodiscard]] std::pair<std::int64_t, std::chrono::steady_clock::duration> Stats() const;
  void Close();

 private:
  struct stamp {
    std::uint32_t t;
    std::chrono::steady_clock::time_point at;
  };
  Video(std::size_t capacity, std::uint32_t tick, Out out, Timing timing);
  [[nodiscard]] std::chrono::steady_clock::time_point now() const;
  void picture(Bytes unit);

  // Fixed after construction.
  const std::uint32_t tick_;
  const Out out_;
  const Timing timing_;

  // Guarded by pipe_.Mu().
  std::deque<stamp> times_;
  std::uint32_t last_ = 0;
  std::chrono::steady_clock::duration delay_{};
  std::int64_t frames_ = 0;

  // Last, so that its tasks are joined before the fields they use go.
  Pipeline pipe_;
};

namespace internal {
// Cuts an Annex B H.264 stream whose access units each begin with a delimiter
// (NAL type 9) into units without their delimiters, reading in chunks of up
// to 256 KiB and searching each byte about once. Gives the read error, or
// nothing at the end of the stream.
[[nodiscard]] platform::Result<void> splitAUs(platform::Stream& s, const std::function<void(Bytes)>& emit);
// The unit without its leading delimiter (when it starts at offset 0 or 1),
// from the next start code on; unchanged without one; empty when nothing
// follows the delimiter.
[[nodiscard]] std::span<const std::uint8_t> stripAUD(std::span<const std::uint8_t> unit);
}  // namespace internal

}  // namespace brivanta::transcode
