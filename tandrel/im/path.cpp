#include "tandrel/im/path.h"

#include <fmt/format.h>

#include "tandrel/im/fields.h"

namespace tandrel::im {

using internal::Encoder;
using internal::optBool;
using internal::optUint;
using internal::reqUint;
using internal::take;

namespace {

template <typename T>
std::string partOrAny(const std::optional<T>& v) {
  return v ? fmt::format("{:#x}", *v) : "*";
}

}  // namespace

bool AttributePath::Concrete() const { return Endpoint && Cluster && Attribute; }

std::string AttributePath::String() const {
  std::string s = fmt::format("{}/{}/{}", partOrAny(Endpoint), partOrAny(Cluster), partOrAny(Attribute));
  if (ListAppend) {
    s += "[append]";
  } else if (ListIndex) {
    s += fmt::format("[{}]", *ListIndex);
  }
  return s;
}

platform::Result<void> AttributePath::Encode(tlv::Writer& w, tlv::Tag tag) const {
  return internal::encodeTo(w, tag, *this);
}

platform::Result<void> AttributePath::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = internal::expect(n, "AttributePathIB", tlv::TypeList); !ok) return ok;
  platform::Error err("");
  if (!take(EnableTagCompression, optBool(n, 0, "AttributePathIB.EnableTagCompression"), err) ||
      !take(Node, optUint<std::uint64_t>(n, 1, "AttributePathIB.Node"), err) ||
      !take(Endpoint, optUint<std::uint16_t>(n, 2, "AttributePathIB.Endpoint"), err) ||
      !take(Cluster, optUint<std::uint32_t>(n, 3, "AttributePathIB.Cluster"), err) ||
      !take(Attribute, optUint<std::uint32_t>(n, 4, "AttributePathIB.Attribute"), err)) {
    return platform::Fail(err);
  }
  const tlv::Node* five = n.Field(5);
  if (five != nullptr && five->Type == tlv::TypeNull) {
    ListAppend = true;
    return {};
  }
  if (!take(ListIndex, optUint<std::uint16_t>(n, 5, "AttributePathIB.ListIndex"), err)) return platform::Fail(err);
  return {};
}

platform::Result<void> EventPath::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = internal::expect(n, "EventPathIB", tlv::TypeList); !ok) return ok;
  platform::Error err("");
  if (!take(Node, optUint<std::uint64_t>(n, 0, "EventPathIB.Node"), err) ||
      !take(Endpoint, optUint<std::uint16_t>(n, 1, "EventPathIB.Endpoint"), err) ||
      !take(Cluster, optUint<std::uint32_t>(n, 2, "EventPathIB.Cluster"), err) ||
      !take(Event, optUint<std::uint32_t>(n, 3, "EventPathIB.Event"), err) ||
      !take(IsUrgent, optBool(n, 4, "EventPathIB.IsUrgent"), err)) {
    return platform::Fail(err);
  }
  return {};
}

std::string CommandPath::String() const {
  return fmt::format("{}/{:#x}/{:#x}", partOrAny(Endpoint), Cluster, Command);
}

platform::Result<void> CommandPath::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = internal::expect(n, "CommandPathIB", tlv::TypeList); !ok) return ok;
  platform::Error err("");
  if (!take(Endpoint, optUint<std::uint16_t>(n, 0, "CommandPathIB.Endpoint"), err) ||
      !take(Cluster, reqUint<std::uint32_t>(n, 1, "CommandPathIB.Cluster"), err) ||
      !take(Command, reqUint<std::uint32_t>(n, 2, "CommandPathIB.Command"), err)) {
    return platform::Fail(err);
  }
  return {};
}

platform::Result<void> ClusterPath::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = internal::expect(n, "ClusterPathIB", tlv::TypeList); !ok) return ok;
  platform::Error err("");
  if (!take(Node, optUint<std::uint64_t>(n, 0, "ClusterPathIB.Node"), err) ||
      !take(Endpoint, optUint<std::uint16_t>(n, 1, "ClusterPathIB.Endpoint"), err) ||
      !take(Cluster, optUint<std::uint32_t>(n, 2, "ClusterPathIB.Cluster"), err)) {
    return platform::Fail(err);
  }
  return {};
}

platform::Result<void> DataVersionFilter::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = internal::expect(n, "DataVersionFilterIB", tlv::TypeStruct); !ok) return ok;
  auto path = internal::reqKid(n, 0, "DataVersionFilterIB.Path", tlv::TypeList);
  if (!path) return platform::Fail(path.error());
  if (auto ok = Path.Decode(**path); !ok) return ok;
  auto v = reqUint<std::uint32_t>(n, 1, "DataVersionFilterIB.DataVersion");
  if (!v) return platform::Fail(v.error());
  DataVersion = *v;
  return {};
}

namespace internal {

void encode(Encoder& e, tlv::Tag tag, const AttributePath& p) {
  e.w.StartList(tag);
  if (p.EnableTagCompression) e.w.Bool(tlv::Context(0), *p.EnableTagCompression);
  e.optUint(1, p.Node);
  e.optUint(2, p.Endpoint);
  e.optUint(3, p.Cluster);
  e.optUint(4, p.Attribute);
  if (p.ListAppend) {
    e.w.Null(tlv::Context(5));
  } else {
    e.optUint(5, p.ListIndex);
  }
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const EventPath& p) {
  e.w.StartList(tag);
  e.optUint(0, p.Node);
  e.optUint(1, p.Endpoint);
  e.optUint(2, p.Cluster);
  e.optUint(3, p.Event);
  if (p.IsUrgent) e.w.Bool(tlv::Context(4), *p.IsUrgent);
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const CommandPath& p) {
  e.w.StartList(tag);
  e.optUint(0, p.Endpoint);
  e.w.Uint(tlv::Context(1), p.Cluster);
  e.w.Uint(tlv::Context(2), p.Command);
  e.w.End();
}

}  // namespace internal
}  // namespace tandrel::im
