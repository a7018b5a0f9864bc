#pragma once
// The WiZ lights' and plugs' JSON messages, below any socket: a request is
// one object {"method": ..., "params": {...}} in one UDP datagram, a reply
// one object with "method", "result" and, when the device refuses,
// "error". This file has the request encoder, the reply decoder, the
// records read from the results (Pilot, SystemConfig), the discovery
// message and the device kind a module name stands for.
//
//   auto wire = encodeRequest("getPilot", OrderedJson::object());
//   auto r = decodeReply(datagram);            // method, raw result, error
//   auto p = decodePilot(r->Result);
//
// Decoding follows Go's rules: unknown members are ignored, a missing
// member leaves its zero value (or none, for the optional ones), a member of
// the wrong kind fails the whole record.
//
// Thread-safety: plain values and pure functions.
// Errors: the JSON decoder's texts ("json: ...").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::wiz {

// The UDP port every device listens on.
inline constexpr std::uint16_t kPort = 38899;

// The device kinds.
inline constexpr std::string_view kPlug = "plug";
inline constexpr std::string_view kColor = "color";
inline constexpr std::string_view kTunable = "tunable";
inline constexpr std::string_view kDimmable = "dimmable";

// The kind of a module name, tested on capitals in this order: "SOCKET" is
// a plug, "RGB" colour, "TW" tunable white, anything else dimmable.
[[nodiscard]] std::string KindOf(std::string_view moduleName);

// A light's state, the result of getPilot.
struct Pilot {
  std::string MAC;                            // "mac"
  bool State = false;                         // "state": on
  std::optional<std::int64_t> Dimming;        // "dimming": brightness in percent
  std::optional<std::int64_t> Temp;           // "temp": white temperature in kelvin
  std::optional<std::int64_t> R, G, B;        // "r", "g", "b": 0 to 255
  std::int64_t SceneID = 0;                   // "sceneId": read, not used
};

// The device's description, the result of getSystemConfig.
struct SystemConfig {
  std::string MAC;         // "mac"
  std::string ModuleName;  // "moduleName": saved as the model
  std::string FwVersion;   // "fwVersion"
  std::int64_t HomeID = 0; // "homeId": read, not used
};

// The "error" of a reply: the device refused the request.
struct replyError {
  std::int64_t Code = 0;  // "code"
  std::string Message;    // "message"
};

// One reply as read off the wire.
struct reply {
  std::string Method;
  std::optional<platform::json::OrderedJson> Result;  // absent when the reply has none
  std::optional<replyError> Error;                    // present when the device refused
};

// The datagram of a request: method, then params (an object).
[[nodiscard]] platform::Result<std::string> encodeRequest(std::string_view method,
                                                          const platform::json::OrderedJson& params);
// One datagram as a reply; one that is not a JSON object of the reply's
// shape fails.
[[nodiscard]] platform::Result<reply> decodeReply(std::string_view datagram);

[[nodiscard]] platform::Result<Pilot> decodePilot(const platform::json::OrderedJson& result);
[[nodiscard]] platform::Result<SystemConfig> decodeSystemConfig(const platform::json::OrderedJson& result);
// The "mac" of a registration or getPilot answer's result; none when the
// result is not an object holding a "mac" string.
[[nodiscard]] std::optional<std::string> macOf(const platform::json::OrderedJson& result);

// The discovery message, the same every time: "registration" with the
// params "phoneMac" "AAAAAAAAAAAA", "register" false, "phoneIp" "1.2.3.4"
// and "id" "1". Devices answer it with their MAC address.
[[nodiscard]] const std::string& registrationMessage();

}  // namespace brivanta::drivers::wiz
