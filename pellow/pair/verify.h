#pragma once
// Verify is the accessory's side of pair verify, the four-message exchange by
// which a paired controller and the accessory prove their long-term Ed25519
// keys to each other and agree on session keys through ephemeral X25519:
//
//   M1 controller's ephemeral key  -> M2 our ephemeral key, sealed {our id, signature}
//   M3 sealed {its id, signature}  -> M4 state only; Keys handed back
//
// After M4 the server sends the answer in the clear and from then on speaks
// through a secure::Conn made with Keys.Read and Keys.Write. Every failure is a
// two-item answer (Reply) and ends the exchange; none changes the store. An
// unknown controller gets exactly the answer of a wrong signature.
//
// Thread-safety: a Verify belongs to one connection's request loop.
// Lifetime: the store is borrowed and must outlive the Verify.
// Errors: only as pairing error codes inside the answers.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pellow/pair/crypto.h"
#include "pellow/pair/store.h"
#include "pellow/secure/secure.h"
#include "pellow/tlv8/tlv8.h"

namespace pellow::pair {

struct Keys {
  secure::KeyBytes Read{};   // opens what the controller sends
  secure::KeyBytes Write{};  // seals what the accessory sends
  Pairing Controller;        // the controller's pairing as stored at M3
  std::vector<std::uint8_t> Shared;  // the X25519 shared secret, kept for the session
};

struct VerifyAnswer {
  std::vector<std::uint8_t> Body;
  std::optional<pellow::pair::Keys> Keys;  // only after a successful M3
  bool Done = false;         // the exchange is over; discard the Verify
};

class Verify {
 public:
  Verify(Verify&&) = default;
  ~Verify();

  // Handles one request body; M1 may come again at any time and restarts the
  // exchange with a new ephemeral key.
  [[nodiscard]] VerifyAnswer Handle(std::span<const std::uint8_t> body);

 private:
  friend Verify NewVerify(Store& store);
  explicit Verify(Store& store) : store_(store) {}

  VerifyAnswer m1(const tlv8::Items& in);
  VerifyAnswer m3(const tlv8::Items& in);

  Store& store_;
  int state_ = 0;  // 0 new, 2 after M2, 4 after M4
  X25519Pair priv_;
  std::vector<std::uint8_t> ctrlPub_;
  std::array<std::uint8_t, 32> shared_{};
  secure::KeyBytes key_{};
};

// A Verify in state 0.
[[nodiscard]] Verify NewVerify(Store& store);

// The session keys of a shared secret: first the accessory's read key
// (info "Control-Write-Encryption-Key": it opens what the controller
// writes), then its write key (info "Control-Read-Encryption-Key").
[[nodiscard]] std::pair<secure::KeyBytes, secure::KeyBytes> SessionKeys(std::span<const std::uint8_t> shared);

}  // namespace pellow::pair
