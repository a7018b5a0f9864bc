#pragma once
// Resumption: the record a full CASE handshake leaves on both sides, with
// which the next session to the same peer opens in three messages instead of
// four; and its JSON form in state.json.
//
// JSON form, keys in this order: "ID" (an array of 16 numbers), "Secret" (an
// array of 32 numbers), "FabricIndex", "FabricID", "NodeID", "PeerNodeID"
// (exact 64-bit decimal numbers) and "PeerCATs" (left out when empty).
//
// Thread-safety: plain values and pure functions.
// Errors: FromJSON gives "sigma: resumption record: <what>" for a value of the
// wrong shape or range.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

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

[[nodiscard]] platform::json::OrderedJson ToJSON(const Resumption& r);
// Missing keys leave the zero value; unknown keys are ignored.
[[nodiscard]] platform::Result<Resumption> FromJSON(const platform::json::Json& j);

}  // namespace tandrel::sigma
