#pragma once
// The clusters that describe the node itself on its root endpoint:
// - GeneralDiagnostics (0x0033): network interfaces, reboot count, uptime,
//   boot reason, the BootReason event logged at Bind, TimeSnapshot.
// - Ethernet: Network Commissioning (0x0031) with the Ethernet feature only,
//   the one wired network the node uses.
//
// Thread-safety: exported fields are set before the cluster is added and only
// read afterwards; the rest sits under each cluster's lock. The Interfaces
// callback runs on the reading task for every read of NetworkInterfaces.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/net/ip.h"
#include "tandrel/dm/cluster.h"

namespace tandrel::cluster {

struct NetworkInterface {
  std::string Name{};
  bool Operational = false;  // the interface is up
  std::vector<std::uint8_t> HardwareAddress{};
  std::vector<platform::net::IP> IPv4{};
  std::vector<platform::net::IP> IPv6{};
  std::uint8_t Type = 0;  // the Matter interface type: 2 Ethernet

  // The NetworkInterface structure of General Diagnostics under tag.
  void encode(tlv::Writer& w, tlv::Tag tag) const;
};

// The named interface as one entry (its addresses split into IPv4, mapped
// ones included as 4 bytes, and IPv6), or an empty list when there is no such
// interface.
[[nodiscard]] std::vector<NetworkInterface> InterfaceInfo(const std::string& name, std::uint8_t type);

class GeneralDiagnostics final : public dm::Cluster, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x0033;

  std::uint16_t RebootCount = 0;
  std::uint8_t BootReason = 0;  // the Matter boot reason; 0 unspecified
  std::function<std::vector<NetworkInterface>()> Interfaces;
  // The clock uptime is measured on; unset: platform::SystemClock(). Set
  // before use; it must outlive the cluster.
  platform::Clock* clock = nullptr;
  // Whether TimeSnapshot's PosixTimeMs carries the clock's wall time; false:
  // that field is null.
  bool PosixTime = false;

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
  // Records the start and logs BootReason {0: BootReason}, critical. The
  // Notifier is not kept.
  void Bind(dm::Notifier n) override;

 private:
  std::chrono::steady_clock::time_point steady() const;
  std::chrono::milliseconds uptime();

  std::mutex mu_;
  // Guarded by mu_.
  std::optional<std::chrono::steady_clock::time_point> start_;
};

class Ethernet final : public dm::Cluster, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x0031;

  explicit Ethernet(std::string interface_name) : Interface(std::move(interface_name)) {}

  const std::string Interface;

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  // Only InterfaceEnabled, a boolean; the interface itself is not touched.
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
  void Bind(dm::Notifier n) override;

 private:
  std::mutex mu_;
  // Guarded by mu_.
  bool disabled_ = false;
  dm::Notifier notifier_;
};

}  // namespace tandrel::cluster
