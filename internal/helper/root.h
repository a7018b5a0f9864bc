#pragma once
// root is what belongs to the helper as a whole rather than to one kind: the
// settings cluster on the root endpoint 1 (the protocol, the manifest, a
// pairing code for the web page, requests to grow a kind or move a Zigbee
// network) and the manifest's entries (manifest.h), the kinds' own in their
// order.
//
// Thread-safety: every method may be called from any task.
// Lifetime: borrows the core and the kinds, which outlive it.
// Errors: as each method says.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/helper/kind.h"
#include "internal/helper/manifest.h"
#include "internal/helper/settings.h"

namespace brivanta::helper {

extern const platform::Error ErrCantGrow;        // "helper: can't grow to that"
extern const platform::Error ErrCountFixed;      // "helper: that count is set on the command line"
extern const platform::Error ErrCantMoveZigbee;  // "helper: can't move that Zigbee network there"
extern const platform::Error ErrUnsupported;     // "unsupported operation"

class root final : public SettingsOwner {
 public:
  root(Core& core, const std::vector<std::unique_ptr<Kind>>& kinds);

  // The root endpoint's settings cluster.
  [[nodiscard]] const std::shared_ptr<settings>& Settings() const { return set_; }
  // The manifest's entries, each as its own compact JSON text.
  [[nodiscard]] std::vector<std::string> Manifest() const;
  // A home controller's request for count accessories of a kind: ErrCantGrow
  // for an unknown kind, above its maximum or more than 16 more; the error
  // of OnGrow (ErrCountFixed when the option fixes it); ErrUnsupported
  // without OnGrow.
  [[nodiscard]] platform::Result<void> Grow(const std::string& kind, std::int64_t count);
  // Moves a watched Zigbee network to one of its channels: ErrCantMoveZigbee
  // when there is no such network, it is moving, its channel is unknown or
  // not allowed; otherwise OnZigbee's error.
  [[nodiscard]] platform::Result<void> MoveZigbee(const std::string& id, std::int64_t channel);

  [[nodiscard]] const tandrel::dm::Info& SettingsInfo() const override;
  [[nodiscard]] platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                    const tandrel::dm::WriteValue& v) override;

 private:
  [[nodiscard]] ManifestBridge bridge() const;
  [[nodiscard]] std::vector<ManifestZigbee> zigbee() const;
  [[nodiscard]] std::optional<ManifestKind> kind(std::string_view name) const;
  // The grow (0x24) and Zigbee (0x25) requests, written as small JSON texts.
  [[nodiscard]] platform::Result<void> writeGrow(const tandrel::dm::WriteValue& v);
  [[nodiscard]] platform::Result<void> writeZigbee(const tandrel::dm::WriteValue& v);

  Core& core_;
  const std::vector<std::unique_ptr<Kind>>& kinds_;
  std::shared_ptr<settings> set_;
};

}  // namespace brivanta::helper
