/*
 * Turns messages into encrypted frames and back, and runs one connection on top of that. Outgoing,
 * SendEvent and SendResponse build a header for write, which encodes, seals and sends it;
 * incoming, read takes a frame through readFrameMax, openWith and decode. No counter travels in a
 * frame: each side counts for itself, so both must advance exactly once per frame and frames must
 * be sent in the order they were sealed.
 */
#include "pellow/hds/conn.h"

#include <cstdlib>
#include <string_view>

#include "pellow/secure/secure.h"

namespace pellow::hds {

namespace {

constexpr std::uint8_t kFrameType = 1;
constexpr std::size_t kHeaderSize = 4;
// The header's length travels in a single byte.
constexpr std::size_t kMaxHeader = 255;

std::unique_ptr<secure::ChaCha20Poly1305> cipher(const Key& key) {
  auto c = secure::ChaCha20Poly1305::New(key);
  if (!c) std::abort();  // a 32-byte key is always accepted
  return std::move(*c);
}

// The four header bytes are authenticated along with the payload, so a frame whose type or length
// was altered does not open. A payload of 0x012345 bytes gets the length bytes 01 23 45.
Bytes sealWith(secure::ChaCha20Poly1305& aead, std::uint64_t counter, std::span<const std::uint8_t> payload) {
  Bytes frame(kHeaderSize + payload.size() + secure::kTagSize);
  const std::size_t n = payload.size();
  frame[0] = kFrameType;
  frame[1] = static_cast<std::uint8_t>(n >> 16);
  frame[2] = static_cast<std::uint8_t>(n >> 8);
  frame[3] = static_cast<std::uint8_t>(n);
  const auto nonce = secure::Nonce(counter);
  aead.Seal(std::span(frame).subspan(kHeaderSize), nonce, payload, std::span(frame).first(kHeaderSize));
  return frame;
}

std::optional<Bytes> openWith(secure::ChaCha20Poly1305& aead, const Frame& f, std::uint64_t counter) {
  // Without this check the subtraction below would wrap around for a frame shorter than its tag.
  if (f.Sealed.size() < secure::kTagSize) return std::nullopt;
  Bytes out(f.Sealed.size() - secure::kTagSize);
  const auto nonce = secure::Nonce(counter);
  if (!aead.Open(out, nonce, f.Sealed, f.Header)) return std::nullopt;
  return out;
}

// The value of key when it is present and not none.
const Value* topic(const Dict& h, const char* key) {
  auto it = h.find(key);
  // The result points into h and is valid only as long as that dictionary is.
  return it == h.end() || it->second.IsNone() ? nullptr : &it->second;
}

}  // namespace

Keys DeriveKeys(std::span<const std::uint8_t> shared, std::span<const std::uint8_t> controllerSalt,
                std::span<const std::uint8_t> accessorySalt) {
  // The order matters: both ends must put the controller's salt first, or they derive different
  // keys.
  std::string salt(controllerSalt.begin(), controllerSalt.end());
  salt.append(accessorySalt.begin(), accessorySalt.end());
  return Keys{secure::Key(shared, salt, "HDS-Read-Encryption-Key"), secure::Key(shared, salt, "HDS-Write-Encryption-Key")};
}

Bytes Seal(const Key& key, std::uint64_t counter, std::span<const std::uint8_t> payload) {
  return sealWith(*cipher(key), counter, payload);
}

std::optional<Bytes> Frame::open(const Key& key, std::uint64_t counter) const {
  return openWith(*cipher(key), *this, counter);
}

platform::Result<Frame> readFrameMax(const platform::Context& ctx, platform::Stream& s, std::size_t max) {
  Frame f;
  if (auto r = platform::ReadFull(ctx, s, f.Header); !r) return platform::Fail(r.error());
  // The length bytes 00 40 01 give 16385. The count leaves out the tag, which is added when the
  // buffer is sized.
  const std::size_t n = (std::size_t{f.Header[1]} << 16) | (std::size_t{f.Header[2]} << 8) | f.Header[3];
  if (n > max) return platform::Fail(platform::Errorf("hds: a {}-byte frame", n));
  f.Sealed.resize(n + secure::kTagSize);
  if (auto r = platform::ReadFull(ctx, s, f.Sealed); !r) return platform::Fail(r.error());
  return f;
}

platform::Result<Bytes> encode(const Dict& header, const Dict* body) {
  // The leading 0 holds the place of the header's length, which is known only once the header has
  // been encoded.
  auto p = appendValue({0}, header);
  if (!p) return p;
  const std::size_t h = p->size() - 1;
  if (h > kMaxHeader) return platform::Fail("hds: header too long");
  (*p)[0] = static_cast<std::uint8_t>(h);
  return appendValue(std::move(*p), body != nullptr ? Value(*body) : Value(Dict{}));
}

platform::Result<Message> decode(std::span<const std::uint8_t> payload) {
  // The header needs payload[0] bytes after the length byte. With 3 in a payload of three bytes
  // only two are left, so it is refused.
  if (payload.empty() || payload[0] >= payload.size()) return platform::Fail("hds: payload cut short");
  const std::size_t h = payload[0];
  auto header = Unmarshal(payload.subspan(1, h));
  if (!header) return platform::Fail(platform::Wrap(header.error(), "header"));
  auto body = Unmarshal(payload.subspan(1 + h));
  if (!body) return platform::Fail(platform::Wrap(body.error(), "message"));
  const Dict* hd = header->If<Dict>();
  Dict* bd = body->If<Dict>();
  if (hd == nullptr || bd == nullptr) return platform::Fail("hds: header or message isn't a dictionary");

  Message m;
  // A field of the wrong type is no error; it keeps the default from Message.
  if (auto it = hd->find("protocol"); it != hd->end()) {
    if (const auto* s = it->second.If<std::string>()) m.Protocol = *s;
  }
  if (auto it = hd->find("id"); it != hd->end()) {
    if (const auto* i = it->second.If<std::int64_t>()) m.ID = *i;
  }
  const Value* t = nullptr;
  // The order decides when a header names several topics: event wins over request, and request
  // over response.
  if ((t = topic(*hd, "event")) != nullptr) {
    m.Type = kEvent;
  } else if ((t = topic(*hd, "request")) != nullptr) {
    m.Type = kRequest;
  } else if ((t = topic(*hd, "response")) != nullptr) {
    m.Type = kResponse;
    if (auto it = hd->find("status"); it != hd->end()) {
      if (const auto* i = it->second.If<std::int64_t>()) m.Status = *i;
    }
  } else {
    return platform::Fail("hds: header without a topic");
  }
  if (const auto* s = t->If<std::string>()) m.Topic = *s;
  m.Body = std::move(*bd);
  return m;
}

Bytes SupportedConfiguration() { return {0x01, 0x03, 0x01, 0x01, 0x00}; }

Conn::Conn(std::string controller, std::shared_ptr<platform::Stream> s, const Key& sendKey, const Key& recvKey,
           std::uint64_t recvCounter)
    : Controller(std::move(controller)),
      s_(std::move(s)),
      opener_(cipher(recvKey)),
      recvCount_(recvCounter),
      sealer_(cipher(sendKey)) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  done_ = ctx;
  cancel_ = cancel;
}

