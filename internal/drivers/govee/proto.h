#pragma once
// The Govee lights' LAN messages, below any socket: every message, both
// ways, is one JSON object {"msg": {"cmd": ..., "data": ...}} in one UDP
// datagram. This file has the builders of the commands the program sends,
// the reader of the two replies it takes (a scan answer and a status), and
// the colour conversions between Home's hue and saturation and the lights'
// red, green and blue.
//
//   auto wire = TurnCmd(true);                  // {"msg":{"cmd":"turn","data":{"value":1}}}
//   auto r = Parse(datagram);                   // a ScanReply or a Status
//
// Decoding follows Go's rules: unknown members are ignored, a missing
// member leaves its zero value, a member of the wrong kind fails.
//
// Thread-safety: plain values and pure functions.
// Errors: Parse gives the JSON decoder's texts, "govee: scan reply without a
// device ID", "govee: bad address <quoted>" and "govee: unknown reply
// <quoted>".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"

namespace brivanta::drivers::govee {

// Where the messages go: scans to the scan port of the group (or of one
// address), control and status requests to the light's control port; the
// lights answer to the listen port of the sender.
inline constexpr std::uint16_t kScanPort = 4001;
inline constexpr std::uint16_t kListenPort = 4002;
inline constexpr std::uint16_t kControlPort = 4003;
inline constexpr std::string_view kScanGroup = "239.255.255.250";

struct RGB {
  std::int64_t R = 0, G = 0, B = 0;  // "r", "g", "b": 0 to 255
  friend bool operator==(const RGB&, const RGB&) = default;
};

// A light's answer to a scan.
struct ScanReply {
  std::string IP;      // "ip": may be absent, then the sender's address stands
  std::string Device;  // "device": the light's device ID, required
  std::string SKU;     // "sku": its model code
  friend bool operator==(const ScanReply&, const ScanReply&) = default;
};

// A light's status, its answer to devStatus.
struct Status {
  std::int64_t OnOff = 0;       // "onOff": 1 is on
  std::int64_t Brightness = 0;  // "brightness": percent
  RGB Color;                    // "color"
  std::int64_t Kelvin = 0;      // "colorTemInKelvin": kelvin, or 0 in colour mode
  friend bool operator==(const Status&, const Status&) = default;
};

using Reply = std::variant<ScanReply, Status>;

// The datagrams of the commands sent, keys in sorted order.
[[nodiscard]] std::string ScanCmd();                        // "scan", "account_topic": "reserve"
[[nodiscard]] std::string StatusCmd();                      // "devStatus", empty data
[[nodiscard]] std::string TurnCmd(bool on);                 // "turn", value 1 or 0
[[nodiscard]] std::string BrightnessCmd(std::int64_t pct);  // "brightness", value at most 100
[[nodiscard]] std::string ColorCmd(const RGB& c);           // "colorwc", colorTemInKelvin 0

// One datagram as a reply.
[[nodiscard]] platform::Result<Reply> Parse(std::span<const std::uint8_t> datagram);
[[nodiscard]] platform::Result<Reply> Parse(std::string_view datagram);

// The colour at full value of a hue in degrees (negative counts as 0, taken
// modulo 360) and a saturation in percent (limited to 0 to 100), each
// channel rounded halves away from zero.
[[nodiscard]] RGB HSVToRGB(double hue, double saturation);
// Hue in whole degrees and saturation in whole percent of a colour; black
// and greys give 0 and 0.
struct HS {
  double Hue = 0, Sat = 0;
  friend bool operator==(const HS&, const HS&) = default;
};
[[nodiscard]] HS RGBToHS(const RGB& c);

}  // namespace brivanta::drivers::govee
