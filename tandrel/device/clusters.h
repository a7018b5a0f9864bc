#pragma once
// The device's cluster views, internal to the package: each holds the device
// and answers from its state under its lock. Only device.cpp and the views'
// own files include this.
//
// Thread-safety: as the device's; every operation takes the device lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tandrel/device/device.h"
#include "tandrel/dm/cluster.h"
#include "tandrel/im/status.h"

namespace tandrel::device {

// The status as an error, as clusters return it.
[[nodiscard]] inline std::unexpected<platform::Error> refuse(im::Status s) { return platform::Fail(im::Err(s)); }

// A root cluster: keeps its change notifier in the device.
class rootCluster : public dm::Cluster, public dm::Binder {
 public:
  rootCluster(std::shared_ptr<Device> d, Device::view v) : d_(std::move(d)), v_(v) {}
  void Bind(dm::Notifier n) override;

 protected:
  std::shared_ptr<Device> d_;

 private:
  Device::view v_;
};

class accessControl final : public rootCluster {
 public:
  static constexpr std::uint32_t kID = 0x001F;
  explicit accessControl(std::shared_ptr<Device> d) : rootCluster(std::move(d), Device::view::kACL) {}
  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
};

class generalCommissioning final : public rootCluster {
 public:
  static constexpr std::uint32_t kID = 0x0030;
  explicit generalCommissioning(std::shared_ptr<Device> d) : rootCluster(std::move(d), Device::view::kGC) {}
  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;

 private:
  // Both with the device lock held; they give the response's error code.
  [[nodiscard]] std::uint8_t armFailSafe(const dm::Ctx& ctx, std::chrono::nanoseconds duration,
                                         std::uint64_t breadcrumb);
  [[nodiscard]] std::uint8_t complete(const dm::Ctx& ctx);
};

class adminCommissioning final : public rootCluster {
 public:
  static constexpr std::uint32_t kID = 0x003C;
  explicit adminCommissioning(std::shared_ptr<Device> d) : rootCluster(std::move(d), Device::view::kAC) {}
  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;

 private:
  [[nodiscard]] platform::Result<dm::Response> open(const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> revoke();
};

class opCreds final : public rootCluster {
 public:
  static constexpr std::uint32_t kID = 0x003E;
  explicit opCreds(std::shared_ptr<Device> d) : rootCluster(std::move(d), Device::view::kOC) {}
  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;

 private:
  [[nodiscard]] platform::Result<dm::Response> attestation(const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> chain(const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> csrRequest(const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> addRoot(const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> addNOC(const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> updateNOC(const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> updateLabel(const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> removeFabric(const dm::Ctx& ctx, const tlv::Node& fields);
};

class groupKeys final : public rootCluster {
 public:
  static constexpr std::uint32_t kID = 0x003F;
  explicit groupKeys(std::shared_ptr<Device> d) : rootCluster(std::move(d), Device::view::kGKM) {}
  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;

 private:
  [[nodiscard]] platform::Result<dm::Response> keySetWrite(const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> keySetRead(const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> keySetRemove(const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] platform::Result<dm::Response> readAllIndices(const dm::Ctx& ctx);
};

class groupsCluster final : public dm::Cluster {
 public:
  static constexpr std::uint32_t kID = 0x0004;
  groupsCluster(std::shared_ptr<Device> d, std::function<bool()> identifying)
      : d_(std::move(d)), identifying_(std::move(identifying)) {}
  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;

 private:
  // AddGroup and AddGroupIfIdentifying: the status of the addition.
  [[nodiscard]] im::Status add(std::uint8_t fabric, std::uint16_t endpoint, std::uint64_t group,
                               const std::string& name);

  std::shared_ptr<Device> d_;
  std::function<bool()> identifying_;
};

// The operational node IDs: 1 to 0xFFFFFFEFFFFFFFFF.
[[nodiscard]] constexpr bool operational(std::uint64_t id) { return id >= 1 && id <= 0xFFFFFFEFFFFFFFFFULL; }
// A CASE authenticated tag subject: upper 32 bits 0xFFFFFFFD, a non-zero version.
[[nodiscard]] constexpr bool catSubject(std::uint64_t id) {
  return (id >> 32) == 0xFFFFFFFDULL && (id & 0xFFFF) != 0;
}

}  // namespace tandrel::device
