#pragma once
// A Wemo plug, light switch or dimmer over UPnP on the home network: its
// description ("/setup.xml") says what it is, and the SOAP 1.1 actions
// GetBinaryState and SetBinaryState of its "basicevent" service read and set
// its switch (and a dimmer's brightness).
//
//   wemo::Client c{.Host = "192.168.1.5"};          // port 49153 when none is given
//   auto setup = c.Setup(ctx);                      // probing, when a Wemo is added
//   auto st = c.State(ctx);                         // a poll: on, brightness
//   auto ok = c.Set(ctx, true, 40);                 // on at 40 %
//
// Every request has 5 s and reads at most 1 MiB of the answer; a longer
// answer is cut there and then fails to parse. XML goes through pugixml,
// which expands no entities but the predefined ones, so a peer's answer
// cannot make the parser grow beyond the bytes read.
//
// Thread-safety: a Client is a plain value; its calls may run on several
// tasks at once (the HTTP client allows it).
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: "wemo: no address", the HTTP client's transport errors unchanged,
// "wemo: <method> <path>: <status>" for a status other than 200, "wemo:
// setup.xml isn't a Wemo's[: <cause>]", "wemo: reply isn't SOAP: <cause>",
// "wemo: reply has no state" and "wemo: unknown state <quoted>".
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::wemo {

// The device's kind: the lower-cased fourth part of its UPnP device type.
// Shown: "controllee" (a plug), "insight", "lightswitch" and "dimmer".
using Kind = std::string;

// True for the four kinds shown, exactly as written.
[[nodiscard]] bool Known(std::string_view kind);

// The device description: the texts of root > device > element.
struct Setup {
  std::string DeviceType;    // "deviceType"
  std::string FriendlyName;  // "friendlyName"
  std::string Manufacturer;  // "manufacturer"
  std::string ModelName;     // "modelName"
  std::string SerialNumber;  // "serialNumber", trimmed
  std::string UDN;           // "UDN"
  std::string MAC;           // "macAddress"
  std::string Firmware;      // "firmwareVersion"

  // The kind when the device type is "urn:Belkin:device:<kind>:<version>",
  // else "".
  [[nodiscard]] wemo::Kind Kind() const;
  friend bool operator==(const Setup&, const Setup&) = default;
};

// One read of the switch.
struct State {
  bool On = false;
  std::int64_t Brightness = 0;  // percent; 0 when the device reports none
  friend bool operator==(const State&, const State&) = default;
};

// The decoders, for tests of every cut answer.
[[nodiscard]] platform::Result<Setup> ParseSetup(std::string_view body);
// A BinaryState text: "0" is off, "1" and "8" on; what follows a "|" is
// ignored.
[[nodiscard]] platform::Result<bool> ParseBinaryState(std::string_view text);
[[nodiscard]] platform::Result<State> parseState(std::string_view body);
// The SOAP envelope of a basicevent action with its arguments.
[[nodiscard]] std::string soapBody(std::string_view action, std::string_view args);

struct Client {
  std::string Host;  // "host" or "host:port"; port 49153 when none
  // The HTTP client requests go through; null: the package's own.
  const platform::http::Client* HTTP = nullptr;

  // Host with its port: as given when it has one, else with 49153 (an
  // IPv6 address in brackets).
  [[nodiscard]] std::string addr() const;
  // One request; the answer's body once its status is 200. action, when not
  // empty, names the basicevent action of a SOAP call.
  [[nodiscard]] platform::Result<std::string> Do(const platform::Context& ctx, std::string_view method,
                                                 std::string_view path, std::string_view action = {},
                                                 std::string_view body = {}) const;
  [[nodiscard]] platform::Result<wemo::Setup> Setup(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<wemo::State> State(const platform::Context& ctx) const;
  // Switches on (with brightness, when above 0, at most 100) or off.
  [[nodiscard]] platform::Result<void> Set(const platform::Context& ctx, bool on, std::int64_t brightness) const;
};

}  // namespace brivanta::drivers::wemo
