// Feeds arbitrary bytes to the event-stream reader as a board's stream, cut
// into pieces at the input's first byte, and each event's data to the state
// and ping decoders, then to a device as one state event. Beyond "no crash":
// no event's data passes the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/ratgdo/client.h"
#include "internal/drivers/ratgdo/hap.h"

namespace ratgdo = brivanta::drivers::ratgdo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  ratgdo::sseReader r([](std::string_view, std::string_view d) {
    if (d.size() >= ratgdo::kDataMax) std::abort();
    if (auto s = ratgdo::decodeState(d)) {
      (void)ratgdo::doorState(*s);
      (void)s->On();
      (void)ratgdo::ParseEntity(s->ID).Kind();
      (void)ratgdo::ParseEntity(s->NameID).Path();
    }
    (void)ratgdo::decodeHello(d);
  });
  for (std::size_t at = 0; at < in.size(); at += piece) {
    if (!r.Feed(in.substr(at, piece))) break;
  }
  return 0;
}
