#include "internal/drivers/vesync/account.h"

#include "platform/json_record.h"

namespace brivanta::drivers::vesync {

namespace {

using platform::json::Opt;

// The record's keys in the file's order.
constexpr platform::json::Field<VeSyncAccount> kVeSyncAccountFields[] = {
    {"email", &VeSyncAccount::Email},
    {"password", &VeSyncAccount::Password, Opt::kYes},
    {"password_md5", &VeSyncAccount::PasswordMD5, Opt::kYes},
    {"country", &VeSyncAccount::Country, Opt::kYes},
    {"time_zone", &VeSyncAccount::TimeZone, Opt::kYes},
    {"terminal_id", &VeSyncAccount::TerminalID},
    {"session", &VeSyncAccount::Session},
    {"devices", &VeSyncAccount::Devices, Opt::kYes},
    {"hidden", &VeSyncAccount::Hidden, Opt::kYes},
};

}  // namespace

platform::Result<VeSyncAccount> VeSyncAccount::fromJSON(const platform::json::OrderedJson& j) {
  return platform::json::DecodeRecord(j, kVeSyncAccountFields);
}

platform::json::OrderedJson VeSyncAccount::toJSON() const { return platform::json::EncodeRecord(*this, kVeSyncAccountFields); }

std::vector<VeSyncAccount> savedList(const accounts::Accounts& a) { return accounts::ListOf<VeSyncAccount>(a, "vesync"); }

}  // namespace brivanta::drivers::vesync
