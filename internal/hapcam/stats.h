#pragma once
// The statistics a live view keeps of the video the camera sent, and the
// one line that sums a view up when it ends: how long it ran, what Home asked
// for, what the camera delivered, what was lost and why it ended.
//
//   st.start = clock.Now();
//   st.video(pkt.Marker, pkt.Payload, sel.Video->RTP.MTU, clock.Now());
//   log("{}", summaryLine(in, clock.Now()));
//
// Thread-safety: streamStats is a plain value with no lock; the session
// guards it with its video lock and hands summaryLine a copy.
// Lifetime: spsIn returns a view into the payload.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "internal/fmp4/rtp.h"
#include "pellow/camera/formats.h"
#include "platform/clock.h"

namespace brivanta::hapcam {

struct streamStats {
  platform::Clock::Time start{};                // when the session task started
  std::optional<platform::Clock::Time> first;   // the first video packet; none until then
  int packets = 0;           // video RTP packets forwarded
  std::int64_t octets = 0;   // their payload bytes
  int frames = 0;            // packets with the marker bit, one per picture
  int missing = 0;           // camera packets never seen (counted by the video path)
  int late = 0;              // camera packets out of order or repeated (likewise)
  int oversize = 0;          // payload + 12-byte header above the selected MTU
  int width = 0, height = 0;  // from the first parameter set read; 0 until then
  std::uint8_t profile = 0, level = 0;
  bool hevc = false;         // that parameter set was H.265
  int keys = 0;              // H.265 access units holding a key picture

  // Accounts one forwarded H.264 or packetized H.265 RTP packet; an MTU of 0
  // or less checks no size. Until a size is known, an H.264 SPS in the
  // payload (alone or in a STAP-A) gives size, profile and level.
  void video(bool marker, std::span<const std::uint8_t> payload, std::int64_t mtu, platform::Clock::Time now);
  void video(const fmp4::RtpPacket& p, std::int64_t mtu, platform::Clock::Time now) {
    video(p.Marker, p.Payload, mtu, now);
  }
  // Accounts one H.265 access unit in Annex B form before it is packetized:
  // the first SPS that parses gives size, profile and level; a random-access
  // picture counts one key frame.
  void hevcPicture(std::span<const std::uint8_t> unit);
};

// The H.264 sequence parameter set in an RTP payload: the payload itself
// when it is one, or the first one inside a STAP-A; none otherwise.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> spsIn(std::span<const std::uint8_t> payload);

// What the end-of-view line reads, copied out of the session: the statistics
// under its video lock, the audio counters under its audio lock.
struct summaryInput {
  std::string name;                    // the camera's name; may be empty
  pellow::camera::SessionID id{};      // the session identifier
  std::string reason;                  // why the view ended; may be empty
  std::optional<pellow::camera::SelectedVideo> video;  // what Home selected
  std::optional<pellow::camera::SelectedAudio> audio;
  streamStats st;
  std::uint32_t lost = 0;  // cumulative video loss Home last reported
  int audioIn = 0;         // Opus packets from the camera
  int audioOut = 0;        // packets sent to Home
};

// The line at time now, such as "camera Porch: live view ended after 2m5s
// (Home closed it); Home asked for 1280x720 at 30 fps, 2000 kbit/s, MTU 1378;
// the camera sent 1280x720 (H.264 profile 100 level 31), 30 fps, 1990 kbit/s;
// 0 packets missing from the camera, 0 late; Home lost 0".
[[nodiscard]] std::string summaryLine(const summaryInput& in, platform::Clock::Time now);

}  // namespace brivanta::hapcam
