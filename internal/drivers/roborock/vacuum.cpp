/*
 * Wraps the vacuum's miIO methods in typed calls over a Client. Status and consumables come as
 * arrays and go through first, which decodes the list and returns its first element; miIO.info
 * comes as a plain object and is decoded directly. Call errors are passed on unchanged, while
 * decoding errors get the method's name in front.
 */
#include "internal/drivers/roborock/vacuum.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/json_record.h"

namespace brivanta::drivers::roborock {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// The bindings point into s, so s must outlive the decoding that uses them.
json::Bindings statusFields(Status& s) {
  return {{"state", &s.State}, {"battery", &s.Battery}, {"error_code", &s.ErrorCode}};
}
json::Bindings consumableFields(Consumables& c) { return {{"filter_work_time", &c.Filter}}; }

// The first element of method's array result, decoded by fields.
template <typename T>
Result<T> first(const platform::Context& ctx, Client& c, const char* method, json::Bindings (*fields)(T&)) {
  nlohmann::json result;
  if (auto r = c.Call(ctx, method, nullptr, &result); !r) return Fail(r.error());
  std::vector<T> list;
  if (auto d = json::DecodeValue(result, {"result", json::ListOf(list, fields, method)}); !d) {
    return Fail(platform::Wrapf(d.error(), "{}: {}", method, d.error().Text()));
  }
  // An empty array decodes without error, so it is refused here, before front() would read an
  // element that isn't there.
  if (list.empty()) return Fail(Errorf("{}: empty answer", method));
  return list.front();
}

}  // namespace

std::int64_t Consumables::FilterLeft() const {
  // Limiting the count to 100 lifetimes either way keeps the multiplication by 100 below from
  // overflowing on an absurd reading. A quarter of kFilterLife used gives 100 - 25 = 75; a
  // negative count ends at 100 and an overdue filter at 0.
  const std::int64_t used = std::clamp<std::int64_t>(Filter, -kFilterLife * 100, kFilterLife * 100);
  return std::clamp<std::int64_t>(100 - used * 100 / kFilterLife, 0, 100);
}

Result<Status> GetStatus(const platform::Context& ctx, Client& c) { return first(ctx, c, "get_status", statusFields); }

Result<Consumables> GetConsumables(const platform::Context& ctx, Client& c) {
  return first(ctx, c, "get_consumable", consumableFields);
}

Result<Info> GetInfo(const platform::Context& ctx, Client& c) {
  nlohmann::json result;
  if (auto r = c.Call(ctx, "miIO.info", nullptr, &result); !r) return Fail(r.error());
  Info info;
  if (auto d = json::Decode(result, {{"model", &info.Model}, {"fw_ver", &info.Firmware}}); !d) {
    return Fail(platform::Wrapf(d.error(), "miIO.info: {}", d.error().Text()));
  }
  return info;
}

Result<void> Start(const platform::Context& ctx, Client& c) { return c.Call(ctx, "app_start", nullptr, nullptr); }

Result<void> Home(const platform::Context& ctx, Client& c) {
  (void)c.Call(ctx, "app_pause", nullptr, nullptr);
  // Sent whether or not the pause succeeded, and only this call's result reaches the caller.
  return c.Call(ctx, "app_charge", nullptr, nullptr);
}

}  // namespace brivanta::drivers::roborock
