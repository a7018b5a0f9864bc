#pragma once
// A saved entry with a list of records inside it, as a hub's entry holds its
// devices: the entry's own fields as a record table, then one key holding a
// list of records of another table, read after them and written last, left
// out when empty.
//
//   Result<Config> Config::fromJSON(const OrderedJson& j) {
//     return driver::decodeWithList(j, kConfigFields, "devices", &Config::Devices, kDeviceFields);
//   }
//
// Thread-safety: pure functions.
// Errors: the record tables' own, and "json: cannot decode <key>: not a list".
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace brivanta::driver {

template <typename R, typename E, std::size_t N, std::size_t M>
[[nodiscard]] platform::Result<R> decodeWithList(const platform::json::OrderedJson& j,
                                                 const platform::json::Field<R> (&fields)[N], std::string_view key,
                                                 std::vector<E> R::*list,
                                                 const platform::json::Field<E> (&items)[M]) {
  auto r = platform::json::DecodeRecord(j, fields);
  if (!r) return platform::Fail(r.error());
  if (!j.is_object()) return r;
  auto it = j.find(std::string(key));
  if (it == j.end() || it->is_null()) return r;
  if (!it->is_array()) return platform::Fail(fmt::format("json: cannot decode {}: not a list", key));
  for (const auto& e : *it) {
    auto item = platform::json::DecodeRecord(e, items);
    if (!item) return platform::Fail(item.error());
    ((*r).*list).push_back(std::move(*item));
  }
  return r;
}

// The entry with its list under key, each element as items writes it.
template <typename R, typename E, std::size_t N, std::size_t M>
[[nodiscard]] platform::json::OrderedJson encodeWithList(const R& rec, const platform::json::Field<R> (&fields)[N],
                                                         std::string_view key, const std::vector<E>& list,
                                                         const platform::json::Field<E> (&items)[M]) {
  platform::json::OrderedJson j = platform::json::EncodeRecord(rec, fields);
  if (list.empty()) return j;
  platform::json::OrderedJson out = platform::json::OrderedJson::array();
  for (const E& e : list) out.push_back(platform::json::EncodeRecord(e, items));
  j[std::string(key)] = std::move(out);
  return j;
}

}  // namespace brivanta::driver
