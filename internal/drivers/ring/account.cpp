#include "internal/drivers/ring/account.h"

#include "platform/json_record.h"

namespace brivanta::drivers::ring {

namespace {

using platform::json::Opt;

// The record's keys in the file's order.
constexpr platform::json::Field<RingAccount> kRingAccountFields[] = {
    {"email", &RingAccount::Email},
    {"hardware_id", &RingAccount::HardwareID},
    {"refresh_token", &RingAccount::RefreshToken},
    {"items", &RingAccount::Items, Opt::kYes},
    {"fcm", &RingAccount::FCM, Opt::kYes},
};

}  // namespace

platform::Result<RingAccount> RingAccount::fromJSON(const platform::json::OrderedJson& j) {
  return platform::json::DecodeRecord(j, kRingAccountFields);
}

platform::json::OrderedJson RingAccount::toJSON() const { return platform::json::EncodeRecord(*this, kRingAccountFields); }

std::optional<PushCredentials> RingAccount::Push() const {
  if (!FCM.is_object()) return std::nullopt;
  auto p = PushCredentials::fromJSON(FCM);
  if (!p) return std::nullopt;
  return std::move(*p);
}

void RingAccount::SetPush(const std::optional<PushCredentials>& p) {
  FCM = p ? p->toJSON() : platform::json::OrderedJson();
}

std::vector<RingAccount> savedList(const accounts::Accounts& a) { return accounts::ListOf<RingAccount>(a, "ring"); }

}  // namespace brivanta::drivers::ring
