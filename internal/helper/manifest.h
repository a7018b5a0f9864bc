#pragma once
// The manifest tells the companion app what this helper offers: its version,
// protocol and time zone, how to reach its web page, the notification
// channels, and for each kind of accessory how many exist, where their
// endpoints lie, what Home shows for each part and which settings attributes
// it has; then the Zigbee networks the program watches. Each entry is one
// JSON object; the app reads the list as attribute 0x11 of the root settings
// cluster or from GET /v1/manifest.
//
// Thread-safety: plain values.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/helper/where.h"

namespace brivanta::helper {

// The maker's page about the helper.
inline constexpr const char* kHelperPage = "https://www.brivanta.com/helper";

struct ManifestPart {
  std::string Role{};
  std::int64_t Offset = 0;
  std::string Characteristic{};  // "power", "button", "contact", "brightness", "temperature"
  std::string Active{};          // contacts: "open" or "closed"; else empty
};

[[nodiscard]] inline ManifestPart manifestPart(const char* role, std::int64_t offset, const char* characteristic,
                                               const char* active = "") {
  return ManifestPart{role, offset, characteristic, active};
}

struct ManifestSetting {
  std::string Role{};
  std::uint32_t Attribute = 0;
  std::string Type{};  // "uint", "int", "string", "day", "token", "source", "sources"
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  std::int64_t MaxBytes = 0;
  std::string Unit{};
  std::int64_t Scale = 0;
  bool ReadOnly = false;
  bool Manage = false;
};

struct ManifestKind {
  std::string Kind{};
  std::string Model{};
  std::string Label{};
  std::int64_t Count = 0;
  std::int64_t Max = 0;
  std::string Flag{};
  std::int64_t Endpoint = 0;
  std::int64_t Step = 0;
  std::vector<ManifestPart> Parts{};
  std::vector<ManifestSetting> Settings{};
  std::int64_t HoldSeconds = 0;  // alerts only
};

struct ManifestBridge {
  std::int64_t Protocol = 2;
  std::string Version{};
  std::vector<std::string> Notify{};
  std::string TimeZone{};
  std::string Page{};
  helper::Where Where;  // trimmed
  std::int64_t Grow = 0;
};

// The bounded copy of where that the manifest shows: the host cut to 63
// bytes, the first four addresses of 1 to 45 bytes, a port outside 0 to 65535
// as 0, a certificate pin only with a port and as 64 lower-case hex digits.
[[nodiscard]] Where trimmed(const Where& where);

}  // namespace brivanta::helper
