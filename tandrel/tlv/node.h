#pragma once
// Node is one decoded TLV element with all its members: the tree form that
// interaction-model messages, command fields and written values are read in.
// Decode builds it in one pass without copying the input.
//
//   auto n = tlv::DecodeStruct(payload);
//   if (!n) return ...;
//   auto id = n->Uint(0, 0xFFFF);        // Result<std::optional<uint64_t>>
//   if (!id) return ...;                 // present but wrong type or too big
//   if (!*id) ...                        // absent: the caller decides
//
// Node derives from Element, so n.Tag, n.Type, n.Data, n.Float read as the
// node's own. Its getters Int, Uint and Bool hide the fields of those names:
// the node's own scalar value is n.Element::Uint (and so on).
//
// Thread-safety: a Node is immutable; several tasks may read it at once.
// Lifetime: Data and Raw (and those of every member) are views into the
// decoded input: the caller that keeps a Node keeps the input alive with it.
// Copies share nothing but those views.
// Errors: Decode wraps every error in ErrMalformed ("tlv: malformed message:
// ..."); getters give "tlv: malformed message: field %d".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tandrel/tlv/types.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::tlv {

// Containers may nest this deep (the outermost is level 1).
inline constexpr int kMaxDepth = 16;

struct Node : Element {
  std::vector<Node> Kids;  // members in wire order, without the end element
  ByteView Raw;            // the complete encoding: control byte to end byte

  // The first member with context tag n, or nullptr. The pointer is valid as
  // long as this Node is.
  [[nodiscard]] const Node* Field(std::uint8_t n) const;

  // Typed getters of the first member with context tag n: nullopt when
  // absent; ErrMalformed ("field %d") when present with the wrong type or out
  // of bounds.
  //
  // Uint: TypeUint not above max (a non-negative TypeInt is refused).
  [[nodiscard]] platform::Result<std::optional<std::uint64_t>> Uint(std::uint8_t n, std::uint64_t max) const;
  // Int: TypeInt, or TypeUint below 2^63.
  [[nodiscard]] platform::Result<std::optional<std::int64_t>> Int(std::uint8_t n) const;
  [[nodiscard]] platform::Result<std::optional<bool>> Bool(std::uint8_t n) const;
  // Bytes: TypeOctets with min <= length <= max; a view into the input.
  [[nodiscard]] platform::Result<std::optional<ByteView>> Bytes(std::uint8_t n, std::size_t min,
                                                                std::size_t max) const;
  // Str: TypeString of at most max bytes; a copy, no UTF-8 check.
  [[nodiscard]] platform::Result<std::optional<std::string>> Str(std::uint8_t n, std::size_t max) const;

  // Writes the element again under tag (its own tag is not used) and, for a
  // container, every member under the member's own tag. Raw is not used. It
  // has the shape of an encoder, so a decoded value can be passed on as one.
  void Write(Writer& w, tlv::Tag tag) const;
};

// The one element that in holds, with all its members; nothing may follow.
[[nodiscard]] platform::Result<Node> Decode(ByteView in);
// Decode, and the element must be a structure with an anonymous tag.
[[nodiscard]] platform::Result<Node> DecodeStruct(ByteView in);

}  // namespace tandrel::tlv
