#pragma once
// Session parameters a node announces in its handshakes, and the defaults the
// transport uses when its owner gives none. The retransmission timing falls
// back on the interval fields.
//
// Thread-safety: plain values.
#include <cstdint>

namespace tandrel::transport {

// FIXME: replace with the handshake package's own record once it is in.
struct SessionParams {
  std::uint32_t IdleInterval = 0;     // milliseconds
  std::uint32_t ActiveInterval = 0;   // milliseconds
  std::uint16_t ActiveThreshold = 0;  // milliseconds
  std::uint16_t DataModelRevision = 0;
  std::uint16_t InteractionModelRevision = 0;
  std::uint32_t SpecificationVersion = 0;
  std::uint16_t MaxPathsPerInvoke = 0;
};

[[nodiscard]] constexpr SessionParams DefaultParams() {
  return SessionParams{.IdleInterval = 500,
                       .ActiveInterval = 300,
                       .ActiveThreshold = 4000,
                       .DataModelRevision = 22,
                       .InteractionModelRevision = 12,
                       .SpecificationVersion = 0x01070000,
                       .MaxPathsPerInvoke = 1};
}

}  // namespace tandrel::transport
