#pragma once
// Finding Android TV and Google TV sets by their remote-control service,
// _androidtvremote2._tcp.
//
// Thread-safety: the functions keep no state.
// Errors: the browser's; an empty list is none.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/interfaces.h"

namespace tandrel::mdns {
struct Instance;
}

namespace brivanta::drivers::androidtv {

inline constexpr std::string_view kService = "_androidtvremote2._tcp";

struct Found {
  std::string Name;  // the instance name, often the name the user gave the set
  std::string Addr;  // IPv4, dotted decimal

  friend bool operator==(const Found&, const Found&) = default;
};

// Of each instance its name and first IPv4 address, each pair once, sorted
// by name; instances without either are left out.
[[nodiscard]] std::vector<Found> found(const std::vector<tandrel::mdns::Instance>& instances);

// The sets that answer within wait on ifi (every interface when empty), and
// the browser's error; the list is made from whatever it found.
[[nodiscard]] std::pair<std::vector<Found>, std::optional<platform::Error>> Discover(
    const platform::Context& ctx, const std::optional<platform::net::Interface>& ifi,
    std::chrono::steady_clock::duration wait);

}  // namespace brivanta::drivers::androidtv
