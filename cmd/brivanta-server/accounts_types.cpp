#include "cmd/brivanta-server/accounts_types.h"

#include <nlohmann/json.hpp>

#include "platform/json_record.h"

namespace brivanta {

bool equalFold(std::string_view key, std::string_view s) {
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

constexpr accountField<virtualAccount> kVirtualFields[] = {
    {"id", &virtualAccount::ID},
    {"name", &virtualAccount::Name},
    {"kind", &virtualAccount::Kind},
    {"auto_off_seconds", &virtualAccount::AutoOffSeconds, Opt::kYes},
};

constexpr accountField<rainbirdAccount> kRainbirdFields[] = {
    {"serial", &rainbirdAccount::Serial},
    {"address", &rainbirdAccount::Address},
    {"mac", &rainbirdAccount::MAC, Opt::kYes},
    {"password", &rainbirdAccount::Password},
    {"cert_sha256", &rainbirdAccount::CertSHA256, Opt::kYes},
    {"scheme", &rainbirdAccount::Scheme, Opt::kYes},
    {"name", &rainbirdAccount::Name, Opt::kYes},
    {"model", &rainbirdAccount::Model, Opt::kYes},
    {"zones", &rainbirdAccount::Zones, Opt::kYes},
    {"show_zones", &rainbirdAccount::ShowZones, Opt::kYes},
};

constexpr accountField<vesyncAccount> kVesyncFields[] = {
    {"email", &vesyncAccount::Email},
    {"password", &vesyncAccount::Password},
    {"country", &vesyncAccount::Country, Opt::kYes},
    {"time_zone", &vesyncAccount::TimeZone, Opt::kYes},
    {"terminal_id", &vesyncAccount::TerminalID},
    {"session", &vesyncAccount::Session},
    {"devices", &vesyncAccount::Devices, Opt::kYes},
    {"hidden", &vesyncAccount::Hidden, Opt::kYes},
};

constexpr accountField<ringAccount> kRingFields[] = {
    {"email", &ringAccount::Email},
    {"hardware_id", &ringAccount::HardwareID},
    {"refresh_token", &ringAccount::RefreshToken},
    {"items", &ringAccount::Items, Opt::kYes},
    {"fcm", &ringAccount::FCM, Opt::kYes},
};

constexpr accountField<floAccount> kFloFields[] = {
    {"email", &floAccount::Email},
    {"password", &floAccount::Password},
    {"session", &floAccount::Session},
    {"valve", &floAccount::Valve, Opt::kYes},
    {"devices", &floAccount::Devices, Opt::kYes},
};

constexpr accountField<reolinkAccount> kReolinkFields[] = {
    {"uid", &reolinkAccount::UID, Opt::kYes},
    {"serial", &reolinkAccount::Serial, Opt::kYes},
    {"address", &reolinkAccount::Address},
    {"name", &reolinkAccount::Name, Opt::kYes},
    {"model", &reolinkAccount::Model, Opt::kYes},
    {"password", &reolinkAccount::Password},
    {"stream", &reolinkAccount::Stream, Opt::kYes},
    {"hook", &reolinkAccount::Hook, Opt::kYes},
    {"mail", &reolinkAccount::Mail, Opt::kYes},
    {"keep_awake", &reolinkAccount::KeepAwake, Opt::kYes},
    {"secure_video", &reolinkAccount::SecureVideo, Opt::kYes},
    {"main_width", &reolinkAccount::MainWidth, Opt::kYes},
    {"main_height", &reolinkAccount::MainHeight, Opt::kYes},
    {"main_fps", &reolinkAccount::MainFPS, Opt::kYes},
    {"views", &reolinkAccount::Views, Opt::kYes},
};

constexpr accountField<simplisafeAccount> kSimplisafeFields[] = {
    {"user_id", &simplisafeAccount::UserID},
    {"token", &simplisafeAccount::Token},
    {"control", &simplisafeAccount::Control, Opt::kYes},
    {"systems", &simplisafeAccount::Systems, Opt::kYes},
};

}  // namespace

platform::Result<virtualAccount> virtualAccount::fromJSON(const OrderedJson& j) { return platform::json::DecodeRecord(j, kVirtualFields); }
OrderedJson virtualAccount::toJSON() const { return platform::json::EncodeRecord(*this, kVirtualFields); }

platform::Result<rainbirdAccount> rainbirdAccount::fromJSON(const OrderedJson& j) {
  return platform::json::DecodeRecord(j, kRainbirdFields);
}
OrderedJson rainbirdAccount::toJSON() const { return platform::json::EncodeRecord(*this, kRainbirdFields); }

platform::Result<vesyncAccount> vesyncAccount::fromJSON(const OrderedJson& j) { return platform::json::DecodeRecord(j, kVesyncFields); }
OrderedJson vesyncAccount::toJSON() const { return platform::json::EncodeRecord(*this, kVesyncFields); }

platform::Result<ringAccount> ringAccount::fromJSON(const OrderedJson& j) { return platform::json::DecodeRecord(j, kRingFields); }
OrderedJson ringAccount::toJSON() const { return platform::json::EncodeRecord(*this, kRingFields); }

platform::Result<floAccount> floAccount::fromJSON(const OrderedJson& j) { return platform::json::DecodeRecord(j, kFloFields); }
OrderedJson floAccount::toJSON() const { return platform::json::EncodeRecord(*this, kFloFields); }

platform::Result<reolinkAccount> reolinkAccount::fromJSON(const OrderedJson& j) {
  return platform::json::DecodeRecord(j, kReolinkFields);
}
OrderedJson reolinkAccount::toJSON() const { return platform::json::EncodeRecord(*this, kReolinkFields); }

std::size_t simplisafeAccount::sensorCount(const OrderedJson& system) {
  const OrderedJson* s = platform::json::Find(system, "sensors");
  return s && s->is_array() ? s->size() : 0;
}

platform::Result<simplisafeAccount> simplisafeAccount::fromJSON(const OrderedJson& j) {
  return platform::json::DecodeRecord(j, kSimplisafeFields);
}
OrderedJson simplisafeAccount::toJSON() const { return platform::json::EncodeRecord(*this, kSimplisafeFields); }

}  // namespace brivanta
