/*
 * Turns connection messages into protobuf bodies and back, and cuts an incoming byte stream into
 * tagged frames. A received chunk goes into the frame reader's buffer, comes out as a tag and body
 * once complete, and the tag tells the caller which decoder to use. The decoders share one field
 * walk that stops at the first error and prefixes it with the message's name. Fields a decoder
 * does not know are skipped, so a peer may send more than is read here. Framing errors are final
 * for a reader, while a body that fails to decode leaves the reader usable.
 */
#include "platform/push/mcs.h"

#include <fmt/format.h>

#include "platform/push/proto.h"

namespace platform::push::mcs {
namespace {

constexpr std::uint32_t kSelectiveAckExtension = 12;
constexpr std::uint64_t kIqSet = 1;
constexpr std::uint64_t kAuthAndroidID = 2;

Error bodyError(std::string_view what, const Error& cause) {
  return Wrap(cause, fmt::format("mcs: {}", what));
}

// Walks every field of body, handing each to fn; fn gives false to refuse one.
template <typename Fn>
Result<void> eachField(std::string_view what, std::string_view body, Fn fn) {
  // The fields handed to fn hold views into body, so fn must copy whatever has to outlive it.
  proto::Reader r(body);
  while (auto f = r.Next()) {
    if (!*f) return Fail(bodyError(what, f->error()));
    if (auto ok = fn(**f); !ok) return Fail(bodyError(what, ok.error()));
  }
  return {};
}

// Called for known fields before their value is used: a field of another wire type leaves the
// expected member at its default, which would pass for real data.
Result<void> want(const proto::Field& f, proto::Wire w) {
  if (f.wire != w) return Fail(fmt::format("field {}: wire type {}", f.number, static_cast<int>(f.wire)));
  return {};
}

}  // namespace

// The version byte is not added here; it goes once, ahead of a direction's first frame. With tag 8
// and a 300-byte body the frame starts 08 ac 02.
std::string EncodeFrame(std::uint8_t tag, std::string_view body) {
  std::string out(1, static_cast<char>(tag));
  proto::AppendVarint(out, body.size());
  out.append(body);
  return out;
}

std::optional<Result<Frame>> FrameReader::Next() {
  // An error is reported once; later calls give nothing, since the position of the next frame is
  // no longer known.
  if (failed_) return std::nullopt;
  if (!versioned_) {
    if (buf_.empty()) return std::nullopt;
    const auto v = static_cast<std::uint8_t>(buf_[0]);
    if (v != kVersion) {
      failed_ = true;
      return Result<Frame>(Fail(fmt::format("mcs: version {}", v)));
    }
    // The version is consumed on its own, so it is accepted even when no frame byte has arrived
    // yet.
    versioned_ = true;
    buf_.erase(0, 1);
  }
  // A frame needs its tag and at least one length byte.
  if (buf_.size() < 2) return std::nullopt;
  const std::string_view rest = std::string_view(buf_).substr(1);
  const auto len = proto::ReadVarint(rest);
  if (!len) {
    // ReadVarint gives nothing both for short input and for ten bytes without an end; fewer than
    // ten bytes means the first case is still possible.
    if (rest.size() < 10) return std::nullopt;  // the length may still be arriving
    failed_ = true;
    return Result<Frame>(Fail("mcs: bad frame length"));
  }
  // Tested before the body is waited for, so an oversized length is refused as soon as it is
  // readable. A length of exactly 1048576 passes.
  if (len->first > kMaxFrame) {
    failed_ = true;
    return Result<Frame>(Fail(fmt::format("mcs: frame of {} bytes", len->first)));
  }
  const std::size_t head = 1 + len->second;
  const auto n = static_cast<std::size_t>(len->first);
  // The tag and length were read from buf_, so head is at most its size and the subtraction cannot
  // wrap. Nothing is consumed here, and the next call parses the header again.
  if (buf_.size() - head < n) return std::nullopt;
  // The body is copied out before the erase below shifts the buffer.
  Frame f{static_cast<std::uint8_t>(buf_[0]), buf_.substr(head, n)};
  buf_.erase(0, head + n);
  return Result<Frame>(std::move(f));
}

std::string Encode(const LoginRequest& m) {
  const std::string android = std::to_string(m.androidID);
  proto::Writer w;
  w.String(1, "chrome-63.0.3234.0");
  w.String(2, "mcs.android.com");
  w.String(3, android);
  w.String(4, android);
  w.String(5, std::to_string(m.securityToken));
  // The ID appears in decimal in the fields above and in hex here: 5001 gives "5001" and
  // "android-1389".
  w.String(6, fmt::format("android-{:x}", m.androidID));
  proto::Writer setting;
  setting.String(1, "new_vc");
  setting.String(2, "1");
  w.Bytes(8, setting.Data());
  for (const auto& id : m.persistentIDs) w.String(10, id);
  w.Bool(12, false);
  w.Bool(14, true);
  w.Varint(16, kAuthAndroidID);
  w.Varint(17, 1);
  return w.Take();
}

Result<LoginRequest> DecodeLoginRequest(std::string_view body) {
  LoginRequest m;
  bool user = false, token = false;
  auto r = eachField("login request", body, [&](const proto::Field& f) -> Result<void> {
    switch (f.number) {
      case 3:
      case 5: {
        if (auto ok = want(f, proto::Wire::kBytes); !ok) return ok;
        std::uint64_t v = 0;
        for (char c : f.bytes) {
          // The bound is checked before the multiplication, so v * 10 + 9 still fits in 64 bits
          // and the value cannot wrap round to another ID.
          if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return Fail(fmt::format("field {}: not a number", f.number));
          v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        (f.number == 3 ? m.androidID : m.securityToken) = v;
        (f.number == 3 ? user : token) = true;
        // If a field is repeated, the later value replaces the earlier one.
        return {};
      }
      case 10:
        if (auto ok = want(f, proto::Wire::kBytes); !ok) return ok;
        m.persistentIDs.emplace_back(f.bytes);
        return {};
      default:
        return {};
    }
  });
  if (!r) return Fail(r.error());
  // Presence is tracked apart from the values, because a member left at 0 looks the same as a 0
  // that was sent.
  if (!user || !token) return Fail("mcs: login request without user or token");
  return m;
}

std::string Encode(const LoginResponse& m) {
  proto::Writer w;
  w.String(1, m.id);
  if (m.errorCode) {
    proto::Writer e;
    // Going through the unsigned 32-bit type keeps a negative code to five varint bytes; the
    // decoder's cast back to int32 restores it.
    e.Varint(1, static_cast<std::uint32_t>(*m.errorCode));
    w.Bytes(3, e.Data());
  }
  w.Varint(6, static_cast<std::uint32_t>(m.lastStreamIDReceived));
  return w.Take();
}

Result<LoginResponse> DecodeLoginResponse(std::string_view body) {
  LoginResponse m;
  auto r = eachField("login response", body, [&](const proto::Field& f) -> Result<void> {
    switch (f.number) {
      case 1:
        if (auto ok = want(f, proto::Wire::kBytes); !ok) return ok;
        m.id = std::string(f.bytes);
        return {};
      case 3: {
        if (auto ok = want(f, proto::Wire::kBytes); !ok) return ok;
        // The presence of this field is what marks a refusal, so the code is set even if the
        // nested message names none.
        m.errorCode = 0;
        proto::Reader e(f.bytes);
        while (auto g = e.Next()) {
          if (!*g) return Fail(g->error());
          if ((*g)->number == 1 && (*g)->wire == proto::Wire::kVarint) m.errorCode = static_cast<std::int32_t>((*g)->value);
        }
        return {};
      }
      case 6:
        if (auto ok = want(f, proto::Wire::kVarint); !ok) return ok;
        m.lastStreamIDReceived = static_cast<std::int32_t>(f.value);
        return {};
      default:
        return {};
    }
  });
  if (!r) return Fail(r.error());
  return m;
}

std::string Encode(const Heartbeat& m) {
  proto::Writer w;
  w.Varint(2, static_cast<std::uint32_t>(m.lastStreamIDReceived));
  return w.Take();
}

Result<Heartbeat> DecodeHeartbeat(std::string_view body) {
  Heartbeat m;
  auto r = eachField("heartbeat", body, [&](const proto::Field& f) -> Result<void> {
    if (f.number != 2) return {};
    if (auto ok = want(f, proto::Wire::kVarint); !ok) return ok;
    m.lastStreamIDReceived = static_cast<std::int32_t>(f.value);
    return {};
  });
  if (!r) return Fail(r.error());
  return m;
}

std::optional<std::string_view> DataMessage::App(std::string_view key) const {
  for (const auto& [k, v] : appData)
    if (k == key) return std::string_view(v);
  return std::nullopt;
}

std::string Encode(const DataMessage& m) {
  proto::Writer w;
  w.String(2, m.id);
  w.String(3, m.from);
  w.String(5, m.category);
  for (const auto& [k, v] : m.appData) {
    proto::Writer a;
    a.String(1, k);
    a.String(2, v);
    w.Bytes(7, a.Data());
  }
  // Empty optional fields are left out, and the decoder's defaults give the same values back.
  if (!m.persistentID.empty()) w.String(9, m.persistentID);
  if (!m.rawData.empty()) w.Bytes(21, m.rawData);
  if (m.immediateAck) w.Bool(24, true);
  return w.Take();
}

Result<DataMessage> DecodeDataMessage(std::string_view body) {
  DataMessage m;
  auto r = eachField("data message", body, [&](const proto::Field& f) -> Result<void> {
    switch (f.number) {
      case 2:
      case 3:
      case 5:
      case 9:
      case 21: {
        if (auto ok = want(f, proto::Wire::kBytes); !ok) return ok;
        std::string& to = f.number == 2 ? m.id : f.number == 3 ? m.from : f.number == 5 ? m.category
                          : f.number == 9 ? m.persistentID : m.rawData;
        // Copied because f.bytes points into body, which the message may outlive.
        to = std::string(f.bytes);
        return {};
      }
      case 7: {
        if (auto ok = want(f, proto::Wire::kBytes); !ok) return ok;
        // One field 7 holds one pair. A missing key or value stays empty, and repeated keys are
        // all kept in order, which is why App returns the first.
        std::pair<std::string, std::string> kv;
        proto::Reader a(f.bytes);
        while (auto g = a.Next()) {
          if (!*g) return Fail(g->error());
          if ((*g)->wire != proto::Wire::kBytes) continue;
          if ((*g)->number == 1) kv.first = std::string((*g)->bytes);
          if ((*g)->number == 2) kv.second = std::string((*g)->bytes);
        }
        m.appData.push_back(std::move(kv));
        return {};
      }
      case 24:
        if (auto ok = want(f, proto::Wire::kVarint); !ok) return ok;
        m.immediateAck = f.value != 0;
        return {};
      default:
        return {};
    }
  });
  if (!r) return Fail(r.error());
  return m;
}

// Built from the inside out, since a nested message needs its length written before it: the IDs,
// then the extension around them, then the stanza.
std::string EncodeSelectiveAck(const std::vector<std::string>& ids) {
  proto::Writer ack;
  for (const auto& id : ids) ack.String(1, id);
  proto::Writer ext;
  ext.Varint(1, kSelectiveAckExtension);
  ext.Bytes(2, ack.Data());
  proto::Writer w;
  w.Varint(2, kIqSet);
  w.String(3, "");
  w.Bytes(7, ext.Data());
  return w.Take();
}

Result<std::vector<std::string>> DecodeSelectiveAck(std::string_view body) {
  std::vector<std::string> ids;
  std::string_view ext;
  auto r = eachField("iq stanza", body, [&](const proto::Field& f) -> Result<void> {
    if (f.number != 7) return {};
    if (auto ok = want(f, proto::Wire::kBytes); !ok) return ok;
    // Just a view is kept; it stays valid because body outlives this call.
    ext = f.bytes;
    return {};
  });
  if (!r) return Fail(r.error());
  // The ID and data are collected first and judged afterwards, so their order in the extension
  // does not matter.
  std::uint64_t extID = 0;
  std::string_view data;
  auto e = eachField("iq extension", ext, [&](const proto::Field& f) -> Result<void> {
    if (f.number == 1 && f.wire == proto::Wire::kVarint) extID = f.value;
    if (f.number == 2 && f.wire == proto::Wire::kBytes) data = f.bytes;
    return {};
  });
  if (!e) return Fail(e.error());
  // A stanza without an extension leaves extID at 0 and ends here as well, with an empty list and
  // no error.
  if (extID != kSelectiveAckExtension) return ids;
  auto a = eachField("selective ack", data, [&](const proto::Field& f) -> Result<void> {
    if (f.number == 1 && f.wire == proto::Wire::kBytes) ids.emplace_back(f.bytes);
    return {};
  });
  if (!a) return Fail(a.error());
  return ids;
}

}  // namespace platform::push::mcs
