#include "internal/drivers/dyson/sticker.h"

#include <fmt/format.h>

#include "internal/drivers/dyson/state.h"
#include "platform/net/ip.h"
#include "platform/strings.h"

namespace brivanta::drivers::dyson {

using platform::Fail;
using platform::Result;

Result<std::string> checkHost(std::string_view typed) {
  const std::string s = platform::TrimSpace(typed);
  if (s.empty()) return Fail("type the fan's IP address");
  if (auto ip = platform::net::IP::Parse(s)) return ip->String();
  if (s.find_first_of(":/ ") == std::string::npos && !s.starts_with('-')) return s;
  return Fail(fmt::format("{:?} isn't an IP address", s));
}

std::string Account::Label() const { return Name.empty() ? "Dyson " + modelName(Product) : Name; }

Result<Account> FromSticker(std::string_view ssid, std::string_view wifiPassword, std::string_view host,
                            std::string_view name) {
  const Sticker st = ParseSSID(platform::TrimSpace(ssid));
  if (!st.OK) return Fail("type the Wi-Fi name from the sticker on the fan, such as DYSON-NN2-EU-HEA0000A-438");
  auto h = checkHost(host);
  if (!h) return Fail("type the fan's IP address, shown in your router's list of devices");
  const std::string pw = platform::TrimSpace(wifiPassword);
  if (pw.empty()) return Fail("type the Wi-Fi password from the sticker on the fan");
  return Account{st.Serial, st.Product, *h, HashPassword(pw), platform::TrimSpace(name)};
}

}  // namespace brivanta::drivers::dyson
