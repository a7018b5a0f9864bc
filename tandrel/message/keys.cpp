/*
 * Derives message keys with HKDF-SHA256, where a different info text keeps the results for one
 * purpose apart from those for another. On the group side the calls chain: GroupOperationalKey
 * turns an epoch key into the key that GroupSessionID then takes. HKDF failures go to the caller
 * unchanged, and the functions share no state.
 */
#include "tandrel/message/keys.h"

#include <algorithm>

#include "platform/hash.h"
#include "platform/random.h"
#include "tandrel/message/errors.h"

namespace tandrel::message {
namespace {

// A view, not a copy: s must outlive the span.
std::span<const std::uint8_t> Text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

platform::Result<SessionKeys> DeriveSessionKeys(std::span<const std::uint8_t> secret,
                                                std::span<const std::uint8_t> salt, std::string_view info) {
  std::array<std::uint8_t, 48> out{};
  if (auto r = platform::Hkdf(platform::Hash::kSha256, secret, salt, Text(info), out); !r) {
    return platform::Fail(r.error());
  }
  SessionKeys k;
  std::copy_n(out.begin(), 16, k.I2R.begin());
  std::copy_n(out.begin() + 16, 16, k.R2I.begin());
  std::copy_n(out.begin() + 32, 16, k.AttestationChallenge.begin());
  // Must come after the three copies, which are all that is kept of the output.
  platform::Wipe(out);
  return k;
}

platform::Result<Key> PrivacyKey(std::span<const std::uint8_t> key) {
  // HKDF itself takes input of any length, so a wrong size has to be caught here.
  if (key.size() != 16) return platform::Fail(ErrKeySize);
  Key out{};
  if (auto r = platform::Hkdf(platform::Hash::kSha256, key, {}, Text("PrivacyKey"), out); !r) {
    return platform::Fail(r.error());
  }
  return out;
}

platform::Result<Key> GroupOperationalKey(std::span<const std::uint8_t> epoch_key, std::uint64_t compressed_fabric_id) {
  if (epoch_key.size() != 16) return platform::Fail(ErrKeySize);
  std::array<std::uint8_t, 8> salt{};
  // Highest byte first: 0x87e1b004e235a130 gives salt[0] = 0x87 and salt[7] = 0x30.
  for (int i = 0; i < 8; ++i) salt[i] = static_cast<std::uint8_t>(compressed_fabric_id >> (56 - 8 * i));
  Key out{};
  if (auto r = platform::Hkdf(platform::Hash::kSha256, epoch_key, salt, Text("GroupKey v1.0"), out); !r) {
    return platform::Fail(r.error());
  }
  return out;
}

platform::Result<std::uint16_t> GroupSessionID(std::span<const std::uint8_t> operational_key) {
  if (operational_key.size() != 16) return platform::Fail(ErrKeySize);
  std::array<std::uint8_t, 2> out{};
  if (auto r = platform::Hkdf(platform::Hash::kSha256, operational_key, {}, Text("GroupKeyHash"), out); !r) {
    return platform::Fail(r.error());
  }
  return static_cast<std::uint16_t>(out[0] << 8 | out[1]);
}

}  // namespace tandrel::message
