#include "tandrel/im/blocks.h"

#include "tandrel/im/fields.h"

namespace tandrel::im {

using internal::expect;
using internal::kid;
using internal::malformed;
using internal::optUint;
using internal::reqKid;
using internal::reqUint;
using internal::take;

namespace {

// A required member of type structure at tag, decoded as a StatusIB.
platform::Result<void> decodeStatus(const tlv::Node& n, std::uint8_t tag, std::string_view name, StatusIB& out) {
  auto k = reqKid(n, tag, name, tlv::TypeStruct);
  if (!k) return platform::Fail(k.error());
  return out.Decode(**k);
}

// A path member: required, a list, decoded by the path's own decoder.
template <typename P>
platform::Result<void> decodePath(const tlv::Node& n, std::uint8_t tag, std::string_view name, P& out) {
  auto k = reqKid(n, tag, name, tlv::TypeList);
  if (!k) return platform::Fail(k.error());
  return out.Decode(**k);
}

// A member of any type at tag, kept as a Value.
platform::Result<void> decodeValue(const tlv::Node& n, std::uint8_t tag, std::string_view name, Value& out) {
  const tlv::Node* f = n.Field(tag);
  if (f == nullptr) return platform::Fail(malformed(fmt::format("{} missing", name)));
  out = ValueOf(*f);
  return {};
}

// Decodes exactly one of the two structure members of a report block.
template <typename A, typename B>
platform::Result<void> decodeOneOf(const tlv::Node& n, std::string_view name_a, std::string_view name_b,
                                   std::string_view both, std::optional<A>& a, std::optional<B>& b) {
  auto ka = kid(n, 0, name_a, tlv::TypeStruct);
  if (!ka) return platform::Fail(ka.error());
  auto kb = kid(n, 1, name_b, tlv::TypeStruct);
  if (!kb) return platform::Fail(kb.error());
  if ((*ka == nullptr) == (*kb == nullptr)) return platform::Fail(malformed(both));
  if (*ka != nullptr) {
    a.emplace();
    return a->Decode(**ka);
  }
  b.emplace();
  return b->Decode(**kb);
}

}  // namespace

platform::Result<void> StatusIB::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "StatusIB", tlv::TypeStruct); !ok) return ok;
  auto s = reqUint<std::uint8_t>(n, 0, "StatusIB.Status");
  if (!s) return platform::Fail(s.error());
  Status = static_cast<im::Status>(*s);
  platform::Error err("");
  if (!take(ClusterStatus, optUint<std::uint8_t>(n, 1, "StatusIB.ClusterStatus"), err)) return platform::Fail(err);
  return {};
}

platform::Result<void> AttributeData::Encode(tlv::Writer& w, tlv::Tag tag) const {
  return internal::encodeTo(w, tag, *this);
}

platform::Result<void> AttributeData::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "AttributeDataIB", tlv::TypeStruct); !ok) return ok;
  platform::Error err("");
  if (!take(DataVersion, optUint<std::uint32_t>(n, 0, "AttributeDataIB.DataVersion"), err)) return platform::Fail(err);
  if (auto ok = decodePath(n, 1, "AttributeDataIB.Path", Path); !ok) return ok;
  return decodeValue(n, 2, "AttributeDataIB.Data", Data);
}

platform::Result<void> AttributeStatus::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "AttributeStatusIB", tlv::TypeStruct); !ok) return ok;
  if (auto ok = decodePath(n, 0, "AttributeStatusIB.Path", Path); !ok) return ok;
  return decodeStatus(n, 1, "AttributeStatusIB.ErrorStatus", Status);
}

platform::Result<void> AttributeReport::Encode(tlv::Writer& w, tlv::Tag tag) const {
  return internal::encodeTo(w, tag, *this);
}

platform::Result<void> AttributeReport::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "AttributeReportIB", tlv::TypeStruct); !ok) return ok;
  return decodeOneOf(n, "AttributeReportIB.AttributeStatus", "AttributeReportIB.AttributeData",
                     "AttributeReportIB needs exactly one of status and data", Status, Data);
}

platform::Result<void> EventFilter::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "EventFilterIB", tlv::TypeStruct); !ok) return ok;
  platform::Error err("");
  if (!take(Node, optUint<std::uint64_t>(n, 0, "EventFilterIB.Node"), err) ||
      !take(EventMin, reqUint<std::uint64_t>(n, 1, "EventFilterIB.EventMin"), err)) {
    return platform::Fail(err);
  }
  return {};
}

platform::Result<void> EventData::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "EventDataIB", tlv::TypeStruct); !ok) return ok;
  if (auto ok = decodePath(n, 0, "EventDataIB.Path", Path); !ok) return ok;
  platform::Error err("");
  constexpr std::string_view kStamp = "EventDataIB timestamp";
  if (!take(EventNumber, reqUint<std::uint64_t>(n, 1, "EventDataIB.EventNumber"), err) ||
      !take(Priority, reqUint<std::uint8_t>(n, 2, "EventDataIB.Priority"), err) ||
      !take(EpochTimestamp, optUint<std::uint64_t>(n, 3, kStamp), err) ||
      !take(SystemTimestamp, optUint<std::uint64_t>(n, 4, kStamp), err) ||
      !take(DeltaEpoch, optUint<std::uint64_t>(n, 5, kStamp), err) ||
      !take(DeltaSystem, optUint<std::uint64_t>(n, 6, kStamp), err)) {
    return platform::Fail(err);
  }
  return decodeValue(n, 7, "EventDataIB.Data", Data);
}

