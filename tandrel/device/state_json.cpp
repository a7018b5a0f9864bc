/*
 * Turns a State into JSON and back, with ToJSON and FromJSON as the two entry points. Reading goes
 * through small field readers that share one pattern: a missing or null member succeeds and leaves
 * the output alone, a malformed one returns an error naming its key. The object decoders fill a
 * local value, gather their readers' results through all, and return the first error, so one bad
 * leaf fails the whole load and no half-filled State comes out.
 */
#include "tandrel/device/state_json.h"

#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tandrel::device {
namespace {

using platform::json::Json;
using platform::json::OrderedJson;

platform::Error bad(std::string_view key) { return platform::Errorf("device: state: bad {}", key); }

OrderedJson bytes(const Bytes& b) { return platform::json::Base64(b); }

OrderedJson optBytes(const std::optional<Bytes>& b) { return b ? bytes(*b) : OrderedJson(nullptr); }

template <typename T>
OrderedJson optNumber(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// Adds to the object passed in instead of making a new one, so the same fields serve the IPK,
// which starts from an empty object, and a GroupKeySet, which already holds its ID.
OrderedJson keySetFields(OrderedJson j, const KeySet& k) {
  j["Policy"] = k.Policy;
  OrderedJson keys = OrderedJson::array();
  for (const Bytes& b : k.EpochKeys) keys.push_back(bytes(b));
  j["EpochKeys"] = std::move(keys);
  j["StartTimes"] = k.StartTimes;
  return j;
}

// The member, or null when absent or null.
const Json* member(const Json& j, std::string_view key) {
  // Folding null into absent gives the readers one case to skip, and lets the nulls ToJSON writes
  // for empty lists and unset optionals read back as defaults.
  const Json* v = platform::json::Find(j, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

template <typename T>
platform::Result<void> number(const Json& j, std::string_view key, T& out) {
  const Json* v = member(j, key);
  if (v == nullptr) return {};
  // The value is compared as 64 bits before it is narrowed, so an oversized one fails instead of
  // wrapping. The type test comes first because get throws on a non-number; it also turns down
  // negatives and fractions, even 1.0.
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    return platform::Fail(bad(key));
  }
  out = static_cast<T>(v->get<std::uint64_t>());
  return {};
}

template <typename T>
platform::Result<void> optNumber(const Json& j, std::string_view key, std::optional<T>& out) {
  // number succeeds both for a missing member and for a real 0, so presence has to be settled
  // first. Without this test a Target lacking Endpoint would come back with Endpoint 0 instead of
  // unset.
  if (member(j, key) == nullptr) return {};
  T v{};
  if (auto r = number(j, key, v); !r) return r;
  out = v;
  return {};
}

platform::Result<Bytes> decodeBytes(const Json& v, std::string_view key) {
  // get throws when the value is not a string; testing first keeps the failure in the Result.
  if (!v.is_string()) return platform::Fail(bad(key));
  auto b = platform::json::FromBase64(v.get<std::string>());
  if (!b) return platform::Fail(bad(key));
  return std::move(*b);
}

platform::Result<void> byteField(const Json& j, std::string_view key, Bytes& out) {
  const Json* v = member(j, key);
  if (v == nullptr) return {};
  auto b = decodeBytes(*v, key);
  if (!b) return platform::Fail(b.error());
  out = std::move(*b);
  return {};
}

platform::Result<void> text(const Json& j, std::string_view key, std::string& out) {
  const Json* v = member(j, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return platform::Fail(bad(key));
  out = v->get<std::string>();
  return {};
}

// Each element of the list under key, decoded by f; absent or null: none.
template <typename T, typename F>
platform::Result<void> list(const Json& j, std::string_view key, std::vector<T>& out, F f) {
  const Json* v = member(j, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return platform::Fail(bad(key));
  // Elements reach f as they are, without going through member, so while a null list is empty, a
  // null inside a list of numbers or byte strings is an error. Items decoded before a failure stay
  // in out; callers then drop the whole object.
  for (const Json& e : *v) {
    platform::Result<T> item = f(e);
    if (!item) return platform::Fail(item.error());
    out.push_back(std::move(*item));
  }
  return {};
}

template <typename T>
platform::Result<T> numberOf(const Json& e, std::string_view key) {
  // For Endpoints, T is 16 bits wide: 65535 passes, while 65536 is refused here instead of being
  // cast to 0.
  if (!e.is_number_unsigned() || e.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    return platform::Fail(bad(key));
  }
  return static_cast<T>(e.get<std::uint64_t>());
}

// The braced list is evaluated in full, left to right, before this runs. Later fields are
// therefore still decoded after an earlier one failed, and the error returned is that of the first
// failing field in the written order.
platform::Result<void> all(std::initializer_list<platform::Result<void>> results) {
  for (const auto& r : results) {
    if (!r) return r;
  }
  return {};
}

platform::Result<KeySet> keySetOf(const Json& j) {
  if (!j.is_object()) return platform::Fail(bad("key set"));
  KeySet k;
  auto r = all({number(j, "Policy", k.Policy),
                list(j, "EpochKeys", k.EpochKeys, [](const Json& e) { return decodeBytes(e, "EpochKeys"); }),
                list(j, "StartTimes", k.StartTimes,
                     [](const Json& e) { return numberOf<std::uint64_t>(e, "StartTimes"); })});
  if (!r) return platform::Fail(r.error());
  return k;
}

platform::Result<FabricState> fabricOf(const Json& j) {
  if (!j.is_object()) return platform::Fail(bad("Fabrics"));
  FabricState f;
  auto r = all({number(j, "Index", f.Index), byteField(j, "Root", f.Root), byteField(j, "NOC", f.NOC),
                byteField(j, "Key", f.Key), number(j, "VendorID", f.VendorID), text(j, "Label", f.Label)});
  if (!r) return platform::Fail(r.error());
  // ICAC is optional in FabricState, which byteField cannot express: it is set only when the
  // member is there, so ToJSON's null reads back as unset.
  if (const Json* icac = member(j, "ICAC")) {
    auto b = decodeBytes(*icac, "ICAC");
    if (!b) return platform::Fail(b.error());
    f.ICAC = std::move(*b);
  }
  if (const Json* ipk = member(j, "IPK")) {
    auto k = keySetOf(*ipk);
    if (!k) return platform::Fail(k.error());
    f.IPK = std::move(*k);
  }
  // Runs only after the plain fields passed, so with both Index and Groups malformed the error
  // names Index.
  r = all({list(j, "GroupKeySets", f.GroupKeySets,
                [](const Json& e) -> platform::Result<GroupKeySet> {
                  GroupKeySet s;
                  if (auto n = number(e, "ID", s.ID); !n) return platform::Fail(n.error());
                  auto k = keySetOf(e);
                  if (!k) return platform::Fail(k.error());
                  s.KeySet = std::move(*k);
                  return s;
                }),
           list(j, "GroupKeyMap", f.GroupKeyMap,
                [](const Json& e) -> platform::Result<GroupKey> {
                  if (!e.is_object()) return platform::Fail(bad("GroupKeyMap"));
                  GroupKey k;
                  if (auto n = all({number(e, "Group", k.Group), number(e, "KeySet", k.KeySet)}); !n) {
                    return platform::Fail(n.error());
                  }
                  return k;
                }),
           list(j, "Groups", f.Groups, [](const Json& e) -> platform::Result<Group> {
             if (!e.is_object()) return platform::Fail(bad("Groups"));
             Group g;
             auto n = all({number(e, "ID", g.ID), text(e, "Name", g.Name),
                           list(e, "Endpoints", g.Endpoints,
                                [](const Json& x) { return numberOf<std::uint16_t>(x, "Endpoints"); })});
             if (!n) return platform::Fail(n.error());
             return g;
           })});
  if (!r) return platform::Fail(r.error());
  return f;
}

platform::Result<ACLEntry> entryOf(const Json& j) {
  if (!j.is_object()) return platform::Fail(bad("ACL"));
  ACLEntry e;
  auto r = all({number(j, "FabricIndex", e.FabricIndex), number(j, "Privilege", e.Privilege),
                number(j, "AuthMode", e.AuthMode),
                list(j, "Subjects", e.Subjects, [](const Json& x) { return numberOf<std::uint64_t>(x, "Subjects"); }),
                list(j, "Targets", e.Targets, [](const Json& x) -> platform::Result<Target> {
                  if (!x.is_object()) return platform::Fail(bad("Targets"));
                  Target t;
                  // An element holding just Cluster 6 yields a Target with Cluster set and the
                  // other two unset, as would explicit nulls for them.
                  auto n = all({optNumber(x, "Cluster", t.Cluster), optNumber(x, "Endpoint", t.Endpoint),
                                optNumber(x, "DeviceType", t.DeviceType)});
                  if (!n) return platform::Fail(n.error());
                  return t;
                })});
  if (!r) return platform::Fail(r.error());
  return e;
}

}  // namespace

OrderedJson ToJSON(const State& s) {
  // array() matters when there are no fabrics: a default-constructed value would be written as
  // null, not as an empty list.
  OrderedJson fabrics = OrderedJson::array();
  for (const FabricState& f : s.Fabrics) {
    OrderedJson j;
    j["Index"] = f.Index;
    j["Root"] = bytes(f.Root);
    j["ICAC"] = optBytes(f.ICAC);
    j["NOC"] = bytes(f.NOC);
    j["Key"] = bytes(f.Key);
    j["VendorID"] = f.VendorID;
    j["Label"] = f.Label;
    j["IPK"] = keySetFields(OrderedJson::object(), f.IPK);
    if (!f.GroupKeySets.empty()) {
      OrderedJson sets = OrderedJson::array();
      for (const GroupKeySet& k : f.GroupKeySets) {
        OrderedJson e;
        e["ID"] = k.ID;
        sets.push_back(keySetFields(std::move(e), k.KeySet));
      }
      j["GroupKeySets"] = std::move(sets);
    }
    if (!f.GroupKeyMap.empty()) {
      OrderedJson map = OrderedJson::array();
      // Each inner pair starts with a string, which makes nlohmann build an object here and not an
      // array of arrays.
      for (const GroupKey& k : f.GroupKeyMap) map.push_back(OrderedJson{{"Group", k.Group}, {"KeySet", k.KeySet}});
      j["GroupKeyMap"] = std::move(map);
    }
    if (!f.Groups.empty()) {
      OrderedJson groups = OrderedJson::array();
      for (const Group& g : f.Groups) {
        groups.push_back(OrderedJson{{"ID", g.ID}, {"Name", g.Name}, {"Endpoints", g.Endpoints}});
      }
      j["Groups"] = std::move(groups);
    }
    fabrics.push_back(std::move(j));
  }
  OrderedJson acl = OrderedJson::array();
  for (const ACLEntry& e : s.ACL) {
    OrderedJson j;
    j["FabricIndex"] = e.FabricIndex;
    j["Privilege"] = e.Privilege;
    j["AuthMode"] = e.AuthMode;
    // An empty vector would convert to an empty array, so null is chosen explicitly; list reads
    // either as no subjects.
    j["Subjects"] = e.Subjects.empty() ? OrderedJson(nullptr) : OrderedJson(e.Subjects);
    if (e.Targets.empty()) {
      j["Targets"] = nullptr;
    } else {
      OrderedJson targets = OrderedJson::array();
      for (const Target& t : e.Targets) {
        OrderedJson tj;
        tj["Cluster"] = optNumber(t.Cluster);
        tj["Endpoint"] = optNumber(t.Endpoint);
        tj["DeviceType"] = optNumber(t.DeviceType);
        targets.push_back(std::move(tj));
      }
      j["Targets"] = std::move(targets);
    }
    acl.push_back(std::move(j));
  }
  OrderedJson j;
  j["Fabrics"] = std::move(fabrics);
  j["ACL"] = std::move(acl);
  j["Regulatory"] = s.Regulatory;
  j["Country"] = s.Country;
  if (s.NextIndex != 0) j["NextIndex"] = s.NextIndex;
  return j;
}

platform::Result<State> FromJSON(const Json& j) {
  if (!j.is_object()) return platform::Fail(platform::Error("device: state: not an object"));
  State s;
  // For example, a number among a fabric's EpochKeys fails in decodeBytes and passes up through
  // keySetOf and fabricOf as "device: state: bad EpochKeys", with no hint of which fabric held it.
  auto r = all({list(j, "Fabrics", s.Fabrics, fabricOf), list(j, "ACL", s.ACL, entryOf),
                number(j, "Regulatory", s.Regulatory), text(j, "Country", s.Country),
                number(j, "NextIndex", s.NextIndex)});
  if (!r) return platform::Fail(r.error());
  return s;
}

}  // namespace tandrel::device
