#pragma once
// The TLV8 values of the secure-video camera services: the camera's
// capabilities (its sensor and the streams it offers), the supported video
// and audio tiers, the sensors that contributed to a recording, the
// streaming-control write that starts and stops a live view, and the session
// status that answers it.
//
// Every integer is little-endian; widths and heights are written as their low
// 16 bits, frame rates as their low 8 bits. A list puts an empty item of type
// 0 between its elements.
//
// Thread-safety: pure functions over plain values; nothing keeps state.
// Errors: ParseStreamingControl gives the TLV8 decoder's error
// (tlv8::ErrTruncated) as it comes, and ErrMalformed ("camera: malformed
// TLV", the one value the stream-management parsers share) when the session
// identifier is not 16 bytes or the command not one byte. Builders cannot
// fail.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pellow/camera/formats.h"
#include "platform/error.h"

namespace pellow::camera {

using SensorID = std::array<std::uint8_t, 16>;

// Streaming-control commands.
inline constexpr std::uint8_t kStreamingStop = 1, kStreamingStart = 2;

// One stream an image sensor offers.
struct SensorStream {
  std::array<std::uint8_t, 16> ID{};
  std::uint8_t Quality = 0;  // quality level
  int Width = 0;
  int Height = 0;
  std::uint8_t FPS = 0;
  std::uint32_t Kbps = 0;
  std::uint32_t PeakKbps = 0;

  friend bool operator==(const SensorStream&, const SensorStream&) = default;
};

// The camera's image sensor.
struct Sensor {
  int Width = 0;  // pixels
  int Height = 0;
  SensorID UUID{};
  std::uint8_t Type = 0;
  std::uint8_t Intent = 0;
  std::vector<SensorStream> Streams;

  friend bool operator==(const Sensor&, const Sensor&) = default;
};

// One entry of the supported video tiers: 1 tier number, 2 Value, 3 bit rate,
// 4 width, 5 height, 6 frame rate.
struct VideoTier {
  std::uint32_t Tier = 0;
  std::uint8_t Value = 0;  // the one-byte tier value, written as given
  std::uint32_t Kbps = 0;
  int Width = 0;
  int Height = 0;
  std::uint8_t FPS = 0;

  friend bool operator==(const VideoTier&, const VideoTier&) = default;
};

// One entry of the supported audio tiers: 1 tier number, 2 Value (4 bytes),
// 3 to 6 Byte1 to Byte4 (one byte each), all written as given.
struct AudioTier {
  std::uint32_t Tier = 0;
  std::uint32_t Value = 0;
  std::uint8_t Byte1 = 0;
  std::uint8_t Byte2 = 0;
  std::uint8_t Byte3 = 0;
  std::uint8_t Byte4 = 0;

  friend bool operator==(const AudioTier&, const AudioTier&) = default;
};

// A parsed streaming-control write.
struct StreamingControl {
  SessionID Session{};
  std::uint8_t Command = 0;  // kStreaming...
  std::uint32_t VideoTier = 0;
  std::uint32_t VideoSSRC = 0;
  std::uint32_t AudioTier = 0;
  std::uint32_t AudioSSRC = 0;
  bool Audio = false;  // the write names an audio tier

  friend bool operator==(const StreamingControl&, const StreamingControl&) = default;
};

// 1 codec, 2 RTP payload type, then one item 3 per tier.
[[nodiscard]] Bytes SupportedVideoTiers(std::uint8_t codec, std::uint8_t payloadType,
                                        std::span<const VideoTier> tiers);
[[nodiscard]] Bytes SupportedAudioTiers(std::uint8_t codec, std::uint8_t payloadType,
                                        std::span<const AudioTier> tiers);
// 1 the value 1, 2 the sensor list.
[[nodiscard]] Bytes Capabilities(std::span<const Sensor> sensors);
// One item 1 per sensor identifier; an empty list gives an empty value.
[[nodiscard]] Bytes ContributingSensors(std::span<const SensorID> sensors);
// 1 the session identifier, 2 the status.
[[nodiscard]] Bytes SessionStatus(std::uint8_t status, const SessionID& session);

// A streaming-control write. Items 3 to 6 (video tier and SSRC, audio tier
// and SSRC) read 0 unless they are 1, 2, 4 or 8 bytes long, and keep their
// low 32 bits.
[[nodiscard]] platform::Result<StreamingControl> ParseStreamingControl(ByteView value);

}  // namespace pellow::camera
