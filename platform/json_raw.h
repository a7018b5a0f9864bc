#pragma once
// Raw JSON values: the exact text of an object's members or an array's
// elements, as a file holds them, and the compacting and indenting that a
// writer applies when it embeds such text in a document of its own.
//
//   auto members = RawMembers(R"({"a": [1.0, 2]})");  // {"a", "[1.0, 2]"}
//   std::string doc = Indent(Compact(text), 2);
//
// Compact keeps every token as written (numbers, string escapes, key order,
// repeated keys) except that it drops insignificant white space and writes
// "<", ">", "&" as \u003c, \u003e, \u0026 and U+2028/2029 as \u2028/\u2029
// inside strings, as the program's JSON writer does. Indent puts one member
// or element a line, indented by `indent` blanks per level, ": " after keys,
// and leaves empty objects and arrays as "{}" and "[]".
//
// Thread-safety: the functions keep no state.
// Lifetime: the views returned point into the text passed in.
// Errors: RawMembers and RawElements give Parse's error ("json: offset ...")
// for text that is not JSON or nests deeper than Parse takes, and "json: not an object" / "json: not an
// array" for a value of another kind.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::json {

struct RawMember {
  std::string key;          // decoded
  std::string_view value;   // exact text, without white space around it
};

[[nodiscard]] Result<std::vector<RawMember>> RawMembers(std::string_view text);
[[nodiscard]] Result<std::vector<std::string_view>> RawElements(std::string_view text);

// Requires: text is valid JSON.
[[nodiscard]] std::string Compact(std::string_view text);
// Requires: text is valid compact JSON (as Compact gives).
[[nodiscard]] std::string Indent(std::string_view text, int indent);

}  // namespace platform::json
