#pragma once
// The CASE handshake as two step machines that the transport drives one
// message at a time, in the same shape as PASE: Responder answers a Sigma1
// that a peer of one of this node's fabrics sends; Initiator opens CASE to a
// peer node. Each step takes an opcode and a payload and gives a pase::Step:
// a Reply to send (Opcode 0: nothing) and, when the handshake has ended
// badly, the error (the reply then goes out first). A Sigma1 that offers a
// resumption record the responder still keeps is answered with Sigma2_Resume
// instead of Sigma2, and the session opens in three messages.
//
//   sigma::Initiator i;
//   i.Fabric = fabric; i.PeerNodeID = peer; i.SessionID = 5; i.Rand = rand;
//   pase::Step s = i.Start();                 // send s.reply; then per message:
//   pase::Step t = i.Handle(opcode, payload); // send t.reply if any; stop on t.err
//   if (auto session = i.Session()) ...       // established
//
// Thread-safety: none; one task (the transport's event loop) drives a
// handshake, and the Resume lookup is called on that task.
// Lifetime: each side serves one handshake, moves only forward and ends done
// or failed; later messages get ErrUnexpected. Session() returns a copy,
// which holds key material (the keys, the resumption secret): keep it no
// longer than the session and never log it.
// Errors: ErrMalformed, ErrUnexpected, ErrEstablishmentFailed and ErrNoFabric
// (errors.h), often together with a cause; certificate errors of package cert
// unchanged; "sigma: peer is on fabric %016X".
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/ec.h"
#include "platform/error.h"
#include "platform/hash.h"
#include "platform/random.h"
#include "tandrel/message/keys.h"
#include "tandrel/pase/handshake.h"
#include "tandrel/sigma/fabric.h"
#include "tandrel/sigma/messages.h"
#include "tandrel/sigma/resumption_record.h"

namespace tandrel::sigma {

// The established session.
struct Session {
  std::uint16_t LocalSessionID = 0;
  std::uint16_t PeerSessionID = 0;
  message::SessionKeys Keys;
  std::optional<pase::SessionParams> PeerParams;  // unset when the peer sent none
  bool Initiator = false;
  sigma::Fabric Fabric;  // its NodeID is this node's ID in the session
  std::uint64_t PeerNodeID = 0;
  std::vector<std::uint32_t> PeerCATs;
  bool Resumed = false;
  std::optional<sigma::Resumption> Resumption;  // for the next session with this peer

  [[nodiscard]] const message::Key& SendKey() const { return Initiator ? Keys.I2R : Keys.R2I; }
  [[nodiscard]] const message::Key& ReceiveKey() const { return Initiator ? Keys.R2I : Keys.I2R; }
};

// A kept resumption record by its 16-byte ID.
using ResumeLookup = std::function<std::optional<sigma::Resumption>(const ResumptionID16&)>;

// The cryptographic state of one handshake.
struct core {
  core() = default;
  core(const core&) = default;
  core& operator=(const core&) = default;
  core(core&&) = default;
  core& operator=(core&&) = default;
  ~core() { platform::Wipe(secret); }

  platform::RandomReader rand;
  std::optional<platform::EcPrivateKey> eph;
  std::array<std::uint8_t, 32> secret{};
  platform::Sha256 hash;
  sigma::Session session;

  [[nodiscard]] platform::Result<void> newEphemeral();
  // The shared secret with the peer's ephemeral key; ErrMalformed for a key
  // that is no uncompressed P-256 point.
  [[nodiscard]] platform::Result<void> ecdh(ByteView peer);
  // The session keys from the secret, salted with IPK and the transcript; the
  // secret is wiped.
  [[nodiscard]] platform::Result<void> finish(ByteView ipk);
  [[nodiscard]] platform::Sha256Digest digest() const { return hash.Sum(); }
  // HKDF-SHA256(secret, salt, info), 16 bytes.
  [[nodiscard]] platform::Result<message::Key> derive(ByteView salt, std::string_view info) const;
};

class Responder {
 public:
  // Set by the creator before the first message.
  std::vector<sigma::Fabric> Fabrics;
  std::uint16_t SessionID = 0;
  std::optional<pase::SessionParams> Params;  // sent in Sigma2 and Sigma2_Resume when set
  platform::RandomReader Rand;                // required
  platform::Clock* CertClock = nullptr;      // certificates must be valid at its wall time; unset: no check
  ResumeLookup Resume;                        // unset: no resumption

  pase::Step Handle(std::uint8_t opcode, ByteView payload);
  // The session once established, else nullopt.
  [[nodiscard]] std::optional<sigma::Session> Session() const;

 private:
  [[nodiscard]] pase::Step onSigma1(ByteView payload);
  [[nodiscard]] pase::Step onSigma3(ByteView payload);
  // Handled: a reply (Sigma2_Resume) or a failure; not handled: go on with
  // the full handshake.
  [[nodiscard]] std::optional<pase::Step> tryResume(const sigma1& m);

  std::uint8_t step_ = 0;
  core c_;
  std::optional<sigma::Fabric> fabric_;
  PubKey65 initiatorEph_{};
  PubKey65 ownEph_{};
  ResumptionID16 resumptionID_{};
};

class Initiator {
 public:
  sigma::Fabric Fabric;
  std::uint64_t PeerNodeID = 0;
  std::uint16_t SessionID = 0;
  std::optional<pase::SessionParams> Params;  // sent in Sigma1 when set
  platform::RandomReader Rand;                // required
  platform::Clock* CertClock = nullptr;      // certificates must be valid at its wall time; unset: no check
  std::optional<sigma::Resumption> Resume;    // a record to try resuming with

  // Sigma1; a failing Start changes nothing.
  pase::Step Start();
  pase::Step Handle(std::uint8_t opcode, ByteView payload);
  [[nodiscard]] std::optional<sigma::Session> Session() const;

 private:
  [[nodiscard]] pase::Step onSigma2(ByteView payload);
  [[nodiscard]] pase::Step onSigma2Resume(ByteView payload);

  std::uint8_t step_ = 0;
  core c_;
  PubKey65 ourPub_{};
  Random32 random_{};
};

// Internal helpers shared by both sides.
// The peer's decoded NOC once its chain to the fabric's root holds and it is
// on the fabric.
[[nodiscard]] platform::Result<cert::Cert> verifyPeer(const sigma::Fabric& fabric, ByteView noc,
                                                      const std::optional<Bytes>& icac,
                                                      std::optional<cert::Time> now);
// The error a received status report stands for.
[[nodiscard]] platform::Error peerStatus(ByteView payload);
// n bytes from rand, read in full.
[[nodiscard]] platform::Result<Bytes> randBytes(const platform::RandomReader& rand, std::size_t n);

// The resumption MIC: AES-CCM of nothing under HKDF(secret, random ‖ ID,
// label) with the nonce; checkResumeMIC opens it.
[[nodiscard]] platform::Result<MIC16> resumeMIC(ByteView secret, ByteView random, ByteView id,
                                                std::string_view label, std::string_view nonce);
[[nodiscard]] bool checkResumeMIC(ByteView mic, ByteView secret, ByteView random, ByteView id,
                                  std::string_view label, std::string_view nonce);

}  // namespace tandrel::sigma
