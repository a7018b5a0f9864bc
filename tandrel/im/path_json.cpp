#include "tandrel/im/path_json.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tandrel::im {
namespace {

using platform::json::Json;
using platform::json::OrderedJson;

template <typename T>
OrderedJson orNull(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// Reads key into out: absent or null leaves it absent.
template <typename T>
platform::Result<void> readUint(const Json& j, const char* key, std::optional<T>& out) {
  const Json* v = platform::json::Find(j, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    return platform::Fail(platform::Errorf("im: path: {} is not a number from 0 to {}", key,
                                           static_cast<std::uint64_t>(std::numeric_limits<T>::max())));
  }
  out = static_cast<T>(v->get<std::uint64_t>());
  return {};
}

platform::Result<void> readBool(const Json& j, const char* key, std::optional<bool>& out) {
  const Json* v = platform::json::Find(j, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return platform::Fail(platform::Errorf("im: path: {} is not true or false", key));
  out = v->get<bool>();
  return {};
}

}  // namespace

OrderedJson ToJSON(const AttributePath& p) {
  OrderedJson j = OrderedJson::object();
  j["EnableTagCompression"] = orNull(p.EnableTagCompression);
  j["Node"] = orNull(p.Node);
  j["Endpoint"] = orNull(p.Endpoint);
  j["Cluster"] = orNull(p.Cluster);
  j["Attribute"] = orNull(p.Attribute);
  j["ListIndex"] = orNull(p.ListIndex);
  j["ListAppend"] = p.ListAppend;
  return j;
}

OrderedJson ToJSON(const EventPath& p) {
  OrderedJson j = OrderedJson::object();
  j["Node"] = orNull(p.Node);
  j["Endpoint"] = orNull(p.Endpoint);
  j["Cluster"] = orNull(p.Cluster);
  j["Event"] = orNull(p.Event);
  j["IsUrgent"] = orNull(p.IsUrgent);
  return j;
}

platform::Result<AttributePath> AttributePathFromJSON(const Json& j) {
  if (!j.is_object()) return platform::Fail("im: path: not an object");
  AttributePath p;
  std::optional<bool> append;
  for (auto r : {readBool(j, "EnableTagCompression", p.EnableTagCompression), readUint(j, "Node", p.Node),
                 readUint(j, "Endpoint", p.Endpoint), readUint(j, "Cluster", p.Cluster),
                 readUint(j, "Attribute", p.Attribute), readUint(j, "ListIndex", p.ListIndex),
                 readBool(j, "ListAppend", append)}) {
    if (!r) return platform::Fail(r.error());
  }
  p.ListAppend = append.value_or(false);
  return p;
}

platform::Result<EventPath> EventPathFromJSON(const Json& j) {
  if (!j.is_object()) return platform::Fail("im: path: not an object");
  EventPath p;
  for (auto r : {readUint(j, "Node", p.Node), readUint(j, "Endpoint", p.Endpoint), readUint(j, "Cluster", p.Cluster),
                 readUint(j, "Event", p.Event), readBool(j, "IsUrgent", p.IsUrgent)}) {
    if (!r) return platform::Fail(r.error());
  }
  return p;
}

}  // namespace tandrel::im
