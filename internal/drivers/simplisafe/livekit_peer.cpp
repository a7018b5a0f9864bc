#include "internal/drivers/simplisafe/livekit_peer.h"

namespace brivanta::drivers::simplisafe {

platform::Result<std::shared_ptr<LiveKitStream>> startLive(const platform::Context&, Client&, const Dialer&,
                                                           std::int64_t, const std::string&,
                                                           const platform::LogFunc&, hapcam::Sink) {
  // FIXME: the view joins the room here once the WebRTC layer can take media
  // on the connection that answers the room's offer (it receives only on
  // sections of its own offers today).
  return platform::Fail(platform::Error("simplisafe: this camera streams over LiveKit, which the helper can't watch yet"));
}

}  // namespace brivanta::drivers::simplisafe
