#pragma once
// Fabric: what CASE needs of one fabric of this node (the decoded root, the
// node's certificates in TLV form, its operational key, the operational
// identity protection key, fabric and node ID, fabric index), built by
// NewFabric; and DestinationID, by which a Sigma1 names the fabric and node
// it is meant for.
//
// Thread-safety: a Fabric is read-only once built; copies share the key.
// Errors: NewFabric gives the certificate errors of package cert unchanged,
// "sigma: key does not match the NOC", or the key-derivation error.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ec.h"
#include "platform/error.h"
#include "tandrel/cert/cert.h"
#include "tandrel/message/keys.h"

namespace tandrel::sigma {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct Fabric {
  cert::Cert Root;                         // decoded
  std::optional<Bytes> ICAC;               // TLV; absent when the fabric has none
  Bytes NOC;                               // TLV
  std::optional<platform::EcPrivateKey> Key;  // the NOC's key; always set by NewFabric
  message::Key IPK{};                      // operational identity protection key
  std::uint64_t FabricID = 0;
  std::uint64_t NodeID = 0;
  std::uint8_t Index = 0;  // set by the owner of the record; NewFabric leaves 0
};

// Decodes the certificates, checks the chain without validity periods and the
// key against the NOC, and derives the IPK from the epoch key and the
// compressed fabric ID.
[[nodiscard]] platform::Result<Fabric> NewFabric(ByteView root, std::optional<ByteView> icac, ByteView noc,
                                                 const platform::EcPrivateKey& key, ByteView ipk_epoch_key);

// The NOC decoded, once it and the ICAC (when given) chain to root at now
// (no time: no validity check); the certificate errors unchanged.
[[nodiscard]] platform::Result<cert::Cert> verifyNOC(const cert::Cert& root, ByteView noc,
                                                     std::optional<ByteView> icac, std::optional<cert::Time> now);

// HMAC-SHA256 under the IPK of the initiator random, the root public key and
// the fabric and node IDs little-endian.
[[nodiscard]] std::array<std::uint8_t, 32> DestinationID(ByteView ipk, ByteView initiator_random,
                                                         ByteView root_public_key, std::uint64_t fabric_id,
                                                         std::uint64_t node_id);

}  // namespace tandrel::sigma
