#include "pellow/camera/recording.h"

namespace pellow::camera {

Bytes SupportedRecording(std::int64_t, std::int64_t, std::uint64_t) { return {}; }
Bytes SupportedVideoRecording(ByteView, ByteView, std::span<const Resolution>) { return {}; }
Bytes SupportedAudioRecording(std::span<const AudioRecordingCodec>) { return {}; }
platform::Result<Recording> ParseRecording(ByteView) { return platform::Fail(ErrMalformed); }

namespace internal {
platform::Result<tlv8::Items> sub(const tlv8::Items&, std::uint8_t) { return platform::Fail(ErrMalformed); }
}  // namespace internal

}  // namespace pellow::camera
