/*
 * Serves the descriptive attributes of the node and of bridged devices from stored fields, and
 * accepts writes to a few of them. Static Info tables declare what each cluster offers, and the
 * switch in each Read has to answer the same IDs. State that can change is stored under mu_ and
 * the Notifier copied there; reports and callbacks follow once the lock is released. Bind supplies
 * that Notifier, and for BasicInformation it also emits the StartUp event.
 */
#include "tandrel/cluster/basic_information.h"

#include "tandrel/cluster/args.h"
#include "tandrel/im/status.h"

namespace tandrel::cluster {
namespace {

using dm::Privilege;

// These IDs are named because the tables, the Read switches and the write or change paths must
// agree on them.
constexpr std::uint32_t kNodeLabel = 0x0005;
constexpr std::uint32_t kLocation = 0x0006;
constexpr std::uint32_t kSerialNumber = 0x000F;
constexpr std::uint32_t kReachable = 0x0011;

// An ID added here also needs a case in BasicInformation::Read, which otherwise answers
// kUnsupportedAttribute. One given a Write privilege needs a branch in Write too, or it ends in
// kUnsupportedWrite.
const dm::Info kBasicFull = {
    .ID = BasicInformation::kID,
    .Revision = 4,
    .Attributes =
        {
            {.ID = 0x0000},                                // DataModelRevision
            {.ID = 0x0001},                                // VendorName
            {.ID = 0x0002},                                // VendorID
            {.ID = 0x0003},                                // ProductName
            {.ID = 0x0004},                                // ProductID
            {.ID = kNodeLabel, .Write = Privilege::kManage},
            {.ID = kLocation, .Write = Privilege::kAdminister},
            {.ID = 0x0007},  // HardwareVersion
            {.ID = 0x0008},  // HardwareVersionString
            {.ID = 0x0009},  // SoftwareVersion
            {.ID = 0x000A},  // SoftwareVersionString
            {.ID = kSerialNumber},
            {.ID = 0x0012},  // UniqueID
            {.ID = 0x0013},  // CapabilityMinima
            {.ID = 0x0015},  // SpecificationVersion
            {.ID = 0x0016},  // MaxPathsPerInvoke
        },
    .Events = {{.ID = 0x00}},  // StartUp
};

// The same without SerialNumber, for a node that has none: AttributeList and
// access checks never offer what the node cannot answer.
const dm::Info kBasicNoSerial = [] {
  // Copies kBasicFull, which must stay defined above: objects in one source file are initialized
  // in order of definition, so an earlier copy would read a table not yet built.
  dm::Info info = kBasicFull;
  std::erase_if(info.Attributes, [](const dm::Attr& a) { return a.ID == kSerialNumber; });
  return info;
}();

const dm::Info kBridged = {
    .ID = BridgedDeviceBasicInformation::kID,
    .Revision = 4,
    .Attributes =
        {
            {.ID = 0x0001},  // VendorName
            {.ID = 0x0003},  // ProductName
            {.ID = kNodeLabel, .Write = Privilege::kManage},
            {.ID = kReachable},
            {.ID = 0x0012},  // UniqueID
        },
    .Events = {{.ID = 0x03}},  // ReachableChanged
};

}  // namespace

// Both tables have static storage, so the returned reference stays valid. SerialNumber decides on
// every call, which is why it has to be settled before the cluster is in use.
const dm::Info& BasicInformation::Info() const { return SerialNumber.empty() ? kBasicNoSerial : kBasicFull; }

platform::Result<dm::Response> BasicInformation::Invoke(const dm::Ctx&, std::uint32_t, const tlv::Node&) {
  return platform::Fail(im::Err(im::Status::kUnsupportedCommand));
}

// The lock is held for the whole switch, so label_ and location_ cannot change while they are
// being written out.
platform::Result<void> BasicInformation::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case 0x0000:
      w.Uint(tag, 18);
      return {};
    case 0x0001:
      w.String(tag, VendorName);
      return {};
    case 0x0002:
      w.Uint(tag, VendorID);
      return {};
    case 0x0003:
      w.String(tag, ProductName);
      return {};
    case 0x0004:
      w.Uint(tag, ProductID);
      return {};
    case kNodeLabel:
      w.String(tag, label_);
      return {};
    case kLocation:
      // The "XX" placeholder exists only in the answer; location_ itself stays empty, and that is
      // what OnChange receives.
      w.String(tag, location_.empty() ? "XX" : location_);
      return {};
    case 0x0007:
      w.Uint(tag, HardwareVersion);
      return {};
    case 0x0008:
      w.String(tag, HardwareVersionString);
      return {};
    case 0x0009:
      w.Uint(tag, SoftwareVersion);
      return {};
    case 0x000A:
      w.String(tag, SoftwareVersionString);
      return {};
    case kSerialNumber:
      // Leaves the switch for the kUnsupportedAttribute below, in step with Info, which drops the
      // attribute under the same condition.
      if (SerialNumber.empty()) break;
      w.String(tag, SerialNumber);
      return {};
    case 0x0012:
      w.String(tag, UniqueID);
      return {};
    case 0x0013:
      w.StartStruct(tag);
      w.Uint(tlv::Context(0), 3);  // CASE sessions per fabric
      w.Uint(tlv::Context(1), 3);  // subscriptions per fabric
      w.End();
      return {};
    case 0x0015:
      w.Uint(tag, 0x01040000);
      return {};
    case 0x0016:
      w.Uint(tag, 1);
      return {};
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
}

