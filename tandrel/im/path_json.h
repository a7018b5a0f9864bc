#pragma once
// The JSON form of attribute and event paths in saved subscriptions: objects
// whose keys are exactly the field names, every key always written, an absent
// field as null, numbers as plain JSON numbers, ListAppend as true or false.
// Reading follows the state file's rules: keys match without regard to letter
// case, missing keys and nulls leave a field absent, unknown keys are ignored.
//
// Thread-safety: pure functions.
// Errors: "im: path: %s is not ..." naming the key of a value of the wrong
// JSON type or out of range.
#include "platform/error.h"
#include "platform/json.h"
#include "tandrel/im/path.h"

namespace tandrel::im {

[[nodiscard]] platform::json::OrderedJson ToJSON(const AttributePath& p);
[[nodiscard]] platform::json::OrderedJson ToJSON(const EventPath& p);

[[nodiscard]] platform::Result<AttributePath> AttributePathFromJSON(const platform::json::Json& j);
[[nodiscard]] platform::Result<EventPath> EventPathFromJSON(const platform::json::Json& j);

}  // namespace tandrel::im
