#pragma once
// stream is one live view of a Reolink camera as the camera engine sees it:
// the camera's live view over its own connection, its media packets turned
// into the Sink's calls. Three kinds of viewer are told apart by the Sink's
// callbacks: a HomeKit live view (H.264 RTP and Opus RTP), a secure-video
// live view (H.265 access units and Opus) and the recorder's feed (H.264 RTP
// and/or H.265, and AAC frames).
//
// Fall-backs, each once per stream and remembered by the accessory for the
// streams after it: the sharper picture (the main stream re-encoded by
// ffmpeg to what Home asked for) goes back to the camera's own stream when
// ffmpeg fails; sound made by ffmpeg goes to the built-in converter when
// ffmpeg fails at it; sound is dropped when the converter fails too.
//
// Thread-safety: media runs on the live view's reading task, picture on the
// transcoder's output task, opus on either the reading task or ffmpeg's
// sound output task; Close, Done, KeyFrame and Talk come from the engine's
// tasks. mu_ guards lv_, stop_, tc_, snd_ and the sound fields; the closes
// the stream starts itself run on its own tasks, never on the reading task.
// Lifetime: made by Accessory::Live, shared by the engine. The accessory
// must outlive it (its destructor closes the engine, which drops every
// stream). The stream owns its connection; the live view borrows it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "internal/cloudlive/packer.h"
#include "internal/drivers/reolink/accessory.h"
#include "internal/hapcam/source.h"
#include "internal/reolink/live.h"
#include "internal/reolink/media.h"
#include "internal/soundconv/sound.h"
#include "internal/transcode/audio.h"
#include "internal/transcode/transcode.h"
#include "platform/error.h"
#include "platform/task_group.h"

namespace brivanta::drivers::reolink {

// Given (wrapped) when a viewer that takes only H.264 got H.265.
extern const platform::Error ErrH265Video;  // "reolink: the camera sends H.265 video; Home only shows H.264"

using cloudlive::randSSRC;
using h264Packer = cloudlive::H264Packer;

class stream final : public hapcam::Stream {
 public:
  stream(Accessory& a, hapcam::Sink sink, std::unique_ptr<rl::Conn> conn);
  ~stream() override;
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;

  void Close() override;
  [[nodiscard]] platform::Context Done() override;
  void KeyFrame() override {}
  // Talk-back is not carried to the camera.
  void Talk(hapcam::RtpPacket) override {}

 private:
  friend class Accessory;

  // Counts one video frame and gives the video time in 90 kHz ticks.
  void tick(const rl::Media& m);
  [[nodiscard]] std::uint32_t videoTime() const { return static_cast<std::uint32_t>(total_ * 9 / 100); }
  void media(rl::Media m);
  void toBig(rl::Media m);
  void picture(std::span<const std::uint8_t> unit, std::uint32_t time);
  void failed(const platform::Error& err);
  void sound(std::span<const std::uint8_t> frame);
  void opus(std::vector<std::uint8_t> packet);
  void ffFailed(const platform::Error& err);
  void soundFailed(const platform::Error& err);
  // Why the view ended, for its log line; none when it just closed.
  [[nodiscard]] std::optional<platform::Error> why(std::optional<platform::Error> err) const;
  // Waits for the view's end, then takes it off the accessory's count and
  // logs how it went.
  void watch();
  // Closes the stream on a task of its own.
  void closeSoon();
  // Keeps a process just started in slot and watches it, calling onErr with
  // why it ended when it ended by itself; when the stream was stopped
  // meanwhile, closes it instead and gives null.
  template <typename P, typename F>
  P* adopt(std::unique_ptr<P>& slot, std::unique_ptr<P> p, const char* task, F onErr) {
    P* kept = nullptr;
    {
      std::lock_guard lk(mu_);
      if (!stop_) {
        slot = std::move(p);
        kept = slot.get();
      }
    }
    if (kept == nullptr) {
      p->Close();
      return nullptr;
    }
    (void)tasks_.Go(task, [kept, onErr] {
      kept->Done().Wait();
      if (auto e = kept->Err()) onErr(*e);
    });
    return kept;
  }

  // Fixed after construction (sink's H265 may be dropped by Live before the
  // view starts).
  Accessory& a_;
  hapcam::Sink sink_;
  h264Packer pk_;
  std::unique_ptr<rl::Conn> conn_;  // the live view's; outlives it

  std::mutex mu_;
  // Guarded by mu_.
  std::unique_ptr<rl::LiveView> lv_;
  bool stop_ = false;

  // The reading task's alone (set by Live before the view starts).
  std::uint64_t total_ = 0;
  std::uint32_t last_ = 0;
  bool seen_ = false;
  std::atomic<bool> h265_{false};
  std::atomic<bool> warned_{false};  // the secure camera's H.264 line is logged
  bool big_ = false;
  bool mainRec_ = false;
  int fps_ = 0;

  // Guarded by mu_ (the processes are thread-safe once taken).
  std::unique_ptr<transcode::Video> tc_;
  std::once_flag fail_;
  std::unique_ptr<transcode::Audio> snd_;
  std::unique_ptr<soundconv::Sound> gs_;  // made and used on the reading task
  bool sndPicked_ = false;
  bool sndFF_ = false;
  bool sndOff_ = false;
  std::uint32_t sndTS_ = 0;
  std::uint32_t sndSSRC_ = 0;
  std::once_flag sndFail_;
  std::once_flag ffFail_;

  platform::Context done_ = platform::Context::Background();  // the view's end, once it started

  // The watchers and the stream's own closes; last, and emptied by the
  // destructor before the view goes.
  platform::TaskGroup tasks_;
};

}  // namespace brivanta::drivers::reolink
