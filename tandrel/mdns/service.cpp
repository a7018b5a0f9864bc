#include "tandrel/mdns/service.h"

#include <utf8proc.h>

#include <algorithm>

#include <fmt/format.h>

namespace tandrel::mdns {

using platform::Fail;
using platform::Result;

namespace {

constexpr std::uint32_t kMaxInterval = 3600000;

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string s;
  for (std::uint8_t b : bytes) s += fmt::format("{:02X}", b);
  return s;
}

// Every label 1 to 63 bytes and the wire length at most 255.
bool NameFits(const Name& n) {
  std::size_t total = 1;
  for (const auto& l : n.labels) {
    if (l.empty() || l.size() > 63) return false;
    total += l.size() + 1;
  }
  return total <= 255;
}

Result<void> CheckTXT(const std::vector<std::string>& txt) {
  for (const auto& s : txt) {
    if (s.size() > 255) {
      return Fail(platform::Errorf("mdns: TXT entry {}... over 255 bytes", quotePrefix(s, 8)));
    }
  }
  return {};
}

Name SubtypeName(const std::string& label, const Name& type) { return Join(Name{{label, "_sub"}}, type); }

}  // namespace

std::string quotePrefix(std::string_view s, std::size_t chars) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  for (std::size_t n = 0; n < chars && left > 0; ++n) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t len = utf8proc_iterate(p, left, &cp);
    if (len <= 0) {
      out += fmt::format("\\x{:02x}", *p);
      ++p;
      --left;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default: {
        const auto cat = utf8proc_category(cp);
        const bool printable = cp >= 0x20 && cp != 0x7f && cat != UTF8PROC_CATEGORY_CC &&
                               cat != UTF8PROC_CATEGORY_CF && cat != UTF8PROC_CATEGORY_CS &&
                               cat != UTF8PROC_CATEGORY_CO && cat != UTF8PROC_CATEGORY_CN &&
                               cat != UTF8PROC_CATEGORY_ZL && cat != UTF8PROC_CATEGORY_ZP &&
                               (cat != UTF8PROC_CATEGORY_ZS || cp == ' ');
        if (printable) {
          out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
        } else if (cp < 0x80) {
          out += fmt::format("\\x{:02x}", cp);
        } else if (cp < 0x10000) {
          out += fmt::format("\\u{:04x}", cp);
        } else {
          out += fmt::format("\\U{:08x}", cp);
        }
      }
    }
    p += len;
    left -= len;
  }
  return out + "\"";
}

std::string RandomInstance(std::span<const std::uint8_t, 8> bytes) { return Hex(bytes); }

std::string HostFromMAC(std::span<const std::uint8_t> bytes) { return Hex(bytes); }

Name Node::InstanceName() const { return Join(Instance, CommissionableType()); }

Name Node::HostName() const { return Name{{Host, "local"}}; }

std::vector<std::string> Node::TXT() const {
  std::vector<std::string> t;
  t.push_back(fmt::format("D={}", Discriminator));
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
  const unsigned short_d = ShortDiscriminator ? *ShortDiscriminator : Discriminator >> 8;
  s.push_back(SubtypeName(fmt::format("_S{}", short_d), type));
  s.push_back(SubtypeName(fmt::format("_L{}", Discriminator), type));
  if (CommissioningMode != 0) s.push_back(SubtypeName("_CM", type));
  return s;
}

Result<void> Node::validate() const {
  if (Instance.empty() || Host.empty()) return Fail("mdns: instance and host names are required");
  if (Discriminator > 4095) return Fail("mdns: discriminator is 12 bits");
  if (ShortDiscriminator && *ShortDiscriminator > 15) return Fail("mdns: short discriminator is 4 bits");
  if (CommissioningMode < 0 || CommissioningMode > 2) return Fail("mdns: commissioning mode is 0, 1 or 2");
  if (!NameFits(InstanceName()) || !NameFits(HostName())) return Fail("mdns: instance or host name too long");
  return CheckTXT(TXT());
}

Name Operational::InstanceName() const {
  return Join(fmt::format("{:016X}-{:016X}", CompressedFabricID, NodeID), OperationalType());
}

Name Operational::Subtype() const {
  return SubtypeName(fmt::format("_I{:016X}", CompressedFabricID), OperationalType());
}

Name Service::InstanceName() const { return Join(Instance, Type); }

Result<void> Service::validate() const {
  if (Instance.empty() || Type.labels.size() < 3 || Port == 0) {
    return Fail("mdns: a service needs an instance, a type and a port");
  }
  if (!NameFits(InstanceName())) return Fail("mdns: service instance name too long");
  return CheckTXT(TXT);
}

}  // namespace tandrel::mdns
