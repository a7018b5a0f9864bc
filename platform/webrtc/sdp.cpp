#include "platform/webrtc/sdp.h"

namespace platform::webrtc::sdp {

Result<Description> Parse(const std::string&) { return Fail(Error("sdp: not built yet")); }

}  // namespace platform::webrtc::sdp
