#pragma once
// The vocabulary of Matter TLV shared by the writer, the reader and the tree:
// element types, tags, one decoded element and the package's errors.
//
// Wire form of an element: a control byte (tag control in the top three bits,
// element type in the low five), 0 to 8 tag bytes, then the value. Every
// multi-byte number is little-endian.
//
// Thread-safety: plain values; the error constants are immutable.
// Lifetime: Element::Data is a view into the bytes it was read from.
// Errors: every error of the package is, or wraps, one of the constants below.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tandrel::tlv {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Type is the element type without its width. Values outside the twelve
// named ones exist only as mistakes (Writer::Put refuses them).
enum Type : std::uint8_t {
  TypeInt = 0,
  TypeUint = 1,
  TypeBool = 2,
  TypeFloat32 = 3,
  TypeFloat64 = 4,
  TypeString = 5,
  TypeOctets = 6,
  TypeNull = 7,
  TypeStruct = 8,
  TypeArray = 9,
  TypeList = 10,
  TypeEnd = 11,
};

// "int", "uint", ..., "end"; "Type(%d)" for any other value.
[[nodiscard]] std::string String(Type t);
[[nodiscard]] constexpr bool IsContainer(Type t) {
  return t == TypeStruct || t == TypeArray || t == TypeList;
}

enum TagKind : std::uint8_t {
  TagAnonymous = 0,
  TagContext = 1,
  TagProfile = 2,
};

// Tag identifies an element. A profile tag keeps the vendor ID in the high 16
// bits of Profile and the profile number in the low 16; which of the six
// profile wire forms it takes is chosen when it is written. The zero Tag is
// the anonymous tag.
struct Tag {
  TagKind Kind = TagAnonymous;
  std::uint32_t Profile = 0;
  std::uint32_t Number = 0;

  // "anonymous", the number for a context tag, "0x%08X::%d" for a profile tag.
  [[nodiscard]] std::string String() const;
  friend bool operator==(const Tag&, const Tag&) = default;
};

// The context tag of number n.
[[nodiscard]] constexpr Tag Context(std::uint8_t n) { return Tag{TagContext, 0, n}; }

// Element is one element as read: only the value field that belongs to Type
// is meaningful; the others stay zero. Float32 values are widened to Float.
struct Element {
  tlv::Tag Tag{};
  tlv::Type Type = TypeInt;
  std::int64_t Int = 0;
  std::uint64_t Uint = 0;
  bool Bool = false;
  double Float = 0;
  ByteView Data{};  // the bytes of a string or octet string: a view into the input
};

// The four errors every other error of the package wraps.
extern const platform::Error ErrUnbalanced;       // "tlv: unbalanced container"
extern const platform::Error ErrTagNotAllowed;    // "tlv: tag not allowed here"
extern const platform::Error ErrReservedType;     // "tlv: reserved element type"
extern const platform::Error ErrMalformed;        // "tlv: malformed message"
// End of input: "EOF" with no container open, "unexpected EOF" inside an
// element or a container.
extern const platform::Error ErrEOF;
extern const platform::Error ErrUnexpectedEOF;

}  // namespace tandrel::tlv
