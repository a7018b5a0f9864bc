#pragma once
// The JSON form in state.json of the CASE resumption record
// (resumption_record.h).
//
// JSON form, keys in this order: "ID" (an array of 16 numbers), "Secret" (an
// array of 32 numbers), "FabricIndex", "FabricID", "NodeID", "PeerNodeID"
// (exact 64-bit decimal numbers) and "PeerCATs" (left out when empty).
//
// Thread-safety: plain values and pure functions.
// Errors: FromJSON gives "sigma: resumption record: <what>" for a value of the
// wrong shape or range.
#include "platform/error.h"
#include "platform/json.h"
#include "tandrel/sigma/resumption_record.h"

namespace tandrel::sigma {

[[nodiscard]] platform::json::OrderedJson ToJSON(const Resumption& r);
// Missing keys leave the zero value; unknown keys are ignored.
[[nodiscard]] platform::Result<Resumption> FromJSON(const platform::json::Json& j);

}  // namespace tandrel::sigma
