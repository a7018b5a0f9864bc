/*
 * Carries reads and writes of the settings cluster to its owner, adding the accessory number, and
 * turns refusals into interaction-model statuses. A write is first checked against the owner's
 * attribute list; the owner then decodes the value, with writeInt for integers, and can map its
 * setter's result through asFailure or asConstraint. Reports go the other way, through the
 * notifier that Bind stores.
 */
#include "internal/helper/settings.h"

#include "internal/helper/kind.h"

namespace brivanta::helper {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;

std::unexpected<platform::Error> settingsStatus(im::Status s) { return platform::Fail(im::Err(s)); }

platform::Result<void> asFailure(const platform::Result<void>& r) {
  if (!r) return settingsStatus(im::Status::kFailure);
  return {};
}

platform::Result<void> asConstraint(const platform::Result<void>& r) {
  // Tested before the general case, as a failed save says nothing against the value written.
  if (!r && platform::Is(r.error(), ErrNotSaved)) return settingsStatus(im::Status::kFailure);
  if (!r) return settingsStatus(im::Status::kConstraintError);
  return {};
}

dm::Info settingsInfo(std::vector<dm::Attr> attrs) {
  return dm::Info{.ID = settings::kID, .Revision = 1, .FeatureMap = 0, .Attributes = std::move(attrs)};
}

platform::Result<std::int64_t> writeInt(const dm::WriteValue& v, std::int64_t m) {
  if (v.Append) return settingsStatus(im::Status::kInvalidDataType);
  if (v.Data.Type == tlv::TypeInt) {
    const std::int64_t x = v.Data.Element::Int;
    if (x < -m || x > m) return settingsStatus(im::Status::kConstraintError);
    return x;
  }
  if (v.Data.Type == tlv::TypeUint) {
    // Compared while still unsigned: cast first, 2^64 - 1 would become -1 and slip under the
    // bound.
    if (v.Data.Element::Uint > static_cast<std::uint64_t>(m)) return settingsStatus(im::Status::kConstraintError);
    return static_cast<std::int64_t>(v.Data.Element::Uint);
  }
  return settingsStatus(im::Status::kInvalidDataType);
}

const dm::Info& SettingsOwner::SettingsInfo() const {
  static const dm::Info none = settingsInfo({});
  return none;
}

platform::Result<void> SettingsOwner::ReadSetting(std::int64_t, std::uint32_t, tlv::Writer&, tlv::Tag) {
  return settingsStatus(im::Status::kUnsupportedAttribute);
}

platform::Result<void> SettingsOwner::WriteSetting(std::int64_t, std::uint32_t, const dm::WriteValue&) {
  return settingsStatus(im::Status::kUnsupportedWrite);
}

void settings::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  note_ = n;
}

void settings::Changed(std::initializer_list<std::uint32_t> attributes) {
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    // Copied out so that the lock is free during the call; mu_ isn't recursive, so a notifier that
    // came back to Bind or Changed would otherwise deadlock.
    n = note_;
  }
  n.Changed(attributes);
}

const dm::Info& settings::Info() const { return owner_.SettingsInfo(); }

platform::Result<dm::Response> settings::Invoke(const dm::Ctx&, std::uint32_t, const tlv::Node&) {
  return settingsStatus(im::Status::kUnsupportedCommand);
}

platform::Result<void> settings::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  return owner_.ReadSetting(n_, attribute, w, tag);
}

platform::Result<void> settings::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  const auto attr = Info().Attr(attribute);
  // Owners thus see only writes to attributes they list as writable; one to a sensor's read-only
  // 0x23 ends here.
  if (!attr || attr->Write == dm::Privilege::kNone) return settingsStatus(im::Status::kUnsupportedWrite);
  return owner_.WriteSetting(n_, attribute, v);
}

}  // namespace brivanta::helper
