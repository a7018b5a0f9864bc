#pragma once
// liveStream is the FLV live view of a SimpliSafe camera: after the
// cameras are woken, one long GET to the media service brings the camera's
// picture and sound as FLV (H.264, AAC); a reader task takes it apart and
// hands the frames to the shared feed (internal/cloudlive), which makes the
// engine's RTP video, AAC frames and Opus sound.
//
// Thread-safety: run is the reader task's; Close, Done, KeyFrame and Talk
// come from the engine's tasks.
// Lifetime: made by CameraAccessory::flvLive and shared with the engine;
// dropping it closes it and waits for the reader task.
// Errors: none of its own once running; the reader logs "<camera>: live
// view ended: <error>" when the stream broke or ended before any frame
// (not for the plain end of a stream that brought frames, nor after Close).
#include <memory>
#include <string>

#include "internal/cloudlive/feed.h"
#include "internal/hapcam/source.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/stream.h"
#include "platform/task_group.h"

namespace brivanta::drivers::simplisafe {

class liveStream final : public hapcam::Stream {
 public:
  // Starts the reader over body, whose Close ends the request; name
  // prefixes the log lines; useFF: ffmpeg was found.
  liveStream(std::string name, platform::LogFunc logf, hapcam::Sink sink, std::unique_ptr<platform::Stream> body,
             bool useFF);
  ~liveStream() override;
  liveStream(const liveStream&) = delete;
  liveStream& operator=(const liveStream&) = delete;

  void Close() override;
  [[nodiscard]] platform::Context Done() override { return done_; }
  // The stream brings its own key frames.
  void KeyFrame() override {}
  // No talk-back over FLV.
  void Talk(hapcam::RtpPacket) override {}

 private:
  void run();

  // Fixed after construction.
  const std::string name_;
  const platform::LogFunc logf_;
  cloudlive::Feed feed_;
  std::unique_ptr<platform::Stream> body_;
  platform::Context done_;
  platform::CancelFunc setDone_;
  // Last: its reader uses everything above.
  platform::TaskGroup tasks_;
};

}  // namespace brivanta::drivers::simplisafe
