#pragma once
// Audio turns a camera's ADTS AAC sound into 24 kbit/s mono Opus in 20 ms
// packets through one ffmpeg child process, reading the packets back out of
// its Ogg output. The caller queues frames without blocking (up to 100); a
// writer task feeds ffmpeg, a reader task hands each Opus packet to the
// callback.
//
// Thread-safety: Frame, Done, Err and Close may be called from any task;
// Close acts once, and a second call waits for the first to finish. The
// callback runs on the reader task, in stream order, without any lock held;
// it must not call Close.
// Lifetime: the destructor closes the converter and joins its tasks.
// Errors: as Video's; ErrNotOgg when ffmpeg's output is not Ogg.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "internal/transcode/pipeline.h"
#include "internal/transcode/process.h"
#include "internal/transcode/transcode.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::transcode {

extern const platform::Error ErrNotOgg;  // "transcode: not an Ogg stream"

// The ffmpeg arguments (without the program name) of the sound converter.
[[nodiscard]] std::vector<std::string> AudioArgs();

class Audio {
 public:
  using Packet = std::function<void(Bytes packet)>;

  [[nodiscard]] static platform::Result<std::unique_ptr<Audio>> StartAudio(Packet packet, Timing timing = {});
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  // Queues a copy of one ADTS frame (header and payload).
  [[nodiscard]] platform::Result<void> Frame(std::span<const std::uint8_t> adts);
  [[nodiscard]] const platform::Context& Done() const { return pipe_.Done(); }
  [[nodiscard]] std::optional<platform::Error> Err() const;
  void Close();

 private:
  Audio(Packet packet, Timing timing);

  // Fixed after construction.
  const Packet packet_;
  const Timing timing_;
  // Last, so that its tasks are joined before the callback goes.
  Pipeline pipe_{100, timing_.CloseWait};
};

// Reads Ogg pages (RFC 3533) and gives each Opus packet (RFC 7845) but the
// identification and comment headers. Checksums, granule positions, serial
// and sequence numbers are not checked. Nothing at a clean end between pages;
// ErrNotOgg for a page without the capture pattern; the read error for a
// stream cut inside a page.
[[nodiscard]] platform::Result<void> OggOpus(platform::Stream& s, const std::function<void(Bytes)>& packet);

// Makes one JPEG picture out of one H.264 key frame in Annex B form (with its
// SPS and PPS) through a short ffmpeg process, killed when ctx ends.
// Errors: the context's error when it ended; "ffmpeg picture: <failure>:
// <last error line>" or "ffmpeg picture: <failure>"; ErrPictureTooLarge when
// the picture would pass 4 MiB; "ffmpeg picture: nothing made".
[[nodiscard]] platform::Result<Bytes> Picture(const platform::Context& ctx, std::span<const std::uint8_t> au);

extern const platform::Error ErrPictureTooLarge;  // "ffmpeg picture: picture larger than 4 MiB"

// The ffmpeg arguments (without the program name) of Picture.
[[nodiscard]] std::vector<std::string> PictureArgs();

}  // namespace brivanta::transcode
