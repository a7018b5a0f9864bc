#pragma once
// What the pairing fuzz targets share: an accessory identity and a
// controller key made from fixed seeds (the store is the package's
// in-memory test store over that identity), the test controller of the
// package's tests with that key, and the cutting of a fuzz input into the
// bodies of several messages.
//
// Thread-safety: none; a fuzz target runs one input at a time.
// Lifetime: included by the one source of each pairing target, which it
// also gives its sanitizer defaults (below).
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pellow/pair/store.h"
#include "pellow/pair/testdata/controller.h"
#include "pellow/tlv8/tlv8.h"

namespace pellow::pairfuzz {

using testing::Bytes;

// An Ed25519 key from a seed of 32 copies of one byte.
inline testing::Pkey FixedKey(std::uint8_t fill) {
  const Bytes seed(32, fill);
  return testing::Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

// The seed of the accessory's fixed identity (its store is
// testing::MemStore over FixedKey(kAccessorySeed)).
inline constexpr std::uint8_t kAccessorySeed = 0x11;

// The test controller "ctrl-1" with a long-term key from a fixed seed, told
// the accessory's identity so it can check the accessory's proofs.
inline testing::Controller FixedController(const testing::MemStore& store) {
  testing::Controller c("ctrl-1");
  c.ltk = FixedKey(0x22);
  c.ltpk = testing::RawPublic(c.ltk.get());
  c.accessoryID = store.AccessoryID();
  c.accessoryLtpk = store.PublicKey();
  return c;
}

// The bodies in rest: each a two-byte big-endian length and that many bytes
// (fewer when the input ends first), at most `most` of them.
inline std::vector<std::span<const std::uint8_t>> Bodies(std::span<const std::uint8_t> rest, std::size_t most) {
  std::vector<std::span<const std::uint8_t>> out;
  while (rest.size() >= 2 && out.size() < most) {
    const std::size_t n = std::min<std::size_t>(rest[0] << 8 | rest[1], rest.size() - 2);
    out.push_back(rest.subspan(2, n));
    rest = rest.subspan(2 + n);
  }
  return out;
}

// The items of sub with the signature (item 10) replaced by sig, and the
// public key (item 3) by pub when one is given; sub itself when it is not
// TLV8.
inline Bytes Resigned(std::span<const std::uint8_t> sub, std::span<const std::uint8_t> sig,
                      std::optional<std::span<const std::uint8_t>> pub) {
  auto items = tlv8::Decode(sub);
  if (!items) return Bytes(sub.begin(), sub.end());
  std::vector<tlv8::Item> out;
  for (const tlv8::Item& it : items->List()) {
    if (it.Type == 10 || (pub && it.Type == 3)) continue;
    out.push_back(it);
  }
  if (pub) out.push_back(tlv8::Bytes(3, *pub));
  out.push_back(tlv8::Bytes(10, sig));
  return tlv8::Encode(out);
}

// The first item of type t in sub, or nothing.
inline Bytes ItemOf(std::span<const std::uint8_t> sub, std::uint8_t t) {
  auto items = tlv8::Decode(sub);
  if (!items) return {};
  const auto v = items->Get(t);
  return Bytes(v.begin(), v.end());
}

}  // namespace pellow::pairfuzz

// Each run makes and drops a few dozen OpenSSL key objects. AddressSanitizer
// fills every new allocation with a pattern, which touches fresh pages behind
// the quarantine and made that churn five times the cost of the run itself;
// the fill finds nothing (uninitialised reads are not its business), so the
// targets go without it. The quarantine, which catches use after free, stays.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=0"; }
