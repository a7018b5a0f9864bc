/*
 * Defines the package's error constants and turns element types and tags into text. Both String
 * functions also give text for values outside their enums, so they can be used in messages about
 * bad input.
 */
#include "tandrel/tlv/types.h"

#include <fmt/format.h>

namespace tandrel::tlv {

const platform::Error ErrUnbalanced = platform::Error::Sentinel("tlv: unbalanced container");
const platform::Error ErrTagNotAllowed = platform::Error::Sentinel("tlv: tag not allowed here");
const platform::Error ErrReservedType = platform::Error::Sentinel("tlv: reserved element type");
const platform::Error ErrMalformed = platform::Error::Sentinel("tlv: malformed message");
const platform::Error ErrEOF = platform::Error::Sentinel("EOF");
const platform::Error ErrUnexpectedEOF = platform::Error::Sentinel("unexpected EOF");

std::string String(Type t) {
  // Indexed by the numeric value of Type, so the order must match the enum. The first value past
  // the table, 12, gives "Type(12)".
  static constexpr const char* kNames[] = {"int",   "uint",   "bool", "float32", "float64", "string",
                                           "octets", "null", "struct", "array",  "list",    "end"};
  if (t < std::size(kNames)) return kNames[t];
  return fmt::format("Type({})", static_cast<int>(t));
}

std::string Tag::String() const {
  switch (Kind) {
    case TagAnonymous:
      return "anonymous";
    case TagContext:
      return fmt::format("{}", Number);
    case TagProfile:
      return fmt::format("0x{:08X}::{}", Profile, Number);
  }
  // Reached only when Kind holds a value outside the enum.
  return fmt::format("TagKind({})::{}", static_cast<int>(Kind), Number);
}

}  // namespace tandrel::tlv
