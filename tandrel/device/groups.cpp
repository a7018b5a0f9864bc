// Group tables: the Groups cluster of each application endpoint, and the
// views of the group state the node hands the transport (which keys to
// accept) and the server (which endpoints a group message is for).
#include <algorithm>

#include "tandrel/cluster/args.h"
#include "tandrel/device/clusters.h"
#include "tandrel/message/keys.h"

namespace tandrel::device {
namespace {

// The limit is in bytes, so a 16-byte name passes and a 17-byte one is refused, and multi-byte
// characters reach it sooner.
constexpr std::size_t kMaxName = 16;

// Commands 0x00 to 0x03 answer with the generated response of the same ID. Commands 0x04 and 0x05
// have none and answer with a plain status, a split that Invoke has to keep.
const dm::Info kGroupsInfo{
    .ID = groupsCluster::kID,
    .Revision = 4,
    .FeatureMap = 0x1,  // group names
    .Attributes = {{.ID = 0x0000}},
    .Commands = {{.ID = 0x00, .Privilege = dm::Privilege::kManage, .FabricScoped = true},
                 {.ID = 0x01, .Privilege = dm::Privilege::kOperate, .FabricScoped = true},
                 {.ID = 0x02, .Privilege = dm::Privilege::kOperate, .FabricScoped = true},
                 {.ID = 0x03, .Privilege = dm::Privilege::kManage, .FabricScoped = true},
                 {.ID = 0x04, .Privilege = dm::Privilege::kManage, .FabricScoped = true},
                 {.ID = 0x05, .Privilege = dm::Privilege::kManage, .FabricScoped = true}},
    .Generated = {0x00, 0x01, 0x02, 0x03},
    .Events = {},
};

// A response of a status and a group ID (and, for ViewGroup, a name).
dm::Response groupResponse(std::uint32_t command, im::Status s, std::uint16_t group,
                           std::optional<std::string> name = std::nullopt) {
  // The writer function captures its own copies, so it holds no reference into the group table. An
  // absent name leaves field 2 out, while an empty one is still written.
  return {command, cluster::Struct([s, group, name = std::move(name)](tlv::Writer& w) {
            w.Uint(tlv::Context(0), static_cast<std::uint8_t>(s));
            w.Uint(tlv::Context(1), group);
            if (name) w.String(tlv::Context(2), *name);
          })};
}

}  // namespace

// Group state.

Group* Device::groupData::group(std::uint16_t id) {
  // The pointer leads into the table itself, so it is good only until a group is added or erased.
  auto it = std::find_if(table.begin(), table.end(), [id](const Group& g) { return g.ID == id; });
  return it == table.end() ? nullptr : &*it;
}

bool Device::groupData::member(std::uint16_t group, std::uint16_t endpoint) const {
  return std::any_of(table.begin(), table.end(), [&](const Group& g) {
    return g.ID == group && std::find(g.Endpoints.begin(), g.Endpoints.end(), endpoint) != g.Endpoints.end();
  });
}

// False means that nothing changed. The last endpoint takes the group with it: from {3, 4},
// endpoint 3 leaving keeps the group, and endpoint 4 leaving after it erases the group and frees
// its place under kMaxGroups.
bool Device::groupData::leave(std::uint16_t id, std::uint16_t endpoint) {
  Group* g = group(id);
  if (g == nullptr || std::erase(g->Endpoints, endpoint) == 0) return false;
  if (g->Endpoints.empty()) std::erase_if(table, [id](const Group& t) { return t.ID == id; });
  return true;
}

// A map entry alone is not enough, as the key set it names must exist too. The map may pair a
// group with several sets, and one existing set will do.
bool Device::groupData::hasKey(std::uint16_t group) const {
  return std::any_of(keyMap.begin(), keyMap.end(), [&](const GroupKey& k) {
    return k.Group == group && std::any_of(keySets.begin(), keySets.end(),
                                           [&](const GroupKeySet& s) { return s.ID == k.KeySet; });
  });
}

GroupKeySet* Device::groupData::keySet(std::uint16_t id) {
  auto it = std::find_if(keySets.begin(), keySets.end(), [id](const GroupKeySet& s) { return s.ID == id; });
  return it == keySets.end() ? nullptr : &*it;
}

// A fabric without an entry gets an empty one here, so add checks that the fabric exists before it
// calls this. Code that only looks uses groups_.find.
Device::groupData& Device::groupsOf(std::uint8_t fabric) { return groups_[fabric]; }

// Called with the device locked and the change already made. The notice goes to the Group Key
// Management view because the group table is an attribute there. A fabric that is not yet
// committed is not saved.
void Device::groupsChanged(std::uint8_t fabric, std::vector<std::uint32_t> attributes) {
  notify(view::kGKM, std::move(attributes));
  if (committed(fabric)) save();
}

// Gives one entry for each key set that has both a derivable key and a mapped group in the table.
// If set 1 maps group 5 with a member and set 2 maps group 6 without any, only set 1 gives an
// entry, with groups {5}.
std::vector<GroupReception> Device::GroupReceptions() const {
  std::lock_guard lock(mu_);
  std::vector<GroupReception> out;
  // A fabric added under the fail-safe waits in fs_.added and not in this list, so its keys are
  // not handed out before it is committed.
  for (const fabric& f : fabrics_) {
    auto g = groups_.find(f.index());
    if (g == groups_.end()) continue;
    const groupData& data = g->second;
    for (const GroupKeySet& set : data.keySets) {
      GroupReception r{.FabricIndex = f.index(), .FabricID = f.id.FabricID, .Keys = {}, .Groups = {}};
      for (const GroupKey& k : data.keyMap) {
        if (k.KeySet != set.ID || std::find(r.Groups.begin(), r.Groups.end(), k.Group) != r.Groups.end()) continue;
        if (std::any_of(data.table.begin(), data.table.end(), [&](const Group& t) { return t.ID == k.Group; })) {
          r.Groups.push_back(k.Group);
        }
      }
      if (r.Groups.empty()) continue;
      for (const Bytes& epoch : set.KeySet.EpochKeys) {
        // The operational key comes from the epoch key and the compressed fabric ID together. An
        // epoch whose derivation fails is left out, and the set's other epochs still count.
        if (auto key = message::GroupOperationalKey(epoch, f.cfid)) r.Keys.emplace_back(key->begin(), key->end());
      }
      if (r.Keys.empty()) continue;
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::vector<std::uint16_t> Device::GroupEndpoints(std::uint8_t fabric, std::uint16_t group) const {
  std::lock_guard lock(mu_);
  // An uncommitted fabric may already have members in its table, but no group message is for them
  // yet.
  if (!committed(fabric)) return {};
  auto g = groups_.find(fabric);
  if (g == groups_.end()) return {};
  for (const Group& t : g->second.table) {
    if (t.ID == group) return t.Endpoints;
  }
  return {};
}

// The Groups cluster.

const dm::Info& groupsCluster::Info() const { return kGroupsInfo; }

platform::Result<void> groupsCluster::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  if (attribute != 0x0000) return refuse(im::Status::kUnsupportedAttribute);
  w.Uint(tag, 0x80);  // group names supported
  return {};
}

platform::Result<void> groupsCluster::Write(const dm::Ctx&, std::uint32_t, const dm::WriteValue&) {
  return refuse(im::Status::kUnsupportedWrite);
}

// Serves commands 0x00 and 0x05. All checks come before the first change, so a refusal leaves the
// table as it was. Invoke has already limited id to 0xFFFF, which keeps the cast below lossless.
im::Status groupsCluster::add(std::uint8_t fabric, std::uint16_t endpoint, std::uint64_t id,
                              const std::string& name) {
  if (id == 0 || name.size() > kMaxName) return im::Status::kConstraintError;
  Device& d = *d_;
  locked l(d);
  if (d.findFabric(fabric) == nullptr) return im::Status::kUnsupportedAccess;
  Device::groupData& g = d.groupsOf(fabric);
  const auto group = static_cast<std::uint16_t>(id);
  if (!g.hasKey(group)) return im::Status::kUnsupportedAccess;
  Group* have = g.group(group);
  if (have == nullptr) {
    // Only a new group needs a place. With the table full, an endpoint can still join or rename a
    // group that is in it.
    if (g.table.size() >= kMaxGroups) return im::Status::kResourceExhausted;
    g.table.push_back(Group{group, {}, {}});
    // Taken after the push, which may move the whole table.
    have = &g.table.back();
  }
  // A group has one name for all its endpoints, so the latest add renames it for the others too.
  have->Name = name;
  if (std::find(have->Endpoints.begin(), have->Endpoints.end(), endpoint) == have->Endpoints.end()) {
    have->Endpoints.push_back(endpoint);
  }
  d.groupsChanged(fabric, {0x0001});
  // Added only once on disk; otherwise the group is kept for the owner's
  // saver, but the answer says it was not saved.
  return l.Release() ? im::Status::kSuccess : im::Status::kFailure;
}

platform::Result<dm::Response> groupsCluster::Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                     const tlv::Node& fields) {
  const std::uint8_t fabric = ctx.Subject.FabricIndex;
  const std::uint16_t endpoint = ctx.Endpoint;
  cluster::Args a(fields);
  switch (command) {
    case 0x00:
    case 0x05: {
      const auto group = a.Uint(0, 0xFFFF);
      // Long names are let through here so that add judges the length, and command 0x00 can answer
      // with a response that holds kConstraintError and the group.
      const std::string name = a.Str(1, 0xFFFF);
      if (a.Err()) return platform::Fail(*a.Err());
      if (command == 0x00) {
        return groupResponse(0x00, add(fabric, endpoint, group, name), static_cast<std::uint16_t>(group));
      }
      // Without a predicate, or when it says no, the command succeeds and does nothing, even for a
      // group ID that add would refuse. The predicate runs before the device is locked.
      if (!identifying_ || !identifying_()) return dm::Response{};
      if (const im::Status s = add(fabric, endpoint, group, name); s != im::Status::kSuccess) return refuse(s);
      return dm::Response{};
    }
    case 0x01: {
      const auto group = static_cast<std::uint16_t>(a.Uint(0, 0xFFFF));
      if (a.Err()) return platform::Fail(*a.Err());
      if (group == 0) return groupResponse(0x01, im::Status::kConstraintError, group, "");
      std::lock_guard lock(d_->mu_);
      auto g = d_->groups_.find(fabric);
      if (g != d_->groups_.end() && g->second.member(group, endpoint)) {
        // The name is copied into the response while the lock is still held.
        return groupResponse(0x01, im::Status::kSuccess, group, g->second.group(group)->Name);
      }
      return groupResponse(0x01, im::Status::kNotFound, group, "");
    }
    case 0x02: {
      const tlv::Node* list = fields.Field(0);
      if (list == nullptr || list->Type != tlv::TypeArray) return refuse(im::Status::kInvalidCommand);
      std::vector<std::uint16_t> asked;
      for (const tlv::Node& n : list->Kids) {
        // One bad element refuses the whole command, before any group is looked up.
        if (n.Type != tlv::TypeUint || n.Element::Uint > 0xFFFF) return refuse(im::Status::kInvalidCommand);
        asked.push_back(static_cast<std::uint16_t>(n.Element::Uint));
      }
      std::vector<std::uint16_t> found;
      {
        std::lock_guard lock(d_->mu_);
        if (auto g = d_->groups_.find(fabric); g != d_->groups_.end()) {
          for (const Group& t : g->second.table) {
            if (!g->second.member(t.ID, endpoint)) continue;
            // An empty list asks for all groups of the endpoint. For an endpoint in 5 and 7, {}
            // finds both, {7} finds 7 and {9} finds none.
            if (asked.empty() || std::find(asked.begin(), asked.end(), t.ID) != asked.end()) found.push_back(t.ID);
          }
        }
      }
      return dm::Response{0x02, cluster::Struct([found = std::move(found)](tlv::Writer& w) {
                            w.Null(tlv::Context(0));  // capacity: unknown
                            w.StartArray(tlv::Context(1));
                            for (std::uint16_t id : found) w.Uint(tlv::Tag{}, id);
                            w.End();
                          })};
    }
    case 0x03: {
      const auto group = static_cast<std::uint16_t>(a.Uint(0, 0xFFFF));
      if (a.Err()) return platform::Fail(*a.Err());
      Device& d = *d_;
      locked l(d);
      if (group == 0) return groupResponse(0x03, im::Status::kConstraintError, group);
      auto g = d.groups_.find(fabric);
      if (g == d.groups_.end() || !g->second.leave(group, endpoint)) {
        return groupResponse(0x03, im::Status::kNotFound, group);
      }
      d.groupsChanged(fabric, {0x0001});
      return groupResponse(0x03, l.Release() ? im::Status::kSuccess : im::Status::kFailure, group);
    }
    case 0x04: {
      Device& d = *d_;
      locked l(d);
      auto g = d.groups_.find(fabric);
      if (g == d.groups_.end()) return dm::Response{};
      std::vector<std::uint16_t> ids;
      // The IDs are copied first, because leave erases a group that loses its last endpoint and
      // would upset a loop over the table.
      for (const Group& t : g->second.table) ids.push_back(t.ID);
      bool left = false;
      // The call to leave stands first in the ||, so it still runs for the remaining IDs once one
      // has returned true.
      for (std::uint16_t id : ids) left = g->second.leave(id, endpoint) || left;
      // An endpoint that was in no group causes no notice and no save, and the command still
      // succeeds.
      if (left) d.groupsChanged(fabric, {0x0001});
      return whenSaved(l, platform::Result<dm::Response>{dm::Response{}});
    }
  }
  return refuse(im::Status::kUnsupportedCommand);
}

}  // namespace tandrel::device
