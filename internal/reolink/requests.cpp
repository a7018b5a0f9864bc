// The framed requests of a signed-in connection: channel-0 and host-channel
// requests, replies matched by command, and the XML document of a reply.
#include "internal/reolink/conn.h"

namespace brivanta::reolink {

namespace {

using detail::message;
using platform::Fail;
using platform::Result;

constexpr std::string_view kAbilityExt =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Extension version=\"1.1\">\n<userName>admin</userName>\n"
    "<token>image, video</token>\n</Extension>\n";

bool hasBody(std::string_view s) { return s.find("<body") != std::string_view::npos; }

}  // namespace

// The counter stays within 16 bits, so the id holds it in the upper half and leaves the lower half
// zero. With n_ at 4 the next id is 5 << 16, or 0x50000; after 65535 the count starts again at 0.
std::uint32_t Conn::chanID() {
  n_ = (n_ + 1) % (1u << 16);
  return n_ << 16;
}

Result<void> Conn::write(std::uint32_t cmd, std::uint32_t id, std::span<const std::uint8_t> ext,
                         std::span<const std::uint8_t> payload) {
  if (key_.empty()) return Fail(ErrNotSignedIn);
  Bytes x, p;
  if (!ext.empty()) {
    auto e = detail::cfb(key_, ext, detail::CfbDir::kEncrypt);
    if (!e) return Fail(e.error());
    x = std::move(*e);
  }
  if (!payload.empty()) {
    auto e = detail::cfb(key_, payload, detail::CfbDir::kEncrypt);
    if (!e) return Fail(e.error());
    p = std::move(*e);
  }
  c_->SetWriteDeadline(after(Timeout));
  // The header carries the length of both encrypted parts together and that of the extension
  // alone, which tells where the payload begins.
  Bytes out = detail::headerExt(cmd, static_cast<std::uint32_t>(x.size() + p.size()), id, 0, detail::kClassModern,
                                static_cast<std::uint32_t>(x.size()));
  out.insert(out.end(), x.begin(), x.end());
  out.insert(out.end(), p.begin(), p.end());
  auto w = c_->Write(out);
  // Cleared before the result is checked, so a failed write leaves no stale deadline on the
  // connection.
  c_->SetWriteDeadline(std::nullopt);
  if (!w) return Fail(w.error());
  return {};
}

Result<message> Conn::read(std::chrono::steady_clock::duration d) {
  c_->SetReadDeadline(after(d));
  auto m = next();
  c_->SetReadDeadline(std::nullopt);
  return m;
}

// Matches by command alone and drops messages with another command. The clock is checked only
// between reads, so the last read can run past the end by up to one Timeout. A failed read ends
// the wait at once.
Result<Reply> Conn::waitFor(std::uint32_t cmd) {
  const auto end = clock_.Now() + 3 * Timeout;
  while (clock_.Now() < end) {
    auto m = read(Timeout);
    if (!m) return Fail(m.error());
    if (m->cmd == cmd) return Reply{replyXML(*m), m->status};
  }
  return Fail(platform::Wrapf(ErrNoAnswer, "{} command {}", ErrNoAnswer.Text(), cmd));
}

Result<Reply> Conn::chanCmd(std::uint32_t cmd, std::span<const std::uint8_t> body) {
  const std::uint32_t id = chanID();
  if (auto w = write(cmd, id, detail::asBytes(detail::kChannelExt), body); !w) return Fail(w.error());
  return waitFor(cmd);
}

Result<Reply> Conn::hostCmd(std::uint32_t cmd, std::span<const std::uint8_t> body) {
  auto m = sendOn(detail::kHostChannel, cmd, body, false, detail::kClassModern);
  if (!m) return Fail(m.error());
  return Reply{replyXML(*m), m->status};
}

Result<Reply> Conn::Read(std::uint32_t cmd, bool host) { return host ? hostCmd(cmd, {}) : chanCmd(cmd, {}); }

Result<Reply> Conn::Abilities() {
  // Shares n_ with chanID but keeps 24 bits of it; chanID cuts it back to 16 on its next turn.
  n_ = (n_ + 1) % (1u << 24);
  const std::uint32_t id = detail::kHostChannel | n_ << 8;
  if (auto w = write(151, id, detail::asBytes(kAbilityExt), {}); !w) return Fail(w.error());
  return waitFor(151);
}

// Takes the first reading that shows "<body": the plain body, the payload decrypted with key_,
// then the payload through xorCrypt with the low byte of the message id. If none does, the payload
// is returned as it came.
std::string Conn::replyXML(const message& m) const {
  const std::string_view body = detail::asText(m.body);
  if (hasBody(body) || !m.payload || m.payload->empty()) return std::string(body);
  if (!key_.empty()) {
    if (auto d = detail::cfb(key_, *m.payload, detail::CfbDir::kDecrypt); d && hasBody(detail::asText(*d))) {
      return std::string(detail::asText(*d));
    }
  }
  Bytes x = detail::xorCrypt(*m.payload, static_cast<std::uint8_t>(m.id & 0xFF));
  if (hasBody(detail::asText(x))) return std::string(detail::asText(x));
  return std::string(detail::asText(*m.payload));
}

}  // namespace brivanta::reolink
