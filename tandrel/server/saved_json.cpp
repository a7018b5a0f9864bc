/*
 * Converts one saved subscription to and from JSON. Writing builds the object in a fixed key order
 * and leaves out what equals the default. Reading goes field by field through two helpers that
 * treat a missing key and a null alike, and the first bad value fails the whole record, so a
 * half-read one is never returned.
 */
#include "tandrel/server/saved_json.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "tandrel/im/path_json.h"

namespace tandrel::server {
namespace {

using platform::json::Json;
using platform::json::OrderedJson;

// Leaves out untouched when the key is missing or null. The range is checked on the full 64-bit
// value before the cast: for an 8-bit field 255 passes, while 256 is refused instead of wrapping
// to 0. Negative numbers and fractions fail the unsigned test.
template <typename T>
platform::Result<void> readUint(const Json& j, const char* key, T& out) {
  const Json* v = platform::json::Find(j, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    return platform::Fail(platform::Errorf("server: saved subscription: {} is not a number from 0 to {}", key,
                                           static_cast<std::uint64_t>(std::numeric_limits<T>::max())));
  }
  out = static_cast<T>(v->get<std::uint64_t>());
  return {};
}

// Converts each element with from and stops at the first error. Elements before it are already in
// out by then, so the caller must discard the record on failure.
template <typename T, typename F>
platform::Result<void> readList(const Json& j, const char* key, std::vector<T>& out, F from) {
  const Json* v = platform::json::Find(j, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return platform::Fail(platform::Errorf("server: saved subscription: {} is not a list", key));
  for (const auto& e : *v) {
    auto p = from(e);
    if (!p) return platform::Fail(platform::Wrap(p.error(), "server: saved subscription"));
    out.push_back(std::move(*p));
  }
  return {};
}

}  // namespace

OrderedJson ToJSON(const Saved& s) {
  OrderedJson j = OrderedJson::object();
  j["ID"] = s.ID;
  j["FabricIndex"] = s.FabricIndex;
  j["NodeID"] = s.NodeID;
  j["MinInterval"] = s.MinInterval;
  j["MaxInterval"] = s.MaxInterval;
  if (s.FabricFiltered) j["FabricFiltered"] = true;
  if (!s.Attributes.empty()) {
    // The reference points into j and is used only until the next key is added, since an insertion
    // into an ordered object can move its values.
    auto& a = j["Attributes"] = OrderedJson::array();
    for (const auto& p : s.Attributes) a.push_back(im::ToJSON(p));
  }
  if (!s.Events.empty()) {
    auto& e = j["Events"] = OrderedJson::array();
    for (const auto& p : s.Events) e.push_back(im::ToJSON(p));
  }
  return j;
}

platform::Result<Saved> SavedFromJSON(const Json& j) {
  if (!j.is_object()) return platform::Fail("server: saved subscription: not an object");
  Saved s;
  // All five reads run while the list is built; the loop then returns the first error in field
  // order.
  for (auto r : {readUint(j, "ID", s.ID), readUint(j, "FabricIndex", s.FabricIndex), readUint(j, "NodeID", s.NodeID),
                 readUint(j, "MinInterval", s.MinInterval), readUint(j, "MaxInterval", s.MaxInterval)}) {
    if (!r) return platform::Fail(r.error());
  }
  if (const Json* ff = platform::json::Find(j, "FabricFiltered"); ff != nullptr && !ff->is_null()) {
    if (!ff->is_boolean()) return platform::Fail("server: saved subscription: FabricFiltered is not true or false");
    s.FabricFiltered = ff->get<bool>();
  }
  if (auto r = readList(j, "Attributes", s.Attributes, im::AttributePathFromJSON); !r) return platform::Fail(r.error());
  if (auto r = readList(j, "Events", s.Events, im::EventPathFromJSON); !r) return platform::Fail(r.error());
  return s;
}

}  // namespace tandrel::server