platform::Result<void> EventStatus::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "EventStatusIB", tlv::TypeStruct); !ok) return ok;
  if (auto ok = decodePath(n, 0, "EventStatusIB.Path", Path); !ok) return ok;
  return decodeStatus(n, 1, "EventStatusIB.ErrorStatus", Status);
}

platform::Result<void> EventReport::Encode(tlv::Writer& w, tlv::Tag tag) const {
  return internal::encodeTo(w, tag, *this);
}

platform::Result<void> EventReport::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "EventReportIB", tlv::TypeStruct); !ok) return ok;
  return decodeOneOf(n, "EventReportIB.EventStatus", "EventReportIB.EventData",
                     "EventReportIB needs exactly one of status and data", Status, Data);
}

platform::Result<void> CommandData::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "CommandDataIB", tlv::TypeStruct); !ok) return ok;
  if (auto ok = decodePath(n, 0, "CommandDataIB.Path", Path); !ok) return ok;
  auto fields = kid(n, 1, "CommandDataIB.Fields", tlv::TypeStruct);
  if (!fields) return platform::Fail(fields.error());
  if (*fields != nullptr) Fields = ValueOf(**fields);
  platform::Error err("");
  if (!take(Ref, optUint<std::uint16_t>(n, 2, "CommandDataIB.Ref"), err)) return platform::Fail(err);
  return {};
}

platform::Result<void> CommandStatus::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "CommandStatusIB", tlv::TypeStruct); !ok) return ok;
  if (auto ok = decodePath(n, 0, "CommandStatusIB.Path", Path); !ok) return ok;
  if (auto ok = decodeStatus(n, 1, "CommandStatusIB.ErrorStatus", Status); !ok) return ok;
  platform::Error err("");
  if (!take(Ref, optUint<std::uint16_t>(n, 2, "CommandStatusIB.Ref"), err)) return platform::Fail(err);
  return {};
}

platform::Result<void> InvokeResponse::Decode(const tlv::Node& n) {
  *this = {};
  if (auto ok = expect(n, "InvokeResponseIB", tlv::TypeStruct); !ok) return ok;
  return decodeOneOf(n, "InvokeResponseIB.Command", "InvokeResponseIB.Status",
                     "InvokeResponseIB needs exactly one of command and status", Command, Status);
}

namespace internal {

void encode(Encoder& e, tlv::Tag tag, const StatusIB& b) {
  e.w.StartStruct(tag);
  e.w.Uint(tlv::Context(0), static_cast<std::uint8_t>(b.Status));
  e.optUint(1, b.ClusterStatus);
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const AttributeData& b) {
  e.w.StartStruct(tag);
  e.optUint(0, b.DataVersion);
  encode(e, tlv::Context(1), b.Path);
  e.value(tlv::Context(2), b.Data);
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const AttributeStatus& b) {
  e.w.StartStruct(tag);
  encode(e, tlv::Context(0), b.Path);
  encode(e, tlv::Context(1), b.Status);
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const AttributeReport& b) {
  e.w.StartStruct(tag);
  if (b.Status) encode(e, tlv::Context(0), *b.Status);
  if (b.Data) encode(e, tlv::Context(1), *b.Data);
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const EventData& b) {
  e.w.StartStruct(tag);
  encode(e, tlv::Context(0), b.Path);
  e.w.Uint(tlv::Context(1), b.EventNumber);
  e.w.Uint(tlv::Context(2), b.Priority);
  e.optUint(3, b.EpochTimestamp);
  e.optUint(4, b.SystemTimestamp);
  e.optUint(5, b.DeltaEpoch);
  e.optUint(6, b.DeltaSystem);
  e.value(tlv::Context(7), b.Data);
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const EventStatus& b) {
  e.w.StartStruct(tag);
  encode(e, tlv::Context(0), b.Path);
  encode(e, tlv::Context(1), b.Status);
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const EventReport& b) {
  e.w.StartStruct(tag);
  if (b.Status) encode(e, tlv::Context(0), *b.Status);
  if (b.Data) encode(e, tlv::Context(1), *b.Data);
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const CommandData& b) {
  e.w.StartStruct(tag);
  encode(e, tlv::Context(0), b.Path);
  if (!b.Fields.empty()) e.value(tlv::Context(1), b.Fields);
  e.optUint(2, b.Ref);
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const CommandStatus& b) {
  e.w.StartStruct(tag);
  encode(e, tlv::Context(0), b.Path);
  encode(e, tlv::Context(1), b.Status);
  e.optUint(2, b.Ref);
  e.w.End();
}

void encode(Encoder& e, tlv::Tag tag, const InvokeResponse& b) {
  e.w.StartStruct(tag);
  if (b.Command) encode(e, tlv::Context(0), *b.Command);
  if (b.Status) encode(e, tlv::Context(1), *b.Status);
  e.w.End();
}

}  // namespace internal
}  // namespace tandrel::im
