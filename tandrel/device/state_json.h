#pragma once
// The JSON form of the device's persisted State, as the program core keeps
// it in state.json: keys are the field names; byte fields are standard
// padded base64 strings and an absent one is null; empty subject and target
// lists are null, an absent target field is null; NextIndex is left out when
// 0, and GroupKeySets, GroupKeyMap and Groups when empty. A GroupKeySet's key
// set fields sit beside its ID.
//
// Thread-safety: pure functions.
// Errors: FromJSON gives "device: state: bad <key>" for a value of the wrong
// shape or range. Missing keys leave the zero value; unknown keys are ignored.
#include "platform/error.h"
#include "platform/json.h"
#include "tandrel/device/state.h"

namespace tandrel::device {

[[nodiscard]] platform::json::OrderedJson ToJSON(const State& s);
[[nodiscard]] platform::Result<State> FromJSON(const platform::json::Json& j);

}  // namespace tandrel::device
