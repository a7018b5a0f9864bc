#pragma once
// A Moen Flo device as the helper keeps it: the saved record (an element of
// an account's "devices" in accounts.json), what a cloud record means for
// Home (kind, water temperature, valve position, leak, battery), and the
// three valve modes of an account.
//
// Thread-safety: plain values and functions.
// Errors: ValveMode's "flo: valve mode <quoted>: want control, close-only or
// read-only"; Device::fromJSON the record decoder's.
#include <optional>
#include <string>
#include <string_view>

#include "internal/drivers/flo/client.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::flo {

// One saved device.
struct Device {
  std::string ID;        // "id"
  std::string Location;  // "location_id", left out when empty
  std::string MAC;       // "mac", left out when empty: aa:bb:cc:dd:ee:ff
  std::string Name;      // "name"
  std::string Type;      // "type": the cloud's deviceType
  std::string Model;     // "model", left out when empty
  std::string Serial;    // "serial", left out when empty
  std::string Firmware;  // "firmware", left out when empty
  bool Temperature = false;  // "temperature", left out when false: it reported a water temperature

  [[nodiscard]] static platform::Result<Device> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Device&, const Device&) = default;
};

// "detector" for "puck_oem", "shutoff" for a type beginning "flo_device",
// else "" (a device the helper doesn't know).
[[nodiscard]] std::string KindFor(std::string_view deviceType);
// Without ":" and "-", in lower case, as six pairs joined by ":"; "" unless
// that leaves 12 characters.
[[nodiscard]] std::string MAC(std::string_view text);
// The saved record of a cloud record.
[[nodiscard]] Device Saved(const Info& in);

// What a record means for Home.
[[nodiscard]] std::string Kind(const Info& in);
// The temperature in Celsius, when tempF is there and below 212.
[[nodiscard]] std::optional<double> Celsius(const Info& in);
[[nodiscard]] bool Open(const Info& in);        // the valve last reported open
[[nodiscard]] bool TargetOpen(const Info& in);  // where it was sent, else where it is
[[nodiscard]] bool Water(const Info& in);       // a detector senses water
[[nodiscard]] bool Alert(const Info& in);       // a critical alert is pending
[[nodiscard]] bool LowBattery(const Info& in);  // below okMin (when above 0), else below 20

inline constexpr const char* kControl = "control";
inline constexpr const char* kCloseOnly = "close-only";
inline constexpr const char* kReadOnly = "read-only";
// The mode as given when it is one of the three; any other non-empty text is
// the error.
[[nodiscard]] platform::Result<std::string> ValveMode(std::string_view text);

}  // namespace brivanta::drivers::flo
