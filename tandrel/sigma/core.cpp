// The pieces both CASE sides share: the cryptographic state, the peer
// check, the status-report reading and the resumption MIC.
#include "platform/hash.h"
#include "tandrel/pase/errors.h"
#include "tandrel/pase/messages.h"
#include "tandrel/sigma/errors.h"
#include "tandrel/sigma/handshake.h"
#include "tandrel/sigma/step.h"

namespace tandrel::sigma {

// Carries one handshake from ephemeral key to session keys: newEphemeral fills eph, ecdh combines
// it with the peer's key into secret, derive reads secret for further keys, and finish makes the
// session keys and wipes secret. That order is binding, because ecdh dereferences eph and a derive
// after finish would work on a wiped secret. The resumption MIC functions keep no state and take
// their secret as an argument. A step that fails passes through settle, which marks the handshake
// failed and makes sure a reply goes out.
platform::Result<void> core::newEphemeral() {
  auto k = platform::EcPrivateKey::FromRandom(rand);
  if (!k) return platform::Fail(k.error());
  eph = std::move(*k);
  return {};
}

platform::Result<void> core::ecdh(ByteView peer) {
  // Parsed only to judge the key: a point off the curve becomes ErrMalformed here, not whatever
  // error Ecdh would give.
  if (!platform::EcPublicKey::Parse(peer)) return platform::Fail(ErrMalformed);
  auto s = eph->Ecdh(peer);
  if (!s) return platform::Fail(s.error());
  secret = *s;
  platform::Wipe(*s);
  return {};
}

platform::Result<message::Key> core::derive(ByteView salt, std::string_view info) const {
  message::Key out{};
  if (auto r = platform::Hkdf(platform::Hash::kSha256, secret, salt, text(info), out); !r) {
    return platform::Fail(r.error());
  }
  return out;
}

platform::Result<void> core::finish(ByteView ipk) {
  Bytes salt(ipk.begin(), ipk.end());
  const auto d = digest();
  salt.insert(salt.end(), d.begin(), d.end());
  auto keys = message::DeriveSessionKeys(secret, salt, kSessionInfo);
  // Wiped before keys is tested, so a failed derivation clears it too. Whatever still needs
  // secret, such as a resumption record, must copy it before finish.
  platform::Wipe(secret);
  if (!keys) return platform::Fail(keys.error());
  session.Keys = *keys;
  return {};
}

platform::Result<cert::Cert> verifyPeer(const sigma::Fabric& fabric, ByteView noc, const std::optional<Bytes>& icac,
                                        std::optional<cert::Time> now) {
  auto n = verifyNOC(fabric.Root, noc, icac ? std::optional<ByteView>(*icac) : std::nullopt, now);
  if (!n) return platform::Fail(n.error());
  // A valid chain does not settle the fabric, since a root and an ICA that name none can issue for
  // several. The node ID is left to the caller.
  if (const auto id = n->FabricID().first; id != fabric.FabricID) {
    return platform::Fail(platform::Errorf("sigma: peer is on fabric {:016X}", id));
  }
  return n;
}

platform::Error peerStatus(ByteView payload) {
  pase::StatusReport r;
  if (!r.Unmarshal(payload)) return ErrMalformed;
  // This function has only errors to give, so a caller that is waiting for success must test for
  // it first.
  if (r.Success()) return ErrUnexpected;
  if (r.ProtocolCode == 1) return pase::WrapBoth(ErrNoFabric, r.Error());
  return pase::WrapBoth(ErrEstablishmentFailed, r.Error());
}

platform::Result<Bytes> randBytes(const platform::RandomReader& rand, std::size_t n) {
  Bytes out(n);
  if (auto r = rand(out); !r) return platform::Fail(r.error());
  return out;
}

namespace {

platform::Result<message::Key> micKey(ByteView secret, ByteView random, ByteView id, std::string_view label) {
  Bytes salt(random.begin(), random.end());
  salt.insert(salt.end(), id.begin(), id.end());
  message::Key key{};
  if (auto r = platform::Hkdf(platform::Hash::kSha256, secret, salt, text(label), key); !r) {
    return platform::Fail(r.error());
  }
  return key;
}

}  // namespace

platform::Result<MIC16> resumeMIC(ByteView secret, ByteView random, ByteView id, std::string_view label,
                                  std::string_view nonce) {
  auto key = micKey(secret, random, id, label);
  if (!key) return platform::Fail(key.error());
  auto c = aead(*key);
  platform::Wipe(*key);
  if (!c) return platform::Fail(c.error());
  MIC16 mic{};
  (*c)->Seal(mic, text(nonce), {}, {});
  return mic;
}

bool checkResumeMIC(ByteView mic, ByteView secret, ByteView random, ByteView id, std::string_view label,
                    std::string_view nonce) {
  auto key = micKey(secret, random, id, label);
  if (!key) return false;
  auto c = aead(*key);
  platform::Wipe(*key);
  if (!c || mic.size() != (*c)->Overhead()) return false;
  // An empty plaintext, but at a real address: the cipher clears the
  // plaintext it wrote when the tag is wrong, and that must not touch null.
  std::uint8_t none[1];
  return static_cast<bool>((*c)->Open(std::span(none, 0), text(nonce), mic, {}));
}

pase::Step fail(platform::Error err, pase::Reply reply) { return pase::Step{std::move(reply), std::move(err)}; }

pase::Step settle(pase::Step s, std::uint8_t& step) {
  if (!s.err) return s;
  step = kStepFailed;
  // A reply already chosen stays, such as a report with its own code; only an empty one becomes
  // the general failure report.
  if (s.reply.Opcode == 0) s.reply = pase::FailureReport();
  return s;
}

}  // namespace tandrel::sigma
