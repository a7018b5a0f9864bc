// Feeds arbitrary bytes to the reader of a bulb's datagrams, which any
// sender on the home network can send to the port a request went out from,
// and the payload to the readers of a service's port, a light's state,
// label, version and firmware, as the discovery, the client and the add read
// them. Beyond "no crash": the payload lies inside the datagram, the header
// and payload packed again read back the same, and no service offers port 0.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "internal/drivers/lifx/proto.h"
#include "platform/testing/fuzz.h"

namespace lifx = brivanta::drivers::lifx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto d = lifx::Decode(platform::testing::fuzzBytes(data, size));
  if (!d) return 0;
  const auto p = d->Payload;
  if (!p.empty() && (p.data() < data || p.data() + p.size() > data + size)) std::abort();
  const std::vector<std::uint8_t> again = lifx::Packet(d->Header, p);
  auto back = lifx::Decode(again);
  if (!back || back->Header != d->Header || !std::equal(p.begin(), p.end(), back->Payload.begin(), back->Payload.end())) {
    std::abort();
  }
  if (auto port = lifx::parseStateService(p); port && *port == 0) std::abort();
  (void)lifx::parseState(p);
  (void)lifx::label(p);
  (void)lifx::parseVersion(p);
  (void)lifx::parseHostFirmware(p);
  return 0;
}
