#pragma once
// Name is a DNS name as a list of labels (byte strings without dots), the
// form every part of the mDNS library passes names in. Names compare without
// regard to case; key() gives the form used as a map key.
//
//   Name t{{"_hap", "_tcp", "local"}};   // t.String() == "_hap._tcp.local."
//
// Thread-safety: values; no shared state.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::mdns {

struct Name {
  std::vector<std::string> labels;

  // The labels joined by "." with a trailing ".".
  [[nodiscard]] std::string String() const;
  // Same number of labels and each pair equal ignoring case (simple Unicode
  // case folding; ASCII letters for ASCII labels).
  [[nodiscard]] bool Equal(const Name& other) const;

  friend bool operator==(const Name&, const Name&) = default;  // exact, case included
};

// The name followed by further labels: Join(Name{{"x"}}, t) is x._hap._tcp.local.
[[nodiscard]] Name Join(const Name& first, const Name& rest);
[[nodiscard]] Name Join(std::string_view label, const Name& rest);

// The labels lower-cased and joined with a NUL byte between labels: equal
// keys for names that are Equal.
[[nodiscard]] std::string key(const Name& n);

// Lower-cases one label the way Equal compares it.
[[nodiscard]] std::string lowerLabel(std::string_view label);

// Appends the uncompressed wire form: each label as a length byte and its
// bytes, then a 0 byte. Names built by this library keep labels within 1 to
// 63 bytes; a longer label is cut to 63 bytes and an empty one is left out,
// so the output is always a well-formed name.
void appendName(std::vector<std::uint8_t>& out, const Name& n);

// Fixed names.
[[nodiscard]] const Name& CommissionableType();  // _matterc._udp.local
[[nodiscard]] const Name& OperationalType();     // _matter._tcp.local
[[nodiscard]] const Name& ServicesName();        // _services._dns-sd._udp.local

}  // namespace tandrel::mdns
