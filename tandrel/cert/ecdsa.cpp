/*
 * Converts between the fixed 64-byte r and s and the DER form that the platform's key calls work
 * with, and signs and verifies on top of that. SignRaw hashes, signs and passes the result through
 * derToRaw; VerifyRaw parses the key first, then goes through rawToDER and hashes the same way.
 */
#include "tandrel/cert/ecdsa.h"

#include <algorithm>

#include "platform/hash.h"
#include "tandrel/cert/der.h"
#include "tandrel/cert/errors.h"

namespace tandrel::cert {

std::optional<std::vector<std::uint8_t>> rawToDER(std::span<const std::uint8_t> raw) {
  if (raw.size() != 64) return std::nullopt;
  return der(0x30, {derUint(raw.first(32)), derUint(raw.subspan(32))});
}

platform::Result<RawSignature> derToRaw(std::span<const std::uint8_t> d) {
  const platform::Error bad("cert: malformed ECDSA signature");
  // Eight bytes is the least that two one-byte INTEGERs take: 2 for the outer header and 3 for
  // each. One length byte is enough, as two 33-byte INTEGERs come to 70.
  if (d.size() < 8 || d[0] != 0x30 || d[1] != d.size() - 2) return platform::Fail(bad);
  RawSignature out{};
  std::span<const std::uint8_t> rest = d.subspan(2);
  for (int half = 0; half < 2; ++half) {
    if (rest.size() < 2 || rest[0] != 0x02 || rest[1] >= 0x80 || rest[1] > rest.size() - 2) {
      return platform::Fail(bad);
    }
    auto n = rest.subspan(2, rest[1]);
    rest = rest.subspan(2 + n.size());
    while (!n.empty() && n[0] == 0) n = n.subspan(1);
    if (n.size() > 32) return platform::Fail(bad);
    // Short numbers are padded on the left: a 31-byte s starts at 32 + 1 = 33, and index 32 keeps
    // the zero from out{}.
    std::copy(n.begin(), n.end(), out.begin() + 32 * half + (32 - n.size()));
  }
  if (!rest.empty()) return platform::Fail(bad);
  return out;
}

platform::Result<RawSignature> SignRaw(const platform::EcPrivateKey& key, std::span<const std::uint8_t> message) {
  auto sig = key.SignDigest(platform::Sha256Sum(message));
  if (!sig) return platform::Fail(sig.error());
  return derToRaw(*sig);
}

platform::Result<platform::EcPublicKey> PublicKey(std::span<const std::uint8_t> point) {
  return platform::EcPublicKey::Parse(point);
}

platform::Result<void> VerifyRaw(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                                 std::span<const std::uint8_t> signature) {
  auto key = PublicKey(public_key);
  if (!key) return platform::Fail(key.error());
  auto d = rawToDER(signature);
  if (!d || !key->VerifyDigest(platform::Sha256Sum(message), *d)) return platform::Fail(ErrSignature);
  return {};
}

}  // namespace tandrel::cert
