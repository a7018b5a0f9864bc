/*
 * Turns the descriptions into the DNS names and TXT strings that are published, and checks them
 * against the limits of DNS. The validate methods build those same names and strings and measure
 * the result, so key prefixes and type suffixes count towards the limits. The builders themselves
 * check nothing, so a description should pass validate before its names are used.
 */
#include "tandrel/mdns/service.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/strings.h"

namespace tandrel::mdns {

using platform::Fail;
using platform::Result;

namespace {

// One hour in milliseconds. Longer intervals are not refused by validate but published as this
// value: 5000000 becomes 3600000.
constexpr std::uint32_t kMaxInterval = 3600000;

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string s;
  for (std::uint8_t b : bytes) s += fmt::format("{:02X}", b);
  return s;
}

// Every label 1 to 63 bytes and the wire length at most 255.
bool NameFits(const Name& n) {
  // Starts at 1 for the zero byte that ends a name on the wire; each label then adds its length
  // byte. _hap._tcp.local gives 1 + 5 + 5 + 6 = 17.
  std::size_t total = 1;
  for (const auto& l : n.labels) {
    // An empty label would read as the end of the name, and a length byte has only six bits for
    // the size.
    if (l.empty() || l.size() > 63) return false;
    total += l.size() + 1;
  }
  return total <= 255;
}

Result<void> CheckTXT(const std::vector<std::string>& txt) {
  for (const auto& s : txt) {
    // Each TXT string is sent behind a single length byte. The size includes the key and the
    // equals sign.
    if (s.size() > 255) {
      return Fail(platform::Errorf("mdns: TXT entry {}... over 255 bytes", quotePrefix(s, 8)));
    }
  }
  return {};
}

Name SubtypeName(const std::string& label, const Name& type) { return Join(Name{{label, "_sub"}}, type); }

}  // namespace

std::string quotePrefix(std::string_view s, std::size_t chars) {
  // Counts UTF-8 characters but cuts at a byte offset, so no character is split: eight characters
  // of "äöü€xyzuvw" end at byte 13. Escaping comes after the cut and does not use up the count.
  std::size_t end = 0;
  for (std::size_t n = 0; n < chars && end < s.size(); ++n) {
    ++end;  // past the lead byte, then past its continuation bytes
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  }
  return platform::Quote(s.substr(0, end));
}

std::string RandomInstance(std::span<const std::uint8_t, 8> bytes) { return Hex(bytes); }

std::string HostFromMAC(std::span<const std::uint8_t> bytes) { return Hex(bytes); }

Name Node::InstanceName() const { return Join(Instance, CommissionableType()); }

Name Node::HostName() const { return Name{{Host, "local"}}; }

std::vector<std::string> Node::TXT() const {
  std::vector<std::string> t;
  t.push_back(fmt::format("D={}", Discriminator));
  // A product number means nothing without its vendor, so a product alone publishes no VP string.
  if (VendorID != 0 && ProductID != 0) {
    t.push_back(fmt::format("VP={}+{}", VendorID, ProductID));
  } else if (VendorID != 0) {
    t.push_back(fmt::format("VP={}", VendorID));
  }
  t.push_back(fmt::format("CM={}", CommissioningMode));
  if (DeviceType != 0) t.push_back(fmt::format("DT={}", DeviceType));
  if (!DeviceName.empty()) t.push_back("DN=" + DeviceName);
  if (!RotatingID.empty()) t.push_back("RI=" + RotatingID);
  if (!PairingInstruction.empty()) t.push_back("PI=" + PairingInstruction);
  if (PairingHint != 0) t.push_back(fmt::format("PH={}", PairingHint));
  if (ActiveInterval != 0) t.push_back(fmt::format("SAI={}", std::min(ActiveInterval, kMaxInterval)));
  if (IdleInterval != 0) t.push_back(fmt::format("SII={}", std::min(IdleInterval, kMaxInterval)));
  if (ActiveThreshold != 0) t.push_back(fmt::format("SAT={}", ActiveThreshold));
  return t;
}

// Puts SII before SAI, the reverse of TXT; the tests hold both orders.
std::vector<std::string> Node::mrpTXT() const {
  std::vector<std::string> t;
  if (IdleInterval != 0) t.push_back(fmt::format("SII={}", std::min(IdleInterval, kMaxInterval)));
  if (ActiveInterval != 0) t.push_back(fmt::format("SAI={}", std::min(ActiveInterval, kMaxInterval)));
  if (ActiveThreshold != 0) t.push_back(fmt::format("SAT={}", ActiveThreshold));
  return t;
}

std::vector<Name> Node::Subtypes() const {
  std::vector<Name> s;
  const Name& type = CommissionableType();
  if (VendorID != 0) s.push_back(SubtypeName(fmt::format("_V{}", VendorID), type));
  if (DeviceType != 0) s.push_back(SubtypeName(fmt::format("_T{}", DeviceType), type));
  // The default is the top four of the twelve bits: 3840 gives 15 and 1234 gives 4.
  const unsigned short_d = ShortDiscriminator ? *ShortDiscriminator : Discriminator >> 8;
  s.push_back(SubtypeName(fmt::format("_S{}", short_d), type));
  s.push_back(SubtypeName(fmt::format("_L{}", Discriminator), type));
  if (CommissioningMode != 0) s.push_back(SubtypeName("_CM", type));
  return s;
}

// The order of the checks decides which text is returned: discriminator 4096 with short
// discriminator 99 reports the 12-bit rule.
Result<void> Node::validate() const {
  if (Instance.empty() || Host.empty()) return Fail("mdns: instance and host names are required");
  if (Discriminator > 4095) return Fail("mdns: discriminator is 12 bits");
  if (ShortDiscriminator && *ShortDiscriminator > 15) return Fail("mdns: short discriminator is 4 bits");
  if (CommissioningMode < 0 || CommissioningMode > 2) return Fail("mdns: commissioning mode is 0, 1 or 2");
  if (!NameFits(InstanceName()) || !NameFits(HostName())) return Fail("mdns: instance or host name too long");
  return CheckTXT(TXT());
}

Name Operational::InstanceName() const {
  // Zero padding keeps this label at 16 + 1 + 16 = 33 bytes, within the 63 allowed.
  return Join(fmt::format("{:016X}-{:016X}", CompressedFabricID, NodeID), OperationalType());
}

Name Operational::Subtype() const {
  return SubtypeName(fmt::format("_I{:016X}", CompressedFabricID), OperationalType());
}

Name Service::InstanceName() const { return Join(Instance, Type); }

Result<void> Service::validate() const {
  // Three labels are the least for service, protocol and domain. Port 0 is refused here, whereas
  // in a Node it stands for the default port.
  if (Instance.empty() || Type.labels.size() < 3 || Port == 0) {
    return Fail("mdns: a service needs an instance, a type and a port");
  }
  // The type comes from the caller, so the total can be too long though each label fits: four
  // labels of 63 bytes make 257.
  if (!NameFits(InstanceName())) return Fail("mdns: service instance name too long");
  return CheckTXT(TXT);
}

}  // namespace tandrel::mdns
