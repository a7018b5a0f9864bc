/*
 * Keeps both address families in one 16-byte array with a family tag: IPv4 fills the first four
 * bytes and leaves the rest zero, and the tag decides how the bytes are read, classified and
 * printed. Text goes through inet_pton and inet_ntop, with the zone split off before and added
 * back after. Addr builds on this by cutting the port off at the last colon and leaving the host
 * to IP::Parse.
 */
#include "platform/net/ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ostream>

namespace platform::net {

namespace {
constexpr std::array<std::uint8_t, 12> kV4InV6Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
}

// The twelve bytes not set here stay zero, which lets the ordering compare whole arrays for IPv4
// too.
IP IP::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IP ip;
  ip.family_ = 4;
  ip.b_[0] = a;
  ip.b_[1] = b;
  ip.b_[2] = c;
  ip.b_[3] = d;
  return ip;
}

IP IP::V6(const std::array<std::uint8_t, 16>& bytes, std::string zone) {
  IP ip;
  ip.family_ = 6;
  ip.b_ = bytes;
  ip.zone_ = std::move(zone);
  return ip;
}

std::optional<IP> IP::FromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == 4) return V4(bytes[0], bytes[1], bytes[2], bytes[3]);
  if (bytes.size() == 16) {
    std::array<std::uint8_t, 16> b;
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return V6(b);
  }
  return std::nullopt;
}

std::optional<IP> IP::Parse(std::string_view text) {
  // inet_pton reads a C string: it would stop at a NUL and take what comes
  // after for nothing, so a text with one is no address.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string zone;
  if (auto pct = text.find('%'); pct != std::string_view::npos) {
    zone = std::string(text.substr(pct + 1));
    text = text.substr(0, pct);
    // A bare trailing percent sign, as in "fe80::1%", is refused rather than read as no zone.
    if (zone.empty()) return std::nullopt;
  }
  // The longest IPv6 text has 45 characters: six groups of four digits with their colons (30) and
  // a dotted IPv4 tail (15).
  if (text.empty() || text.size() > 45) return std::nullopt;
  const std::string s(text);
  if (s.find(':') == std::string::npos) {
    if (!zone.empty()) return std::nullopt;
    in_addr a4;
    if (::inet_pton(AF_INET, s.c_str(), &a4) != 1) return std::nullopt;
    // inet_pton stores network byte order, so the bytes in memory follow the written order on any
    // host.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&a4);
    return V4(p[0], p[1], p[2], p[3]);
  }
  in6_addr a6;
  if (::inet_pton(AF_INET6, s.c_str(), &a6) != 1) return std::nullopt;
  std::array<std::uint8_t, 16> b;
  std::memcpy(b.data(), &a6, 16);
  return V6(b, std::move(zone));
}

bool IP::Is4In6() const {
  return family_ == 6 && std::equal(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), b_.begin());
}

// A zone on the mapped address is lost, as IPv4 values carry none.
IP IP::Unmap() const {
  if (!Is4In6()) return *this;
  return V4(b_[12], b_[13], b_[14], b_[15]);
}

// The span points into this object, so it must not outlive it; calling this on a temporary leaves
// it dangling once the statement ends.
std::span<const std::uint8_t> IP::Bytes() const {
  switch (family_) {
    case 4:
      return {b_.data(), 4};
    case 6:
      return {b_.data(), 16};
    default:
      return {};
  }
}

std::array<std::uint8_t, 16> IP::As16() const {
  if (family_ != 4) return b_;
  std::array<std::uint8_t, 16> out{};
  std::copy(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), out.begin());
  std::copy(b_.begin(), b_.begin() + 4, out.begin() + 12);
  return out;
}

IP IP::WithZone(std::string zone) const {
  IP ip = *this;
  if (family_ == 6) ip.zone_ = std::move(zone);
  return ip;
}

bool IP::IsUnspecified() const {
  // Needed because the invalid address has no bytes, and all_of over an empty range is true.
  if (!IsValid()) return false;
  const auto b = Bytes();
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

bool IP::IsLoopback() const {
  if (family_ == 4) return b_[0] == 127;
  if (family_ != 6) return false;
  for (int i = 0; i < 15; ++i) {
    if (b_[i] != 0) return false;
  }
  return b_[15] == 1;
}

bool IP::IsMulticast() const {
  // The upper four bits select 224 to 239: 239 is 0xef, which masks to 0xe0, while 240 masks to
  // 0xf0.
  if (family_ == 4) return (b_[0] & 0xf0) == 0xe0;
  return family_ == 6 && b_[0] == 0xff;
}

bool IP::IsLinkLocalUnicast() const {
  if (family_ == 4) return b_[0] == 169 && b_[1] == 254;
  // Only the top two bits of the second byte count, so fe80 to febf match: 0xbf masks to 0x80,
  // 0xc0 does not.
  return family_ == 6 && b_[0] == 0xfe && (b_[1] & 0xc0) == 0x80;
}

std::string IP::String() const {
  char buf[INET6_ADDRSTRLEN];
  switch (family_) {
    case 4:
      ::inet_ntop(AF_INET, b_.data(), buf, sizeof buf);
      return buf;
    case 6: {
      ::inet_ntop(AF_INET6, b_.data(), buf, sizeof buf);
      std::string s(buf);
      if (!zone_.empty()) s += "%" + zone_;
      return s;
    }
    default:
      return "invalid IP";
  }
}

std::strong_ordering operator<=>(const IP& a, const IP& b) {
  if (auto c = a.family_ <=> b.family_; c != 0) return c;
  if (auto c = a.b_ <=> b.b_; c != 0) return c;
  return a.zone_ <=> b.zone_;
}

std::string Addr::String() const {
  if (ip.Is6()) return "[" + ip.String() + "]:" + std::to_string(port);
  return ip.String() + ":" + std::to_string(port);
}

std::optional<Addr> Addr::Parse(std::string_view text) {
  // The last colon is the port's, as an IPv6 host has colons of its own.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (port_text.empty()) return std::nullopt;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end check refuses trailing text such as "80x", and the range check keeps the cast below
  // from wrapping 65536 to 0.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  auto ip = IP::Parse(host);
  if (!ip || ip->Is6() != bracketed) return std::nullopt;
  return Addr{*ip, static_cast<std::uint16_t>(port)};
}

std::ostream& operator<<(std::ostream& os, const IP& ip) { return os << ip.String(); }
std::ostream& operator<<(std::ostream& os, const Addr& a) { return os << a.String(); }

}  // namespace platform::net
