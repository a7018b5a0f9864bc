#pragma once
// IP is an IPv4 or IPv6 address, the latter with an optional zone (the name
// of the interface a link-local address belongs to); Addr is an IP with a
// port. Both are small values with a text form that Parse reads back.
//
//   auto ip = IP::Parse("fe80::1%eth0");   // IPv6 with zone "eth0"
//   Addr a{IP::V4(224, 0, 0, 251), 5353};  // a.String() == "224.0.0.251:5353"
//
// An IPv4 address written in IPv6 form (::ffff:a.b.c.d) stays an IPv6 value
// until Unmap() turns it into the IPv4 address it carries.
// Ordering (operator<=>): invalid first, then IPv4, then IPv6; within a
// family by the address bytes, then by zone.
//
// Thread-safety: values; no shared state.
// Errors: Parse gives nothing for text that is not an address.
#include <array>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "platform/fmt_text.h"

namespace platform::net {

class IP {
 public:
  // The invalid address (IsValid() false).
  IP() = default;

  [[nodiscard]] static IP V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  [[nodiscard]] static IP V6(const std::array<std::uint8_t, 16>& bytes, std::string zone = "");
  // 4 bytes give IPv4, 16 bytes IPv6; any other length gives nothing.
  [[nodiscard]] static std::optional<IP> FromBytes(std::span<const std::uint8_t> bytes);
  // "192.0.2.1", "2001:db8::1", "fe80::1%eth0", "::ffff:192.0.2.1".
  [[nodiscard]] static std::optional<IP> Parse(std::string_view text);

  // 0.0.0.0 and ::, for binding to every local address.
  [[nodiscard]] static IP V4Any() { return V4(0, 0, 0, 0); }
  [[nodiscard]] static IP V6Any() { return V6({}); }

  [[nodiscard]] bool IsValid() const { return family_ != 0; }
  [[nodiscard]] bool Is4() const { return family_ == 4; }
  [[nodiscard]] bool Is6() const { return family_ == 6; }
  // An IPv6 value of the form ::ffff:a.b.c.d.
  [[nodiscard]] bool Is4In6() const;
  // The IPv4 address an Is4In6 value carries; any other value unchanged.
  [[nodiscard]] IP Unmap() const;

  // 4 bytes for IPv4, 16 for IPv6, none for the invalid address.
  [[nodiscard]] std::span<const std::uint8_t> Bytes() const;
  // The IPv6 form (IPv4 as ::ffff:a.b.c.d).
  [[nodiscard]] std::array<std::uint8_t, 16> As16() const;

  [[nodiscard]] const std::string& Zone() const { return zone_; }
  // The same address with another zone; IPv4 addresses take no zone.
  [[nodiscard]] IP WithZone(std::string zone) const;

  // Kinds, each for both families (an Is4In6 value counts as IPv6 here).
  [[nodiscard]] bool IsUnspecified() const;
  [[nodiscard]] bool IsLoopback() const;
  [[nodiscard]] bool IsMulticast() const;
  // 169.254.0.0/16 and fe80::/10.
  [[nodiscard]] bool IsLinkLocalUnicast() const;

  [[nodiscard]] std::string String() const;

  friend std::strong_ordering operator<=>(const IP& a, const IP& b);
  friend bool operator==(const IP& a, const IP& b) { return (a <=> b) == 0; }

 private:
  std::uint8_t family_ = 0;  // 0 invalid, 4, 6
  std::array<std::uint8_t, 16> b_{};
  std::string zone_;
};

// An address and port of a UDP or TCP endpoint.
struct Addr {
  IP ip;
  std::uint16_t port = 0;

  // "192.0.2.1:5353", "[ff02::fb%eth0]:5353".
  [[nodiscard]] std::string String() const;
  // The text form above; an IPv6 address must be in brackets.
  [[nodiscard]] static std::optional<Addr> Parse(std::string_view text);

  friend auto operator<=>(const Addr&, const Addr&) = default;
  friend bool operator==(const Addr&, const Addr&) = default;
};

// For test output.
std::ostream& operator<<(std::ostream& os, const IP& ip);
std::ostream& operator<<(std::ostream& os, const Addr& a);

}  // namespace platform::net

template <>
struct fmt::formatter<platform::net::IP> : platform::TextFormatter {
  auto format(const platform::net::IP& ip, fmt::format_context& ctx) const { return Text(ip.String(), ctx); }
};

template <>
struct fmt::formatter<platform::net::Addr> : platform::TextFormatter {
  auto format(const platform::net::Addr& a, fmt::format_context& ctx) const { return Text(a.String(), ctx); }
};
