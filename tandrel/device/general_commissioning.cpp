// The General Commissioning cluster: the fail-safe's controls, the
// regulatory configuration and the end of commissioning.
#include "tandrel/cluster/args.h"
#include "tandrel/device/clusters.h"

namespace tandrel::device {
namespace {

// Response error codes.
constexpr std::uint8_t kOK = 0, kValueOutsideRange = 1, kInvalidAuthentication = 2, kNoFailSafe = 3,
                       kBusyWithOtherAdmin = 4;

// Has to agree with the code below: the attributes with the switch in Read, the one write
// privilege with Write, and Generated with the response IDs that Invoke passes to answer.
const dm::Info kGeneralCommissioningInfo{
    .ID = generalCommissioning::kID,
    .Revision = 2,
    .FeatureMap = 0,
    .Attributes = {{.ID = 0x0000, .Write = dm::Privilege::kAdminister},
                   {.ID = 0x0001},
                   {.ID = 0x0002},
                   {.ID = 0x0003},
                   {.ID = 0x0004}},
    .Commands = {{.ID = 0x00, .Privilege = dm::Privilege::kAdminister},
                 {.ID = 0x02, .Privilege = dm::Privilege::kAdminister},
                 {.ID = 0x04, .Privilege = dm::Privilege::kAdminister, .FabricScoped = true}},
    .Generated = {0x01, 0x03, 0x05},
    .Events = {},
};

// Field 0 carries the code and field 1 an empty text. Such a code travels in a normal response,
// whereas refuse() ends the command with an interaction status and no response fields.
dm::Response answer(std::uint32_t command, std::uint8_t code) {
  return {command, cluster::Struct([code](tlv::Writer& w) {
            w.Uint(tlv::Context(0), code);
            w.String(tlv::Context(1), "");
          })};
}

}  // namespace

template <>
struct generalCommissioning::commands {
  // Both with the device lock held; they give the response's error code.
  [[nodiscard]] static std::uint8_t armFailSafe(Device& d, const dm::Ctx& ctx, std::chrono::nanoseconds duration,
                                                std::uint64_t breadcrumb);
  // saved receives what commit() returns. It stays as the caller made it when the request is
  // turned down.
  [[nodiscard]] static std::uint8_t complete(Device& d, const dm::Ctx& ctx, Device::saveResult& saved);
};

template <>
const dm::Info& generalCommissioning::Info() const { return kGeneralCommissioningInfo; }

template <>
platform::Result<void> generalCommissioning::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w,
                                                  tlv::Tag tag) {
  // Reading changes nothing, so the plain mutex is enough; the methods that notify or save use
  // locked.
  std::lock_guard lock(d_->mu_);
  switch (attribute) {
    case 0x0000:
      w.Uint(tag, d_->breadcrumb_);
      return {};
    case 0x0001:
      w.StartStruct(tag);
      w.Uint(tlv::Context(0), 60);   // FailSafeExpiryLengthSeconds
      w.Uint(tlv::Context(1), 900);  // MaxCumulativeFailsafeSeconds
      w.End();
      return {};
    case 0x0002:
      w.Uint(tag, d_->regulatory_);
      return {};
    case 0x0003:
      w.Uint(tag, 2);  // indoor and outdoor
      return {};
    case 0x0004:
      w.Bool(tag, true);
      return {};
  }
  return refuse(im::Status::kUnsupportedAttribute);
}

template <>
platform::Result<void> generalCommissioning::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  // Applies to every other attribute, including the ones Read knows.
  if (attribute != 0x0000) return refuse(im::Status::kUnsupportedWrite);
  // The breadcrumb is a single number, so there is nothing to append to.
  if (v.Append || v.Data.Type != tlv::TypeUint) return refuse(im::Status::kInvalidDataType);
  locked l(*d_);
  // The qualified name reaches the stored value, because Node's own Uint(tag, max) method hides
  // it. The report goes out even if the value is the same, unlike in armFailSafe.
  d_->breadcrumb_ = v.Data.Element::Uint;
  d_->notify(Device::view::kGC, {0x0000});
  return {};
}

