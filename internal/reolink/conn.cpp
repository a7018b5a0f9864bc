/*
 * Carries out single request and reply exchanges with a camera and, on top of them, sign-in,
 * sign-out, version and port switching. A request passes through send to sendOn, which numbers,
 * enciphers and writes it, then reads through next until the matching reply arrives. Login must
 * succeed first for bodies to be AES-enciphered, because it alone sets key_; until then they are
 * XOR-enciphered. Logout does nothing while key_ is empty.
 */
#include "internal/reolink/conn.h"

#include <fmt/format.h>

#include "platform/strings.h"

namespace brivanta::reolink {

namespace {

using detail::message;
using platform::Errorf;
using platform::Fail;
using platform::Result;

// Bounds how many messages one exchange reads before it gives up, so a camera that keeps sending
// other messages can't hold it.
constexpr int kMaxUnmatched = 64;

std::string loginDoc(std::string_view user, std::string_view password) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<LoginUser version=\"1.1\">\n<userName>{}</userName>\n"
      "<password>{}</password>\n<userVer>1</userVer>\n</LoginUser>\n<LoginNet version=\"1.1\">\n<type>LAN</type>\n"
      "<udpPort>0</udpPort>\n</LoginNet>\n</body>\n",
      user, password);
}

constexpr std::string_view kLogoutDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<LoginUser version=\"1.1\">\n<userVer>1</userVer>\n"
    "</LoginUser>\n</body>\n";

// Clears a connection's deadline on every way out of an exchange.
struct DeadlineGuard {
  NetConn& c;
  ~DeadlineGuard() { c.SetDeadline(std::nullopt); }
};

}  // namespace

// c_ is declared before clock_ and so is initialised first; the clock reference is taken from it.
Conn::Conn(std::unique_ptr<NetConn> c)
    : c_(std::move(c)),
      clock_(c_->DeadlineClock()),
      sleep_([this](std::chrono::steady_clock::duration d) {
        (void)clock_.Sleep(platform::Context::Background(), d);
      }) {}

Conn::~Conn() {
  // A keep-alive answer blocked on a dead camera ends with the connection.
  (void)c_->Close();
  // The tasks hold a plain pointer to the NetConn, so they must end before c_ is destroyed.
  // Closing first makes a blocked write return; the other order could wait on it without end.
  tasks_.Wait();
}

std::unique_ptr<Conn> NewConn(std::unique_ptr<NetConn> c) { return std::make_unique<Conn>(std::move(c)); }

Result<void> Conn::Close() { return c_->Close(); }

Result<message> Conn::sendOn(std::uint8_t channel, std::uint32_t cmd, std::span<const std::uint8_t> body,
                             bool forceXor, std::array<std::uint8_t, 2> cls) {
  // The counter wraps at 24 bits because the ID keeps its low byte for the channel. The first
  // request on host channel 0xFA has counter 1 and so ID 0x000001FA.
  n_ = (n_ + 1) % (1u << 24);
  const std::uint32_t id = channel | n_ << 8;
  Bytes enc;
  if (!body.empty()) {
    if (forceXor || key_.empty()) {
      enc = detail::xorCrypt(body, channel);
    } else {
      auto e = detail::cfb(key_, body, detail::CfbDir::kEncrypt);
      if (!e) return Fail(e.error());
      enc = std::move(*e);
    }
  }
  // One deadline covers the write and all the reads below, so unmatched messages don't extend the
  // wait.
  c_->SetDeadline(after(Timeout));
  DeadlineGuard guard{*c_};
  Bytes out = cls == detail::kClassLegacy
                  ? detail::header(cmd, static_cast<std::uint32_t>(enc.size()), id, detail::kEncRequest, cls)
                  : detail::headerExt(cmd, static_cast<std::uint32_t>(enc.size()), id, 0, cls, 0);
  out.insert(out.end(), enc.begin(), enc.end());
  if (auto w = c_->Write(out); !w) return Fail(w.error());
  for (int i = 0; i < kMaxUnmatched; ++i) {
    auto m = next();
    if (!m) return Fail(m.error());
    // Both must match, so a late reply to an earlier request is dropped. A keep-alive also comes
    // through here and uses up one of the tries.
    if (m->cmd == cmd && m->id == id) return std::move(*m);
  }
  return Fail(platform::Wrapf(ErrNoAnswer, "{} command {}", ErrNoAnswer.Text(), cmd));
}

