#pragma once
// What a camera driver implements for the camera engine: its camera (Source,
// and optionally TimedSource for pictures with the time they were taken), the
// live stream that Live returns (Stream) and the record of functions the
// stream feeds (Sink); and the media socket towards a controller (Conn) that
// a driver may supply instead of a plain UDP socket.
//
// Thread-safety: the engine calls a Source from several tasks at once (live
// views, picture fetches, recording); a Stream's KeyFrame from two. A Sink's
// functions may be called from any of the driver's tasks.
// Lifetime: a Stream is shared by the engine's view and the driver's tasks
// that feed it; a Sink's functions hold what they need themselves.
// Errors: whatever the driver reports; the engine logs it and ends the view or
// keeps the last picture.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "internal/fmp4/rtp.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/ip.h"

namespace brivanta::hapcam {

using RtpPacket = fmp4::RtpPacket;

// The record of functions a live stream feeds. A function left empty is not
// called: the driver skips that kind of media. A driver may call the
// functions from any of its tasks.
struct Sink {
  // H.264 RTP packets (RFC 6184 payloads) with the camera's own sequence
  // numbers, 90 kHz time stamps and SSRC.
  std::function<void(RtpPacket)> Video;
  // Opus RTP packets with 48 kHz time stamps.
  std::function<void(RtpPacket)> Audio;
  // One AAC frame with its ADTS header, and its time in 90 kHz units.
  std::function<void(std::span<const std::uint8_t> frame, std::uint32_t time)> AAC;
  // One H.265 access unit in Annex B form, and its time in 90 kHz units.
  std::function<void(std::span<const std::uint8_t> unit, std::uint32_t time)> H265;
  int Width = 0;   // the picture width the consumer wants
  int Height = 0;  // the picture height the consumer wants
  int Kbps = 0;    // the bit rate the consumer wants, in kbit/s
};

// A running live stream, as a Source's Live returns it. The engine calls
// Close once at the end of each live view; KeyFrame from the view's task and
// from its RTCP reader, waiting for it to return.
class Stream {
 public:
  virtual ~Stream() = default;
  // Stops the stream.
  virtual void Close() = 0;
  // A context that ends when the stream has ended by itself (not by Close).
  [[nodiscard]] virtual platform::Context Done() = 0;
  // Asks the camera for a key frame soon.
  virtual void KeyFrame() = 0;
  // One RTP packet of talk-back audio from Home: Opus, 48 kHz time stamps,
  // its payload the stream's own copy.
  virtual void Talk(RtpPacket p) = 0;
};

// The driver's camera.
class Source {
 public:
  virtual ~Source() = default;
  // Starts a live stream feeding sink until ctx ends or the stream is closed.
  // An error means the camera did not start. The stream is shared by the
  // engine's view and the driver's own tasks that feed the sink.
  [[nodiscard]] virtual platform::Result<std::shared_ptr<Stream>> Live(const platform::Context& ctx, Sink sink) = 0;
  // One JPEG picture; the engine calls it with a 15 s deadline. An empty
  // picture without an error counts as a failure.
  [[nodiscard]] virtual platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context& ctx) = 0;
};

// A picture with the time the camera took it.
struct TimedPicture {
  std::vector<std::uint8_t> JPEG;
  platform::Clock::WallTime Taken{};  // the epoch when unknown
};

// An optional second interface of a driver's Source: pictures with the time
// the camera took them, used instead of Snapshot whenever present.
class TimedSource {
 public:
  virtual ~TimedSource() = default;
  [[nodiscard]] virtual platform::Result<TimedPicture> SnapshotAt(const platform::Context& ctx) = 0;
};

// A media socket towards the controller: one datagram per Read and Write.
// Close wakes a task blocked in Read, which then fails.
class Conn {
 public:
  virtual ~Conn() = default;
  [[nodiscard]] virtual platform::Result<void> Close() = 0;
  // The local UDP address; none when the socket is not a UDP socket (the
  // live view then fails with "hapcam: not a UDP socket").
  [[nodiscard]] virtual std::optional<platform::net::Addr> LocalAddr() const = 0;
  // One datagram into buf; its size. An error ends the reader.
  [[nodiscard]] virtual platform::Result<std::size_t> Read(const platform::Context& ctx,
                                                           std::span<std::uint8_t> buf) = 0;
  // One datagram; the bytes written.
  [[nodiscard]] virtual platform::Result<std::size_t> Write(const platform::Context& ctx,
                                                            std::span<const std::uint8_t> b) = 0;
};

// Opens a media socket towards a controller's address and port.
using DialFunc = std::function<platform::Result<std::unique_ptr<Conn>>(const platform::net::IP&, std::uint16_t)>;

}  // namespace brivanta::hapcam
