#include "internal/accounts/types.h"

#include <nlohmann/json.hpp>

#include "platform/json_record.h"

namespace brivanta::accounts {

bool EqualFold(std::string_view key, std::string_view s) {
  std::size_t i = 0;
  for (const char want : key) {
    if (i >= s.size()) return false;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      if (lower != want) return false;
      ++i;
    } else if (s.substr(i, 3) == "\xE2\x84\xAA" && want == 'k') {  // KELVIN SIGN
      i += 3;
    } else if (s.substr(i, 2) == "\xC5\xBF" && want == 's') {  // LATIN SMALL LETTER LONG S
      i += 2;
    } else {
      return false;
    }
  }
  return i == s.size();
}

// Each record's fields in the file's order; the reader takes every key, the
// writer leaves out the optional ones when empty.

namespace {

template <typename R>
using accountField = platform::json::Field<R>;
using platform::json::Opt;

constexpr accountField<VirtualAccount> kVirtualFields[] = {
    {"id", &VirtualAccount::ID},
    {"name", &VirtualAccount::Name},
    {"kind", &VirtualAccount::Kind},
    {"auto_off_seconds", &VirtualAccount::AutoOffSeconds, Opt::kYes},
};

constexpr accountField<RainBirdAccount> kRainbirdFields[] = {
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

constexpr accountField<VeSyncAccount> kVesyncFields[] = {
    {"email", &VeSyncAccount::Email},
    {"password", &VeSyncAccount::Password},
    {"country", &VeSyncAccount::Country, Opt::kYes},
    {"time_zone", &VeSyncAccount::TimeZone, Opt::kYes},
    {"terminal_id", &VeSyncAccount::TerminalID},
    {"session", &VeSyncAccount::Session},
    {"devices", &VeSyncAccount::Devices, Opt::kYes},
    {"hidden", &VeSyncAccount::Hidden, Opt::kYes},
};

constexpr accountField<RingAccount> kRingFields[] = {
    {"email", &RingAccount::Email},
    {"hardware_id", &RingAccount::HardwareID},
    {"refresh_token", &RingAccount::RefreshToken},
    {"items", &RingAccount::Items, Opt::kYes},
    {"fcm", &RingAccount::FCM, Opt::kYes},
};

constexpr accountField<FloAccount> kFloFields[] = {
    {"email", &FloAccount::Email},
    {"password", &FloAccount::Password},
    {"session", &FloAccount::Session},
    {"valve", &FloAccount::Valve, Opt::kYes},
    {"devices", &FloAccount::Devices, Opt::kYes},
};

constexpr accountField<ReolinkAccount> kReolinkFields[] = {
    {"uid", &ReolinkAccount::UID, Opt::kYes},
    {"serial", &ReolinkAccount::Serial, Opt::kYes},
    {"address", &ReolinkAccount::Address},
    {"name", &ReolinkAccount::Name, Opt::kYes},
    {"model", &ReolinkAccount::Model, Opt::kYes},
    {"password", &ReolinkAccount::Password},
    {"stream", &ReolinkAccount::Stream, Opt::kYes},
    {"hook", &ReolinkAccount::Hook, Opt::kYes},
    {"mail", &ReolinkAccount::Mail, Opt::kYes},
    {"keep_awake", &ReolinkAccount::KeepAwake, Opt::kYes},
    {"secure_video", &ReolinkAccount::SecureVideo, Opt::kYes},
    {"main_width", &ReolinkAccount::MainWidth, Opt::kYes},
    {"main_height", &ReolinkAccount::MainHeight, Opt::kYes},
    {"main_fps", &ReolinkAccount::MainFPS, Opt::kYes},
    {"views", &ReolinkAccount::Views, Opt::kYes},
};

constexpr accountField<SimpliSafeAccount> kSimplisafeFields[] = {
    {"user_id", &SimpliSafeAccount::UserID},
    {"token", &SimpliSafeAccount::Token},
    {"control", &SimpliSafeAccount::Control, Opt::kYes},
    {"systems", &SimpliSafeAccount::Systems, Opt::kYes},
};

}  // namespace

platform::Result<VirtualAccount> VirtualAccount::fromJSON(const OrderedJson& j) { return platform::json::DecodeRecord(j, kVirtualFields); }
OrderedJson VirtualAccount::toJSON() const { return platform::json::EncodeRecord(*this, kVirtualFields); }

platform::Result<RainBirdAccount> RainBirdAccount::fromJSON(const OrderedJson& j) {
  return platform::json::DecodeRecord(j, kRainbirdFields);
}
OrderedJson RainBirdAccount::toJSON() const { return platform::json::EncodeRecord(*this, kRainbirdFields); }

platform::Result<VeSyncAccount> VeSyncAccount::fromJSON(const OrderedJson& j) { return platform::json::DecodeRecord(j, kVesyncFields); }
OrderedJson VeSyncAccount::toJSON() const { return platform::json::EncodeRecord(*this, kVesyncFields); }

platform::Result<RingAccount> RingAccount::fromJSON(const OrderedJson& j) { return platform::json::DecodeRecord(j, kRingFields); }
OrderedJson RingAccount::toJSON() const { return platform::json::EncodeRecord(*this, kRingFields); }

platform::Result<FloAccount> FloAccount::fromJSON(const OrderedJson& j) { return platform::json::DecodeRecord(j, kFloFields); }
OrderedJson FloAccount::toJSON() const { return platform::json::EncodeRecord(*this, kFloFields); }

platform::Result<ReolinkAccount> ReolinkAccount::fromJSON(const OrderedJson& j) {
  return platform::json::DecodeRecord(j, kReolinkFields);
}
OrderedJson ReolinkAccount::toJSON() const { return platform::json::EncodeRecord(*this, kReolinkFields); }

std::size_t SimpliSafeAccount::sensorCount(const OrderedJson& system) {
  const OrderedJson* s = platform::json::Find(system, "sensors");
  return s && s->is_array() ? s->size() : 0;
}

platform::Result<SimpliSafeAccount> SimpliSafeAccount::fromJSON(const OrderedJson& j) {
  return platform::json::DecodeRecord(j, kSimplisafeFields);
}
OrderedJson SimpliSafeAccount::toJSON() const { return platform::json::EncodeRecord(*this, kSimplisafeFields); }

}  // namespace brivanta::accounts
