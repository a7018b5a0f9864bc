#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/webrtc/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)platform::webrtc::sdp::Parse(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
