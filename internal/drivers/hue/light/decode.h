#pragma once
// Decoding of the bridge's JSON answers, shared by the client's operations.
// A member of the wrong JSON type fails, as a strict decoder would; absent
// members keep their zero value; unknown members are ignored.
//
// Thread-safety: pure functions.
#include <string>
#include <vector>

#include "internal/drivers/hue/light/hue.h"
#include "platform/json.h"

namespace brivanta::drivers::hue::light::decode {

// A text member ("" when absent or null); an error for another type.
[[nodiscard]] platform::Result<std::string> Text(const platform::json::Json& obj, std::string_view key);
// A list (empty for null); an error for another type.
[[nodiscard]] platform::Result<std::vector<platform::json::Json>> List(const platform::json::Json& v);
[[nodiscard]] platform::Result<light::Resource> Light(const platform::json::Json& v);
[[nodiscard]] platform::Result<std::vector<light::Resource>> Lights(const platform::json::Json& data);
// A reference {rid, rtype}.
[[nodiscard]] platform::Result<light::Resource::Ref> Ref(const platform::json::Json& v);
[[nodiscard]] platform::Result<std::vector<light::Resource::Ref>> Refs(const platform::json::Json& obj,
                                                                       std::string_view key);
// metadata.name.
[[nodiscard]] platform::Result<std::string> MetaName(const platform::json::Json& obj);

}  // namespace brivanta::drivers::hue::light::decode
