#include "pellow/camera/webrtc.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "pellow/camera/items.h"
#include "pellow/tlv8/tlv8.h"

namespace pellow::camera {

namespace {

using internal::leItem;
using internal::leNumber;
using internal::requiredNumber;
using tlv8::Item;

std::string textOf(ByteView v) { return std::string(v.begin(), v.end()); }

// A hub's value decoded, with its required 16-byte session ID (item 1).
struct WithSession {
  tlv8::Items items;
  SessionID session{};
};

platform::Result<WithSession> withSession(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  const Item* it = items->Find(1);
  if (it == nullptr || it->Value.size() != 16) return platform::Fail(ErrMalformed);
  WithSession v{std::move(*items), {}};
  std::copy(it->Value.begin(), it->Value.end(), v.session.begin());
  return v;
}

// Every item of type t through decode, in order, onto out; the first record
// that fails ends it with its error.
template <typename T, typename Decoder>
platform::Result<void> eachRecord(const tlv8::Items& items, std::uint8_t t, Decoder decode, std::vector<T>& out) {
  for (ByteView v : items.All(t)) {
    auto r = decode(v);
    if (!r) return platform::Fail(r.error());
    out.push_back(std::move(*r));
  }
  return {};
}

// The required text of item 2, which may be empty.
platform::Result<std::string> rtcSDP(const tlv8::Items& items) {
  const Item* it = items.Find(2);
  if (it == nullptr) return platform::Fail(ErrMalformed);
  return textOf(it->Value);
}

Bytes encodeCandidate(const Candidate& c) {
  std::vector<Item> items = {tlv8::Text(1, c.Candidate)};
  if (!c.Mid.empty()) items.push_back(tlv8::Text(2, c.Mid));
  if (c.MLine >= 0) items.push_back(leItem(3, static_cast<std::uint64_t>(c.MLine), 2));
  return tlv8::Encode(items);
}

platform::Result<Candidate> decodeCandidate(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  const Item* line = items->Find(1);
  if (line == nullptr) return platform::Fail(ErrMalformed);
  Candidate c;
  c.Candidate = textOf(line->Value);
  c.Mid = textOf(items->Get(2));
  if (const Item* mline = items->Find(3); mline != nullptr && !mline->Value.empty()) {
    const std::optional<std::uint64_t> v = leNumber(mline->Value);
    if (!v) return platform::Fail(ErrMalformed);
    c.MLine = static_cast<std::int64_t>(*v);
  }
  return c;
}

Bytes encodeSFrameKey(const SFrameKey& k) {
  return tlv8::Encode({tlv8::Bytes(1, k.Key), leItem(2, k.KID, 8)});
}

platform::Result<SFrameKey> decodeSFrameKey(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  const Item* key = items->Find(1);
  if (key == nullptr) return platform::Fail(ErrMalformed);
  auto kid = requiredNumber(*items, 2);
  if (!kid) return platform::Fail(kid.error());
  return SFrameKey{key->Value, *kid};
}

// A removed-key record: item 1 the key ID, required.
platform::Result<std::uint64_t> decodeRemovedKey(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  return requiredNumber(*items, 1);
}

// Whether an SFrame request record asks for SFrame; an absent record does not.
platform::Result<bool> offerSFrame(ByteView value, bool present) {
  if (!present) return false;
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  const int wanted = items->Byte(1);
  return wanted > 0;
}

platform::Result<bool> requestSFrame(const tlv8::Items& items, std::uint8_t t) {
  const Item* it = items.Find(t);
  return offerSFrame(it != nullptr ? ByteView(it->Value) : ByteView(), it != nullptr);
}

}  // namespace

Bytes Offer::Encode() const {
  std::vector<Item> items;
  if (std::any_of(Session.begin(), Session.end(), [](std::uint8_t b) { return b != 0; })) {
    items.push_back(tlv8::Bytes(1, Session));
  }
  if (!SDP.empty()) items.push_back(tlv8::Text(2, SDP));
  bool first = true;
  for (const Candidate& c : Candidates) internal::appendListed(items, Item{3, encodeCandidate(c)}, first);
  items.push_back(tlv8::Byte(4, Status));
  if (SFrame) items.push_back(Item{5, encodeSFrameKey(*SFrame)});
  return tlv8::Encode(items);
}

platform::Result<bool> ParseSolicitOffer(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  return requestSFrame(*items, 1);
}

platform::Result<Answer> ParseAnswer(ByteView value) {
  auto v = withSession(value);
  if (!v) return platform::Fail(v.error());
  auto sdp = rtcSDP(v->items);
  if (!sdp) return platform::Fail(sdp.error());
  Answer a{v->session, std::move(*sdp), {}};
  if (auto r = eachRecord(v->items, 3, decodeCandidate, a.Candidates); !r) return platform::Fail(r.error());
  return a;
}

platform::Result<Reoffer> ParseReoffer(ByteView value) {
  auto v = withSession(value);
  if (!v) return platform::Fail(v.error());
  auto sdp = rtcSDP(v->items);
  if (!sdp) return platform::Fail(sdp.error());
  auto sframe = requestSFrame(v->items, 3);
  if (!sframe) return platform::Fail(sframe.error());
  return Reoffer{v->session, std::move(*sdp), *sframe};
}

platform::Result<SessionUpdate> ParseSessionUpdate(ByteView value) {
  auto v = withSession(value);
  if (!v) return platform::Fail(v.error());
  SessionUpdate u{v->session, {}, {}};
  if (auto r = eachRecord(v->items, 2, decodeSFrameKey, u.Added); !r) return platform::Fail(r.error());
  if (auto r = eachRecord(v->items, 3, decodeRemovedKey, u.Removed); !r) return platform::Fail(r.error());
  return u;
}

platform::Result<WebRTCControl> ParseWebRTCControl(ByteView value) {
  auto v = withSession(value);
  if (!v) return platform::Fail(v.error());
  auto command = requiredNumber(v->items, 2);
  if (!command) return platform::Fail(command.error());
  return WebRTCControl{static_cast<std::uint8_t>(*command), v->session};
}

Bytes ReofferAnswer(const SessionID& session, std::string_view sdp, std::uint8_t status,
                    const std::optional<SFrameKey>& key) {
  std::vector<Item> items = {tlv8::Bytes(1, session)};
  if (!sdp.empty()) items.push_back(tlv8::Text(2, sdp));
  items.push_back(tlv8::Byte(3, status));
  if (key) items.push_back(Item{4, encodeSFrameKey(*key)});
  return tlv8::Encode(items);
}

}  // namespace pellow::camera
