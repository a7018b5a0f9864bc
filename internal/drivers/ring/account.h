#pragma once
// A Ring account as accounts.json saves it, in the "ring" list. The
// record keeps its keys in the file's order and leaves out the optional ones
// when empty, false or 0; reading matches keys without regard to case, lets a
// later key win, ignores unknown keys and leaves a null field empty. The
// saved items and the push registration are kept as the JSON they were
// stored as (items.h reads the items, Push the registration), so a record
// that a newer helper wrote survives a load and a save unchanged.
// The package reads and writes the list by its name through the accounts
// file's list operations, under the accounts lock for a change.
//
// Thread-safety: plain values.
// Errors: "json: cannot decode <kind> into \"<key>\" of type <type>".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/accounts/accounts.h"
#include "internal/drivers/ring/client.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::ring {

struct RingAccount {
  std::string Email, HardwareID, RefreshToken;
  std::vector<platform::json::OrderedJson> Items;
  platform::json::OrderedJson FCM;  // "fcm": PushCredentials, null when absent

  // The push registration, or none when absent or unreadable.
  [[nodiscard]] std::optional<PushCredentials> Push() const;
  void SetPush(const std::optional<PushCredentials>& p);

  [[nodiscard]] static platform::Result<RingAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// The saved list of a, as the file holds it; none when it does not decode
// (a load refuses such a file).
[[nodiscard]] std::vector<RingAccount> savedList(const accounts::Accounts& a);

}  // namespace brivanta::drivers::ring
