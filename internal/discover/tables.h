#pragma once
// The brand tables of discovery: hardware-address prefixes and DNS-SD
// service labels to brands, the service types a scan browses, and HomeKit
// accessory categories. Each driver adds its prefixes and service types when
// it registers at start-up; afterwards the tables are only read.
//
// Thread-safety: written only during start-up, before any scan; read
// without a lock afterwards.
// Lifetime: DefaultTables() lives as long as the process.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tandrel/mdns/name.h"

namespace brivanta::discover {

struct brand {
  std::string name;    // the brand shown
  std::string driver;  // the driver that brings it in; may be empty
};

class Tables {
 public:
  // The built-in rows: Ring and Rain Bird prefixes and Leviton's, and the
  // service types every scan browses.
  Tables();

  // Adds a prefix ("1c:d1:d7", any case); the first registration of a prefix
  // wins, and the built-in rows win over every driver.
  void AddBrand(std::string_view prefix, std::string name, std::string driver);
  // Adds a service type ("_elg._tcp", ".local" optional); the first
  // registration of a label wins; the type joins the browsed types.
  void AddService(std::string_view type, std::string name, std::string driver);

  // The row of a lower-case prefix or a service label, or null.
  [[nodiscard]] const brand* Prefix(std::string_view prefix) const;
  [[nodiscard]] const brand* Service(std::string_view label) const;
  [[nodiscard]] const std::vector<tandrel::mdns::Name>& ServiceTypes() const { return types_; }

 private:
  std::unordered_map<std::string, brand> prefixes_;
  std::unordered_map<std::string, brand> services_;
  std::vector<tandrel::mdns::Name> types_;
};

// The program's tables, filled by driver registration.
[[nodiscard]] Tables& DefaultTables();

// The text of a HomeKit accessory category ("lightbulb" for 5), or nothing.
[[nodiscard]] std::optional<std::string_view> Category(long n);

}  // namespace brivanta::discover
