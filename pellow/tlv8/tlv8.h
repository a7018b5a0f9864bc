#pragma once
// TLV8, the type-length-value encoding of the HomeKit Accessory Protocol: an
// 8-bit type, an 8-bit length and that many value bytes per fragment. A value
// longer than 255 bytes is written as consecutive fragments of the same type,
// all but the last exactly 255 bytes long, and joined again when read.
//
// Items keep their order; several may share a type and lookups take the first.
// Integers inside values are little-endian. A value may itself hold TLV8
// (sealed pairing sub-messages); the caller decodes it with a second Decode.
//
// Thread-safety: the functions keep no state; an Items is a plain value.
// Lifetime: Decode copies every value out of its input; the spans that Get and
// All return point into the Items and live as long as it is not changed.
// Errors: Decode gives ErrTruncated ("tlv8: truncated item") and no items for
// input that ends inside a fragment header or value.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "platform/error.h"

namespace pellow::tlv8 {

extern const platform::Error ErrTruncated;  // "tlv8: truncated item"

// The separator type: an empty item of this type goes between groups of
// items that repeat the same types (the pairings list).
inline constexpr std::uint8_t kSeparator = 255;

struct Item {
  std::uint8_t Type = 0;
  std::vector<std::uint8_t> Value;

  friend bool operator==(const Item&, const Item&) = default;
};

// An ordered list of items as read off the wire.
class Items {
 public:
  Items() = default;
  explicit Items(std::vector<Item> items) : items_(std::move(items)) {}

  // The first item of type t, or null when there is none: unlike Get, this
  // tells an absent item from an empty one.
  [[nodiscard]] const Item* Find(std::uint8_t t) const;
  // The value of the first item of type t; empty both when there is none and
  // when that item's value is empty.
  [[nodiscard]] std::span<const std::uint8_t> Get(std::uint8_t t) const;
  // The single value byte (0 to 255) of the first item of type t, or -1 when
  // there is no such item or its value is not exactly one byte long.
  [[nodiscard]] int Byte(std::uint8_t t) const;
  // The values of every item of type t, in order.
  [[nodiscard]] std::vector<std::span<const std::uint8_t>> All(std::uint8_t t) const;

  [[nodiscard]] const std::vector<Item>& List() const { return items_; }
  [[nodiscard]] std::size_t size() const { return items_.size(); }

 private:
  std::vector<Item> items_;
};

// The wire form of the items, in order. Never fails.
[[nodiscard]] std::vector<std::uint8_t> Encode(std::span<const Item> items);
[[nodiscard]] std::vector<std::uint8_t> Encode(std::initializer_list<Item> items);

// The items of the input, joining the fragments of long values.
[[nodiscard]] platform::Result<Items> Decode(std::span<const std::uint8_t> in);
// The items nested in the value of the first item of type t: an empty list
// when there is no such item, Decode's error when its value does not decode.
[[nodiscard]] platform::Result<Items> DecodeNested(const Items& items, std::uint8_t t);

// An item whose value is the single byte b.
[[nodiscard]] Item Byte(std::uint8_t t, std::uint8_t b);
// An item holding v little-endian in the fewest of 1, 2, 4 or 8 bytes.
[[nodiscard]] Item Uint(std::uint8_t t, std::uint64_t v);
// An item holding a copy of the bytes.
[[nodiscard]] Item Bytes(std::uint8_t t, std::span<const std::uint8_t> v);
// An item holding the bytes of a text.
[[nodiscard]] Item Text(std::uint8_t t, std::string_view s);

// The little-endian integer of a value of 1, 2, 4 or 8 bytes; nothing for any
// other length.
[[nodiscard]] std::optional<std::uint64_t> ReadUint(std::span<const std::uint8_t> v);

}  // namespace pellow::tlv8
