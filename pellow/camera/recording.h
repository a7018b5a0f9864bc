#pragma once
// The TLV8 values of Secure Video recording on the camera recording
// management service: the three descriptions the accessory publishes (the
// supported camera recording configuration with prebuffer, triggers and
// container; the supported video recording configuration; the supported
// audio recording configuration) and the selected recording configuration
// that Home's hub writes.
//
// Builders write items in a fixed order, every fixed-width number
// little-endian. A list is a run of items of one type with an empty item of
// type 0 (the bytes 00 00) between neighbours, none before the first, after
// the last, or between two runs of different types.
//
// Thread-safety: pure functions over plain values; nothing keeps state.
// Errors: ParseRecording gives ErrMalformed ("camera: malformed TLV") for any
// missing structure or field, a number field that is empty or longer than 8
// bytes, or a one-byte field of another length; the TLV8 decoder's own error
// (tlv8::ErrTruncated) unchanged when a value or nested value is cut short.
// It checks the structure only: which codecs and containers to accept is the
// recorder's choice. Builders cannot fail.
#include <cstdint>
#include <span>

#include "pellow/camera/formats.h"
#include "pellow/tlv8/tlv8.h"
#include "platform/error.h"

namespace pellow::camera {

// Codes of the recording formats, as far as this system writes or checks them.
inline constexpr std::uint64_t kTriggerMotion = 1, kTriggerDoorbell = 2;
inline constexpr std::uint8_t kContainerFragmentedMP4 = 0;
inline constexpr std::uint8_t kAudioCodecAACLC = 0;
inline constexpr std::uint8_t kBitrateConstant = 1;  // beside kBitrateVariable

// The selected camera recording configuration (characteristic "209").
struct Recording {
  std::int64_t PrebufferMS = 0;   // prebuffer length in ms
  std::uint64_t Triggers = 0;     // event trigger bits (kTrigger...)
  std::uint8_t Container = 0;     // media container type
  std::int64_t FragmentMS = 0;    // fragment length in ms
  std::uint8_t VideoCodec = 0;
  std::uint8_t Profile = 0;
  std::uint8_t Level = 0;
  std::int64_t BitrateKbps = 0;   // video bit rate, kbit/s
  std::int64_t IFrameMS = 0;      // key-frame interval in ms
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::int64_t FPS = 0;
  std::uint8_t AudioCodec = 0;
  std::uint8_t Channels = 0;
  bool Constant = false;          // constant audio bit rate
  std::uint8_t Rate = 0;          // sample-rate code
  std::int64_t AudioBitrate = 0;  // audio bit rate, kbit/s

  friend bool operator==(const Recording&, const Recording&) = default;
};

// One entry of the supported audio recording list.
struct AudioRecordingCodec {
  std::uint8_t Codec = 0;
  std::uint8_t Channels = 0;  // 0 is written as 1
  std::uint8_t BitrateMode = 0;
  Bytes Rates;                // sample-rate codes

  friend bool operator==(const AudioRecordingCodec&, const AudioRecordingCodec&) = default;
};

// The supported camera recording configuration (characteristic "205"): 1
// prebuffer (4 bytes, low 32 bits), 2 trigger bits (8 bytes), 3 one
// fragmented-MP4 container configuration with the fragment length (4 bytes,
// low 32 bits).
[[nodiscard]] Bytes SupportedRecording(std::int64_t prebufferMS, std::int64_t fragmentMS, std::uint64_t triggers);
// The supported video recording configuration (characteristic "206"): one
// H.264 codec configuration with the profiles, the levels, and one attribute
// per resolution (width and height two bytes, frame rate one byte).
[[nodiscard]] Bytes SupportedVideoRecording(ByteView profiles, ByteView levels,
                                            std::span<const Resolution> resolutions);
// The supported audio recording configuration (characteristic "207"): one
// item per codec entry, in order.
[[nodiscard]] Bytes SupportedAudioRecording(std::span<const AudioRecordingCodec> codecs);

// A selected camera recording configuration written to characteristic "209".
[[nodiscard]] platform::Result<Recording> ParseRecording(ByteView value);

namespace internal {
// The items nested in the first item of type t: ErrMalformed when there is
// none, the decoder's error when its value does not decode.
[[nodiscard]] platform::Result<tlv8::Items> sub(const tlv8::Items& items, std::uint8_t t);
}  // namespace internal

}  // namespace pellow::camera
