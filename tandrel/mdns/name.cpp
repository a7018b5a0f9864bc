/*
 * Compares, joins and serialises DNS names label by label. Equal and key both depend on
 * lowerLabel, so a change to its case rule must keep the two in agreement, or names that are Equal
 * would land under different map keys.
 */
#include "tandrel/mdns/name.h"

#include <algorithm>

#include "platform/strings.h"
#include "platform/unicode_case.h"

namespace tandrel::mdns {

namespace {

bool IsASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string lowerLabel(std::string_view label) { return platform::LowerText(label); }

std::string Name::String() const {
  std::string s;
  for (const auto& l : labels) {
    s += l;
    s += '.';
  }
  return s;
}

bool Name::Equal(const Name& other) const {
  if (labels.size() != other.labels.size()) return false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string& a = labels[i];
    const std::string& b = other.labels[i];
    // Two ASCII labels are compared in place; a non-ASCII byte on either side sends both through
    // lowerLabel.
    if (IsASCII(a) && IsASCII(b)) {
      if (!platform::EqualFoldASCII(a, b)) return false;
    } else if (lowerLabel(a) != lowerLabel(b)) {
      return false;
    }
  }
  return true;
}

Name Join(const Name& first, const Name& rest) {
  Name n = first;
  n.labels.insert(n.labels.end(), rest.labels.begin(), rest.labels.end());
  return n;
}

Name Join(std::string_view label, const Name& rest) { return Join(Name{{std::string(label)}}, rest); }

std::string key(const Name& n) {
  std::string k;
  for (std::size_t i = 0; i < n.labels.size(); ++i) {
    // The separator keeps label boundaries apart: {"a", "b"} gives a, NUL, b, while {"ab"} gives
    // ab.
    if (i > 0) k.push_back('\0');
    k += lowerLabel(n.labels[i]);
  }
  return k;
}

void appendName(std::vector<std::uint8_t>& out, const Name& n) {
  for (const auto& l : n.labels) {
    // A zero length byte ends a name on the wire, so an empty label written here would cut off the
    // labels after it.
    if (l.empty()) continue;
    // The top two bits of a length byte mark compression pointers, which leaves 63 as the longest
    // label.
    const std::size_t len = std::min<std::size_t>(l.size(), 63);
    out.push_back(static_cast<std::uint8_t>(len));
    out.insert(out.end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(len));
  }
  out.push_back(0);
}

const Name& CommissionableType() {
  static const Name n{{"_matterc", "_udp", "local"}};
  return n;
}

const Name& OperationalType() {
  static const Name n{{"_matter", "_tcp", "local"}};
  return n;
}

const Name& ServicesName() {
  static const Name n{{"_services", "_dns-sd", "_udp", "local"}};
  return n;
}

}  // namespace tandrel::mdns
