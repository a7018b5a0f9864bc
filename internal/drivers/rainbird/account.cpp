#include "internal/drivers/rainbird/account.h"

#include "platform/json_record.h"

namespace brivanta::drivers::rainbird {

namespace {

using platform::json::Opt;

// The record's keys in the file's order.
constexpr platform::json::Field<RainBirdAccount> kRainBirdAccountFields[] = {
    {"serial", &RainBirdAccount::Serial},
    {"address", &RainBirdAccount::Address},
    {"mac", &RainBirdAccount::MAC, Opt::kYes},
    {"password", &RainBirdAccount::Password},
    {"cert_sha256", &RainBirdAccount::CertSHA256, Opt::kYes},
    {"scheme", &RainBirdAccount::Scheme, Opt::kYes},
    {"name", &RainBirdAccount::Name, Opt::kYes},
    {"model", &RainBirdAccount::Model, Opt::kYes},
    {"zones", &RainBirdAccount::Zones, Opt::kYes},
    {"show_zones", &RainBirdAccount::ShowZones, Opt::kYes},
};

}  // namespace

platform::Result<RainBirdAccount> RainBirdAccount::fromJSON(const platform::json::OrderedJson& j) {
  auto rec = platform::json::DecodeRecord(j, kRainBirdAccountFields);
  // The model code is the controller's 16-bit answer: a file's number past
  // that is no model, not one cut to its low bits.
  if (rec && (rec->Model < 0 || rec->Model > 0xFFFF)) {
    return platform::Fail("json: cannot decode number into \"model\" of type uint16");
  }
  return rec;
}

platform::json::OrderedJson RainBirdAccount::toJSON() const { return platform::json::EncodeRecord(*this, kRainBirdAccountFields); }

platform::Result<void> UpdateRainBird(const std::string& dir, const std::string& serial,
                                     const std::function<void(RainBirdAccount&)>& change) {
  return accounts::UpdateDriverList<RainBirdAccount>(
      dir, "rainbird", [&](std::vector<RainBirdAccount> list) -> platform::Result<std::vector<RainBirdAccount>> {
        for (auto& c : list) {
          if (c.Serial != serial) continue;
          change(c);
          return list;
        }
        return platform::Fail(platform::Errorf("no Rain Bird {} in accounts.json", serial));
      });
}

std::vector<RainBirdAccount> savedList(const accounts::Accounts& a) { return accounts::ListOf<RainBirdAccount>(a, "rainbird"); }

}  // namespace brivanta::drivers::rainbird
