#pragma once
// A thing: one device on the user's MQTT broker as the user describes it (a
// switch, an outlet, a lightbulb, or a contact, motion, temperature or
// humidity sensor), with the topic it reports its state on, the topic
// Home's changes go to and the payloads that mean on and off. It is saved
// in its broker's "things" list in accounts.json. Also here: MQTT topic
// filter matching, which decides which things a message reaches.
//
// Thread-safety: values; the functions keep no state.
// Errors: Check gives the first rule a thing breaks, as a sentence prefixed
// "mqtt: " naming the thing or its type.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::mqtt {

// The seven types, in the order messages and help texts list them.
inline constexpr std::string_view kThingTypes[] = {"switch",      "outlet",  "lightbulb", "contact",
                                                    "motion",      "temperature", "humidity"};
// The types joined by ", ".
[[nodiscard]] std::string thingTypeList();

struct Thing {
  std::string ID{};             // "id": 12 lower-case hex digits, unique within its broker
  std::string Name{};           // "name": the name in Home
  std::string Type{};           // "type": one of kThingTypes
  std::string Get{};            // "get", left out when empty: the state's topic filter
  std::string Set{};            // "set", left out when empty: where Home's on and off go
  std::string OnValue{};        // "on_value", left out when empty: empty means "true"
  std::string OffValue{};       // "off_value", left out when empty: empty means "false"
  std::string GetBrightness{};  // "get_brightness", left out when empty: a lightbulb's 0 to 100
  std::string SetBrightness{};  // "set_brightness", left out when empty
  bool Retain = false;        // "retain", left out when false: publish retained

  [[nodiscard]] platform::Result<void> Check() const;
  // Switch, outlet and lightbulb take Home's changes.
  [[nodiscard]] bool Settable() const;
  // The filters to subscribe: Get, then GetBrightness unless the same; each
  // only when given.
  [[nodiscard]] std::vector<std::string> Topics() const;
  // The effective payloads.
  [[nodiscard]] std::string on() const { return OnValue.empty() ? "true" : OnValue; }
  [[nodiscard]] std::string off() const { return OffValue.empty() ? "false" : OffValue; }

  [[nodiscard]] static platform::Result<Thing> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Thing&, const Thing&) = default;
};

// Whether topic matches the MQTT topic filter: levels split at "/" (empty
// ones count), "+" takes any one level, "#" whatever is left (also nothing);
// a wildcard inside a longer level is an ordinary character, and "$" topics
// are not special.
[[nodiscard]] bool Match(std::string_view filter, std::string_view topic);

}  // namespace brivanta::drivers::mqtt
