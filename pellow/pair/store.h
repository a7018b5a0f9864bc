#pragma once
// Pairing is one paired controller; Store is how the pairing code reaches the
// accessory's persistent identity: its pairing identifier, its long-term
// Ed25519 key and the paired controllers.
//
// Thread-safety: a Store is shared by every connection; each call must be
// atomic by itself and safe to make from several tasks at once. Calls of one
// request (look up, then add) are not locked together.
// Errors: AddPairing may refuse (a full store); RemovePairing fails only when
// the change cannot be kept.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace pellow::pair {

struct Pairing {
  std::string ID;                       // the controller's pairing identifier, as sent
  std::vector<std::uint8_t> PublicKey;  // its long-term Ed25519 key (32 bytes for pairings made here)
  bool Admin = false;                   // may add, remove and list pairings

  friend bool operator==(const Pairing&, const Pairing&) = default;
};

// The accessory's Ed25519 private key: the 32-byte seed, then the 32-byte
// public key.
using PrivateKeyBytes = std::array<std::uint8_t, 64>;

class Store {
 public:
  virtual ~Store() = default;

  // The accessory's pairing identifier, stable for the life of the store.
  [[nodiscard]] virtual std::string AccessoryID() const = 0;
  // Adds the pairing, or replaces the key and admin flag of the stored one
  // with the same ID.
  [[nodiscard]] virtual platform::Result<void> AddPairing(const pellow::pair::Pairing& p) = 0;
  // The stored pairing with exactly this ID.
  [[nodiscard]] virtual std::optional<pellow::pair::Pairing> Pairing(std::string_view id) const = 0;
  // A snapshot of all pairings in stored order.
  [[nodiscard]] virtual std::vector<pellow::pair::Pairing> Pairings() const = 0;
  [[nodiscard]] virtual PrivateKeyBytes PrivateKey() const = 0;
  // Removes the pairing with this ID; an ID that is not stored is no error.
  [[nodiscard]] virtual platform::Result<void> RemovePairing(std::string_view id) = 0;
};

}  // namespace pellow::pair
