#pragma once
// The brand tables of discovery: hardware-address prefixes and DNS-SD
// service labels to brands, the service types a scan browses, and HomeKit
// accessory categories. Each maker adds its prefixes and service types while
// the program starts (the built-in makers first, then the table rows);
// afterwards the tables are only read.
//
// Thread-safety: written only during start-up, before any scan; read
// without a lock afterwards.
// Lifetime: DefaultTables() lives as long as the process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tandrel/mdns/name.h"

namespace brivanta::discover {

// What a driver is to the devices its prefixes and service types find.
enum class Role : std::uint8_t {
  kBrings,  // it brings them into Home: their status follows what is saved for it
  kKnows,   // they come into Home some other way: it only names their brand and itself
};

struct brand {
  std::string name;    // the brand shown
  std::string driver;  // the driver that brings it in; may be empty
  Role role = Role::kBrings;
};

class Tables {
 public:
  // What every scan knows without any maker: the service types of the
  // protocols and of a few makers no driver serves, and one such maker's
  // prefix.
  Tables();

  // Adds a prefix ("1c:d1:d7", any case); the first registration of a prefix
  // wins, so the makers registered first (the built-in ones) keep theirs.
  void AddBrand(std::string_view prefix, std::string name, std::string driver, Role role = Role::kBrings);
  // Adds a service type ("_elg._tcp", ".local" optional); the first
  // registration of a label wins; the type joins the browsed types.
  void AddService(std::string_view type, std::string name, std::string driver, Role role = Role::kBrings);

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
