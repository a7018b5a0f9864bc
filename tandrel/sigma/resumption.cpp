/*
 * Turns a resumption record into JSON and back, checking each number against the range of its
 * field before narrowing it. FromJSON reads the fixed fields through two helper templates that
 * count a missing or null key as success and leave the field alone, so gaps keep their default
 * values.
 */
#include "tandrel/sigma/resumption.h"

#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tandrel::sigma {
namespace {

using platform::json::Json;

platform::Error bad(std::string_view key) { return platform::Errorf("sigma: resumption record: bad {}", key); }

// N comes from the destination array, so "ID" needs exactly 16 elements and "Secret" 32. Elements
// such as 256, -1 or 1.5 are refused.
template <std::size_t N>
platform::Result<void> bytes(const Json& j, std::string_view key, std::array<std::uint8_t, N>& out) {
  const Json* v = platform::json::Find(j, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array() || v->size() != N) return platform::Fail(bad(key));
  for (std::size_t i = 0; i < N; ++i) {
    const Json& b = (*v)[i];
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return platform::Fail(bad(key));
    out[i] = static_cast<std::uint8_t>(b.get<std::uint64_t>());
  }
  return {};
}

template <typename T>
platform::Result<void> number(const Json& j, std::string_view key, T& out) {
  const Json* v = platform::json::Find(j, key);
  if (v == nullptr || v->is_null()) return {};
  // The type test comes first because get would silently convert a negative or fractional number.
  // For the one-byte FabricIndex, 255 passes and 256 is refused where a bare cast would give 0.
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    return platform::Fail(bad(key));
  }
  out = static_cast<T>(v->get<std::uint64_t>());
  return {};
}

}  // namespace

platform::json::OrderedJson ToJSON(const Resumption& r) {
  platform::json::OrderedJson j;
  j["ID"] = r.ID;
  j["Secret"] = r.Secret;
  j["FabricIndex"] = r.FabricIndex;
  j["FabricID"] = r.FabricID;
  j["NodeID"] = r.NodeID;
  j["PeerNodeID"] = r.PeerNodeID;
  // FromJSON reads a missing key as an empty list, so the record still compares equal after a
  // round trip.
  if (!r.PeerCATs.empty()) j["PeerCATs"] = r.PeerCATs;
  return j;
}

platform::Result<Resumption> FromJSON(const Json& j) {
  if (!j.is_object()) return platform::Fail(platform::Error("sigma: resumption record: not an object"));
  Resumption r;
  // All six calls run while the list is built, before the loop tests the first result. With
  // several bad fields, the first in this order is reported.
  for (auto res : {bytes(j, "ID", r.ID), bytes(j, "Secret", r.Secret), number(j, "FabricIndex", r.FabricIndex),
                   number(j, "FabricID", r.FabricID), number(j, "NodeID", r.NodeID),
                   number(j, "PeerNodeID", r.PeerNodeID)}) {
    if (!res) return platform::Fail(res.error());
  }
  if (const Json* cats = platform::json::Find(j, "PeerCATs"); cats != nullptr && !cats->is_null()) {
    if (!cats->is_array()) return platform::Fail(bad("PeerCATs"));
    for (const Json& c : *cats) {
      if (!c.is_number_unsigned() || c.get<std::uint64_t>() > 0xFFFFFFFF) return platform::Fail(bad("PeerCATs"));
      r.PeerCATs.push_back(static_cast<std::uint32_t>(c.get<std::uint64_t>()));
    }
  }
  return r;
}

}  // namespace tandrel::sigma
