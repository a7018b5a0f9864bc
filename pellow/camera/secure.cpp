#include "pellow/camera/secure.h"

namespace pellow::camera {

Bytes SupportedVideoTiers(std::uint8_t, std::uint8_t, std::span<const VideoTier>) { return {}; }
Bytes SupportedAudioTiers(std::uint8_t, std::uint8_t, std::span<const AudioTier>) { return {}; }
Bytes Capabilities(std::span<const Sensor>) { return {}; }
Bytes ContributingSensors(std::span<const SensorID>) { return {}; }
Bytes SessionStatus(std::uint8_t, const SessionID&) { return {}; }
platform::Result<StreamingControl> ParseStreamingControl(ByteView) { return platform::Fail(ErrMalformed); }

}  // namespace pellow::camera
