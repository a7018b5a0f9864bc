#pragma once
// The public-key primitives of pairing, over OpenSSL: plain Ed25519 (RFC 8032)
// signatures and X25519 (RFC 7748) key agreement.
//
// Thread-safety: the functions keep no state.
// Errors: "pair: ..." naming the operation when the library fails; a low-order
// peer key (an all-zero shared secret) is an error of X25519.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "pellow/pair/store.h"
#include "platform/error.h"

namespace pellow::pair {

using Signature = std::array<std::uint8_t, 64>;

// The plain concatenation of the parts: the material that pairing signs.
[[nodiscard]] std::vector<std::uint8_t> Concat(std::initializer_list<std::span<const std::uint8_t>> parts);

// The bytes of a text.
[[nodiscard]] inline std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Signs msg with the 64-byte private key (seed, then public key).
[[nodiscard]] platform::Result<Signature> SignEd25519(const PrivateKeyBytes& priv, std::span<const std::uint8_t> msg);

// The 64-byte private key (seed, then public key) of a 32-byte seed, by the
// key generation of RFC 8032.
[[nodiscard]] platform::Result<PrivateKeyBytes> Ed25519FromSeed(std::span<const std::uint8_t> seed);

// True when sig is a valid signature of msg under the 32-byte public key;
// false for keys or signatures of any other length, and for a key that
// encodes a point of small order, under which signatures can be forged.
[[nodiscard]] bool VerifyEd25519(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> msg,
                                 std::span<const std::uint8_t> sig);

// An ephemeral X25519 key pair; the private half is wiped on destruction.
struct X25519Pair {
  std::array<std::uint8_t, 32> Private{};
  std::array<std::uint8_t, 32> Public{};

  X25519Pair() = default;
  X25519Pair(const X25519Pair&) = default;
  X25519Pair& operator=(const X25519Pair&) = default;
  ~X25519Pair();
};

// A new key pair from the secure random source.
[[nodiscard]] platform::Result<X25519Pair> NewX25519();

// The shared secret of our private key and the peer's 32-byte public key.
[[nodiscard]] platform::Result<std::array<std::uint8_t, 32>> X25519(const X25519Pair& ours,
                                                                    std::span<const std::uint8_t> peer);

}  // namespace pellow::pair
