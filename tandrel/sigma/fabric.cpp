/*
 * Turns certificates and an epoch key into a Fabric and computes the ID by which a Sigma1
 * addresses it. NewFabric takes node and fabric ID from the NOC only after verifyNOC has accepted
 * the chain. A peer's NOC goes through the same verifyNOC during a handshake, where a time may be
 * given.
 */
#include "tandrel/sigma/fabric.h"

#include "platform/hash.h"
#include "tandrel/cert/chain.h"

namespace tandrel::sigma {
namespace {

// Always adds 8 bytes, lowest first: 0x0102 gives 02 01 and then six zeros.
void appendLE(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

platform::Result<cert::Cert> verifyNOC(const cert::Cert& root, ByteView noc, std::optional<ByteView> icac,
                                      std::optional<cert::Time> now) {
  auto n = cert::Parse(noc);
  if (!n) return platform::Fail(n.error());
  std::optional<cert::Cert> i;
  if (icac) {
    auto c = cert::Parse(*icac);
    if (!c) return platform::Fail(c.error());
    i = std::move(*c);
  }
  if (auto v = cert::VerifyChain(*n, i ? &*i : nullptr, root, now); !v) return platform::Fail(v.error());
  return n;
}

platform::Result<Fabric> NewFabric(ByteView root, std::optional<ByteView> icac, ByteView noc,
                                   const platform::EcPrivateKey& key, ByteView ipk_epoch_key) {
  auto r = cert::Parse(root);
  if (!r) return platform::Fail(r.error());
  auto n = verifyNOC(*r, noc, icac, std::nullopt);
  if (!n) return platform::Fail(n.error());
  // With both ends given, std::equal also refuses keys of different lengths.
  if (!std::equal(key.PublicKey().begin(), key.PublicKey().end(), n->PublicKey.begin(), n->PublicKey.end())) {
    return platform::Fail(platform::Error("sigma: key does not match the NOC"));
  }
  Fabric f;
  f.NodeID = n->NodeID().first;
  f.FabricID = n->FabricID().first;
  auto cfid = cert::CompressedFabricID(r->PublicKey, f.FabricID);
  if (!cfid) return platform::Fail(cfid.error());
  auto ipk = message::GroupOperationalKey(ipk_epoch_key, *cfid);
  if (!ipk) return platform::Fail(ipk.error());
  f.IPK = *ipk;
  // Moved only now, because the compressed fabric ID above still reads r->PublicKey.
  f.Root = std::move(*r);
  if (icac) f.ICAC = Bytes(icac->begin(), icac->end());
  f.NOC.assign(noc.begin(), noc.end());
  f.Key = key;
  return f;
}

std::array<std::uint8_t, 32> DestinationID(ByteView ipk, ByteView initiator_random, ByteView root_public_key,
                                           std::uint64_t fabric_id, std::uint64_t node_id) {
  // Both sides must join the fields in this order; a 32-byte random and a 65-byte key make 113
  // bytes with the two IDs.
  Bytes msg(initiator_random.begin(), initiator_random.end());
  msg.insert(msg.end(), root_public_key.begin(), root_public_key.end());
  appendLE(msg, fabric_id);
  appendLE(msg, node_id);
  return platform::HmacSha256(ipk, msg);
}

}  // namespace tandrel::sigma
