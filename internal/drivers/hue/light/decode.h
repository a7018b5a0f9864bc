#pragma once
// Decoding of the bridge's JSON answers, shared by the client's operations.
// A member of the wrong JSON type fails, as a strict decoder would; absent
// members keep their zero value; unknown members are ignored.
//
// Thread-safety: pure functions.
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/hue/light/hue.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace brivanta::drivers::hue::light::decode {

// How the bridge's answers are read: keys without regard to ASCII case, and
// the texts of a strict decoder with the JSON library's kind names ("json:
// cannot unmarshal boolean into field on of type string").
[[nodiscard]] const platform::json::Options& AnswerOptions();
// The text for a list that is none: "json: cannot unmarshal <kind> into a list".
inline constexpr std::string_view kNotList = "json: cannot unmarshal {kind} into a list";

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
