#pragma once
// The element types of accounts.json's built-in lists: virtual devices, Rain
// Bird controllers and the VeSync, Ring, Moen Flo, Reolink and SimpliSafe
// accounts. Each keeps the keys its integration stores, in that order;
// records nested inside them (sessions, tokens, saved devices) are kept as
// the JSON they were stored as until their integrations give them types.
//
// Decoding follows the file's rules: keys match without regard to case, a
// later key wins over an earlier one, unknown keys are ignored, null leaves
// a field empty; a value of the wrong kind is an error. Encoding writes the
// keys in order and leaves out the optional ones when empty, false or 0.
//
// Thread-safety: plain values.
// Errors: "json: cannot decode <kind> into \"<key>\" of type <type>".
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::accounts {

using platform::json::OrderedJson;

struct VirtualAccount {
  std::string ID, Name, Kind;
  std::int64_t AutoOffSeconds = 0;

  [[nodiscard]] static platform::Result<VirtualAccount> fromJSON(const OrderedJson& j);
  [[nodiscard]] OrderedJson toJSON() const;
};

struct RainBirdAccount {
  std::string Serial, Address, MAC, Password, CertSHA256, Scheme, Name, Model;
  std::vector<std::int64_t> Zones, ShowZones;

  [[nodiscard]] static platform::Result<RainBirdAccount> fromJSON(const OrderedJson& j);
  [[nodiscard]] OrderedJson toJSON() const;
};

struct VeSyncAccount {
  std::string Email, Password, Country, TimeZone, TerminalID;
  OrderedJson Session;
  std::vector<OrderedJson> Devices;
  std::vector<std::string> Hidden;

  [[nodiscard]] static platform::Result<VeSyncAccount> fromJSON(const OrderedJson& j);
  [[nodiscard]] OrderedJson toJSON() const;
};

struct RingAccount {
  std::string Email, HardwareID, RefreshToken;
  std::vector<OrderedJson> Items;
  OrderedJson FCM;

  [[nodiscard]] static platform::Result<RingAccount> fromJSON(const OrderedJson& j);
  [[nodiscard]] OrderedJson toJSON() const;
};

struct FloAccount {
  std::string Email, Password;
  OrderedJson Session;
  OrderedJson Valve;
  std::vector<OrderedJson> Devices;

  [[nodiscard]] static platform::Result<FloAccount> fromJSON(const OrderedJson& j);
  [[nodiscard]] OrderedJson toJSON() const;
};

struct ReolinkAccount {
  std::string UID, Serial, Address, Name, Model, Password;
  OrderedJson Stream, Hook, Mail;
  bool KeepAwake = false;
  bool SecureVideo = false;
  std::int64_t MainWidth = 0, MainHeight = 0, MainFPS = 0;
  std::vector<OrderedJson> Views;

  [[nodiscard]] static platform::Result<ReolinkAccount> fromJSON(const OrderedJson& j);
  [[nodiscard]] OrderedJson toJSON() const;
};

struct SimpliSafeAccount {
  std::int64_t UserID = 0;
  OrderedJson Token;
  OrderedJson Control;
  std::vector<OrderedJson> Systems;

  // The number of sensors of one saved system.
  [[nodiscard]] static std::size_t sensorCount(const OrderedJson& system);

  [[nodiscard]] static platform::Result<SimpliSafeAccount> fromJSON(const OrderedJson& j);
  [[nodiscard]] OrderedJson toJSON() const;
};

// Whether s equals the lower-case ASCII key without regard to case, the way
// Unicode simple case folding compares them (so the Kelvin sign matches "k"
// and the long s matches "s").
[[nodiscard]] bool EqualFold(std::string_view key, std::string_view s);

}  // namespace brivanta::accounts
