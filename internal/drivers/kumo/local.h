#pragma once
// A Kumo indoor unit's local API: JSON over plain HTTP on the home network.
// Every request is a PUT of one exact body with a token computed from that
// body, the unit's local password, its crypto serial and a key the units
// expect (a setting, cloud.h), so the unit can tell the program's requests
// from anyone else's.
//
//   kumo::Local l{.HTTP = &http, .Unit = saved, .Key = key};
//   auto st = l.Do(ctx, nullptr);                       // a read
//   auto ok = l.Do(ctx, {{"mode", "heat"}});            // a write
//
// Thread-safety: a Local is read-only and may be used by several tasks at
// once.
// Lifetime: HTTP must outlive the calls.
// Errors: "kumo: the unit's password isn't base64", "kumo: the unit's crypto
// serial isn't 9 hex bytes", "kumo: no key for the units' local API is set
// (BRIVANTA_KUMO_KEY)" (before anything is sent); "kumo <serial>: <cause>",
// "kumo <serial>: HTTP <status>", "kumo <serial>: no status in the answer".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::kumo {

// One indoor unit as the sign-in gives it and accounts.json keeps it.
struct Unit {
  std::string Serial;        // "serial": its identity
  std::string Label;         // "label", left out when empty
  std::string Address;       // "address": its address on the home network
  std::string Password;      // "password": its local password, base64
  std::string CryptoSerial;  // "crypto_serial": at least 9 bytes in hex
  friend bool operator==(const Unit&, const Unit&) = default;
};

// The unit's state as it reports it; absent values are not 0.
struct Status {
  std::string Mode;  // "off", "dry", "auto", "cool", "heat", "autoCool", "autoHeat", …
  std::optional<double> RoomTemp, SpCool, SpHeat;
  std::string FanSpeed;
  bool Defrost = false;  // decoded, not used
  bool Standby = false;  // running but idle
};

// At most this much of a unit's answer is read.
inline constexpr std::size_t kAnswerLimit = 64u << 10;

// The request token: 64 lower-case hexadecimal digits.
[[nodiscard]] platform::Result<std::string> token(std::string_view body, std::string_view password,
                                                  std::string_view cryptoSerial, std::span<const std::uint8_t> key);

// The exact body of a request: {"c":{"indoorUnit":{"status":changes}}},
// compact, changes an empty object when none.
[[nodiscard]] std::string requestBody(const platform::json::OrderedJson& changes);

// The status of a 200 answer: "r"."indoorUnit"."status"; none when it is
// missing (a decoding error when it does not decode).
[[nodiscard]] platform::Result<std::optional<Status>> decodeAnswer(std::string_view body);

struct Local {
  const platform::http::Client* HTTP = nullptr;
  kumo::Unit Unit;
  std::vector<std::uint8_t> Key;  // the units' key (cloud.h's keyOf)

  // Reads the state (changes null or empty) or writes changes (an object of
  // member names to texts or numbers, in the order they are sent). A write
  // whose answer holds no status succeeds with an empty Status.
  [[nodiscard]] platform::Result<Status> Do(const platform::Context& ctx,
                                            const platform::json::OrderedJson& changes) const;
};

}  // namespace brivanta::drivers::kumo
