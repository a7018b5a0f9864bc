#pragma once
// Muxer writes one fragmented-MP4 recording (ISO BMFF with the AVC and HEVC
// file formats): one initialisation segment, then one fragment per stretch of
// video that starts at a key picture, optionally with an AAC sound track.
//
//   auto m = fmp4::NewMuxer(sps, pps);
//   if (!m) return ...;
//   m->Audio = aac;                     // optional, before Init
//   send(m->Init());
//   m->AudioStart(firstSoundTime, firstVideoTime);
//   send(m->Fragment(units, nextTime, soundFrames));
//
// Decode times written are the muxer's own: the video track starts at 0 and
// advances by the written durations (the camera's times count only through
// their differences, so a wrap of its 32-bit clock is harmless); the sound
// track advances 1024 ticks per frame. No sample carries a composition offset.
//
// Thread-safety: none; one recording task owns a Muxer.
// Lifetime: the Muxer owns copies of the parameter sets it was made from.
// Errors: only the constructors fail: ErrNoPPS, ErrNoVPS, the SPS parser's
// error unchanged, or ErrLongParameterSet. Init and Fragment cannot fail.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "internal/fmp4/aac.h"
#include "internal/fmp4/access_unit.h"
#include "internal/fmp4/box.h"
#include "internal/fmp4/sps.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace brivanta::fmp4 {

extern const platform::Error ErrNoPPS;  // "fmp4: no PPS"
extern const platform::Error ErrNoVPS;  // "fmp4: no VPS"
// A parameter set of 65,536 bytes or more, which the decoder configuration
// records cannot describe (their lengths have 16 bits).
extern const platform::Error ErrLongParameterSet;  // "fmp4: parameter set too long"

class Muxer {
 public:
  // Configuration, fixed after construction (Audio may be set before Init).
  Bytes SPS;  // the sequence parameter set NAL unit, header included
  Bytes PPS;
  fmp4::SPS Info;                // of an H.264 stream; zero for H.265
  Bytes VPS;                     // H.265 only
  std::optional<HEVCInfo> HEVC;  // present exactly for an H.265 muxer
  std::optional<AAC> Audio;      // a second track with AAC sound
  // Its wall time is read once, by the first fragment; null means the
  // system clock. The clock must outlive the muxer.
  platform::Clock* clock = nullptr;

  // The initialisation segment (ftyp then moov). Changes nothing, so repeated
  // calls give identical bytes.
  [[nodiscard]] Bytes Init() const;

  // The fragment for units (in decode order), the 90 kHz time of the unit
  // after them (0 when unknown, as for the last fragment) and the raw AAC
  // frames that fall in them (ignored without Audio): prft (H.265 only), moof
  // and mdat. No units give no bytes and change nothing.
  [[nodiscard]] Bytes Fragment(const std::vector<AccessUnit>& units, std::uint32_t next,
                               const std::vector<ByteView>& sound);

  // Sets the sound track's first decode time from the times (90 kHz) of the
  // first sound frame and the first video unit; called once, before the first
  // Fragment. A sound frame not later than the video starts at 0.
  void AudioStart(std::uint32_t soundTime, std::uint32_t videoTime);

  // Running state (read by tests).
  [[nodiscard]] std::uint32_t Seq() const { return seq_; }
  [[nodiscard]] std::uint64_t Base() const { return base_; }
  [[nodiscard]] std::uint64_t AudioBase() const { return abase_; }
  [[nodiscard]] std::int64_t Wall0() const { return wall0_; }

 private:
  [[nodiscard]] Bytes avcC() const;
  [[nodiscard]] Bytes videoTrak(std::uint32_t width, std::uint32_t height) const;

  std::int64_t wall0_ = 0;   // wall-clock ns of the first video sample
  std::uint64_t abase_ = 0;  // next sound decode time, sound timescale
  std::uint32_t seq_ = 0;    // last fragment's sequence number
  std::uint64_t base_ = 0;   // next video decode time, 90 kHz
  std::uint32_t start_ = 0;  // 90 kHz time of the first unit
  bool begun_ = false;
};

// An H.264 muxer from one SPS and one PPS NAL unit (copied).
[[nodiscard]] platform::Result<Muxer> NewMuxer(ByteView sps, ByteView pps);
// An H.265 muxer from one VPS, SPS and PPS NAL unit (copied).
[[nodiscard]] platform::Result<Muxer> NewHEVCMuxer(ByteView vps, ByteView sps, ByteView pps);

namespace internal {
// 90 kHz ticks as nanoseconds, without overflow for any 64-bit tick count
// below 2^64 / 10^9 seconds' worth.
[[nodiscard]] std::uint64_t mediaNanos(std::uint64_t t);
// The prft box for a wall-clock time (ns since 1970) and a media time.
[[nodiscard]] Bytes prft(std::int64_t wallNanos, std::uint64_t media);
}  // namespace internal

}  // namespace brivanta::fmp4
