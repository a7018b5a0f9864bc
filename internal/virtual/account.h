#pragma once
// A virtual device as accounts.json saves it, in the "virtual" list. The
// record keeps its keys in the file's order and leaves out the optional ones
// when empty, false or 0; reading matches keys without regard to case, lets a
// later key win, ignores unknown keys and leaves a null field empty.
// The package reads and writes the list by its name through the accounts
// file's list operations, under the accounts lock for a change.
//
// Thread-safety: plain values.
// Errors: "json: cannot decode <kind> into \"<key>\" of type <type>".
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/accounts/accounts.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::virtualdev {

struct VirtualAccount {
  std::string ID, Name, Kind;
  std::int64_t AutoOffSeconds = 0;

  [[nodiscard]] static platform::Result<VirtualAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// The saved list of a, as the file holds it; none when it does not decode
// (a load refuses such a file).
[[nodiscard]] std::vector<VirtualAccount> savedList(const accounts::Accounts& a);

}  // namespace brivanta::virtualdev