Result<message> Conn::send(std::uint32_t cmd, std::span<const std::uint8_t> body, bool forceXor,
                           std::array<std::uint8_t, 2> cls) {
  return sendOn(detail::kHostChannel, cmd, body, forceXor, cls);
}

Result<message> Conn::next() {
  NetConn* c = c_.get();
  auto m = detail::readMessage([c](std::span<std::uint8_t> b) { return ReadFull(*c, b); }, key_);
  if (!m) return m;
  // The keep-alive is answered under its own ID and still returned, so callers must be ready to
  // skip it.
  if (m->cmd == detail::kCmdKeepAlive) {
    Bytes answer = detail::headerExt(detail::kCmdKeepAlive, 0, m->id, 0, detail::kClassModern, 0);
    // Written from a task of its own so a slow write never holds up the read.
    (void)tasks_.Go("reolink keep-alive", [c, answer = std::move(answer)] { (void)c->Write(answer); });
  }
  return m;
}

Result<std::string> Conn::command(std::uint32_t cmd, std::string_view doc) {
  auto m = send(cmd, detail::asBytes(doc), false, detail::kClassModern);
  if (!m) return Fail(m.error());
  switch (m->status) {
    // These three statuses count as success; the reply's body is handed back as text.
    case 200:
    case 201:
    case 300:
      return std::string(detail::asText(m->body));
    case 401:
      return Fail(ErrRefused);
    default:
      return Fail(Errorf("reolink: command {}: camera said {}", cmd, m->status));
  }
}

Result<void> Conn::Login(std::string_view user, std::string_view password) {
  // Dropping the old key first means a failed sign-in leaves the connection signed out, even if an
  // earlier one had succeeded.
  key_.clear();
  auto first = send(1, {}, true, detail::kClassLegacy);
  if (!first) return Fail(first.error());
  // Tested before the nonce, so that such a camera is reported as ErrCloudOnly whether or not it
  // sent one.
  if (detail::xmlText(first->body, "sigVer") == "v3") return Fail(ErrCloudOnly);
  const std::string nonce = detail::xmlText(first->body, "nonce");
  if (nonce.empty()) return Fail(Errorf("reolink: the camera sent no login nonce"));
  // The name and the password each go out as a digest taken together with the nonce, not as given.
  std::string doc = loginDoc(detail::md5Modern(std::string(user) + nonce), detail::md5Modern(std::string(password) + nonce));
  auto m = send(1, detail::asBytes(doc), true, detail::kClassModern);
  if (!m) return Fail(m.error());
  switch (m->status) {
    case 200:
      // Set only after the camera accepts, so both sign-in messages are still sent without AES.
      key_ = detail::aesKey(nonce, password);
      return {};
    case 400:
    case 401:
      return Fail(ErrRefused);
    default:
      return Fail(Errorf("reolink: login: camera said {}", m->status));
  }
}

void Conn::Logout() {
  if (key_.empty()) return;
  (void)send(2, detail::asBytes(kLogoutDoc), false, detail::kClassModern);
}

Result<reolink::Version> Conn::Version() {
  auto m = send(80, {}, false, detail::kClassModern);
  if (!m) return Fail(m.error());
  reolink::Version v;
  v.Name = detail::xmlText(m->body, "name");
  v.Model = detail::xmlText(m->body, "type");
  v.Serial = detail::xmlText(m->body, "serialNumber");
  v.Firmware = detail::xmlText(m->body, "firmwareVersion");
  v.Hardware = detail::xmlText(m->body, "hardwareVersion");
  return v;
}

Result<void> Conn::SetPort(std::string_view name, bool on) {
  // The name becomes part of an XML tag, so only these exact spellings pass; "http" is refused and
  // nothing is sent.
  if (name != "Http" && name != "Https" && name != "Rtmp" && name != "Rtsp" && name != "Onvif") {
    return Fail(Errorf("reolink: no port {}", platform::Quote(name)));
  }
  const std::string doc = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<{}Port version=\"1.1\">\n<enable>{}</enable>\n</{}Port>\n"
      "</body>\n",
      name, on ? "1" : "0", name);
  auto r = command(36, doc);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace brivanta::reolink
