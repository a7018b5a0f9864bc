#pragma once
// Session is one SPAKE2+ run (P-256, SHA-256, HKDF and HMAC-SHA256) with the
// transcript and key schedule Matter uses for PASE, for either role: the
// prover (the commissioner, who knows w0 and w1) or the verifier (the device,
// which keeps w0 and L). Calls go Share, Finish, Confirm, then Key any
// number of times.
//
// Thread-safety: none; one handshake drives a Session.
// Lifetime: inputs are copied; secrets are wiped when they have served and
// when the Session is destroyed.
// Errors: ErrOutOfOrder for a call out of turn and ErrConfirmationFailed for
// a wrong confirmation MAC (fixed values); range and point errors carry their
// text ("spake2p: peer share is degenerate", ...). A failed call leaves the
// session as it was.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"
#include "platform/hash.h"
#include "platform/random.h"
#include "tandrel/spake2p/verifier.h"

namespace tandrel::spake2p {

extern const platform::Error ErrOutOfOrder;          // "spake2p: call out of order"
extern const platform::Error ErrConfirmationFailed;  // "spake2p: key confirmation failed"

using Share65 = std::array<std::uint8_t, 65>;
using Mac32 = std::array<std::uint8_t, 32>;
using Key16 = std::array<std::uint8_t, 16>;

class Session {
 public:
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Draws the ephemeral scalar (at most 64 draws of 32 bytes) and returns this
  // side's share: x·G + w0·M for the prover, y·G + w0·N for the verifier.
  [[nodiscard]] platform::Result<Share65> Share(const platform::RandomReader& rand);

  // Takes the peer's share, derives the keys and returns this side's
  // confirmation MAC (cA for the prover, cB for the verifier).
  [[nodiscard]] platform::Result<Mac32> Finish(std::span<const std::uint8_t> peer_share);

  // Checks the peer's confirmation MAC in constant time.
  [[nodiscard]] platform::Result<void> Confirm(std::span<const std::uint8_t> peer_mac);

  // A copy of the shared key Ke, once confirmed.
  [[nodiscard]] platform::Result<Key16> Key() const;

 private:
  enum class Role : std::uint8_t { kProver = 0, kVerifier = 1 };
  enum class State : std::uint8_t { kCreated = 0, kShareSent = 1, kFinished = 2, kConfirmed = 3 };

  friend platform::Result<Session> NewProverSession(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                                    std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                                    std::span<const std::uint8_t>);
  friend platform::Result<Session> NewVerifierSession(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                                      std::span<const std::uint8_t>, const Verifier&);
  Session(Role role, std::span<const std::uint8_t> context, std::span<const std::uint8_t> prover_id,
          std::span<const std::uint8_t> verifier_id);
  void wipe();

  Role role_;
  State state_ = State::kCreated;
  platform::Sha256 th_;
  std::array<std::uint8_t, 32> w0_{};
  std::array<std::uint8_t, 32> w1_{};  // prover only
  Share65 l_{};                        // verifier only
  std::array<std::uint8_t, 32> xy_{};
  Share65 share_{};
  Share65 peer_{};
  Share65 z_{};
  Share65 v_{};
  Key16 ke_{};
  Key16 kc_a_{};
  Key16 kc_b_{};
  Mac32 peer_confirm_mac_{};
};

// Requires w0 and w1 of 32 bytes in 1..n-1 ("spake2p: w0 or w1 out of range").
[[nodiscard]] platform::Result<Session> NewProverSession(std::span<const std::uint8_t> context,
                                                         std::span<const std::uint8_t> prover_id,
                                                         std::span<const std::uint8_t> verifier_id,
                                                         std::span<const std::uint8_t> w0,
                                                         std::span<const std::uint8_t> w1);

// Requires the verifier's W0 in 1..n-1 and a valid L.
[[nodiscard]] platform::Result<Session> NewVerifierSession(std::span<const std::uint8_t> context,
                                                           std::span<const std::uint8_t> prover_id,
                                                           std::span<const std::uint8_t> verifier_id,
                                                           const Verifier& verifier);

}  // namespace tandrel::spake2p
