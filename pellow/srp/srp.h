#pragma once
// The server side of SRP-6a as HomeKit pair setup uses it: the 3072-bit group
// of RFC 5054 (generator 5) with SHA-512 as the hash H. Numbers on the wire
// are unsigned big-endian byte strings.
//
//   k  = H(N, pad(g))                 x  = H(s, H(I, ":", P))     v = g^x
//   B  = k*v + g^b                    u  = H(pad(A), pad(B))
//   S  = (A * v^u)^b                  K  = H(S)
//   M1 = H(H(N) xor H(g), H(I), s, A, B, K)          M2 = H(A, M1, K)
//
// A enters M1 and M2 exactly as the controller sent it; B is always 384 bytes.
//
// Thread-safety: a Server belongs to one pair-setup attempt and one task at a
// time; Verifier and any number of Servers may run at once.
// Errors: ErrKeyTooLong from NewServer, ErrBadPublicKey from SetClientKey,
// ErrWrongProof from Verify; the random source's own error when drawing b
// fails.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellow/srp/arith.h"
#include "platform/error.h"

namespace pellow::srp {

extern const platform::Error ErrKeyTooLong;    // "srp: key too long"
extern const platform::Error ErrBadPublicKey;  // "srp: bad public key"
extern const platform::Error ErrWrongProof;    // "srp: wrong proof"

// v = g^x mod N as 384 big-endian bytes.
[[nodiscard]] std::vector<std::uint8_t> Verifier(std::span<const std::uint8_t> salt, std::string_view user,
                                                 std::string_view password);

class Server {
 public:
  Server(Server&&) noexcept = default;
  Server& operator=(Server&&) noexcept = default;
  ~Server();

  // B, always 384 bytes.
  [[nodiscard]] std::span<const std::uint8_t> PublicKey() const { return pubB_; }
  [[nodiscard]] std::span<const std::uint8_t> Salt() const { return salt_; }
  // K (64 bytes), empty until SetClientKey has succeeded.
  [[nodiscard]] std::span<const std::uint8_t> SessionKey() const { return K_; }

  // Takes the controller's public key A and computes S, K and the expected
  // client proof. A that is empty, over 384 bytes or 0 modulo N is refused
  // with ErrBadPublicKey and changes nothing.
  [[nodiscard]] platform::Result<void> SetClientKey(std::span<const std::uint8_t> A);

  // Checks the client's proof, visiting every byte, and gives the server proof
  // M2. A wrong proof (or one before SetClientKey) is ErrWrongProof and leaves
  // the Server usable.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> Verify(std::span<const std::uint8_t> proof) const;

 private:
  friend platform::Result<Server> NewServer(std::string_view, std::span<const std::uint8_t>,
                                            std::span<const std::uint8_t>,
                                            std::optional<std::span<const std::uint8_t>>);
  Server() = default;

  std::string user_;
  std::vector<std::uint8_t> salt_;
  detail::elem v_;
  detail::elem B_;
  std::vector<std::uint8_t> priv_;
  std::array<std::uint8_t, detail::kBytes> pubB_{};
  std::vector<std::uint8_t> A_;
  std::vector<std::uint8_t> K_;
  std::vector<std::uint8_t> m1_;
};

// A server for one attempt. verifier and priv may each be at most 384 bytes;
// without priv (nullopt, not merely empty) b is 32 bytes from the secure
// random source.
[[nodiscard]] platform::Result<Server> NewServer(std::string_view user, std::span<const std::uint8_t> salt,
                                                 std::span<const std::uint8_t> verifier,
                                                 std::optional<std::span<const std::uint8_t>> priv);

}  // namespace pellow::srp
