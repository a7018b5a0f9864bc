#pragma once
// feed is one live stream from a camera's source kept running for Secure
// Video recording and shared by that camera's recordings. The recorder starts
// it when motion begins, so the camera is awake and a prebuffer fills before
// Home opens a recording; each recording subscribes and gets the prebuffer
// first, then everything that arrives.
//
// The feed turns what the source delivers into timed units: H.264 RTP
// packets through a reorder buffer and a depacketizer, H.265 Annex B frames
// through the frame splitter, AAC as ADTS frames (AAC-LC of one format only).
// It keeps the latest parameter sets and the AAC format, from which a
// recording builds its fragmented-MP4 muxer.
//
// The prebuffer always holds one group of pictures: from the latest key frame
// up to at most 8 s (kPrebufferSpan), with the audio that arrived since that
// key frame (at most kMaxAudioFrames). A camera whose key frames are further
// apart has an empty prebuffer until its next key frame.
//
//   auto f = startFeed(src, cam.Name, logf, cam.clock(), tasks_);
//   auto s = f->subscribe();            // prebuffer first, then live items
//   ... s->c.Recv(ctx) ... f->done() ...
//   f->unsubscribe(s);
//   f->close();                         // or let the linger timer do it
//
// Thread-safety: every method may be called from any task. The sink's
// functions run on the source's tasks; one lock serialises them with
// subscribe, unsubscribe and the queries. Offers to subscribers never block:
// a subscriber whose queue is full misses that item (the camera's media path
// never waits for a recording). Lock order: the recorder's lock before the
// feed's; the feed calls the source and its stream outside its lock.
// Lifetime: the feed's task runs in the task group given to startFeed and
// holds the feed and the source until it ends, so dropping the feed does not
// stop it: close() does, and so does the group's Cancel. The sink holds the
// feed weakly, so media arriving after the feed is gone is dropped. The clock
// must outlive the feed; the group's owner waits for the task. A subscriber's
// queue stays open after unsubscribe and after the feed ends: watch done().
// Errors: a source that does not start is logged ("camera recording: %v")
// and ends the feed at once; malformed media is dropped silently. muxer gives
// the muxer's own errors (a missing or unreadable parameter set) unchanged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/fmp4/access_unit.h"
#include "internal/fmp4/aac.h"
#include "internal/fmp4/h264.h"
#include "internal/fmp4/hevc.h"
#include "internal/fmp4/mp4.h"
#include "internal/fmp4/reorder.h"
#include "internal/hapcam/source.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::hapcam {

// One AAC frame without its ADTS header, at its 90 kHz time.
struct audioFrame {
  std::uint32_t t = 0;
  std::vector<std::uint8_t> raw;
};

// What a subscriber receives: a video unit, or an audio frame when isAudio.
struct item {
  fmp4::AccessUnit au;
  audioFrame a;
  bool isAudio = false;
};

// One recording's view of the feed. Its queue has room for the prebuffer it
// was given plus kQueueSlack items.
struct subscriber {
  explicit subscriber(std::size_t capacity) : c(capacity) {}
  platform::Chan<item> c;
};

class feed : public std::enable_shared_from_this<feed> {
 public:
  // The prebuffer's span: twice the 4 s prebuffer, in 90 kHz ticks.
  static constexpr std::uint32_t kPrebufferSpan = 720000;
  static constexpr std::size_t kMaxAudioFrames = 1000;
  // Room in a subscriber's queue beyond the prebuffer it starts with.
  static constexpr std::size_t kQueueSlack = 512;
  // What the feed asks the source for.
  static constexpr int kWidth = 1920, kHeight = 1080, kKbps = 2000;

  feed(const feed&) = delete;
  feed& operator=(const feed&) = delete;

  // A new subscriber whose queue already holds the stored audio frames, then
  // the stored video units, each in order.
  [[nodiscard]] std::shared_ptr<subscriber> subscribe();
  // Removes the subscriber; its queue is not closed.
  void unsubscribe(const std::shared_ptr<subscriber>& s);
  [[nodiscard]] std::size_t users() const;
  // Whether the feed has ended (its stream ended, it was cancelled, or the
  // source did not start).
  [[nodiscard]] bool ended() const;
  // Ends when the feed has ended.
  [[nodiscard]] const platform::Context& done() const { return done_; }
  // Asks the source's stream for a key frame, when there is a stream.
  void keyFrame();
  // A muxer for the kept parameter sets: H.265 once an H.265 unit arrived,
  // else H.264.
  [[nodiscard]] platform::Result<fmp4::Muxer> muxer() const;
  // The AAC format of the first accepted audio frame, if any.
  [[nodiscard]] std::optional<fmp4::AAC> aacFormat() const;
  // Cancels the feed's context, which ends its task. Idempotent.
  void close();

 private:
  struct token {};
  friend std::shared_ptr<feed> startFeed(std::shared_ptr<Source> src, std::string name, platform::LogFunc logf,
                                         platform::Clock& clock, platform::TaskGroup& tasks);

 public:
  // Made by startFeed only.
  feed(token, std::string name, platform::LogFunc logf, platform::Clock& clock);

 private:
  // The feed's task: runs the source's live stream until it or the feed ends.
  void run(Source& src);
  Sink sink();
  // The sink's callbacks, on the source's tasks.
  void video(fmp4::RtpPacket p);
  void h265(std::span<const std::uint8_t> frame, std::uint32_t time);
  void audio(std::span<const std::uint8_t> adts, std::uint32_t time);
  // One packet in sequence order, from the reorder buffer.
  void packetLocked(const fmp4::RtpPacket& p, std::string& note);
  // Stores and distributes one video unit; sets note to a line to log once
  // the lock is released.
  void unitLocked(fmp4::AccessUnit au, std::string& note);
  // Offers an item to every subscriber without waiting.
  void offerLocked(item it);
  // Once only: marks the feed over and ends done.
  void end();

  // Fixed after construction.
  const platform::LogFunc logf_;
  const std::string name_;
  platform::Clock& clock_;
  const platform::Clock::Time start_;
  platform::Context ctx_;
  platform::CancelFunc cancel_;
  platform::Context done_;
  platform::CancelFunc endDone_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  bool keyed_ = false;
  fmp4::Reorder ro_;
  fmp4::Depacketizer dp_;
  std::shared_ptr<Stream> stream_;
  std::vector<fmp4::AccessUnit> buf_;  // when not empty, starts with a key frame
  std::vector<audioFrame> abuf_;
  std::optional<fmp4::AAC> aac_;
  std::vector<std::shared_ptr<subscriber>> subs_;
  std::vector<std::uint8_t> sps_, pps_;
  fmp4::HEVCFrames hevc_;
  bool isHEVC_ = false;
  bool over_ = false;
};

// Starts a feed over src: asks it for a live stream on a task of `tasks`
// named after the camera. name is the camera's name for log lines; logf may
// be empty. When the group takes no more tasks the feed is ended at once.
[[nodiscard]] std::shared_ptr<feed> startFeed(std::shared_ptr<Source> src, std::string name, platform::LogFunc logf,
                                              platform::Clock& clock, platform::TaskGroup& tasks);

}  // namespace brivanta::hapcam
