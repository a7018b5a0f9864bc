#pragma once
// A Rain Bird controller as accounts.json saves it, in the "rainbird" list. The
// record keeps its keys in the file's order and leaves out the optional ones
// when empty, false or 0; reading matches keys without regard to case, lets a
// later key win, ignores unknown keys and leaves a null field empty.
// The package reads and writes the list by its name through the accounts
// file's list operations, under the accounts lock for a change.
//
// Thread-safety: plain values.
// Errors: "json: cannot decode <kind> into \"<key>\" of type <type>".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/accounts/accounts.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::rainbird {

struct RainBirdAccount {
  std::string Serial, Address, MAC, Password, CertSHA256, Scheme, Name;
  std::int64_t Model = 0;  // the controller's model code
  std::vector<std::int64_t> Zones, ShowZones;

  [[nodiscard]] static platform::Result<RainBirdAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// The saved list of a, as the file holds it; none when it does not decode
// (a load refuses such a file).
[[nodiscard]] std::vector<RainBirdAccount> savedList(const accounts::Accounts& a);

// Gives the first controller with exactly this serial to change and saves,
// all under the accounts lock; "no Rain Bird <serial> in accounts.json" when
// none has it.
[[nodiscard]] platform::Result<void> UpdateRainBird(const std::string& dir, const std::string& serial,
                                                   const std::function<void(RainBirdAccount&)>& change);

}  // namespace brivanta::drivers::rainbird
