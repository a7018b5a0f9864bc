/*
 * Derives password verifiers and runs the server half of the exchange. NewServer fixes b and
 * computes B; SetClientKey turns A into the session key and the proof to expect; Verify compares
 * the received proof with that stored value and answers with the server's own. The calls must come
 * in that order, since Verify reads K_ and m1_, which stay empty until SetClientKey succeeds.
 * Hashing goes through one SHA-512 helper, and the modular arithmetic through the detail
 * functions.
 */
#include "pellow/srp/srp.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <initializer_list>

#include "platform/random.h"

namespace pellow::srp {

const platform::Error ErrKeyTooLong = platform::Error::Sentinel("srp: key too long");
const platform::Error ErrBadPublicKey = platform::Error::Sentinel("srp: bad public key");
const platform::Error ErrWrongProof = platform::Error::Sentinel("srp: wrong proof");

namespace {

using namespace detail;

constexpr std::uint8_t kGenerator = 5;
constexpr std::size_t kPrivSize = 32;

using Digest = std::array<std::uint8_t, 64>;

std::span<const std::uint8_t> text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// SHA-512 over the plain concatenation of the parts.
Digest hash(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Digest out;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) == 1;
  // No lengths or separators go in, so "ab", "c" hashes like "a", "bc". After a failed step the &&
  // skips the rest, which also keeps a null ctx from being used.
  for (auto p : parts) ok = ok && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
  unsigned n = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &n) == 1;
  EVP_MD_CTX_free(ctx);
  // SHA-512 has no failure of its own; a broken crypto library leaves
  // nothing safe to do.
  if (!ok) std::abort();
  return out;
}

// Left-pads to 384 bytes. Requires: b.size() <= kBytes.
std::array<std::uint8_t, kBytes> pad(std::span<const std::uint8_t> b) {
  std::array<std::uint8_t, kBytes> out{};
  // The single byte 05 lands in out[383] behind 383 zeros; an input longer than 384 bytes would
  // start writing before the array.
  std::copy(b.begin(), b.end(), out.end() - static_cast<std::ptrdiff_t>(b.size()));
  return out;
}

elem generator() {
  elem g;
  g.l[0] = kGenerator;
  return g;
}

// k = H(N, pad(g)), reduced below N.
elem kElem() {
  const std::uint8_t g[1] = {kGenerator};
  const Digest k = hash({primeBytes(), pad(g)});
  return reduce(fromBytes(k));
}

Digest xHash(std::span<const std::uint8_t> salt, std::string_view user, std::string_view password) {
  const Digest inner = hash({text(user), text(":"), text(password)});
  return hash({salt, inner});
}

Digest clientProof(std::string_view user, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> A,
                   std::span<const std::uint8_t> B, std::span<const std::uint8_t> K) {
  const std::uint8_t g[1] = {kGenerator};
  const Digest hn = hash({primeBytes()});
  // Here g is hashed as the single byte 05, while kElem hashes it padded to 384 bytes; swapping
  // the two forms would change the proof.
  const Digest hg = hash({g});
  Digest x;
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = hn[i] ^ hg[i];
  return hash({x, hash({text(user)}), salt, A, B, K});
}

}  // namespace

std::vector<std::uint8_t> Verifier(std::span<const std::uint8_t> salt, std::string_view user,
                                   std::string_view password) {
  Digest x = xHash(salt, user, password);
  const auto v = bytes(expMod(x, generator()));
  platform::Wipe(x);
  return {v.begin(), v.end()};
}

platform::Result<Server> NewServer(std::string_view user, std::span<const std::uint8_t> salt,
                                   std::span<const std::uint8_t> verifier,
                                   std::optional<std::span<const std::uint8_t>> priv) {
  if (verifier.size() > kBytes || (priv && priv->size() > kBytes)) return platform::Fail(ErrKeyTooLong);
  Server s;
  if (priv) {
    s.priv_.assign(priv->begin(), priv->end());
  } else {
    s.priv_.resize(kPrivSize);
    if (auto r = platform::SecureRandom(s.priv_); !r) return platform::Fail(r.error());
  }
  s.user_ = user;
  s.salt_.assign(salt.begin(), salt.end());
  // A verifier of N or more is folded below N before it is multiplied.
  s.v_ = reduce(fromBytes(verifier));
  const elem gb = expMod(s.priv_, generator());
  s.B_ = addMod(mulMod(kElem(), s.v_), gb);
  s.pubB_ = bytes(s.B_);
  return s;
}

Server::~Server() {
  platform::Wipe(priv_);
  platform::Wipe(K_);
}

platform::Result<void> Server::SetClientKey(std::span<const std::uint8_t> A) {
  if (A.empty() || A.size() > kBytes) return platform::Fail(ErrBadPublicKey);
  const elem a = reduce(fromBytes(A));
  // A multiple of N would make S zero whatever the verifier is, so K would no longer depend on the
  // password.
  if (isZero(a)) return platform::Fail(ErrBadPublicKey);
  const Digest u = hash({pad(A), pubB_});
  const elem S = expMod(priv_, mulMod(a, expMod(u, v_)));
  auto sBytes = bytes(S);
  const Digest K = hash({sBytes});
  platform::Wipe(sBytes);
  // Members are written only after the last refusal. A_ and K_ must be set before clientProof
  // reads them.
  A_.assign(A.begin(), A.end());
  K_.assign(K.begin(), K.end());
  const Digest m1 = clientProof(user_, salt_, A_, pubB_, K_);
  m1_.assign(m1.begin(), m1.end());
  return {};
}

platform::Result<std::vector<std::uint8_t>> Server::Verify(std::span<const std::uint8_t> proof) const {
  if (K_.empty() || proof.size() != m1_.size()) return platform::Fail(ErrWrongProof);
  std::uint8_t diff = 0;
  // Differences are ORed together without an early exit, so the running time does not tell where
  // the first mismatch lies.
  for (std::size_t i = 0; i < proof.size(); ++i) diff |= proof[i] ^ m1_[i];
  if (diff != 0) return platform::Fail(ErrWrongProof);
  const Digest m2 = hash({A_, m1_, K_});
  return std::vector<std::uint8_t>(m2.begin(), m2.end());
}

}  // namespace pellow::srp
