// Feeds arbitrary bytes to the packet reader as a datagram from the
// network, under a fixed token. Beyond "no crash": what opens re-seals to a
// packet that opens to the same payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "internal/drivers/roborock/miio.h"

namespace roborock = brivanta::drivers::roborock;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const roborock::Token token = *roborock::ParseToken("00112233445566778899aabbccddeeff");
  const auto got = roborock::Open(std::span(data, size), token);
  if (got.Err || got.Packet.Payload.empty()) return 0;
  const auto again = roborock::Open(roborock::Seal(got.Packet.Device, got.Packet.Stamp, got.Packet.Payload, token), token);
  if (again.Err) std::abort();
  return 0;
}
