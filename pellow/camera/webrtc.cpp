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

// The required 16-byte session ID of item 1.
platform::Result<SessionID> rtcSession(const tlv8::Items& items) {
  const Item* it = items.Find(1);
  if (it == nullptr || it->Value.size() != 16) return platform::Fail(ErrMalformed);
  SessionID id;
  std::copy(it->Value.begin(), it->Value.end(), id.begin());
  return id;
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
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  auto session = rtcSession(*items);
  if (!session) return platform::Fail(session.error());
  auto sdp = rtcSDP(*items);
  if (!sdp) return platform::Fail(sdp.error());
  Answer a{*session, std::move(*sdp), {}};
  for (ByteView v : items->All(3)) {
    auto c = decodeCandidate(v);
    if (!c) return platform::Fail(c.error());
    a.Candidates.push_back(std::move(*c));
  }
  return a;
}

platform::Result<Reoffer> ParseReoffer(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  auto session = rtcSession(*items);
  if (!session) return platform::Fail(session.error());
  auto sdp = rtcSDP(*items);
  if (!sdp) return platform::Fail(sdp.error());
  auto sframe = requestSFrame(*items, 3);
  if (!sframe) return platform::Fail(sframe.error());
  return Reoffer{*session, std::move(*sdp), *sframe};
}

platform::Result<SessionUpdate> ParseSessionUpdate(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  auto session = rtcSession(*items);
  if (!session) return platform::Fail(session.error());
  SessionUpdate u{*session, {}, {}};
  for (ByteView v : items->All(2)) {
    auto k = decodeSFrameKey(v);
    if (!k) return platform::Fail(k.error());
    u.Added.push_back(std::move(*k));
  }
  for (ByteView v : items->All(3)) {
    auto removed = tlv8::Decode(v);
    if (!removed) return platform::Fail(removed.error());
    auto kid = requiredNumber(*removed, 1);
    if (!kid) return platform::Fail(kid.error());
    u.Removed.push_back(*kid);
  }
  return u;
}

platform::Result<WebRTCControl> ParseWebRTCControl(ByteView value) {
  auto items = tlv8::Decode(value);
  if (!items) return platform::Fail(items.error());
  auto session = rtcSession(*items);
  if (!session) return platform::Fail(session.error());
  auto command = requiredNumber(*items, 2);
  if (!command) return platform::Fail(command.error());
  return WebRTCControl{static_cast<std::uint8_t>(*command), *session};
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
