#pragma once
// Item builders shared by the camera formats of this package: fixed-width
// little-endian numbers, nested values and lists with an empty type-0 item
// between neighbours.
//
// Thread-safety: pure functions.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pellow/tlv8/tlv8.h"

namespace pellow::camera::internal {

// An item holding the low `width` bytes of v, little-endian.
[[nodiscard]] inline tlv8::Item leItem(std::uint8_t t, std::uint64_t v, std::size_t width) {
  tlv8::Item it{t, std::vector<std::uint8_t>(width)};
  for (std::size_t i = 0; i < width; ++i) it.Value[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return it;
}

// An item whose value is the encoding of the nested items.
[[nodiscard]] inline tlv8::Item nestItem(std::uint8_t t, std::span<const tlv8::Item> items) {
  return tlv8::Item{t, tlv8::Encode(items)};
}

// Appends one element of a list, preceded by the empty type-0 separator
// unless it is the list's first (`first` is then set to false).
inline void appendListed(std::vector<tlv8::Item>& out, tlv8::Item it, bool& first) {
  if (!first) out.push_back(tlv8::Item{0, {}});
  first = false;
  out.push_back(std::move(it));
}

}  // namespace pellow::camera::internal
