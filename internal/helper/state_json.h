#pragma once
// The JSON forms of the helper's State (the value of "Helper" in state.json)
// and of its Snapshot (what the web pages and GET /v1/state show).
//
// State keys: "timers", "alerts", "dates" always; "numbers", "modes",
// "counters", "hooks", "weather", "compares", "sensors" only when not empty.
// Records are objects keyed by the accessory number as decimal text. Times
// are RFC 3339 text with the fraction of a second.
//
// Decoding follows the rules of the program's other files: unknown keys are
// ignored, keys match without regard to ASCII letter case, a missing key
// leaves the zero value, null is the same as missing.
//
// Thread-safety: the functions keep no state.
// Errors: StateFromJSON gives "helper: state: <where>: <what>" for a value of
// the wrong kind, a key that is not a number or a time that is not RFC 3339.
#include <nlohmann/json_fwd.hpp>

#include "internal/helper/state.h"
#include "platform/error.h"

namespace brivanta::helper {

[[nodiscard]] nlohmann::ordered_json StateJSON(const State& s);
[[nodiscard]] platform::Result<State> StateFromJSON(const nlohmann::ordered_json& j);
[[nodiscard]] nlohmann::ordered_json SnapshotJSON(const Snapshot& s);

}  // namespace brivanta::helper
