#pragma once
// Resumption: the record a full CASE handshake leaves on both sides, with
// which the next session to the same peer opens in three messages instead of
// four. Its JSON form is in resumption.h; this header stays free of the JSON
// library so the transport's public headers can carry the record.
//
// Thread-safety: a plain value.
#include <array>
#include <cstdint>
#include <vector>

namespace tandrel::sigma {

struct Resumption {
  std::array<std::uint8_t, 16> ID{};      // chosen by the responder
  std::array<std::uint8_t, 32> Secret{};  // the ECDH secret of the full handshake: key material
  std::uint8_t FabricIndex = 0;
  std::uint64_t FabricID = 0;
  std::uint64_t NodeID = 0;  // this node on the fabric
  std::uint64_t PeerNodeID = 0;
  std::vector<std::uint32_t> PeerCATs;

  friend bool operator==(const Resumption&, const Resumption&) = default;
};

}  // namespace tandrel::sigma
