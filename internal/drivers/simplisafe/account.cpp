#include "internal/drivers/simplisafe/account.h"

#include <nlohmann/json.hpp>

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

simplisafe::Token SimpliSafeAccount::token() const {
  auto t = simplisafe::Token::fromJSON(Token);
  return t ? *t : simplisafe::Token{};
}

std::string SimpliSafeAccount::control() const { return Control.is_string() ? Control.get<std::string>() : ""; }

std::vector<SavedSystem> SimpliSafeAccount::systems() const {
  std::vector<SavedSystem> out;
  for (const auto& j : Systems) {
    if (auto s = SavedSystem::fromJSON(j)) out.push_back(std::move(*s));
  }
  return out;
}

void SimpliSafeAccount::setToken(const simplisafe::Token& t) { Token = t.toJSON(); }

void SimpliSafeAccount::setControl(const std::string& c) {
  Control = c.empty() ? platform::json::OrderedJson() : platform::json::OrderedJson(c);
}

void SimpliSafeAccount::setSystems(const std::vector<SavedSystem>& list) {
  Systems.clear();
  for (const SavedSystem& s : list) Systems.push_back(s.toJSON());
}

std::size_t SimpliSafeAccount::sensorCount(const platform::json::OrderedJson& system) {
  const platform::json::OrderedJson* s = platform::json::Find(system, "sensors");
  return s && s->is_array() ? s->size() : 0;
}

std::vector<SimpliSafeAccount> savedList(const accounts::Accounts& a) { return accounts::ListOf<SimpliSafeAccount>(a, "simplisafe"); }

}  // namespace brivanta::drivers::simplisafe
