#pragma once
// settings is the manufacturer-specific settings cluster (0xFFF1FC00) through
// which a home controller, and so the companion app, reads and changes one
// accessory's settings: one instance on the first endpoint of every accessory
// that has settings, bound to its kind and number, and one on the root
// endpoint 1 with the helper-wide attributes. It has attributes only; which
// exist and what they hold is up to its owner (kind.h).
//
// Thread-safety: Read and Write come from the Matter server's task; the
// owner's getters and setters take the helper's lock themselves, and the
// cluster keeps no state besides its binding.
// Lifetime: borrows its owner, which must outlive it.
// Errors: interaction-model statuses: UNSUPPORTED_WRITE for read-only or
// unknown attributes, INVALID_DATA_TYPE for a wrong type or a list append,
// CONSTRAINT_ERROR for a value out of bounds, FAILURE (or, for the weather,
// comparison and sensor kinds, CONSTRAINT_ERROR) when the setter refuses.
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "tandrel/dm/cluster.h"
#include "tandrel/im/status.h"

namespace brivanta::helper {

class SettingsOwner;

// An integer write: a TLV signed integer within −m to m or an unsigned one up
// to m; INVALID_DATA_TYPE for another type or a list append, CONSTRAINT_ERROR
// beyond the bound.
[[nodiscard]] platform::Result<std::int64_t> writeInt(const tandrel::dm::WriteValue& v, std::int64_t m);
// The interaction-model status s as an error.
[[nodiscard]] std::unexpected<platform::Error> settingsStatus(tandrel::im::Status s);
// A setter's refusal as FAILURE (its text stays here), or as CONSTRAINT_ERROR;
// a change that was made but not saved is FAILURE with either.
[[nodiscard]] platform::Result<void> asFailure(const platform::Result<void>& r);
[[nodiscard]] platform::Result<void> asConstraint(const platform::Result<void>& r);

// A settings cluster description with these attributes, and the three kinds
// of attribute: read and written by operators, read only, and kept to
// administrators.
[[nodiscard]] tandrel::dm::Info settingsInfo(std::vector<tandrel::dm::Attr> attrs);
[[nodiscard]] constexpr tandrel::dm::Attr rwSetting(std::uint32_t id) {
  return {.ID = id, .Read = tandrel::dm::Privilege::kView, .Write = tandrel::dm::Privilege::kOperate};
}
[[nodiscard]] constexpr tandrel::dm::Attr roSetting(std::uint32_t id) {
  return {.ID = id, .Read = tandrel::dm::Privilege::kView};
}
[[nodiscard]] constexpr tandrel::dm::Attr managedSetting(std::uint32_t id) {
  return {.ID = id, .Read = tandrel::dm::Privilege::kManage, .Write = tandrel::dm::Privilege::kManage};
}

class settings final : public tandrel::dm::Cluster, public tandrel::dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0xFFF1FC00;

  // n is the accessory number, 0 on the root.
  settings(SettingsOwner& owner, std::int64_t n) : owner_(owner), n_(n) {}

  // Reports the attributes changed through the binding; nothing before Bind.
  void Changed(std::initializer_list<std::uint32_t> attributes);

  [[nodiscard]] const tandrel::dm::Info& Info() const override;
  [[nodiscard]] platform::Result<tandrel::dm::Response> Invoke(const tandrel::dm::Ctx& ctx, std::uint32_t command,
                                                               const tandrel::tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const tandrel::dm::Ctx& ctx, std::uint32_t attribute,
                                            tandrel::tlv::Writer& w, tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const tandrel::dm::Ctx& ctx, std::uint32_t attribute,
                                             const tandrel::dm::WriteValue& v) override;
  void Bind(tandrel::dm::Notifier n) override;

 private:
  SettingsOwner& owner_;
  const std::int64_t n_;
  std::mutex mu_;
  // Guarded by mu_.
  tandrel::dm::Notifier note_;
};

}  // namespace brivanta::helper
