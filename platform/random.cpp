/*
 * Draws and compares secret bytes through OpenSSL; RandomBelow builds on SecureRandom and ends the
 * process where SecureRandom would return its error.
 */
#include "platform/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <limits>

namespace platform {

Result<void> SecureRandom(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return Fail(Error("random: the secure generator failed"));
  }
  return {};
}

std::uint64_t RandomBelow(std::uint64_t n) {
  // Rejection sampling keeps every value equally likely.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
  for (;;) {
    std::uint64_t v = 0;
    std::uint8_t b[8];
    if (!SecureRandom(b)) std::abort();  // no secure randomness: nothing is safe to do
    for (auto x : b) v = (v << 8) | x;
    // limit is a multiple of n. For n = 10 it ends in 610, so the top six values, 610 to 615, are
    // drawn again: keeping them would favour the remainders 0 to 5.
    if (v < limit) return v % n;
  }
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Wipe(std::span<std::uint8_t> b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

}  // namespace platform
