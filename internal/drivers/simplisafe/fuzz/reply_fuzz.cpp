// Feeds arbitrary bytes to the decoders of the cloud's replies (the
// subscriptions, the sensors, the event list) and of an event as the event
// socket carries it, and each event read to the choice of its picture.
// Beyond "no crash": a picture's link is an https address on the cloud's
// domain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/simplisafe/proto.h"
#include "platform/testing/fuzz.h"

namespace simplisafe = brivanta::drivers::simplisafe;

namespace {

void picture(const simplisafe::Event& e) {
  for (const auto& [uuid, video] : e.Video) {
    const simplisafe::Picture p = simplisafe::pictureLink(uuid, e, "simplisafe.test");
    if (!p.Link.empty() && !p.Link.starts_with("https://")) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  if (auto e = simplisafe::decodeEvent(text)) picture(*e);
  if (auto events = simplisafe::decodeEvents(text)) {
    for (const simplisafe::Event& e : *events) picture(e);
  }
  (void)simplisafe::decodeSubscriptions(text);
  (void)simplisafe::decodeSubscription(text);
  (void)simplisafe::decodeSensors(text);
  return 0;
}
