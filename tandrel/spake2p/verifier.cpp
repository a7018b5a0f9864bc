/*
 * Turns a setup passcode into the SPAKE2+ secrets and packs what the device stores. ComputeW0W1
 * stretches the passcode into w0 and w1; NewVerifier builds on it, replaces w1 by the point L and
 * wipes the scalars it worked with. MarshalBinary and UnmarshalBinary convert the result to and
 * from 97 bytes.
 */
#include "tandrel/spake2p/verifier.h"

#include <algorithm>

#include "platform/hash.h"
#include "platform/random.h"
#include "tandrel/spake2p/curve.h"

namespace tandrel::spake2p {

platform::Result<W0W1> ComputeW0W1(std::uint32_t passcode, std::span<const std::uint8_t> salt,
                                   std::uint32_t iterations) {
  if (salt.size() < 16 || salt.size() > 32) {
    return platform::Fail(platform::Errorf("spake2p: salt is {} bytes, want {} to {}", salt.size(), 16, 32));
  }
  if (iterations < 1000 || iterations > 100000) {
    return platform::Fail(
        platform::Errorf("spake2p: {} PBKDF2 iterations, want {} to {}", iterations, 1000, 100000));
  }
  // Lowest byte first: 20202021 is 0x01344225 and becomes 25 42 34 01. Another byte order would
  // give different secrets.
  std::array<std::uint8_t, 4> pin = {static_cast<std::uint8_t>(passcode), static_cast<std::uint8_t>(passcode >> 8),
                                     static_cast<std::uint8_t>(passcode >> 16),
                                     static_cast<std::uint8_t>(passcode >> 24)};
  std::array<std::uint8_t, 80> ws{};
  auto r = platform::Pbkdf2(platform::Hash::kSha256, pin, salt, iterations, ws);
  // Wiped before the result is checked, so the failure path leaves no passcode behind either.
  platform::Wipe(pin);
  if (!r) return platform::Fail(r.error());
  W0W1 out;
  // Each half has 40 bytes, 8 more than n, which makes the bias from the reduction negligible.
  out.w0 = curve::Reduce(std::span(ws).first(40));
  out.w1 = curve::Reduce(std::span(ws).subspan(40));
  platform::Wipe(ws);
  return out;
}

platform::Result<Verifier> NewVerifier(std::uint32_t passcode, std::span<const std::uint8_t> salt,
                                       std::uint32_t iterations) {
  auto w = ComputeW0W1(passcode, salt, iterations);
  if (!w) return platform::Fail(w.error());
  // With just the first scalar given, Mul computes w1·G.
  auto l = curve::Mul(&w->w1, nullptr, nullptr);
  platform::Wipe(w->w1);
  if (!l) return platform::Fail(l.error());
  Verifier v;
  v.W0 = w->w0;
  v.L = *l;
  platform::Wipe(w->w0);
  return v;
}

std::array<std::uint8_t, 97> Verifier::MarshalBinary() const {
  std::array<std::uint8_t, 97> out{};
  std::copy(W0.begin(), W0.end(), out.begin());
  std::copy(L.begin(), L.end(), out.begin() + 32);
  return out;
}

platform::Result<void> Verifier::UnmarshalBinary(std::span<const std::uint8_t> b) {
  if (b.size() != 97) return platform::Fail(platform::Errorf("spake2p: verifier is {} bytes, want {}", b.size(), 97));
  // The length check above must come first, since first(32) and subspan(32) need that many bytes.
  if (!curve::InRange(b.first(32))) return platform::Fail("spake2p: verifier w0 out of range");
  auto l = curve::DecodePoint(b.subspan(32));
  if (!l) return platform::Fail(l.error());
  std::copy_n(b.begin(), 32, W0.begin());
  L = *l;
  return {};
}

}  // namespace tandrel::spake2p
