#pragma once
// Opus packet framing (RFC 6716 section 3) as the live view reads and writes
// it, and the packer that regroups a camera's Opus frames into packets of at
// least the packet time Home asked for. Frames are only moved between
// packets; the audio is never decoded.
//
//   opusPacker pack(60ms);
//   pack.push(payload, ts48k, [&](std::span<const std::uint8_t> pkt, std::uint32_t ts) { send(pkt, ts); });
//   pack.flush(emit);   // when the camera's audio stream changes
//
// Thread-safety: opusFrames and opusPacket are pure. An opusPacker has no
// lock; its owner serialises every call.
// Lifetime: the frames opusFrames returns are views into the packet. A
// packet handed to an emit function is valid only during that call.
// Errors: opusFrames gives ErrNotOpus ("hapcam: not an Opus packet") for
// anything that breaks the framing rules. The packer cannot fail: a packet
// that is not valid framing is passed on unchanged after the pending frames.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/error.h"

namespace brivanta::hapcam {

extern const platform::Error ErrNotOpus;  // "hapcam: not an Opus packet"

// The most audio and the most frames one packet may hold.
inline constexpr std::chrono::microseconds kOpusMaxPacket{120000};
inline constexpr std::size_t kOpusMaxFrames = 48;

struct OpusFrames {
  std::uint8_t toc = 0;  // the TOC byte with its frame-count bits cleared
  std::vector<std::span<const std::uint8_t>> frames;
};

// The duration of one frame of the TOC byte's configuration (its top five
// bits): 2.5 ms to 60 ms.
[[nodiscard]] std::chrono::microseconds opusFrameDuration(std::uint8_t toc);

// The frames of a packet, padding dropped. Frame lengths are not checked
// against the 1275-byte limit.
[[nodiscard]] platform::Result<OpusFrames> opusFrames(std::span<const std::uint8_t> packet);

// One packet of the frames: code 0 for a single frame, else code 3 with the
// count byte (0x80 and the first M - 1 lengths when the sizes differ), never
// padding. toc's frame-count bits are ignored.
// Requires: at least one frame, at most 63.
[[nodiscard]] std::vector<std::uint8_t> opusPacket(std::uint8_t toc, std::span<const std::span<const std::uint8_t>> frames);

// Regroups Opus packets into packets of at least `want` of audio. A group
// that is still short stays pending until the next packet or flush; nothing
// here waits on a timer.
class opusPacker {
 public:
  // A finished packet and the 48 kHz time stamp of its first frame's packet.
  using Emit = std::function<void(std::span<const std::uint8_t> packet, std::uint32_t ts)>;

  // A target of 0 passes every packet through unchanged.
  explicit opusPacker(std::chrono::microseconds want = {}) : want_(want) {}

  // Takes one camera packet with its 48 kHz time stamp; emits zero or more
  // finished packets.
  void push(std::span<const std::uint8_t> payload, std::uint32_t ts, const Emit& emit);
  // Emits what is pending, if anything.
  void flush(const Emit& emit);

 private:
  std::chrono::microseconds want_;
  std::uint8_t toc_ = 0;  // of the pending frames, frame-count bits cleared
  std::vector<std::vector<std::uint8_t>> frames_;  // private copies; empty when nothing is pending
  std::chrono::microseconds dur_{};               // of the pending frames
  std::uint32_t ts_ = 0;
};

}  // namespace brivanta::hapcam
