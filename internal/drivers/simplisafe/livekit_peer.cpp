#include "internal/drivers/simplisafe/livekit_peer.h"

namespace brivanta::drivers::simplisafe {

platform::Result<std::shared_ptr<LiveKitStream>> startLive(const platform::Context&, Client&, const Dialer&,
                                                           std::int64_t, const std::string&,
                                                           const platform::LogFunc&, hapcam::Sink) {
  // FIXME: the LiveKit view joins the room here.
  return platform::Fail(platform::Error("simplisafe: livekit: no live view yet"));
}

}  // namespace brivanta::drivers::simplisafe
