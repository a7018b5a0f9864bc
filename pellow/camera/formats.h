#pragma once
// The TLV8 values of the camera RTP stream management service: the three
// descriptions the accessory publishes (supported video, audio and RTP
// configuration), the streaming status, the setup-endpoints exchange (the
// controller's request and the accessory's reply) and the selected stream
// configuration that starts, changes and ends a live view.
//
// Builders write items in a fixed order, every fixed-width number
// little-endian; a value over 255 bytes goes out as 255-byte fragments of one
// type. Parsers take the first item of each type and ignore repeats and
// unknown types; a one-byte field counts only when its item is exactly one
// byte (else it reads 0); a number of free length is read little-endian from
// at most its first four bytes (absent or empty reads 0).
//
// Thread-safety: pure functions over plain values; nothing keeps state.
// Errors: ParseSetup and ParseSelected give ErrMalformed ("camera: malformed
// TLV") for a missing required item, a wrong length or an address that does
// not parse, and the TLV8 decoder's own error (tlv8::ErrTruncated) unchanged
// when the value or a nested value is cut short. On an error the partly read
// record is not returned. Builders cannot fail.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/error.h"
#include "platform/net/ip.h"

namespace pellow::camera {

extern const platform::Error ErrMalformed;  // "camera: malformed TLV"

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using SessionID = std::array<std::uint8_t, 16>;

// Codes as the protocol defines them, for the fields this engine uses.
inline constexpr std::uint8_t kCodecH264 = 0;
inline constexpr std::uint8_t kProfileBaseline = 0, kProfileMain = 1, kProfileHigh = 2;
inline constexpr std::uint8_t kLevel31 = 0, kLevel32 = 1, kLevel4 = 2;
inline constexpr std::uint8_t kCodecOpus = 3;
inline constexpr std::uint8_t kRate8k = 0, kRate16k = 1, kRate24k = 2;
inline constexpr std::uint8_t kBitrateVariable = 0;
inline constexpr std::uint8_t kSuiteAES128 = 0, kSuiteAES256 = 1, kSuiteNone = 2;
inline constexpr std::uint8_t kSetupSuccess = 0, kSetupBusy = 1, kSetupError = 2;
inline constexpr std::uint8_t kStreamAvailable = 0, kStreamInUse = 1;
inline constexpr std::uint8_t kCommandEnd = 0, kCommandStart = 1, kCommandSuspend = 2, kCommandResume = 3,
                              kCommandReconfigure = 4;

struct Resolution {
  std::int64_t Width = 0;   // pixels
  std::int64_t Height = 0;  // pixels
  std::int64_t FPS = 0;     // frames per second

  friend bool operator==(const Resolution&, const Resolution&) = default;
};

// SRTP parameters of one direction. Key and salt lengths are not checked
// here; the session that uses them refuses wrong lengths.
struct SRTP {
  std::uint8_t Suite = 0;  // crypto suite code (kSuite...)
  Bytes Key;               // master key
  Bytes Salt;              // master salt

  // The nested TLV: 1 suite, 2 key, 3 salt (an empty key or salt is an
  // empty item).
  [[nodiscard]] Bytes encode() const;

  friend bool operator==(const SRTP&, const SRTP&) = default;
};

// A setup-endpoints request as the controller writes it, and (with the
// accessory's own address, ports and keys filled in) the reply.
struct Endpoints {
  SessionID Session{};
  platform::net::IP Addr;  // IPv4 or IPv6, the latter perhaps with a zone
  std::uint16_t VideoPort = 0;
  std::uint16_t AudioPort = 0;
  SRTP Video;
  SRTP Audio;

  // The setup-endpoints reply: 1 session, 2 status, 3 address (1 IP version:
  // 0 for IPv4 and IPv4-mapped IPv6, else 1; 2 address text, a mapped address
  // in dotted IPv4 form and never with a zone, which means nothing to the
  // controller; 3 video port; 4 audio port), 4 video SRTP, 5 audio SRTP,
  // 6 video SSRC, 7 audio SSRC. Every item is written whatever the status.
  [[nodiscard]] Bytes Response(std::uint8_t status, std::uint32_t videoSSRC, std::uint32_t audioSSRC) const;

  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

struct RTP {
  std::uint8_t PayloadType = 0;
  std::uint32_t SSRC = 0;
  std::int64_t MaxBitrate = 0;  // kbit/s
  float RTCPInterval = 0;       // seconds
  std::int64_t MTU = 0;         // bytes
  std::uint8_t ComfortNoise = 0;  // payload type of comfort noise

  friend bool operator==(const RTP&, const RTP&) = default;
};

struct SelectedVideo {
  std::uint8_t Profile = 0;
  std::uint8_t Level = 0;
  camera::Resolution Resolution;
  camera::RTP RTP;

  friend bool operator==(const SelectedVideo&, const SelectedVideo&) = default;
};

struct SelectedAudio {
  std::uint8_t Codec = 0;
  std::uint8_t Channels = 0;
  std::uint8_t Rate = 0;          // sample-rate code (kRate...)
  std::int64_t PacketTime = 0;    // milliseconds
  camera::RTP RTP;
  bool Comfort = false;

  // 8000 for code 0, 16000 for code 1, 24000 for any other code.
  [[nodiscard]] int SampleRate() const;

  friend bool operator==(const SelectedAudio&, const SelectedAudio&) = default;
};

struct Selected {
  SessionID Session{};
  std::uint8_t Command = 0;             // kCommand...
  std::optional<SelectedVideo> Video;   // set whenever item 2 is present
  std::optional<SelectedAudio> Audio;   // set whenever item 3 is present

  friend bool operator==(const Selected&, const Selected&) = default;
};

// One entry of the supported audio list.
struct AudioFormat {
  std::uint8_t Codec = 0;
  std::uint8_t Channels = 0;
  std::uint8_t Rate = 0;  // sample-rate code
  std::uint8_t BitrateMode = 0;
};

// The supported video stream configuration (characteristic "114"): one H.264
// codec configuration with packetization mode 0, the profiles and levels in
// order, and one attributes item per resolution (width, height and frame
// rate, two bytes each).
[[nodiscard]] Bytes SupportedVideo(ByteView profiles, ByteView levels, std::span<const Resolution> resolutions);
// The supported audio stream configuration (characteristic "115"): one
// configuration item per format in order, then the comfort-noise support.
[[nodiscard]] Bytes SupportedAudio(std::uint8_t comfortNoise, std::span<const AudioFormat> formats);
// The supported RTP configuration (characteristic "116"): one crypto-suite
// item per suite, an empty separator item between two.
[[nodiscard]] Bytes SupportedRTP(ByteView suites);
// The streaming status (characteristic "120").
[[nodiscard]] Bytes Status(std::uint8_t status);

// A setup-endpoints request written to characteristic "118". Session (16
// bytes), the address item with a parsable address text and two-byte ports,
// and both SRTP items (each with a one-byte suite) are required.
[[nodiscard]] platform::Result<Endpoints> ParseSetup(ByteView value);
// A selected stream configuration written to characteristic "117". Only the
// session control (16-byte session, one-byte command) is required.
[[nodiscard]] platform::Result<Selected> ParseSelected(ByteView value);

namespace internal {
// The nested SRTP parameters; the suite is required and one byte.
[[nodiscard]] platform::Result<SRTP> parseSRTP(ByteView value);
// The nested RTP parameters; only decoding can fail.
[[nodiscard]] platform::Result<RTP> parseRTP(ByteView value);
}  // namespace internal

}  // namespace pellow::camera
