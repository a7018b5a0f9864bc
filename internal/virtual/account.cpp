/*
 * Converts a virtual device record to and from JSON through one key table that decoding and
 * encoding share, so a key added there is both read and written. savedList takes the "virtual"
 * list out of the loaded accounts as these same records.
 */
#include "internal/virtual/account.h"

#include "platform/json_record.h"

namespace brivanta::virtualdev {

namespace {

using platform::json::Opt;

// The record's keys in the file's order.
constexpr platform::json::Field<VirtualAccount> kVirtualAccountFields[] = {
    {"id", &VirtualAccount::ID},
    {"name", &VirtualAccount::Name},
    {"kind", &VirtualAccount::Kind},
    {"auto_off_seconds", &VirtualAccount::AutoOffSeconds, Opt::kYes},
};

}  // namespace

platform::Result<VirtualAccount> VirtualAccount::fromJSON(const platform::json::OrderedJson& j) {
  return platform::json::DecodeRecord(j, kVirtualAccountFields);
}

platform::json::OrderedJson VirtualAccount::toJSON() const { return platform::json::EncodeRecord(*this, kVirtualAccountFields); }

std::vector<VirtualAccount> savedList(const accounts::Accounts& a) { return accounts::ListOf<VirtualAccount>(a, "virtual"); }

}  // namespace brivanta::virtualdev
