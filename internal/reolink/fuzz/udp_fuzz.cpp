// Decodes arbitrary datagrams of the battery cameras' transport and parses
// the XML of every control message.
#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/reolink/udp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::reolink;
  auto p = detail::decodeUDP(std::span<const std::uint8_t>(data, size));
  if (p && p->kind == detail::UDPKind::kControl) (void)detail::parseP2P(detail::asText(p->payload));
  (void)detail::parseP2P(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
