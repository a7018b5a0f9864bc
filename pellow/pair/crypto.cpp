#include "pellow/pair/crypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/random.h"

namespace pellow::pair {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

}  // namespace

std::vector<std::uint8_t> Concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

platform::Result<Signature> SignEd25519(const PrivateKeyBytes& priv, std::span<const std::uint8_t> msg) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv.data(), 32));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Signature sig{};
  std::size_t n = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &n, msg.data(), msg.size()) != 1 || n != sig.size()) {
    return platform::Fail("pair: ed25519 signing failed");
  }
  return sig;
}

platform::Result<PrivateKeyBytes> Ed25519FromSeed(std::span<const std::uint8_t> seed) {
  if (seed.size() != 32) return platform::Fail(platform::Errorf("pair: ed25519 seed is {} bytes", seed.size()));
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  PrivateKeyBytes out{};
  std::size_t n = 32;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data() + 32, &n) != 1 || n != 32) {
    return platform::Fail("pair: ed25519 key generation failed");
  }
  std::copy(seed.begin(), seed.end(), out.begin());
  return out;
}

namespace {

// The y coordinates, little-endian, of the eight points of small order on
// the curve (the identity, the point of order 2, the two of order 4, the four
// of order 8), derived from the curve equation. Under a public key that is
// one of them, a signature of all zeros verifies for about a quarter of all
// messages (the library does not refuse such keys), so anyone could sign as
// a controller stored with it.
constexpr std::array<std::array<std::uint8_t, 32>, 5> kSmallOrderY{{
    {0x00},
    {0x01},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
}};

// Whether a 32-byte Ed25519 public key encodes a point of small order, in
// any of its encodings: either sign of x, and y written as itself or, where
// it fits in 255 bits, plus the field's prime 2^255 - 19.
bool smallOrderKey(std::span<const std::uint8_t> pub) {
  std::array<std::uint8_t, 32> y{};
  std::copy(pub.begin(), pub.end(), y.begin());
  y[31] &= 0x7f;  // the sign of x
  const bool tooBig = y[0] >= 0xed && y[31] == 0x7f &&
                      std::all_of(y.begin() + 1, y.begin() + 31, [](std::uint8_t b) { return b == 0xff; });
  if (tooBig) {
    // y - p, for y from p to 2^255 - 1: the low byte less 0xed, the rest zero.
    y = {static_cast<std::uint8_t>(y[0] - 0xed)};
  }
  return std::find(kSmallOrderY.begin(), kSmallOrderY.end(), y) != kSmallOrderY.end();
}

}  // namespace

bool VerifyEd25519(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> msg,
                   std::span<const std::uint8_t> sig) {
  if (pub.size() != 32 || sig.size() != 64 || smallOrderKey(pub)) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

X25519Pair::~X25519Pair() { platform::Wipe(Private); }

platform::Result<X25519Pair> NewX25519() {
  X25519Pair kp;
  if (auto r = platform::SecureRandom(kp.Private); !r) return platform::Fail(r.error());
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, kp.Private.data(), kp.Private.size()));
  std::size_t n = kp.Public.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), kp.Public.data(), &n) != 1 || n != kp.Public.size()) {
    return platform::Fail("pair: x25519 key generation failed");
  }
  return kp;
}

platform::Result<std::array<std::uint8_t, 32>> X25519(const X25519Pair& ours, std::span<const std::uint8_t> peer) {
  if (peer.size() != 32) return platform::Fail("pair: x25519 peer key is not 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, ours.Private.data(), ours.Private.size()));
  Pkey peerKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  std::array<std::uint8_t, 32> out{};
  std::size_t n = out.size();
  if (!peerKey || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1 || n != out.size()) {
    return platform::Fail("pair: x25519 key agreement failed");
  }
  std::uint8_t acc = 0;
  for (std::uint8_t b : out) acc |= b;
  if (acc == 0) return platform::Fail("pair: x25519 key agreement failed");
  return out;
}

}  // namespace pellow::pair
