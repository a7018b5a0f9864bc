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

// Group limits per fabric; key sets are counted besides the IPK.
inline constexpr std::size_t kMaxKeySets = 3;
inline constexpr std::size_t kMaxKeyMap = 4;
inline constexpr std::size_t kMaxGroups = 4;

// The status as an error, as clusters return it.
[[nodiscard]] inline std::unexpected<platform::Error> refuse(im::Status s) { return platform::Fail(im::Err(s)); }

// The answer r of a change made under l, given once l is released and what it
// saved is on disk; FAILURE when that save failed. The change stays made, for
// the owner's saver to write again, as with every change of the device.
template <typename T>
[[nodiscard]] platform::Result<T> whenSaved(locked& l, platform::Result<T> r) {
  if (!l.Release()) return refuse(im::Status::kFailure);
  return r;
}

// The items a list attribute write brings, each through decode: the one item
// of an Append, else every item of the array (another type answers
// INVALID_DATA_TYPE). The first item that fails to decode fails the write.
template <typename T, typename Decode>
[[nodiscard]] platform::Result<std::vector<T>> listItems(const dm::WriteValue& v, Decode decode) {
  std::vector<T> items;
  if (v.Append) {
    auto e = decode(v.Data);
    if (!e) return platform::Fail(e.error());
    items.push_back(std::move(*e));
    return items;
  }
  if (v.Data.Type != tlv::TypeArray) return refuse(im::Status::kInvalidDataType);
  for (const tlv::Node& n : v.Data.Kids) {
    auto e = decode(n);
    if (!e) return platform::Fail(e.error());
    items.push_back(std::move(*e));
  }
  return items;
}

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

// The view of one root cluster, named by its cluster ID. The cluster's own
// file defines the four operations of its instance and, where it has
// commands to carry out, its commands: static functions given the device.
template <std::uint32_t ID>
class rootView final : public rootCluster {
 public:
  static constexpr std::uint32_t kID = ID;
  explicit rootView(std::shared_ptr<Device> d) : rootCluster(std::move(d), viewOf()) {
    static_assert(viewOf() != Device::view::kCount, "not a root cluster");
  }
  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;

 private:
  struct commands;

  // Which of the device's change notifiers is this cluster's.
  static constexpr Device::view viewOf() {
    switch (ID) {
      case 0x001F:
        return Device::view::kACL;
      case 0x0030:
        return Device::view::kGC;
      case 0x003C:
        return Device::view::kAC;
      case 0x003E:
        return Device::view::kOC;
      case 0x003F:
        return Device::view::kGKM;
    }
    return Device::view::kCount;
  }
};

using accessControl = rootView<0x001F>;
using generalCommissioning = rootView<0x0030>;
using adminCommissioning = rootView<0x003C>;
using opCreds = rootView<0x003E>;
using groupKeys = rootView<0x003F>;

// Each view is made in its cluster's file, the only one that sees its
// members' definitions.
[[nodiscard]] std::shared_ptr<dm::Cluster> newAccessControl(std::shared_ptr<Device> d);
[[nodiscard]] std::shared_ptr<dm::Cluster> newGeneralCommissioning(std::shared_ptr<Device> d);
[[nodiscard]] std::shared_ptr<dm::Cluster> newAdminCommissioning(std::shared_ptr<Device> d);
[[nodiscard]] std::shared_ptr<dm::Cluster> newOpCreds(std::shared_ptr<Device> d);
[[nodiscard]] std::shared_ptr<dm::Cluster> newGroupKeys(std::shared_ptr<Device> d);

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
