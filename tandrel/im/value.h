#pragma once
// Value is the TLV encoding of exactly one element under an anonymous tag:
// an attribute value, an event's payload or a command's fields, as they pass
// between the server and the clusters. Having no tag, it can be written under
// any. An empty Value holds nothing.
//
// Thread-safety: plain values.
// Lifetime: a Node from NodeOf views the Value's bytes and lives no longer.
// Errors: NodeOf gives tlv's decoding errors (tlv::ErrMalformed).
#include <cstdint>
#include <vector>

#include "platform/error.h"
#include "tandrel/tlv/node.h"

namespace tandrel::im {

using Value = std::vector<std::uint8_t>;

// Decodes the one element the Value holds; trailing bytes are refused.
[[nodiscard]] platform::Result<tlv::Node> NodeOf(const Value& v);

// n written again under an anonymous tag; an empty Value when it cannot be
// written (a structure member without a tag, say).
[[nodiscard]] Value ValueOf(const tlv::Node& n);

}  // namespace tandrel::im
