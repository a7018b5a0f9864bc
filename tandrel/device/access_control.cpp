// The Access Control cluster and the access decision.
#include <algorithm>

#include "tandrel/cluster/args.h"
#include "tandrel/device/clusters.h"

namespace tandrel::device {
namespace {

// These limits are both enforced on writes and served as attributes 0x0002 to 0x0004, so what a
// client reads is what it is held to.
constexpr std::size_t kMaxSubjects = 4;
constexpr std::size_t kMaxTargets = 3;
// Counted per fabric: Write compares it with the writer's own entries only.
constexpr std::size_t kMaxEntries = 4;

// ACLEntry stores the mode and the privilege as plain bytes, so the enum values are converted once
// here for the comparisons below.
constexpr std::uint8_t kCASE = static_cast<std::uint8_t>(dm::AuthMode::kCASE);
constexpr std::uint8_t kGroup = static_cast<std::uint8_t>(dm::AuthMode::kGroup);
constexpr std::uint8_t kAdminister = static_cast<std::uint8_t>(dm::Privilege::kAdminister);

// AccessControlEntryChanged change types.
constexpr std::uint8_t kChanged = 0, kAdded = 1, kRemoved = 2;

const dm::Info kAccessControlInfo{
    .ID = accessControl::kID,
    .Revision = 2,
    .FeatureMap = 0,
    .Attributes = {{.ID = 0x0000,
                    .Read = dm::Privilege::kAdminister,
                    .Write = dm::Privilege::kAdminister,
                    .FabricScoped = true,
                    .List = true},
                   {.ID = 0x0002},
                   {.ID = 0x0003},
                   {.ID = 0x0004}},
    .Commands = {},
    .Generated = {},
    .Events = {{.ID = 0x00, .Read = dm::Privilege::kAdminister}},
};

// A field that may be absent or null: nullopt for both.
const tlv::Node* present(const tlv::Node& n, std::uint8_t tag) {
  const tlv::Node* f = n.Field(tag);
  return f == nullptr || f->Type == tlv::TypeNull ? nullptr : f;
}

// A target needs at least one of cluster, endpoint and device type, and may not name both an
// endpoint and a device type. {cluster 6} passes; {endpoint 1, device type 0x0100} is refused, and
// so is a structure of nulls only.
platform::Result<Target> decodeTarget(const tlv::Node& n) {
  if (n.Type != tlv::TypeStruct) return refuse(im::Status::kConstraintError);
  Target t;
  // Three outcomes: an error for a wrong type or a value above max, an empty optional for an
  // absent or null field, otherwise the value. The errors have to be ruled out before the
  // optionals are looked at.
  auto field = [&](std::uint8_t tag, std::uint64_t max) -> platform::Result<std::optional<std::uint64_t>> {
    const tlv::Node* f = present(n, tag);
    if (f == nullptr) return std::optional<std::uint64_t>{};
    if (f->Type != tlv::TypeUint || f->Element::Uint > max) return refuse(im::Status::kConstraintError);
    return std::optional<std::uint64_t>(f->Element::Uint);
  };
  auto c = field(0, 0xFFFFFFFF);
  auto e = field(1, 0xFFFF);
  auto d = field(2, 0xFFFFFFFF);
  if (!c || !e || !d) return refuse(im::Status::kConstraintError);
  if (*c) t.Cluster = static_cast<std::uint32_t>(**c);
  if (*e) t.Endpoint = static_cast<std::uint16_t>(**e);
  if (*d) t.DeviceType = static_cast<std::uint32_t>(**d);
  if (!t.Cluster && !t.Endpoint && !t.DeviceType) return refuse(im::Status::kConstraintError);
  if (t.Endpoint && t.DeviceType) return refuse(im::Status::kConstraintError);
  return t;
}

// The fabric comes from the caller, never from field 254 of the input, so a writer can't create
// entries for another fabric. Something that is no structure is a wrong data type; a bad value
// inside one is a constraint error.
platform::Result<ACLEntry> decodeEntry(std::uint8_t fabric, const tlv::Node& n) {
  if (n.Type != tlv::TypeStruct) return refuse(im::Status::kInvalidDataType);
  auto priv = n.Uint(1, 0xFF);
  auto mode = n.Uint(2, 0xFF);
  // Both layers are checked, the read and the presence of the field, because the double
  // dereferences below rely on them.
  if (!priv || !mode || !*priv || !*mode) return refuse(im::Status::kConstraintError);
  ACLEntry e;
  e.FabricIndex = fabric;
  e.Privilege = static_cast<std::uint8_t>(**priv);
  e.AuthMode = static_cast<std::uint8_t>(**mode);
  // Only CASE and group entries can be written, and a group entry may not grant Administer.
  // Privilege 5 with mode 3 is refused, for example, while privilege 3 with mode 3 goes on.
  if (e.Privilege < 1 || e.Privilege > kAdminister || (e.AuthMode != kCASE && e.AuthMode != kGroup) ||
      (e.AuthMode == kGroup && e.Privilege == kAdminister)) {
    return refuse(im::Status::kConstraintError);
  }
  // An absent, null or empty list leaves Subjects empty, which subjectMatches takes as every
  // subject of that mode.
  if (const tlv::Node* subjects = present(n, 3)) {
    if (subjects->Type != tlv::TypeArray || subjects->Kids.size() > kMaxSubjects) {
      return refuse(im::Status::kConstraintError);
    }
    for (const tlv::Node& s : subjects->Kids) {
      if (s.Type != tlv::TypeUint) return refuse(im::Status::kConstraintError);
      const std::uint64_t v = s.Element::Uint;
      // A CASE subject is an operational node ID or a tag; a group subject has to fit 16 bits and
      // be non-zero.
      const bool ok = e.AuthMode == kCASE ? operational(v) || catSubject(v) : v >= 1 && v <= 0xFFFF;
      if (!ok) return refuse(im::Status::kConstraintError);
      e.Subjects.push_back(v);
    }
  }
  if (const tlv::Node* targets = present(n, 4)) {
    if (targets->Type != tlv::TypeArray || targets->Kids.size() > kMaxTargets) {
      return refuse(im::Status::kConstraintError);
    }
    for (const tlv::Node& t : targets->Kids) {
      auto target = decodeTarget(t);
      if (!target) return platform::Fail(target.error());
      e.Targets.push_back(*target);
    }
  }
  return e;
}

// The entry in TLV; full adds the fabric-sensitive fields 1 to 4.
void encode(tlv::Writer& w, tlv::Tag tag, const ACLEntry& e, bool full) {
  w.StartStruct(tag);
  if (full) {
    w.Uint(tlv::Context(1), e.Privilege);
    w.Uint(tlv::Context(2), e.AuthMode);
    // Empty lists are written as null, so an entry stored from an empty array reads back with null
    // there.
    if (e.Subjects.empty()) {
      w.Null(tlv::Context(3));
    } else {
      w.StartArray(tlv::Context(3));
      for (std::uint64_t s : e.Subjects) w.Uint(tlv::Tag{}, s);
      w.End();
    }
    if (e.Targets.empty()) {
      w.Null(tlv::Context(4));
    } else {
      w.StartArray(tlv::Context(4));
      for (const Target& t : e.Targets) {
        w.StartStruct(tlv::Tag{});
        cluster::nullableUint(w, tlv::Context(0), t.Cluster);
        cluster::nullableUint(w, tlv::Context(1), t.Endpoint);
        cluster::nullableUint(w, tlv::Context(2), t.DeviceType);
        w.End();
      }
      w.End();
    }
  }
  w.Uint(tlv::Context(254), e.FabricIndex);
  w.End();
}

// Expects the caller to have matched fabric and mode already: an empty list answers true without
// looking at either.
bool subjectMatches(const ACLEntry& e, const dm::Subject& s) {
  if (e.Subjects.empty()) return true;
  for (std::uint64_t subject : e.Subjects) {
    // The upper 32 bits mark a tag; of the lower 32, the upper half is its identifier and the
    // lower half its version. 0xFFFFFFFD00010002 is tag 1 from version 2 on, so a subject holding
    // 0x00010003 matches and one holding 0x00010001 does not.
    if ((subject >> 32) == 0xFFFFFFFDULL) {
      // A tag never matches by node ID; a holder of the same tag at the same
      // or a later version does.
      if (s.AuthMode != dm::AuthMode::kCASE) continue;
      const auto id = static_cast<std::uint16_t>(subject >> 16);
      const auto version = static_cast<std::uint16_t>(subject);
      for (std::uint32_t cat : s.CATs) {
        if (static_cast<std::uint16_t>(cat >> 16) == id && static_cast<std::uint16_t>(cat) >= version) return true;
      }
      continue;
    }
    if (subject == s.NodeID) return true;
  }
  return false;
}

}  // namespace

// Every field that is set has to match, and an unset one matches anything.
bool Device::targetMatches(const Target& t, std::uint16_t endpoint, std::uint32_t cluster) const {
  if (t.Cluster && *t.Cluster != cluster) return false;
  if (t.Endpoint && *t.Endpoint != endpoint) return false;
  // The device type is looked up on the endpoint at each decision instead of being stored with the
  // entry. Without a node or with an unknown endpoint the target does not match, so the entry
  // grants nothing.
  if (t.DeviceType) {
    if (cfg_.Node == nullptr) return false;
    auto ep = cfg_.Node->Endpoint(endpoint);
    if (!ep) return false;
    if (std::none_of(ep->DeviceTypes.begin(), ep->DeviceTypes.end(),
                     [&](const dm::DeviceType& d) { return d.ID == *t.DeviceType; })) {
      return false;
    }
  }
  return true;
}

// One entry has to pass every test alone; rights of several entries are not combined. Entries can
// only grant, so their order does not matter, and no match means refusal. No lock is taken here
// although the cluster guards entries_ with mu_, so the caller has to hold it.
bool Device::allowed(const dm::Subject& s, std::uint16_t endpoint, std::uint32_t cluster, dm::Privilege p) const {
  for (const ACLEntry& e : entries_) {
    if (e.FabricIndex != s.FabricIndex || e.AuthMode != static_cast<std::uint8_t>(s.AuthMode)) continue;
    // Privileges are not a plain scale, so Grants decides instead of a comparison: Operate (3)
    // does not include ProxyView (2).
    if (!dm::Grants(static_cast<dm::Privilege>(e.Privilege), p)) continue;
    if (!subjectMatches(e, s)) continue;
    if (!e.Targets.empty() && std::none_of(e.Targets.begin(), e.Targets.end(), [&](const Target& t) {
          return targetMatches(t, endpoint, cluster);
        })) {
      continue;
    }
    return true;
  }
  return false;
}

template <>
const dm::Info& accessControl::Info() const { return kAccessControlInfo; }

template <>
platform::Result<dm::Response> accessControl::Invoke(const dm::Ctx&, std::uint32_t, const tlv::Node&) {
  return refuse(im::Status::kUnsupportedCommand);
}

template <>
platform::Result<void> accessControl::Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  switch (attribute) {
    case 0x0000: {
      std::lock_guard lock(d_->mu_);
      w.StartArray(tag);
      for (const ACLEntry& e : d_->entries_) {
        // Entries of other fabrics shrink to their fabric index, or disappear when the read is
        // fabric-filtered.
        const bool own = e.FabricIndex == ctx.Subject.FabricIndex;
        if (ctx.FabricFiltered && !own) continue;
        encode(w, tlv::Tag{}, e, own);
      }
      w.End();
      return {};
    }
    case 0x0002:
      w.Uint(tag, kMaxSubjects);
      return {};
    case 0x0003:
      w.Uint(tag, kMaxTargets);
      return {};
    case 0x0004:
      w.Uint(tag, kMaxEntries);
      return {};
  }
  return refuse(im::Status::kUnsupportedAttribute);
}

