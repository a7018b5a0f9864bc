#include "internal/driver/host.h"

#include <algorithm>

#include "platform/net/ip.h"
#include "platform/strings.h"

namespace brivanta::driver {

using platform::Errorf;
using platform::Fail;
using platform::Result;

Result<std::string> checkHost(std::string_view typed, std::string_view missing) {
  const std::string host = platform::TrimSpace(typed);
  if (host.empty()) return Fail(platform::Error(std::string(missing)));
  // A zone ("%eth0") would have to be escaped in a URL and means nothing on
  // another machine, so an address with one is refused with the rest below.
  if (host.find('%') == std::string::npos) {
    if (auto ip = platform::net::IP::Parse(host)) return ip->String();
  }
  // A host name goes into the device's address and URLs as it stands.
  const bool control = std::any_of(host.begin(), host.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  if (control || host.find_first_of(":/ @?#%") != std::string::npos || host.front() == '-') {
    return Fail(Errorf("{} isn't an IP address", platform::Quote(host)));
  }
  return host;
}

}  // namespace brivanta::driver
