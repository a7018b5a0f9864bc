#pragma once
// Basic Information (cluster 0x0028) on the root endpoint: the node's vendor,
// product, versions and unique ID, its writable node label and location, and
// the StartUp event logged when the cluster is bound.
//
// The owner fills the exported fields before the cluster is added and never
// changes them afterwards (Info and the StartUp event read them unlocked).
//
// Thread-safety: reads, writes and SetLabels may come from any task; the
// label and location sit under the cluster's lock. Changes are reported and
// OnChange called after the lock is released, so OnChange may call back.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tandrel/dm/cluster.h"

namespace tandrel::cluster {

class BasicInformation final : public dm::Cluster, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x0028;

  std::string VendorName;
  std::uint16_t VendorID = 0;
  std::string ProductName;
  std::uint16_t ProductID = 0;
  std::uint16_t HardwareVersion = 0;
  std::string HardwareVersionString;
  std::uint32_t SoftwareVersion = 0;
  std::string SoftwareVersionString;
  std::string SerialNumber;  // empty: the node has none, and 0x000F is not offered
  std::string UniqueID;
  // Called with the node label and the location after a controller changed
  // either (the location as stored: empty when never set).
  std::function<void(const std::string& label, const std::string& location)> OnChange;

  // Stores both as they are and reports 0x0005 and 0x0006 in one change;
  // OnChange is not called.
  void SetLabels(const std::string& label, const std::string& location);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
  // Keeps the Notifier and logs StartUp {0: SoftwareVersion}, critical.
  void Bind(dm::Notifier n) override;

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::string label_;
  std::string location_;
  dm::Notifier notifier_;
};

// Bridged Device Basic Information (cluster 0x0039): what a device behind the
// node is, its writable node label and whether it is reachable.
//
// Thread-safety: as BasicInformation; OnLabel runs after the lock is released.
class BridgedDeviceBasicInformation final : public dm::Cluster, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x0039;

  std::string VendorName;
  std::string ProductName;
  std::string UniqueID;
  // Called with the new label after a controller wrote it.
  std::function<void(const std::string& label)> OnLabel;

  // Reachable at first.
  BridgedDeviceBasicInformation(std::string vendor, std::string product, std::string unique_id, std::string label);

  [[nodiscard]] std::string Label();
  // Stores the label and reports 0x0005; OnLabel is not called.
  void SetLabel(const std::string& label);
  // On a change: reports 0x0011 and logs ReachableChanged {0: reachable}.
  void SetReachable(bool reachable);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
  void Bind(dm::Notifier n) override;

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::string label_;
  bool reachable_ = true;
  dm::Notifier notifier_;
};

[[nodiscard]] std::shared_ptr<BridgedDeviceBasicInformation> NewBridgedDeviceBasicInformation(
    std::string vendor, std::string product, std::string unique_id, std::string label);

}  // namespace tandrel::cluster