Conn::~Conn() { Close(); }

platform::Result<void> Conn::SendEvent(std::string_view protocol, std::string_view topic, const Dict& body) {
  return write(Dict{{"protocol", protocol}, {"event", topic}}, body);
}

platform::Result<void> Conn::SendResponse(std::string_view protocol, std::string_view topic, std::int64_t id,
                                          std::int64_t status, const Dict& body) {
  return write(Dict{{"protocol", protocol}, {"response", topic}, {"id", Int64{id}}, {"status", Int64{status}}}, body);
}

platform::Result<void> Conn::write(const Dict& header, const Dict& body) {
  auto payload = encode(header, &body);
  if (!payload) return platform::Fail(payload.error());
  // Checked before a counter is taken, so a refused message leaves the stream usable.
  if (payload->size() > kMaxPayload) return platform::Fail("hds: message too long");
  // Held until the frame is written, so that two senders cannot put their frames on the wire in
  // another order than their counters.
  std::lock_guard lock(wmu_);
  const Bytes frame = sealWith(*sealer_, sendCount_++, *payload);
  if (auto r = s_->Write(done_, frame); !r) {
    // The counter is already spent and part of the frame may be out, so the stream cannot go on.
    // Close does not take wmu_, so calling it with the lock held cannot deadlock.
    Close();
    return platform::Fail(r.error());
  }
  return {};
}

platform::Result<Message> Conn::read(const platform::Context& ctx) {
  auto f = readFrameMax(ctx, *s_, kMaxPayload);
  if (!f) return platform::Fail(f.error());
  auto payload = openWith(*opener_, *f, recvCount_);
  if (!payload) return platform::Fail("hds: a frame failed to decrypt");
  // Counts only frames that opened; a failed one leaves the counter where it was.
  ++recvCount_;
  return decode(*payload);
}

void Conn::Close() {
  // A failed write, the destructor and other callers may all get here; only the first does the
  // work.
  std::call_once(closed_, [this] {
    cancel_();
    (void)s_->Close();
  });
}

}  // namespace pellow::hds
