// The Group Key Management cluster: each fabric's key sets, its map from
// groups to key sets, its identity protection key, and the report of its
// group table.
#include <algorithm>

#include "tandrel/cluster/args.h"
#include "tandrel/device/clusters.h"
#include "tandrel/message/keys.h"

namespace tandrel::device {
namespace {


// Only key set read (0x03 is the removal) and the index list answer with data, hence two Generated
// IDs; the other two commands give a bare status. The key map is the one writable attribute.
const dm::Info kGroupKeysInfo{
    .ID = groupKeys::kID,
    .Revision = 2,
    .FeatureMap = 0,
    .Attributes = {{.ID = 0x0000, .Write = dm::Privilege::kManage, .FabricScoped = true, .List = true},
                   {.ID = 0x0001, .FabricScoped = true, .List = true},
                   {.ID = 0x0002},
                   {.ID = 0x0003}},
    .Commands = {{.ID = 0x00, .Privilege = dm::Privilege::kAdminister, .FabricScoped = true},
                 {.ID = 0x01, .Privilege = dm::Privilege::kAdminister, .FabricScoped = true},
                 {.ID = 0x03, .Privilege = dm::Privilege::kAdminister, .FabricScoped = true},
                 {.ID = 0x04, .Privilege = dm::Privilege::kAdminister, .FabricScoped = true}},
    .Generated = {0x02, 0x05},
    .Events = {},
};

// Each number is tested in three steps: readable and in range, present, and not 0. Set 0 is the
// identity protection key, which no group may be mapped to.
platform::Result<GroupKey> decodeGroupKey(const tlv::Node& n) {
  if (n.Type != tlv::TypeStruct) return refuse(im::Status::kInvalidDataType);
  auto group = n.Uint(1, 0xFFFF);
  auto set = n.Uint(2, 0xFFFF);
  if (!group || !set || !*group || !*set || **group == 0 || **set == 0) return refuse(im::Status::kConstraintError);
  return GroupKey{static_cast<std::uint16_t>(**group), static_cast<std::uint16_t>(**set)};
}

// A GroupKeySetStruct: its ID and the key set, or the status refusing it.
platform::Result<std::pair<std::uint16_t, KeySet>> decodeKeySet(const tlv::Node& n) {
  auto id = n.Uint(0, 0xFFFF);
  auto policy = n.Uint(1, 0xFF);
  // The outer test catches a wrong type or a value out of range, the inner one a missing field.
  // Both must pass before the double dereference further down.
  if (!id || !policy || !*id || !*policy) return refuse(im::Status::kInvalidCommand);
  KeySet ks;
  bool present[3] = {false, false, false};
  // Slot i uses field 2 + 2i for the key and 3 + 2i for its start time: 2 and 3, 4 and 5, 6 and 7.
  for (std::uint8_t i = 0; i < 3; ++i) {
    const tlv::Node* key = n.Field(static_cast<std::uint8_t>(2 + 2 * i));
    const tlv::Node* start = n.Field(static_cast<std::uint8_t>(3 + 2 * i));
    // An unused slot must be sent as null; leaving the field out is an error.
    if (key == nullptr || start == nullptr) return refuse(im::Status::kInvalidCommand);
    const bool keyNull = key->Type == tlv::TypeNull, startNull = start->Type == tlv::TypeNull;
    // Only a pair of nulls means unused. A key without a start time, or the reverse, falls through
    // to the type check and is refused.
    if (keyNull && startNull) continue;
    if (key->Type != tlv::TypeOctets || start->Type != tlv::TypeUint) return refuse(im::Status::kInvalidCommand);
    if (key->Data.size() != 16) return refuse(im::Status::kConstraintError);
    present[i] = true;
    ks.EpochKeys.emplace_back(key->Data.begin(), key->Data.end());
    ks.StartTimes.push_back(start->Element::Uint);
  }
  // The vectors are packed, so a set with slots 1 and 3 would look like one with slots 1 and 2;
  // present reveals the gap. StartTimes[0] is read only when slot 0 was given, so it exists and
  // belongs to that slot.
  if (!present[0] || ks.StartTimes[0] == 0 || (present[2] && !present[1])) return refuse(im::Status::kInvalidCommand);
  // Start times must rise strictly: 10, 20 passes, 10, 10 does not.
  for (std::size_t i = 1; i < ks.StartTimes.size(); ++i) {
    if (ks.StartTimes[i] <= ks.StartTimes[i - 1]) return refuse(im::Status::kInvalidCommand);
  }
  // Policy 1 and anything above it are refused with different statuses, so 0 is the only policy
  // that gets stored.
  if (**policy == 1) return refuse(im::Status::kInvalidCommand);
  if (**policy >= 2) return refuse(im::Status::kConstraintError);
  ks.Policy = 0;
  return std::pair{static_cast<std::uint16_t>(**id), std::move(ks)};
}

}  // namespace

// Each of these takes the device lock itself, so Invoke must call them without holding it.
template <>
struct groupKeys::commands {
  [[nodiscard]] static platform::Result<dm::Response> keySetWrite(Device& d, const dm::Ctx& ctx,
                                                                  const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> keySetRead(Device& d, const dm::Ctx& ctx,
                                                                 const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> keySetRemove(Device& d, const dm::Ctx& ctx,
                                                                   const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> readAllIndices(Device& d, const dm::Ctx& ctx);
};

template <>
const dm::Info& groupKeys::Info() const { return kGroupKeysInfo; }

template <>
platform::Result<void> groupKeys::Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  // Both limits are constants and need no lock. The extra 1 counts set 0, which is kept with the
  // fabric and not in keySets.
  if (attribute == 0x0002 || attribute == 0x0003) {
    w.Uint(tag, attribute == 0x0002 ? kMaxGroups : kMaxKeySets + 1);
    return {};
  }
  if (attribute != 0x0000 && attribute != 0x0001) return refuse(im::Status::kUnsupportedAttribute);
  std::lock_guard lock(d_->mu_);
  const Device& d = *d_;
  w.StartArray(tag);
  for (const Device::fabric* f : d.fabricView()) {
    const std::uint8_t index = f->index();
    // A fabric without group data contributes no entries, and find() does not create data for it
    // during a read. With filtering on, only the requester's own fabric is listed.
    auto g = d.groups_.find(index);
    if (g == d.groups_.end() || (ctx.FabricFiltered && index != ctx.Subject.FabricIndex)) continue;
    if (attribute == 0x0000) {
      for (const GroupKey& k : g->second.keyMap) {
        w.StartStruct(tlv::Tag{});
        w.Uint(tlv::Context(1), k.Group);
        w.Uint(tlv::Context(2), k.KeySet);
        // Field 254 names the fabric an entry belongs to, which an unfiltered reader needs to tell
        // the entries apart.
        w.Uint(tlv::Context(254), index);
        w.End();
      }
    } else {
      for (const Group& group : g->second.table) {
        w.StartStruct(tlv::Tag{});
        w.Uint(tlv::Context(1), group.ID);
        w.StartArray(tlv::Context(2));
        for (std::uint16_t ep : group.Endpoints) w.Uint(tlv::Tag{}, ep);
        w.End();
        w.String(tlv::Context(3), group.Name);
        w.Uint(tlv::Context(254), index);
        w.End();
      }
    }
  }
  w.End();
  return {};
}

template <>
platform::Result<void> groupKeys::Write(const dm::Ctx& ctx, std::uint32_t attribute, const dm::WriteValue& v) {
  if (attribute != 0x0000) return refuse(im::Status::kUnsupportedWrite);
  // Decoded before the lock is taken; one bad entry refuses the whole write.
  auto entries = listItems<GroupKey>(v, decodeGroupKey);
  if (!entries) return platform::Fail(entries.error());

  Device& d = *d_;
  locked l(d);
  const std::uint8_t fabric = ctx.Subject.FabricIndex;
  if (d.findFabric(fabric) == nullptr) return refuse(im::Status::kUnsupportedAccess);
  Device::groupData& g = d.groupsOf(fabric);
  // Works on a separate list, so a refusal halfway leaves the stored map untouched. An append
  // starts from the present entries, a replacement from none, which means that writing an empty
  // list clears the map.
  std::vector<GroupKey> map = v.Append ? g.keyMap : std::vector<GroupKey>{};
  for (const GroupKey& e : *entries) {
    // Only an identical pair counts as a duplicate: with 5 to 1 stored, 5 to 2 is still accepted.
    // The check also covers repeats within the same write.
    if (std::find(map.begin(), map.end(), e) != map.end()) return refuse(im::Status::kFailure);
    if (map.size() >= kMaxKeyMap) return refuse(im::Status::kResourceExhausted);
    map.push_back(e);
  }
  g.keyMap = std::move(map);
  d.groupsChanged(fabric, {0x0000});
  return whenSaved(l, platform::Result<void>{});
}

template <>
platform::Result<dm::Response> groupKeys::Invoke(const dm::Ctx& ctx, std::uint32_t command, const tlv::Node& fields) {
  switch (command) {
    case 0x00:
      return commands::keySetWrite(*d_, ctx, fields);
    case 0x01:
      return commands::keySetRead(*d_, ctx, fields);
    case 0x03:
      return commands::keySetRemove(*d_, ctx, fields);
    case 0x04:
      return commands::readAllIndices(*d_, ctx);
  }
  return refuse(im::Status::kUnsupportedCommand);
}

// Set 0 replaces the fabric's identity protection key; any other ID goes into the fabric's group
// data. Decoding is finished before the lock, so a malformed set changes nothing.
platform::Result<dm::Response> groupKeys::commands::keySetWrite(Device& d, const dm::Ctx& ctx,
                                                                const tlv::Node& fields) {
  const tlv::Node* set = fields.Field(0);
  if (set == nullptr || set->Type != tlv::TypeStruct) return refuse(im::Status::kInvalidCommand);
  auto decoded = decodeKeySet(*set);
  if (!decoded) return platform::Fail(decoded.error());
  auto& [id, ks] = *decoded;

  locked l(d);
  const std::uint8_t index = ctx.Subject.FabricIndex;
  Device::fabric* f = d.findFabric(index);
  if (f == nullptr) return refuse(im::Status::kUnsupportedAccess);
  if (id != 0) {
    Device::groupData& g = d.groupsOf(index);
    // Replacing a known set does not count against the limit, so it works even when the table is
    // full.
    if (GroupKeySet* have = g.keySet(id)) {
      have->KeySet = std::move(ks);
    } else {
      if (g.keySets.size() >= kMaxKeySets) return refuse(im::Status::kResourceExhausted);
      g.keySets.push_back(GroupKeySet{id, std::move(ks)});
    }
    // The list is empty because no attribute of this cluster shows the key sets, so there is
    // nothing to report.
    d.groupsChanged(index, {});
    return whenSaved(l, platform::Result<dm::Response>{dm::Response{}});
  }
  // A new identity protection key: later CASE handshakes use it, sessions
  // already open keep theirs.
  auto ipk = message::GroupOperationalKey(ks.EpochKeys.front(), f->cfid);
  // The key is derived before anything is assigned, so on failure the old key and the old set both
  // remain and still match.
  if (!ipk) return refuse(im::Status::kFailure);
  // id.IPK holds the derived operational key and ipk the set as it was sent, which keySetRead
  // reports from. The two must change together under the lock. The set is moved last because its
  // first epoch key is needed for the derivation.
  f->id.IPK = *ipk;
  f->ipk = std::move(ks);
  // A fabric still under the fail-safe must not reach the saved state, so its new key is not saved
  // here.
  if (d.committed(index)) d.save();
  return whenSaved(l, platform::Result<dm::Response>{dm::Response{}});
}

platform::Result<dm::Response> groupKeys::commands::keySetRead(Device& d, const dm::Ctx& ctx, const tlv::Node& fields) {
  cluster::Args a(fields);
  const auto id = static_cast<std::uint16_t>(a.Uint(0, 0xFFFF));
  if (a.Err()) return platform::Fail(*a.Err());
  std::lock_guard lock(d.mu_);
  const std::uint8_t index = ctx.Subject.FabricIndex;
  const Device::fabric* f = d.findFabric(index);
  if (f == nullptr) return refuse(im::Status::kNotFound);
  KeySet ks;
  if (id == 0) {
    ks = f->ipk;
  } else {
    auto g = d.groups_.find(index);
    // The same status covers a fabric without group data and an unknown ID.
    GroupKeySet* have = g == d.groups_.end() ? nullptr : g->second.keySet(id);
    if (have == nullptr) return refuse(im::Status::kNotFound);
    ks = have->KeySet;
  }
  // Epoch keys never leave the node.
  return dm::Response{0x02, cluster::Struct([id, policy = ks.Policy, starts = ks.StartTimes](tlv::Writer& w) {
                        w.StartStruct(tlv::Context(0));
                        w.Uint(tlv::Context(0), id);
                        w.Uint(tlv::Context(1), policy);
                        // All three slots are written, used or not. With start times 10 and 20,
                        // fields 3 and 5 carry them, field 7 is null, and so are the keys in 2, 4
                        // and 6.
                        for (std::uint8_t i = 0; i < 3; ++i) {
                          w.Null(tlv::Context(static_cast<std::uint8_t>(2 + 2 * i)));
                          if (i < starts.size()) {
                            w.Uint(tlv::Context(static_cast<std::uint8_t>(3 + 2 * i)), starts[i]);
                          } else {
                            w.Null(tlv::Context(static_cast<std::uint8_t>(3 + 2 * i)));
                          }
                        }
                        w.End();
                      })};
}

platform::Result<dm::Response> groupKeys::commands::keySetRemove(Device& d, const dm::Ctx& ctx,
                                                                 const tlv::Node& fields) {
  cluster::Args a(fields);
  const auto id = static_cast<std::uint16_t>(a.Uint(0, 0xFFFF));
  if (a.Err()) return platform::Fail(*a.Err());
  // Set 0 cannot be removed, since a fabric needs its identity protection key for CASE.
  if (id == 0) return refuse(im::Status::kInvalidCommand);
  locked l(d);
  const std::uint8_t index = ctx.Subject.FabricIndex;
  auto g = d.groups_.find(index);
  // The end() test has to come first, because the last condition dereferences g.
  if (g == d.groups_.end() || d.findFabric(index) == nullptr || g->second.keySet(id) == nullptr) {
    return refuse(im::Status::kNotFound);
  }
  std::erase_if(g->second.keySets, [id](const GroupKeySet& s) { return s.ID == id; });
  // Map entries go with their set, so no group is left pointing at a removed key. Removing set 1
  // while group 5 maps to it reports attribute 0x0000; removing a set with no mapping reports
  // nothing.
  const bool mapped = std::erase_if(g->second.keyMap, [id](const GroupKey& k) { return k.KeySet == id; }) > 0;
  d.groupsChanged(index, mapped ? std::vector<std::uint32_t>{0x0000} : std::vector<std::uint32_t>{});
  return whenSaved(l, platform::Result<dm::Response>{dm::Response{}});
}

platform::Result<dm::Response> groupKeys::commands::readAllIndices(Device& d, const dm::Ctx& ctx) {
  // Set 0 lives outside keySets, so it is put in by hand and comes first. A requester without
  // group data gets just this one ID.
  std::vector<std::uint16_t> ids{0};
  {
    // The lock covers only the copying of the IDs. The response is built from that copy after the
    // lock is released.
    std::lock_guard lock(d.mu_);
    if (auto g = d.groups_.find(ctx.Subject.FabricIndex); g != d.groups_.end()) {
      for (const GroupKeySet& s : g->second.keySets) ids.push_back(s.ID);
    }
  }
  return dm::Response{0x05, cluster::Struct([ids = std::move(ids)](tlv::Writer& w) {
                        w.StartArray(tlv::Context(0));
                        for (std::uint16_t id : ids) w.Uint(tlv::Tag{}, id);
                        w.End();
                      })};
}

std::shared_ptr<dm::Cluster> newGroupKeys(std::shared_ptr<Device> d) { return std::make_shared<groupKeys>(std::move(d)); }

}  // namespace tandrel::device
