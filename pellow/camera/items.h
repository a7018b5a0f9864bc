#pragma once
// Item builders and readers shared by the camera formats of this package:
// fixed-width little-endian numbers, nested values and lists with an empty
// type-0 item between neighbours.
//
// Thread-safety: pure functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pellow/camera/formats.h"
#include "pellow/tlv8/tlv8.h"

namespace pellow::camera::internal {

// An item holding the low `width` bytes of v, little-endian.
[[nodiscard]] inline tlv8::Item leItem(std::uint8_t t, std::uint64_t v, std::size_t width) {
  tlv8::Item it{t, std::vector<std::uint8_t>(width)};
  for (std::size_t i = 0; i < width; ++i) it.Value[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return it;
}

// The little-endian number of a value of 1 to 8 bytes; nothing when the
// value is empty or longer.
[[nodiscard]] inline std::optional<std::uint64_t> leNumber(std::span<const std::uint8_t> v) {
  if (v.empty() || v.size() > 8) return std::nullopt;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < v.size(); ++i) n |= std::uint64_t{v[i]} << (8 * i);
  return n;
}

// The required number of the first item of type t, 1 to 8 bytes:
// ErrMalformed when the item is missing, empty or longer.
[[nodiscard]] inline platform::Result<std::uint64_t> requiredNumber(const tlv8::Items& items, std::uint8_t t) {
  const tlv8::Item* it = items.Find(t);
  const std::optional<std::uint64_t> v = it != nullptr ? leNumber(it->Value) : std::nullopt;
  if (!v) return platform::Fail(ErrMalformed);
  return *v;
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
