/*
 * Runs a loopback TCP server that plays the camera's side of the protocol. The accept task hands
 * each stream to Serve, which wraps it in a shared Session and starts a task that reads messages
 * until a read fails. Sign-in, sign-out and keep-alive messages are dealt with inside that loop;
 * other commands are recorded under mu_ and then passed to the handler. The key a session gains at
 * a successful sign-in serves both for reading later messages and for the bodies Send writes.
 */
#include "internal/reolink/testing/fake_camera.h"

#include <fmt/format.h>

#include "platform/stream.h"

namespace brivanta::reolink::testing {

using detail::asBytes;
using detail::asText;

void Session::SendRaw(std::span<const std::uint8_t> bytes) {
  // Held for the whole write, so messages sent from different tasks can't interleave on the
  // stream.
  std::lock_guard lk(write_mu_);
  (void)c_->Write(platform::Context::Background(), bytes);
}

Bytes Session::Encrypt(std::span<const std::uint8_t> b) const {
  return *detail::cfb(key_, b, detail::CfbDir::kEncrypt);
}

void Session::Send(std::uint32_t cmd, std::uint32_t id, std::uint16_t status, std::string_view body,
                   std::span<const std::uint8_t> payload) {
  Bytes b = asBytes(body);
  if (!key_.empty() && !b.empty()) b = Encrypt(b);
  // The length covers body and payload together; the last field is the body's length when a
  // payload follows and 0 otherwise. A 100-byte body with a 40-byte payload gives 140 and 100.
  Bytes out = detail::headerExt(cmd, static_cast<std::uint32_t>(b.size() + payload.size()), id, status,
                                detail::kClassModern, payload.empty() ? 0 : static_cast<std::uint32_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(), payload.begin(), payload.end());
  SendRaw(out);
}

void Session::Close() { (void)c_->Close(); }

FakeCamera::FakeCamera(FakeOptions opts, Handler h) : opts_(std::move(opts)), handler_(std::move(h)) {
  // Port 0 lets the system pick a free port, which is read back into port_, so several fakes can
  // run side by side.
  auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  listener_ = std::move(*l);
  port_ = listener_->Addr().port;
  tasks_.Go(
      "fake camera accept",
      [this] {
        for (;;) {
          auto c = listener_->Accept(platform::Context::Background());
          if (!c) return;
          Serve(std::move(*c));
        }
      },
      [this] { (void)listener_->Close(); });
}

void FakeCamera::Serve(std::unique_ptr<platform::Stream> c) {
  auto s = std::make_shared<Session>(std::move(c));
  {
    // The camera keeps its own reference, so a Session outlives the task that serves it and goes
    // only with the camera.
    std::lock_guard lk(mu_);
    sessions_.push_back(s);
  }
  tasks_.Go("fake camera conn", [this, s] { serve(s); }, [s] { s->Close(); });
}

FakeCamera::~FakeCamera() {
  tasks_.Cancel();
  tasks_.Wait();
}

Bytes FakeCamera::FirstMessage() const {
  std::lock_guard lk(mu_);
  return first_;
}

std::vector<std::uint32_t> FakeCamera::Commands() const {
  std::lock_guard lk(mu_);
  std::vector<std::uint32_t> out;
  for (const auto& r : requests_) out.push_back(r.msg.cmd);
  return out;
}

std::vector<Request> FakeCamera::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

void FakeCamera::serve(std::shared_ptr<Session> s) {
  const auto ctx = platform::Context::Background();
  Bytes seen;
  // Also collects the bytes as they came, since readMessage hands back only the decoded message.
  auto readFull = [&](std::span<std::uint8_t> b) -> platform::Result<void> {
    auto r = platform::ReadFull(ctx, *s->c_, b);
    if (r) seen.insert(seen.end(), b.begin(), b.end());
    return r;
  };
  bool firstMessage = true;
  std::string nonce = opts_.nonce;
  for (;;) {
    seen.clear();
    auto m = detail::readMessage(readFull, s->key_);
    if (!m) return;
    if (firstMessage) {
      std::lock_guard lk(mu_);
      if (first_.empty()) first_ = seen;
      firstMessage = false;
    }
    if (m->cmd == detail::kCmdKeepAlive) {
      ++keepAliveAnswers_;
      continue;
    }
    if (m->cmd == 1 && m->cls == detail::kClassLegacy) {
      const std::string doc = opts_.cloudOnly
                                  ? "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<Encryption><sigVer>v3</sigVer></Encryption>\n</body>\n"
                                  : fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<Encryption version=\"1.1\">\n"
                                                "<type>md5</type>\n<nonce>{}</nonce>\n</Encryption>\n</body>\n",
                                                nonce);
      // No key is agreed yet, so the reply is XORed, with the low byte of the message's id: id
      // 0x1234 gives 0x34.
      Bytes body = detail::xorCrypt(asBytes(doc), static_cast<std::uint8_t>(m->id & 0xFF));
      Bytes out = detail::header(1, static_cast<std::uint32_t>(body.size()), m->id, 0xDD01, {0x14, 0x66});
      out.insert(out.end(), body.begin(), body.end());
      s->SendRaw(out);
      continue;
    }
    if (m->cmd == 1) {
      // Both fields hold a digest of the plain text followed by the nonce, so this must be the
      // same nonce the legacy reply carried.
      const bool ok = detail::xmlText(m->body, "userName") == detail::md5Modern("admin" + nonce) &&
                      detail::xmlText(m->body, "password") == detail::md5Modern(opts_.password + nonce);
      const std::string reply = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<DeviceInfo version=\"1.1\">\n</DeviceInfo>\n</body>\n";
      Bytes body = detail::xorCrypt(asBytes(reply), static_cast<std::uint8_t>(m->id & 0xFF));
      Bytes out = detail::headerExt(1, static_cast<std::uint32_t>(body.size()), m->id, ok ? 200 : 401,
                                    detail::kClassModern, 0);
      out.insert(out.end(), body.begin(), body.end());
      s->SendRaw(out);
      // Set only after the reply went out, because that reply is still XORed; from the next
      // message on, readMessage and Send use the key. A refused sign-in leaves it empty, and the
      // client may try again on the same connection.
      if (ok) s->key_ = detail::aesKey(nonce, opts_.password);
      continue;
    }
    if (m->cmd == 2) {  // sign-out
      s->Send(2, m->id, 200, "");
      continue;
    }
    Request req;
    req.msg = *m;
    if (m->payload) {
      req.ext = std::string(asText(m->body));
      if (!m->payload->empty()) req.payload = std::string(asText(*detail::cfb(s->key_, *m->payload, detail::CfbDir::kDecrypt)));
    } else {
      req.payload = std::string(asText(m->body));
    }
    {
      // Recorded before the handler runs, so a test that has seen the answer also finds the
      // request in Requests(). The lock is released first, so the handler may call Requests() or
      // Commands() itself.
      std::lock_guard lk(mu_);
      requests_.push_back(req);
    }
    if (opts_.keepAliveFirst) {
      s->SendRaw(detail::headerExt(detail::kCmdKeepAlive, 0, 0x12345678, 0, detail::kClassModern, 0));
    }
    handler_(*s, req);
  }
}

std::unique_ptr<Conn> Dial(const FakeCamera& cam, platform::Clock* clock) {
  auto c = platform::net::DialTCP(platform::Context::Background(), "127.0.0.1", cam.Port());
  if (!c) return nullptr;
  return NewConn(WrapTCP(std::move(*c), clock));
}

std::unique_ptr<Conn> DialSignedIn(const FakeCamera& cam, platform::Clock* clock) {
  auto conn = Dial(cam, clock);
  // A camera whose options name another password refuses this login, and the caller gets null.
  if (!conn || !conn->Login("admin", FakeOptions{}.password)) return nullptr;
  return conn;
}

}  // namespace brivanta::reolink::testing
