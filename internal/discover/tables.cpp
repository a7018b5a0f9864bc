/*
 * Keeps the lookup tables that link hardware-address prefixes and service labels to a brand, along
 * with the list of service types a scan browses. The constructor seeds them, and AddBrand and
 * AddService extend them without replacing an entry that is already there. No method here takes a
 * lock, so finish adding before other threads read.
 */
#include "internal/discover/tables.h"

#include <array>
#include <utility>

#include "internal/discover/text.h"

namespace brivanta::discover {

Tables::Tables() {
  prefixes_ = {{"00:07:a6", {"Leviton", "", Role::kBrings}}};
  for (const char* t : {"_hap", "_matter"}) types_.push_back({{t, "_tcp", "local"}});
  types_.push_back({{"_matterc", "_udp", "local"}});
  for (const char* t : {"_shelly", "_esphomelib", "_googlecast", "_airplay"}) {
    types_.push_back({{t, "_tcp", "local"}});
  }
}

void Tables::AddBrand(std::string_view prefix, std::string name, std::string driver, Role role) {
  // Keys are stored in lower case but Prefix looks up its argument as given, so its callers must
  // pass lower case.
  prefixes_.try_emplace(lower(prefix), brand{std::move(name), std::move(driver), role});
}

void Tables::AddService(std::string_view type, std::string name, std::string driver, Role role) {
  if (type.size() >= 6 && type.ends_with(".local")) type.remove_suffix(6);
  const auto dot = type.find('.');
  // Exactly one dot must be left: "_foo._tcp.local" becomes "_foo" and "_tcp" with the label
  // "foo", while "_foo" or "_a._foo._tcp" is ignored.
  if (dot == std::string_view::npos || type.find('.', dot + 1) != std::string_view::npos) return;
  const std::string_view first = type.substr(0, dot), second = type.substr(dot + 1);
  const std::string label(first.starts_with('_') ? first.substr(1) : first);
  if (!services_.try_emplace(label, brand{std::move(name), std::move(driver), role}).second) return;
  tandrel::mdns::Name t{{std::string(first), std::string(second), "local"}};
  // The type may be seeded already: adding "_shelly._tcp" records its brand but doesn't browse the
  // type twice.
  for (const auto& have : types_) {
    if (have == t) return;
  }
  types_.push_back(std::move(t));
}

const brand* Tables::Prefix(std::string_view prefix) const {
  auto it = prefixes_.find(std::string(prefix));
  return it == prefixes_.end() ? nullptr : &it->second;
}

const brand* Tables::Service(std::string_view label) const {
  auto it = services_.find(std::string(label));
  return it == services_.end() ? nullptr : &it->second;
}

// Built on the first call and shared from then on, so additions made through this reference reach
// scans that use the default tables.
Tables& DefaultTables() {
  static Tables t;
  return t;
}

std::optional<std::string_view> Category(long n) {
  static constexpr std::array<std::pair<long, std::string_view>, 27> kCategories{{
      {1, "other"},        {2, "bridge"},          {3, "fan"},
      {4, "garage door"},  {5, "lightbulb"},       {6, "door lock"},
      {7, "outlet"},       {8, "switch"},          {9, "thermostat"},
      {10, "sensor"},      {11, "security system"}, {12, "door"},
      {13, "window"},      {14, "window covering"}, {15, "programmable switch"},
      {17, "camera"},      {18, "video doorbell"},  {19, "air purifier"},
      {20, "heater"},      {21, "air conditioner"}, {22, "humidifier"},
      {23, "dehumidifier"}, {28, "sprinkler"},      {29, "faucet"},
      {30, "shower"},      {31, "television"},      {32, "remote"},
  }};
  // Numbers in the gaps, such as 16 or 24 to 27, give nothing, as do those below 1 or above 32.
  for (const auto& [num, text] : kCategories) {
    if (num == n) return text;
  }
  return std::nullopt;
}

}  // namespace brivanta::discover
