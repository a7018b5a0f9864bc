#pragma once
// What accounts.json's reader shares with the makers' record types: the JSON
// value type their records keep nested parts in, and the case-insensitive
// match of a key.
//
// Thread-safety: plain functions.
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json.h"

namespace brivanta::accounts {

using platform::json::OrderedJson;

// Whether s equals the lower-case ASCII key without regard to case, the way
// Unicode simple case folding compares them (so the Kelvin sign matches "k"
// and the long s matches "s").
[[nodiscard]] bool EqualFold(std::string_view key, std::string_view s);

}  // namespace brivanta::accounts
