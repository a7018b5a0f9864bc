#pragma once
// One saved Broadlink RM blaster with the codes it was taught, and what it
// takes to get there: checking a device before it is saved (Probe), reading
// a code typed by the user (ParseCode) and learning one from a hand-held
// remote (Learn).
//
//   auto cfg = broadlink::Probe(ctx, "192.168.1.30", broadlink::UDP("192.168.1.30"));
//   auto c = cfg->Client(broadlink::UDP(cfg->IP));
//   auto hex = broadlink::Learn(ctx, *c, std::chrono::seconds(1));   // press the button now
//   cfg->SetCode({.Name = "TV power", .On = *hex});
//
// Thread-safety: Config and Code are plain values; Probe and Learn run on
// the caller's task, each with a client of its own.
// Errors: "broadlink: the device is locked; unlock it in the Broadlink
// app's device settings", "broadlink: empty code", "broadlink: a code is
// hex or base64", "broadlink: no code heard; point the remote at the
// blaster and press the button", the protocol's (protocol.h) and the
// saved entry's JSON errors.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/broadlink/protocol.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::broadlink {

// One learned button: the code Home's on sends, and the one its off sends
// (none: a button that turns itself off). Codes are hex or base64 text.
struct Code {
  std::string Name{};  // "name"
  std::string On{};    // "on"
  std::string Off{};   // "off", left out when empty
  friend bool operator==(const Code&, const Code&) = default;
};

// One entry of the "broadlink" list of accounts.json.
struct Config {
  std::string MAC{};          // "mac": 12 lower-case hex digits; the entry's identity
  std::string IP{};           // "ip"
  std::uint16_t Type = 0;     // "type", decimal in the file
  std::string Name{};         // "name", left out when empty
  bool Sensors = false;       // "sensors", left out when false
  std::vector<Code> Codes{};  // "codes", left out when empty; in the order first saved

  // A client for the device over send, without a session.
  [[nodiscard]] std::unique_ptr<broadlink::Client> Client(Exchange send) const;
  // Puts c in: a code of the same name (ignoring case) keeps its saved name
  // and takes c's On and Off where they are not empty; a new name joins the
  // end. So an off code can be added or replaced, never removed, this way.
  void SetCode(const Code& c);

  // Errors: the record's ("json: cannot decode string into \"type\" of type
  // uint16", ...).
  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// Checks the device behind send before it is saved: its hello (a locked
// device is refused) and a handshake. Gives the entry with the hello's MAC,
// type and name and ip as given; no sensors, no codes.
[[nodiscard]] platform::Result<Config> Probe(const platform::Context& ctx, const std::string& ip,
                                             const Exchange& send, const LocalTime& now = {});

// The bytes of a typed code: hex (either case) first, then standard base64.
[[nodiscard]] platform::Result<Bytes> ParseCode(std::string_view text);

// Puts the device in learning mode and checks every interval on clock
// (null: the system's) until a code is heard, as lower-case hex, or ctx ends.
[[nodiscard]] platform::Result<std::string> Learn(const platform::Context& ctx, broadlink::Client& c,
                                                  platform::Clock::Duration interval,
                                                  platform::Clock* clock = nullptr);

}  // namespace brivanta::drivers::broadlink