template <>
platform::Result<void> accessControl::Write(const dm::Ctx& ctx, std::uint32_t attribute, const dm::WriteValue& v) {
  if (attribute != 0x0000) return refuse(im::Status::kUnsupportedWrite);
  const std::uint8_t fabric = ctx.Subject.FabricIndex;
  // The whole input is decoded before the lock is taken, so one bad entry refuses the write with
  // nothing changed.
  auto items = listItems<ACLEntry>(v, [fabric](const tlv::Node& n) { return decodeEntry(fabric, n); });
  if (!items) return platform::Fail(items.error());
  const std::vector<ACLEntry>& added = *items;

  Device& d = *d_;
  locked l(d);
  // A subject without a known fabric, as over PASE, has no list to write to.
  if (d.findFabric(fabric) == nullptr) return refuse(im::Status::kUnsupportedAccess);
  std::vector<ACLEntry> old, others;
  for (const ACLEntry& e : d.entries_) (e.FabricIndex == fabric ? old : others).push_back(e);
  std::vector<ACLEntry> result = v.Append ? old : std::vector<ACLEntry>{};
  result.insert(result.end(), added.begin(), added.end());
  // Has to come before entries_ is touched, so that a refused write leaves the old list whole.
  if (result.size() > kMaxEntries) return refuse(im::Status::kResourceExhausted);

  // The writer's entries move behind those of the other fabrics; each fabric keeps its own order.
  d.entries_ = std::move(others);
  d.entries_.insert(d.entries_.end(), result.begin(), result.end());
  d.notify(Device::view::kACL, {0x0000});

  const bool byCASE = ctx.Subject.AuthMode == dm::AuthMode::kCASE;
  const std::uint64_t admin = ctx.Subject.NodeID;
  const dm::Notifier n = d.notifiers_[static_cast<std::size_t>(Device::view::kACL)];
  // Events go by position, not by content. Replacing two entries with one gives changed for 0 and
  // removed for 1; appending to one entry starts at 1 and gives added only. An entry rewritten
  // unchanged still counts as changed.
  for (std::size_t j = v.Append ? old.size() : 0; j < std::max(old.size(), result.size()); ++j) {
    const std::uint8_t change = j >= old.size() ? kAdded : j < result.size() ? kChanged : kRemoved;
    ACLEntry latest = change == kRemoved ? old[j] : result[j];
    // The callback owns copies of all it needs, so it depends neither on this call's locals nor on
    // later changes to entries_.
    d.later([n, byCASE, admin, change, latest = std::move(latest)] {
      n.Emit(0x00, 1, latest.FabricIndex, [&](tlv::Writer& w, tlv::Tag tag) {
        w.StartStruct(tag);
        // Exactly one of fields 1 and 2 is set: the node ID of a CASE writer, or 0 in field 2 for
        // others.
        if (byCASE) {
          w.Uint(tlv::Context(1), admin);
          w.Null(tlv::Context(2));
        } else {
          w.Null(tlv::Context(1));
          w.Uint(tlv::Context(2), 0);
        }
        w.Uint(tlv::Context(3), change);
        encode(w, tlv::Context(4), latest, true);
        w.Uint(tlv::Context(254), latest.FabricIndex);
        w.End();
      });
    });
  }
  // A fabric that is not committed yet is not saved here. The reply goes through whenSaved, so a
  // failed save turns the write into a failure.
  if (d.committed(fabric)) d.save();
  return whenSaved(l, platform::Result<void>{});
}

std::shared_ptr<dm::Cluster> newAccessControl(std::shared_ptr<Device> d) { return std::make_shared<accessControl>(std::move(d)); }

}  // namespace tandrel::device
