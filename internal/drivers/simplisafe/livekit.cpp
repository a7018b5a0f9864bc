// LiveKit's signalling, by hand: the join address, the writers of the
// client's requests and the reader of the server's responses.
#include "internal/drivers/simplisafe/livekit.h"

#include <fmt/format.h>

#include "internal/drivers/simplisafe/client.h"
#include <nlohmann/json.hpp>

#include "internal/ws/url.h"
#include "platform/json.h"

namespace brivanta::drivers::simplisafe {

using platform::Error;
using platform::Fail;
using platform::Result;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The one error for malformed messages; it carries none of their bytes.
const Error kBad("simplisafe: bad livekit message");

// Seven bits a byte, lowest first, the top bit set on all but the last. 300 becomes AC 02: the
// cast keeps the low byte of 300 | 0x80, then 300 >> 7 leaves 2. Zero still takes one byte.
void varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Field number and wire type share one varint: field 2 with wire type 2 is 0x12. From field 16 on
// the key takes two bytes, so 16 with wire type 2 is 130, written 82 01.
void key(Bytes& out, std::uint64_t num, int wire) { varint(out, num << 3 | static_cast<std::uint64_t>(wire)); }

// The length goes before the bytes, so an inner message must be complete before it is wrapped.
// Field 1 holding "ok" is 0A 02 6F 6B; an empty value is still written, with length 0.
void bytesField(Bytes& out, std::uint64_t num, ByteView b) {
  key(out, num, 2);
  varint(out, b.size());
  out.insert(out.end(), b.begin(), b.end());
}

void textField(Bytes& out, std::uint64_t num, std::string_view s) {
  bytesField(out, num, ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Zero is written out too, not left to the reader's default.
void varintField(Bytes& out, std::uint64_t num, std::uint64_t v) {
  key(out, num, 0);
  varint(out, v);
}

// The signal request with the one inner message under field num.
Bytes request(std::uint64_t num, const Bytes& inner) {
  Bytes out;
  bytesField(out, num, inner);
  return out;
}

// Offers and answers share this shape; they differ in the type text and in the request's field
// number.
Bytes description(std::string_view type, std::string_view sdp) {
  Bytes inner;
  textField(inner, 1, type);
  textField(inner, 2, sdp);
  return inner;
}

// Reads a varint at at; false when it runs past the end, takes more than 10
// bytes, or its 10th byte is above 1.
bool readVarint(ByteView b, std::size_t& at, std::uint64_t& v) {
  v = 0;
  for (int i = 0; i < 10; ++i) {
    if (at >= b.size()) return false;
    const std::uint8_t c = b[at++];
    // Nine bytes bring 63 bits, so the tenth has room for just bit 63; anything above 1 would not
    // fit in 64 bits.
    if (i == 9 && c > 1) return false;
    v |= static_cast<std::uint64_t>(c & 0x7F) << (7 * i);
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

std::string text(ByteView b) { return std::string(b.begin(), b.end()); }

}  // namespace

Result<std::string> joinURL(std::string_view room, std::string_view token) {
  auto u = ws::ParseURL(room);
  if (!u) {
    // The parser quotes the address; only its reason is kept.
    std::string_view why = u.error().Text();
    if (const std::size_t q = why.find("\": "); q != std::string_view::npos) why = why.substr(q + 3);
    return Fail(Error(fmt::format("simplisafe: livekit url: {}", why)));
  }
  // Plain http is mapped as well, to ws, which the TLS check below then refuses.
  if (u->Scheme == "http") u->Scheme = "ws";
  if (u->Scheme == "https") u->Scheme = "wss";
  // The user token rides in the address: never over a connection without TLS.
  if (u->Scheme != "wss" || u->Hostname().empty()) {
    return Fail(Error("simplisafe: livekit url: the room must be reached over TLS (https or wss)"));
  }
  std::string path = u->Path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += "/rtc";
  return fmt::format("{}://{}{}?access_token={}&auto_subscribe=1&protocol=15&sdk=js&version=2.22.3", u->Scheme, u->Host,
                     path, queryEscape(token));
}

// Requests and responses number their fields separately: an offer goes out as field 1 here but
// comes in as field 3 in parseSignal.
Bytes offerMsg(std::string_view sdp) { return request(1, description("offer", sdp)); }

Bytes answerMsg(std::string_view sdp) { return request(2, description("answer", sdp)); }

// The target says which peer connection the candidate is for; parseSignal reads the same
// numbering, 1 for the subscriber's and 0 for the publisher's.
Bytes trickleMsg(std::string_view candidateJSON, int target) {
  Bytes inner;
  textField(inner, 1, candidateJSON);
  varintField(inner, 2, static_cast<std::uint64_t>(target));
  return request(3, inner);
}

// The server's answer to this names the same track ID, which parseSignal returns as published.
Bytes addTrackMsg(std::string_view trackID, std::string_view name) {
  Bytes inner;
  textField(inner, 1, trackID);
  textField(inner, 2, name);
  varintField(inner, 3, 0);  // audio
  varintField(inner, 8, 2);  // the microphone
  return request(4, inner);
}

Bytes pingMsg(std::chrono::system_clock::time_point t) {
  Bytes inner;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  varintField(inner, 1, static_cast<std::uint64_t>(ms));
  return request(16, inner);
}

// Splits one level of a protobuf message, keeping order and repeats; an empty message gives an
// empty list. 08 05 12 01 41 gives field 1 with v = 5 and field 2 with b = 41. Each b is a view
// into msg, so msg must outlive the result.
Result<std::vector<pbField>> pbFields(ByteView msg) {
  std::vector<pbField> out;
  std::size_t at = 0;
  while (at < msg.size()) {
    std::uint64_t k = 0;
    if (!readVarint(msg, at, k)) return Fail(kBad);
    pbField f{.num = k >> 3, .wire = static_cast<int>(k & 7)};
    switch (f.wire) {
      case 0:
        if (!readVarint(msg, at, f.v)) return Fail(kBad);
        break;
      case 1:
      case 5: {
        const std::size_t n = f.wire == 1 ? 8 : 4;
        // at never passes the end, so this subtraction can't wrap. Fixed-width values are stepped
        // over and listed without their value.
        if (msg.size() - at < n) return Fail(kBad);
        at += n;
        break;
      }
      case 2: {
        std::uint64_t n = 0;
        // n comes from the peer and may be huge: comparing it with what is left avoids the
        // overflow that at + n could have.
        if (!readVarint(msg, at, n) || n > msg.size() - at) return Fail(kBad);
        f.b = msg.subspan(at, static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
        break;
      }
      default:
        // The length of other wire types isn't known here, so the next field can't be found and
        // the whole message fails.
        return Fail(kBad);
    }
    out.push_back(f);
  }
  return out;
}

// The first permission flag found decides. A missing one counts as false, as protobuf writers
// commonly omit false values.
Result<bool> canPublish(ByteView participant) {
  auto fields = pbFields(participant);
  if (!fields) return Fail(fields.error());
  for (const pbField& f : *fields) {
    if (f.num != 11 || f.wire != 2) continue;
    auto perm = pbFields(f.b);
    if (!perm) return Fail(perm.error());
    for (const pbField& p : *perm) {
      if (p.num == 2 && p.wire == 0) return p.v != 0;
    }
  }
  return false;
}

Result<iceServer> parseICEServer(ByteView rec) {
  auto fields = pbFields(rec);
  if (!fields) return Fail(fields.error());
  iceServer s;
  for (const pbField& f : *fields) {
    if (f.wire != 2) continue;
    // URLs add up over repeated fields, while for the username and credential the last one wins.
    if (f.num == 1) s.URLs.push_back(text(f.b));
    if (f.num == 2) s.Username = text(f.b);
    if (f.num == 3) s.Credential = text(f.b);
  }
  return s;
}

Result<signal> parseSignal(ByteView msg) {
  auto outer = pbFields(msg);
  if (!outer) return Fail(outer.error());
  signal s;
  for (const pbField& o : *outer) {
    if (o.wire != 2) continue;
    // Other responses are passed over before their content is parsed, so nothing inside them can
    // fail the message; a response of only such fields gives a signal with nothing set.
    if (o.num != 1 && o.num != 2 && o.num != 3 && o.num != 4 && o.num != 6 && o.num != 8) continue;
    auto inner = pbFields(o.b);
    if (!inner) return Fail(inner.error());
    switch (o.num) {
      case 1:
        s.joined = true;
        for (const pbField& f : *inner) {
          if (f.num == 5 && f.wire == 2) {
            auto ice = parseICEServer(f.b);
            if (!ice) return Fail(ice.error());
            s.servers.push_back(std::move(*ice));
          } else if (f.num == 11 && f.wire == 0) {
            // The cap of 2^30 seconds keeps a huge value positive and lets it still fit 64 bits
            // when turned into nanoseconds.
            s.pingInterval = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(f.v, 1u << 30)));
          } else if (f.num == 2 && f.wire == 2) {
            auto p = canPublish(f.b);
            if (!p) return Fail(p.error());
            s.canPublish = *p;
          }
        }
        break;
      case 2:
      case 3:
        for (const pbField& f : *inner) {
          if (f.num == 2 && f.wire == 2) (o.num == 2 ? s.answer : s.offer) = text(f.b);
        }
        break;
      case 4: {
        std::string candidate;
        // Starts at 0 because a writer may omit a zero: a candidate without a target goes to the
        // publisher's side.
        std::uint64_t target = 0;
        for (const pbField& f : *inner) {
          if (f.num == 1 && f.wire == 2) candidate = text(f.b);
          if (f.num == 2 && f.wire == 0) target = f.v;
        }
        (target == 1 ? s.subCandidate : s.pubCandidate) = std::move(candidate);
        break;
      }
      case 6:
        for (const pbField& f : *inner) {
          if (f.num == 1 && f.wire == 2) s.published = text(f.b);
        }
        break;
      case 8:
        s.leave = true;
        break;
      default:
        break;
    }
  }
  return s;
}

// Returns the room's address and the user token, the two arguments of joinURL. The result of
// waking the cameras is dropped: a failed wake doesn't stop the request, whose own outcome
// decides.
Result<std::pair<std::string, std::string>> Client::liveRoom(const platform::Context& ctx, std::int64_t sid,
                                                             std::string_view uuid) {
  (void)wakeCameras(ctx, sid);
  auto body =
      callAt(ctx, e_.Camera, "GET", fmt::format("v2/cameras/{}/{}/live-view", pathEscape(uuid), sid), "live view");
  if (!body) return Fail(body.error());
  auto j = platform::json::Parse(*body);
  std::string url, token;
  if (j && j->is_object()) {
    if (auto d = j->find("liveKitDetails"); d != j->end() && d->is_object()) {
      // Types are checked first because get would throw on a value that isn't text.
      if (auto u = d->find("liveKitURL"); u != d->end() && u->is_string()) url = u->get<std::string>();
      if (auto t = d->find("userToken"); t != d->end() && t->is_string()) token = t->get<std::string>();
    }
  }
  // Bad JSON, a missing object and a missing or empty value all end here, and the error doesn't
  // quote the body, which may hold the token.
  if (url.empty() || token.empty()) return Fail(Error("simplisafe: live view: no LiveKit room"));
  return std::pair{url, token};
}

}  // namespace brivanta::drivers::simplisafe
