#pragma once
// The check of a device's address as a user types it into an add command or
// a card, for the makers that reach the device by IP address or host name
// (the control port's address, the device's URLs): an IP address comes back
// in its canonical form, a host name as typed, and anything that would add a
// port, a path, a user, a query or a fragment to the address or URL built
// from it is refused.
//
//   auto host = driver::checkHost(typed, "type the receiver's IP address");
//
// Thread-safety: a pure function.
// Errors: missing (the caller's own text) for text that is empty once
// trimmed; "<quoted text> isn't an IP address" for the rest it refuses.
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivanta::driver {

// The trimmed text as the host to save: an IPv4 or IPv6 address without a
// zone, in canonical form; else a host name, which holds none of ":/ @?#%",
// no control character, and does not start with "-".
[[nodiscard]] platform::Result<std::string> checkHost(std::string_view typed, std::string_view missing);

}  // namespace brivanta::driver