template <>
platform::Result<dm::Response> generalCommissioning::Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                            const tlv::Node& fields) {
  cluster::Args a(fields);
  switch (command) {
    case 0x00: {
      const auto seconds = a.Uint(0, 0xFFFF);
      const auto breadcrumb = a.Uint(1, UINT64_MAX);
      // The arguments are read first and checked together. Until Err() is found empty, their
      // values must not be used.
      if (a.Err()) return platform::Fail(*a.Err());
      locked l(*d_);
      return answer(0x01, commands::armFailSafe(*d_, ctx, std::chrono::seconds(seconds), breadcrumb));
    }
    case 0x02: {
      const auto config = a.Uint(0, 0xFF);
      const std::string country = a.Str(1, 64);
      const auto breadcrumb = a.Uint(2, UINT64_MAX);
      if (a.Err()) return platform::Fail(*a.Err());
      // A country such as "DEU" passes the limit of 64 but fails here with a status, while a
      // config of 3 gets a normal response with code 1. Both checks come before the lock, so a
      // refused request changes nothing.
      if (country.size() != 2) return refuse(im::Status::kConstraintError);
      if (config > 2) return answer(0x03, kValueOutsideRange);
      Device& d = *d_;
      locked l(d);
      d.regulatory_ = static_cast<std::uint8_t>(config);
      d.country_ = country;
      d.breadcrumb_ = breadcrumb;
      d.notify(Device::view::kGC, {0x0002, 0x0000});
      d.save();
      // As with the commissioning's end, OK only once the new values are on
      // disk, so a restart cannot bring back the old country.
      return whenSaved<dm::Response>(l, answer(0x03, kOK));
    }
    case 0x04: {
      Device::saveResult saved;
      std::uint8_t code = 0;
      {
        // The inner block ends before saved is examined, so l has already been destroyed and the
        // lock is not held during the check.
        locked l(*d_);
        code = commands::complete(*d_, ctx, saved);
      }
      // Commissioning is confirmed only once the new fabric is on disk.
      if (saved && *saved) return refuse(im::Status::kFailure);
      return answer(0x05, code);
    }
  }
  return refuse(im::Status::kUnsupportedCommand);
}

// If fabric 1 holds the fail-safe, a request from fabric 2 gets code 4. With none armed, an open
// window turns CASE requests away and leaves the fail-safe to the PASE commissioner. Duration 0
// disarms, and is simply OK when nothing is armed.
std::uint8_t generalCommissioning::commands::armFailSafe(Device& d, const dm::Ctx& ctx,
                                                         std::chrono::nanoseconds duration, std::uint64_t breadcrumb) {
  const std::uint8_t fabric = ctx.Subject.FabricIndex;
  const bool viaCASE = ctx.Subject.AuthMode == dm::AuthMode::kCASE;
  if (d.fs_.armed && d.fs_.fabric != fabric) return kBusyWithOtherAdmin;
  if (!d.fs_.armed && d.win_.open && viaCASE) return kBusyWithOtherAdmin;
  if (duration != std::chrono::nanoseconds::zero()) {
    d.arm(fabric, duration);
    // Only a changed breadcrumb is reported. A disarm ignores the argument.
    if (breadcrumb != d.breadcrumb_) {
      d.breadcrumb_ = breadcrumb;
      d.notify(Device::view::kGC, {0x0000});
    }
  } else if (d.fs_.armed) {
    d.revert();
  }
  return kOK;
}

// Completion must come over CASE from the fabric that owns the fail-safe. For a new fabric this
// proves that its credentials work, since PASE gets code 2.
std::uint8_t generalCommissioning::commands::complete(Device& d, const dm::Ctx& ctx, Device::saveResult& saved) {
  if (!d.fs_.armed) return kNoFailSafe;
  if (ctx.Subject.AuthMode != dm::AuthMode::kCASE || ctx.Subject.FabricIndex != d.fs_.fabric) {
    return kInvalidAuthentication;
  }
  // Read before commit(), so the decision about the window does not depend on what commit() leaves
  // in fs_.
  const bool added = d.fs_.added.has_value();
  saved = d.commit();
  if (d.breadcrumb_ != 0) {
    d.breadcrumb_ = 0;
    d.notify(Device::view::kGC, {0x0000});
  }
  // A fail-safe that added no fabric leaves an open window as it is.
  if (added && d.win_.open) d.closeWindow();
  // Queued, not called here, because the device lock is held and a callback that uses the device
  // could block on it. The callback and the index are captured by value, as ctx may be gone by the
  // time it runs.
  if (d.cfg_.OnCommissioned) d.later([cb = d.cfg_.OnCommissioned, f = ctx.Subject.FabricIndex] { cb(f); });
  return kOK;
}

std::shared_ptr<dm::Cluster> newGeneralCommissioning(std::shared_ptr<Device> d) { return std::make_shared<generalCommissioning>(std::move(d)); }

}  // namespace tandrel::device
