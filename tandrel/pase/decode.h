#pragma once
// The strict decoder of PASE payloads (internal to package pase): one
// anonymous structure and nothing after it, read into a small tree, with the
// context-tagged members of a structure gathered by tag number and typed
// getters that name the field in their errors.
//
// Thread-safety: pure functions over values.
// Lifetime: a FieldMap points into the node it was made from, and element
// data points into the payload: both must outlive it.
// Errors: "pase: <reader error>", ErrMalformed, "pase: data after the message
// structure", "pase: field %d repeated", and the getters' "pase: field %d ..."
// texts.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "tandrel/pase/params.h"
#include "tandrel/tlv/types.h"

namespace tandrel::pase::internal {

struct node {
  tlv::Element el;
  std::vector<node> kids;
};

class FieldMap {
 public:
  [[nodiscard]] const node* get(std::uint8_t tag) const { return at_[tag]; }

  // Absent gives nullopt without error.
  [[nodiscard]] platform::Result<std::optional<std::uint64_t>> uint(std::uint8_t tag, std::uint64_t largest) const;
  [[nodiscard]] platform::Result<std::uint64_t> reqUint(std::uint8_t tag, std::uint64_t largest) const;
  [[nodiscard]] platform::Result<bool> reqBool(std::uint8_t tag) const;
  // A copy of an octet string of exactly n bytes.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> fixedBytes(std::uint8_t tag, std::size_t n) const;

 private:
  friend platform::Result<FieldMap> fields(const node& n);
  std::array<const node*, 256> at_{};
};

// Reads the payload's one anonymous structure into root.
[[nodiscard]] platform::Result<void> decodeStruct(tlv::ByteView payload, node& root);

// The members of n with a context tag, by tag number; others are ignored.
[[nodiscard]] platform::Result<FieldMap> fields(const node& n);

// Session parameters from a decoded member (which must be a structure).
[[nodiscard]] platform::Result<SessionParams> readSessionParams(const node& n);

}  // namespace tandrel::pase::internal
