// Feeds arbitrary bytes to the reader of a device's reply datagrams, which
// any sender on the home network can send to the port a request went out
// from, and a reply's result to the readers of a light's state, of its
// description and of a registration's MAC address, as the client and the
// discovery take them. For the sanitizers to watch.
#include <cstddef>
#include <cstdint>

#include "internal/drivers/wiz/proto.h"
#include "platform/testing/fuzz.h"

namespace wiz = brivanta::drivers::wiz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = wiz::decodeReply(platform::testing::fuzzText(data, size));
  if (!r || !r->Result) return 0;
  (void)wiz::decodePilot(*r->Result);
  if (auto sys = wiz::decodeSystemConfig(*r->Result)) (void)wiz::KindOf(sys->ModuleName);
  (void)wiz::macOf(*r->Result);
  return 0;
}
