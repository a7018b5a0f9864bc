#pragma once
// Internal to tandrel/dm: the Descriptor cluster (0x001D) the registry adds to
// every endpoint: its device types, server clusters, client clusters and the
// endpoints it holds (PartsList), the last filtered by what the asking
// subject may see.
#include <cstdint>

#include "tandrel/dm/cluster.h"

namespace tandrel::dm {

class Node;

class Descriptor final : public ReadOnly {
 public:
  static constexpr std::uint32_t kID = 0x001D;
  static constexpr std::uint32_t kPartsList = 0x0003;

  // node must outlive the Descriptor (the registry owns it).
  Descriptor(const Node& node, std::uint16_t endpoint) : node_(node), endpoint_(endpoint) {}

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<void> Read(const Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;

 private:
  const Node& node_;
  const std::uint16_t endpoint_;
};

}  // namespace tandrel::dm
