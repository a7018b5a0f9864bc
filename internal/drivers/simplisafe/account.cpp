#include "internal/drivers/simplisafe/account.h"

#include "platform/json_record.h"

namespace brivanta::drivers::simplisafe {

namespace {

using platform::json::Opt;

// The record's keys in the file's order.
constexpr platform::json::Field<SimpliSafeAccount> kSimpliSafeAccountFields[] = {
    {"user_id", &SimpliSafeAccount::UserID},
    {"token", &SimpliSafeAccount::Token},
    {"control", &SimpliSafeAccount::Control, Opt::kYes},
    {"systems", &SimpliSafeAccount::Systems, Opt::kYes},
};

}  // namespace

platform::Result<SimpliSafeAccount> SimpliSafeAccount::fromJSON(const platform::json::OrderedJson& j) {
  return platform::json::DecodeRecord(j, kSimpliSafeAccountFields);
}

platform::json::OrderedJson SimpliSafeAccount::toJSON() const { return platform::json::EncodeRecord(*this, kSimpliSafeAccountFields); }

std::size_t SimpliSafeAccount::sensorCount(const platform::json::OrderedJson& system) {
  const platform::json::OrderedJson* s = platform::json::Find(system, "sensors");
  return s && s->is_array() ? s->size() : 0;
}

std::vector<SimpliSafeAccount> savedList(const accounts::Accounts& a) { return accounts::ListOf<SimpliSafeAccount>(a, "simplisafe"); }

}  // namespace brivanta::drivers::simplisafe
