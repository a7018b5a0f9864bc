#pragma once
// Who asks, and with which rights: access levels, how a session was
// authenticated, the subject of a request, and the access-control interface
// the server asks before each read, write, invoke and event.
//
// Thread-safety: plain values; AccessControl implementations say their own.
#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::dm {

enum class Privilege : std::uint8_t {
  kNone = 0,  // not readable / not writable
  kView = 1,
  kProxyView = 2,
  kOperate = 3,
  kManage = 4,
  kAdminister = 5,
};

// "View", "ProxyView", "Operate", "Manage", "Administer"; "Privilege(%d)" else.
[[nodiscard]] std::string String(Privilege p);

// Whether holding `holder` is enough for `want`. Operate does not include
// ProxyView; Administer includes everything; 0 or above 5 grants nothing.
[[nodiscard]] bool Grants(Privilege holder, Privilege want);

enum class AuthMode : std::uint8_t {
  kPASE = 1,
  kCASE = 2,
  kGroup = 3,
};

struct Subject {
  dm::AuthMode AuthMode = dm::AuthMode::kCASE;
  std::uint8_t FabricIndex = 0;        // the fabric of the session; 0 = none
  std::uint64_t NodeID = 0;            // the peer's node ID (a group message: the group ID)
  std::vector<std::uint32_t> CATs{};   // CASE authenticated tags
};

class AccessControl {
 public:
  virtual ~AccessControl() = default;
  // True when the subject holds at least `p` on that endpoint and cluster.
  [[nodiscard]] virtual bool Allowed(const Subject& s, std::uint16_t endpoint, std::uint32_t cluster,
                                     Privilege p) const = 0;
};

}  // namespace tandrel::dm
