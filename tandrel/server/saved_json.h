#pragma once
// The JSON form of a saved subscription in state.json: an object whose keys
// are the field names; NodeID a plain number; FabricFiltered left out when
// false, Attributes and Events when empty; paths as tandrel/im writes them.
// Reading follows the state file's rules: keys match without regard to
// letter case, missing keys leave the zero value, unknown keys are ignored.
//
// Thread-safety: pure functions.
// Errors: "server: saved subscription: %s ..." naming the key of a value of
// the wrong JSON type or out of range, or the path's own error.
#include "platform/error.h"
#include "platform/json.h"
#include "tandrel/server/saved.h"

namespace tandrel::server {

[[nodiscard]] platform::json::OrderedJson ToJSON(const Saved& s);
[[nodiscard]] platform::Result<Saved> SavedFromJSON(const platform::json::Json& j);

}  // namespace tandrel::server
