#include "internal/drivers/flo/account.h"

#include "platform/json_record.h"

namespace brivanta::drivers::flo {

namespace {

using platform::json::Opt;

// The record's keys in the file's order.
constexpr platform::json::Field<FloAccount> kFloAccountFields[] = {
    {"email", &FloAccount::Email},
    {"password", &FloAccount::Password},
    {"session", &FloAccount::Session},
    {"valve", &FloAccount::Valve, Opt::kYes},
    {"devices", &FloAccount::Devices, Opt::kYes},
};

}  // namespace

platform::Result<FloAccount> FloAccount::fromJSON(const platform::json::OrderedJson& j) {
  return platform::json::DecodeRecord(j, kFloAccountFields);
}

platform::json::OrderedJson FloAccount::toJSON() const { return platform::json::EncodeRecord(*this, kFloAccountFields); }

std::vector<FloAccount> savedList(const accounts::Accounts& a) { return accounts::ListOf<FloAccount>(a, "flo"); }

}  // namespace brivanta::drivers::flo