// Checks and stores under the lock, copies what the reports need, then reports. A refused value
// returns before anything is stored, so neither the Notifier nor OnChange hears of it. Writing the
// value already held still counts as a change.
platform::Result<void> BasicInformation::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  std::string label, location;
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    if (attribute == kNodeLabel) {
      auto s = WriteString(v, 32);
      if (!s) return platform::Fail(s.error());
      label_ = std::move(*s);
    } else if (attribute == kLocation) {
      auto s = WriteString(v, 2);
      if (!s) return platform::Fail(s.error());
      // WriteString bounds the length only from above, so shorter values are caught here: "US"
      // passes, while "U" and an empty string give kConstraintError. A controller therefore cannot
      // set the location back to empty.
      if (s->size() != 2) return platform::Fail(im::Err(im::Status::kConstraintError));
      location_ = std::move(*s);
    } else {
      return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
    }
    // Both strings are copied even though one changed, because OnChange takes the pair. Copying
    // under the lock keeps the two consistent with each other.
    label = label_;
    location = location_;
    n = notifier_;
  }
  // mu_ is not recursive, so a callback that came back into Read or SetLabels with the lock held
  // would deadlock.
  n.Changed({attribute});
  if (OnChange) OnChange(label, location);
  return {};
}

// Lengths are not checked here, unlike in Write. An empty location is accepted and makes Read
// answer "XX" again.
void BasicInformation::SetLabels(const std::string& label, const std::string& location) {
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    label_ = label;
    location_ = location;
    n = notifier_;
  }
  n.Changed({kNodeLabel, kLocation});
}

// SoftwareVersion must be set by now, since the event carries its value at this moment. The
// Notifier is stored first and the event emitted outside the lock.
void BasicInformation::Bind(dm::Notifier n) {
  {
    std::lock_guard lock(mu_);
    notifier_ = n;
  }
  const std::uint32_t version = SoftwareVersion;
  // version is captured by value, so the Encoder does not depend on this object or on the call
  // still being active.
  n.Emit(0x00, dm::kCriticalPriority, 0, Struct([version](tlv::Writer& w) { w.Uint(tlv::Context(0), version); }));
}

BridgedDeviceBasicInformation::BridgedDeviceBasicInformation(std::string vendor, std::string product,
                                                             std::string unique_id, std::string label)
    : VendorName(std::move(vendor)),
      ProductName(std::move(product)),
      UniqueID(std::move(unique_id)),
      label_(std::move(label)) {}

std::shared_ptr<BridgedDeviceBasicInformation> NewBridgedDeviceBasicInformation(std::string vendor,
                                                                                std::string product,
                                                                                std::string unique_id,
                                                                                std::string label) {
  return std::make_shared<BridgedDeviceBasicInformation>(std::move(vendor), std::move(product),
                                                         std::move(unique_id), std::move(label));
}

// One table serves every bridged device, with no variant for empty fields: an empty VendorName is
// still offered and read as an empty string.
const dm::Info& BridgedDeviceBasicInformation::Info() const { return kBridged; }

platform::Result<dm::Response> BridgedDeviceBasicInformation::Invoke(const dm::Ctx&, std::uint32_t,
                                                                     const tlv::Node&) {
  return platform::Fail(im::Err(im::Status::kUnsupportedCommand));
}

platform::Result<void> BridgedDeviceBasicInformation::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w,
                                                           tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case 0x0001:
      w.String(tag, VendorName);
      return {};
    case 0x0003:
      w.String(tag, ProductName);
      return {};
    case kNodeLabel:
      w.String(tag, label_);
      return {};
    case kReachable:
      w.Bool(tag, reachable_);
      return {};
    case 0x0012:
      w.String(tag, UniqueID);
      return {};
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
}

platform::Result<void> BridgedDeviceBasicInformation::Write(const dm::Ctx&, std::uint32_t attribute,
                                                            const dm::WriteValue& v) {
  // The attribute and the value are both checked before the lock is taken, since neither check
  // touches shared state.
  if (attribute != kNodeLabel) return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
  auto s = WriteString(v, 32);
  if (!s) return platform::Fail(s.error());
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    // Copied rather than moved, because OnLabel still needs the string after the lock is released.
    label_ = *s;
    n = notifier_;
  }
  n.Changed({kNodeLabel});
  if (OnLabel) OnLabel(*s);
  return {};
}

std::string BridgedDeviceBasicInformation::Label() {
  std::lock_guard lock(mu_);
  return label_;
}

// Stores any length and reports even when the label is unchanged; the 32-byte limit applies only
// to Write.
void BridgedDeviceBasicInformation::SetLabel(const std::string& label) {
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    label_ = label;
    n = notifier_;
  }
  n.Changed({kNodeLabel});
}

// Reports transitions only. A new device starts reachable, so SetReachable(true) does nothing at
// first, while SetReachable(false) reports the attribute and emits an event carrying false.
void BridgedDeviceBasicInformation::SetReachable(bool reachable) {
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    const bool old = reachable_;
    reachable_ = reachable;
    // Comparing and storing under one lock means that of two tasks setting the same new value,
    // only one reports it.
    if (old == reachable) return;
    n = notifier_;
  }
  n.Changed({kReachable});
  n.Emit(0x03, dm::kInfoPriority, 0, Struct([reachable](tlv::Writer& w) { w.Bool(tlv::Context(0), reachable); }));
}

// Only stores the Notifier; no event is emitted, unlike BasicInformation::Bind.
void BridgedDeviceBasicInformation::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  notifier_ = n;
}

}  // namespace tandrel::cluster
