#pragma once
// JSON helpers with the encoding the program's files and peers expect:
// texts escape <, > and & as \u003c, \u003e, \u0026 and U+2028/2029 as
// \u2028/\u2029; invalid UTF-8 becomes U+FFFD; 64-bit integers are exact;
// other numbers are the shortest text that reads back to the same double
// (exponent form only below 1e-6 and from 1e21 on, as "1e+21"); byte strings
// are standard padded base64; map keys are written in the order the value
// holds them (use nlohmann::ordered_json where order matters).
//
// Decoding goes through nlohmann's parser; Find matches object keys the
// forgiving way: an exact match first, else one that differs only in ASCII
// letter case. Objects and arrays may nest kMaxDepth deep: deeper text is
// refused, so that no value read in costs its writer or its reader depth
// without bound (the indented form writes a blank per level on each line).
//
// Thread-safety: the functions keep no state.
// Errors: text that is not JSON gives "json: offset N: <fault>", N being the
// number of bytes before the one the parser stopped at and the fault in the
// parser's words ("syntax error while parsing value - invalid string:
// missing closing quote", "number out of range"), never the text it read:
// a damaged reply must not carry a token into the log. FromBase64 gives
// "illegal base64 data at input byte %d". Text nested too deep gives "json:
// offset N: nested too deep", N being the offset of the bracket past the
// limit.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"

namespace platform::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact form when indent is 0, otherwise one member a line indented by
// `indent` blanks per level; no final line end.
[[nodiscard]] std::string Marshal(const Json& v, int indent = 0);
[[nodiscard]] std::string Marshal(const OrderedJson& v, int indent = 0);

inline constexpr int kMaxDepth = 64;

[[nodiscard]] Result<Json> Parse(std::string_view text);
[[nodiscard]] Result<OrderedJson> ParseOrdered(std::string_view text);
// The first JSON value of text; what follows it is not read.
[[nodiscard]] Result<Json> ParseFirst(std::string_view text);

// Whether text is one JSON value, with white space around it at most,
// nested no deeper than kMaxDepth.
[[nodiscard]] bool Accept(std::string_view text);

// The member named key of an object, matched exactly or else without regard
// to ASCII letter case; null when absent or when obj is no object.
[[nodiscard]] const Json* Find(const Json& obj, std::string_view key);
[[nodiscard]] const OrderedJson* Find(const OrderedJson& obj, std::string_view key);

[[nodiscard]] std::string Base64(std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<std::vector<std::uint8_t>> FromBase64(std::string_view text);

// Appends s as a quoted JSON text with the escapes above.
void AppendQuoted(std::string& out, std::string_view s);
// The shortest text of a double, as described above.
[[nodiscard]] std::string FormatFloat(double f);

}  // namespace platform::json
