#pragma once
// Feed is the media half of one live view of a cloud camera whose stream
// brings H.264 access units and AAC frames (SimpliSafe's FLV, Blink's live
// view): it turns them into the camera engine's Sink calls and owns the
// view's sound conversion.
//
//   cloudlive::Feed f(sink, "simplisafe camera X", logf, transcode::Available());
//   f.Video(frame.NALUs, frame.Key, d.SeqParams, d.PicParams, time90);   // reader task
//   f.Sound(adts, time90);                                               // reader task
//   if (f.Close()) { ... also end the view's connection ... }            // once
//
// Video: a key frame that does not begin with its own sequence parameter
// set gets the stream's SPS and PPS in front; the units are joined with
// 4-byte start codes and cut into RTP packets (packer.h) that all carry the
// frame's time.
//
// Sound: the ADTS frame goes to the Sink's AAC as it is; for Home it becomes
// Opus through ffmpeg when ffmpeg was found, else through the built-in
// converter. The first ffmpeg failure of the view (a failed start, a full
// queue, a process that dies) is logged once, "<name>: ffmpeg stopped making
// the live view's sound (<error>); making it without ffmpeg", and the frame
// at hand and every later one go to the built-in converter. A failure of the
// built-in converter is logged once, "<name>: no sound in this live view
// (<error>)", and Home gets no more sound in this view (the AAC feed goes
// on). Opus packets leave as version-2 RTP packets with the view's random
// SSRC and timestamps 0, 960, 1920, ... (20 ms at 48 kHz), payload type,
// sequence number and marker left 0 for the engine.
//
// Thread-safety: Video and Sound are the reader task's. Close, Closed and
// ffmpeg's own tasks may run at once with them; mu_ guards closed_, ff_ and
// sndTS_ and is never held while calling out. The Sink's Video and AAC are
// called from the reader task only, Audio from whichever task made the
// packet.
// Lifetime: the destructor closes the feed and waits for ffmpeg and the
// feed's own tasks; the Sink's functions must stay callable until then.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "internal/cloudlive/packer.h"
#include "internal/hapcam/source.h"
#include "internal/soundconv/sound.h"
#include "internal/transcode/audio.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::cloudlive {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

class Feed {
 public:
  // name prefixes the log lines; useFF says ffmpeg was found when the view
  // started (asked once per view); logf may be empty.
  Feed(hapcam::Sink sink, std::string name, platform::LogFunc logf, bool useFF);
  ~Feed();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // One video frame's NAL units (without start codes or lengths) at a
  // 90 kHz time; nothing without the Sink's Video or without units.
  void Video(std::span<const ByteView> nalus, bool key, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
             std::uint32_t time);
  // Whether a sound frame would go anywhere: the Sink has AAC, or has Audio
  // and the built-in converter has not failed.
  [[nodiscard]] bool WantsSound() const;
  // One ADTS frame at a 90 kHz time: to AAC, then (Opus) to Audio.
  void Sound(ByteView adts, std::uint32_t time);
  // The Opus half of Sound alone.
  void ToHome(ByteView adts);

  // Ends the sound conversion; true for the first call only, which is the
  // one that must also end the view's connection.
  bool Close();
  [[nodiscard]] bool Closed() const;

  // For tests: the SSRC of the Opus packets.
  [[nodiscard]] std::uint32_t TEST_soundSSRC() const { return sndSSRC_; }

 private:
  [[nodiscard]] platform::Result<void> ffFrame(ByteView adts);
  void ffFailed(const platform::Error& err);
  void opus(Bytes packet);
  void log(const std::string& line) const;

  // Fixed after construction.
  const hapcam::Sink sink_;
  const std::string name_;
  const platform::LogFunc logf_;
  const bool useFF_;
  const std::uint32_t sndSSRC_;
  H264Packer pk_;

  // The reader task's alone.
  std::unique_ptr<soundconv::Sound> gs_;
  std::atomic<bool> sndOff_{false};  // read by WantsSound from any task

  std::atomic<bool> ffBad_{false};

  mutable std::mutex mu_;
  // Guarded by mu_.
  bool closed_ = false;
  std::unique_ptr<transcode::Audio> ff_;
  std::uint32_t sndTS_ = 0;

  // The watcher of ffmpeg and the closes started on their own; last, so
  // that they end before what they use goes.
  platform::TaskGroup tasks_;
};

}  // namespace brivanta::cloudlive
