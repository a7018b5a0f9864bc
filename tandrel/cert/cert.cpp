#include "tandrel/cert/cert.h"

namespace tandrel::cert {

const platform::Error ErrMalformed = platform::Error::Sentinel("cert: malformed certificate");
const platform::Error ErrChain = platform::Error::Sentinel("cert: chain does not validate");
const platform::Error ErrValidity = platform::Error::Sentinel("cert: outside its validity period");
const platform::Error ErrSignature = platform::Error::Sentinel("cert: signature does not verify");
const platform::Error ErrUsage = platform::Error::Sentinel("cert: usage not allowed");
const platform::Error ErrCertType = platform::Error::Sentinel("cert: wrong certificate type");

namespace {

// 2000-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t kEpochUnix = 946684800;

}  // namespace

Time EpochTime(std::uint32_t seconds) {
  return Time(std::chrono::seconds(kEpochUnix + static_cast<std::int64_t>(seconds)));
}

std::pair<std::uint64_t, bool> DN::Get(std::uint8_t type) const {
  if (type < 17 || type > 23) return {0, false};
  for (const Attr& a : Attrs) {
    if (a.Type == type) return {a.Value, true};
  }
  return {0, false};
}

std::vector<std::uint32_t> DN::CATs() const {
  std::vector<std::uint32_t> out;
  for (const Attr& a : Attrs) {
    if (a.Type == 22) out.push_back(static_cast<std::uint32_t>(a.Value));
  }
  return out;
}

std::string String(Type t) {
  switch (t) {
    case Type::kUnknown:
      return "unknown";
    case Type::kRoot:
      return "root";
    case Type::kICA:
      return "ICA";
    case Type::kNode:
      return "node";
    case Type::kFirmwareSigning:
      return "firmware signing";
    case Type::kVIDSigner:
      return "VID signer";
  }
  return "unknown";
}

cert::Type Cert::Type() const {
  for (const Attr& a : Subject.Attrs) {
    switch (a.Type) {
      case 17:
        return cert::Type::kNode;
      case 18:
        return cert::Type::kFirmwareSigning;
      case 19:
        return cert::Type::kICA;
      case 20:
        return cert::Type::kRoot;
      case 23:
        return cert::Type::kVIDSigner;
      default:
        break;
    }
  }
  return cert::Type::kUnknown;
}

bool Cert::ValidAt(Time t) const {
  const std::int64_t s =
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() - kEpochUnix;
  return static_cast<std::int64_t>(NotBefore) <= s && (NotAfter == 0 || s <= static_cast<std::int64_t>(NotAfter));
}

std::vector<std::uint8_t> Cert::extensionOrder() const {
  const bool present[6] = {false,
                           HasBasicConstraints,
                           HasKeyUsage,
                           ExtKeyUsage.has_value(),
                           SubjectKeyID.has_value(),
                           AuthorityKeyID.has_value()};
  bool done[6] = {};
  std::size_t futures = 0;
  std::vector<std::uint8_t> out;
  for (std::uint8_t tag : extOrder) {
    if (tag >= 1 && tag <= 5 && present[tag] && !done[tag]) {
      out.push_back(tag);
      done[tag] = true;
    } else if (tag == 6 && futures < FutureExtensions.size()) {
      out.push_back(6);
      ++futures;
    }
  }
  for (std::uint8_t tag = 1; tag <= 5; ++tag) {
    if (present[tag] && !done[tag]) out.push_back(tag);
  }
  for (; futures < FutureExtensions.size(); ++futures) out.push_back(6);
  return out;
}

}  // namespace tandrel::cert
