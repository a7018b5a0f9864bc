/*
 * Converts whole interaction-model messages between payload bytes and structs. Each Unmarshal
 * resets its object, has parseMessage decode the payload into a node tree and store the revision,
 * then pulls members out by tag through the field readers. Each Marshal passes message a callback
 * that writes only its own members, while message adds the enclosing structure and the revision.
 * Lists run through array and writeArray, which call the block types' own Decode and encode.
 */
#include "tandrel/im/messages.h"

#include <functional>

#include "tandrel/im/fields.h"

namespace tandrel::im {

using internal::array;
using internal::Encoder;
using internal::malformed;
using internal::optBool;
using internal::reqBool;
using internal::reqUint;
using internal::take;
using internal::writeArray;

namespace {

constexpr std::uint8_t kRevisionTag = 0xff;

// The frame of every Marshal: an anonymous structure, the body's members, the
// revision last.
platform::Result<tlv::Bytes> message(std::uint8_t revision, const std::function<void(Encoder&)>& body) {
  tlv::Writer w;
  Encoder e{w, std::nullopt};
  w.StartStruct(tlv::Tag{});
  body(e);
  // Revision 0 means not set, so it goes out as 12, while an explicit 11 stays 11.
  w.Uint(tlv::Context(kRevisionTag), revision == 0 ? kRevision : revision);
  w.End();
  // The encoder's own error has to be looked at before Finish: a value that failed to decode was
  // skipped, which leaves a balanced structure that merely lacks that member.
  if (e.err) return platform::Fail(*e.err);
  return std::move(w).Finish();
}

// The first step of every Unmarshal: one anonymous structure and its revision.
platform::Result<tlv::Node> parseMessage(tlv::ByteView payload, std::uint8_t& revision) {
  auto root = tlv::DecodeStruct(payload);
  if (!root) return platform::Fail(malformed(root.error().Text()));
  auto rev = internal::optUint<std::uint8_t>(*root, kRevisionTag, "InteractionModelRevision");
  if (!rev) return platform::Fail(rev.error());
  // An absent revision and a transmitted 0 both end up as 0 and cannot be told apart afterwards.
  revision = rev->value_or(0);
  return root;
}

}  // namespace

// The reset comes first so that a reused object keeps nothing from an earlier payload, and so that
// it does not wipe the revision parseMessage stores. After a failure the object may hold the
// members read so far.
platform::Result<void> StatusResponse::Unmarshal(tlv::ByteView payload) {
  *this = {};
  auto root = parseMessage(payload, Revision);
  if (!root) return platform::Fail(root.error());
  auto s = reqUint<std::uint8_t>(*root, 0, "StatusResponseMessage.Status");
  if (!s) return platform::Fail(s.error());
  // The byte is converted without a check against the named codes, so an unnamed one is kept and
  // Marshal writes it back unchanged.
  Status = static_cast<im::Status>(*s);
  return {};
}

platform::Result<tlv::Bytes> StatusResponse::Marshal() const {
  return message(Revision, [&](Encoder& e) { e.w.Uint(tlv::Context(0), static_cast<std::uint8_t>(Status)); });
}

platform::Result<void> ReadRequest::Unmarshal(tlv::ByteView payload) {
  *this = {};
  auto root = parseMessage(payload, Revision);
  if (!root) return platform::Fail(root.error());
  const tlv::Node& n = *root;
  // A placeholder: it is returned only after a take has failed and overwritten it.
  platform::Error err("");
  // The || chain stops at the first failure, so members are read and reported in this order,
  // whatever their order in the payload. A bad attribute path hides a missing IsFabricFiltered.
  if (!take(AttributeRequests, array<AttributePath>(n, 0, "AttributeRequests"), err) ||
      !take(EventRequests, array<EventPath>(n, 1, "EventRequests"), err) ||
      !take(EventFilters, array<EventFilter>(n, 2, "EventFilters"), err) ||
      !take(FabricFiltered, reqBool(n, 3, "IsFabricFiltered"), err) ||
      !take(DataVersionFilters, array<DataVersionFilter>(n, 4, "DataVersionFilters"), err)) {
    return platform::Fail(err);
  }
  return {};
}

platform::Result<void> SubscribeRequest::Unmarshal(tlv::ByteView payload) {
  *this = {};
  auto root = parseMessage(payload, Revision);
  if (!root) return platform::Fail(root.error());
  const tlv::Node& n = *root;
  platform::Error err("");
  // Nothing is read at tag 6, so a member there is ignored and does not fail the request.
  if (!take(KeepSubscriptions, reqBool(n, 0, "KeepSubscriptions"), err) ||
      !take(MinIntervalFloor, reqUint<std::uint16_t>(n, 1, "MinIntervalFloor"), err) ||
      !take(MaxIntervalCeiling, reqUint<std::uint16_t>(n, 2, "MaxIntervalCeiling"), err) ||
      !take(AttributeRequests, array<AttributePath>(n, 3, "AttributeRequests"), err) ||
      !take(EventRequests, array<EventPath>(n, 4, "EventRequests"), err) ||
      !take(EventFilters, array<EventFilter>(n, 5, "EventFilters"), err) ||
      !take(FabricFiltered, reqBool(n, 7, "IsFabricFiltered"), err) ||
      !take(DataVersionFilters, array<DataVersionFilter>(n, 8, "DataVersionFilters"), err)) {
    return platform::Fail(err);
  }
  return {};
}

platform::Result<tlv::Bytes> SubscribeResponse::Marshal() const {
  return message(Revision, [&](Encoder& e) {
    e.w.Uint(tlv::Context(0), SubscriptionID);
    e.w.Uint(tlv::Context(2), MaxInterval);
  });
}

platform::Result<tlv::Bytes> ReportData::Marshal() const {
  return message(Revision, [&](Encoder& e) {
    e.optUint(0, SubscriptionID);
    // An absent list writes nothing, while an empty one writes an array with no members.
    writeArray(e, 1, AttributeReports);
    writeArray(e, 2, EventReports);
    if (MoreChunkedMessages) e.w.Bool(tlv::Context(3), true);
    if (SuppressResponse) e.w.Bool(tlv::Context(4), true);
  });
}

platform::Result<void> WriteRequest::Unmarshal(tlv::ByteView payload) {
  *this = {};
  auto root = parseMessage(payload, Revision);
  if (!root) return platform::Fail(root.error());
  const tlv::Node& n = *root;
  platform::Error err("");
  // take assigns the decoded optional as it is, so it needs an optional to land in. Absence
  // becomes false below.
  std::optional<bool> suppress;
  if (!take(suppress, optBool(n, 0, "SuppressResponse"), err) ||
      !take(TimedRequest, reqBool(n, 1, "TimedRequest"), err) ||
      !take(WriteRequests, array<AttributeData>(n, 2, "WriteRequests"), err)) {
    return platform::Fail(err);
  }
  SuppressResponse = suppress.value_or(false);
  // array reports an absent list as success, so the required list is enforced here. An empty list
  // passes.
  if (!WriteRequests) return platform::Fail(malformed("WriteRequests missing"));
  std::optional<bool> more;
  if (!take(more, optBool(n, 3, "MoreChunkedMessages"), err)) return platform::Fail(err);
  MoreChunkedMessages = more.value_or(false);
  return {};
}

platform::Result<tlv::Bytes> WriteResponse::Marshal() const {
  return message(Revision, [&](Encoder& e) {
    // writeArray would omit an absent list. std::in_place builds a present, empty vector instead,
    // so tag 0 is written either way.
    writeArray(e, 0, WriteResponses ? WriteResponses : std::optional<std::vector<AttributeStatus>>(std::in_place));
  });
}

platform::Result<void> InvokeRequest::Unmarshal(tlv::ByteView payload) {
  *this = {};
  auto root = parseMessage(payload, Revision);
  if (!root) return platform::Fail(root.error());
  const tlv::Node& n = *root;
  platform::Error err("");
  // Here SuppressResponse must be present, unlike in WriteRequest, where absence reads as false.
  if (!take(SuppressResponse, reqBool(n, 0, "SuppressResponse"), err) ||
      !take(TimedRequest, reqBool(n, 1, "TimedRequest"), err) ||
      !take(InvokeRequests, array<CommandData>(n, 2, "InvokeRequests"), err)) {
    return platform::Fail(err);
  }
  if (!InvokeRequests) return platform::Fail(malformed("InvokeRequests missing"));
  return {};
}

platform::Result<tlv::Bytes> InvokeResponseMessage::Marshal() const {
  return message(Revision, [&](Encoder& e) {
    // Written even when false, unlike the chunking flag below.
    e.w.Bool(tlv::Context(0), SuppressResponse);
    writeArray(e, 1, InvokeResponses ? InvokeResponses : std::optional<std::vector<InvokeResponse>>(std::in_place));
    if (MoreChunkedMessages) e.w.Bool(tlv::Context(2), true);
  });
}

platform::Result<void> TimedRequest::Unmarshal(tlv::ByteView payload) {
  *this = {};
  auto root = parseMessage(payload, Revision);
  if (!root) return platform::Fail(root.error());
  // The 16-bit type caps the timeout at 65535 ms; a larger number is refused, not truncated.
  auto t = reqUint<std::uint16_t>(*root, 0, "TimeoutMs");
  if (!t) return platform::Fail(t.error());
  TimeoutMs = *t;
  return {};
}

}  // namespace tandrel::im
