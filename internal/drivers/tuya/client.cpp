#include "internal/drivers/tuya/client.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::tuya {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using platform::json::Json;

namespace {

constexpr int kMaxReplies = 4;
constexpr std::size_t kNonceSize = 16;
constexpr std::size_t kRefusalText = 120;

Json valueJSON(const Value& v) {
  return std::visit(
      [](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else {
          return x;
        }
      },
      v);
}

Value valueOf(const Json& j) {
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) return j.get<double>();
  if (j.is_string()) return j.get<std::string>();
  return std::monostate{};
}

Json dpsObject(const DPs& dps) {
  Json o = Json::object();
  for (const auto& [k, v] : dps) o[k] = valueJSON(v);
  return o;
}

std::optional<DPs> dpsFrom(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  DPs out;
  for (const auto& [k, v] : j.items()) out[k] = valueOf(v);
  return out;
}

// One open exchange with the device.
struct session {
  platform::net::Conn& conn;
  const platform::Context& ctx;
  std::string version;
  Bytes key;
  std::uint32_t seq = 1;

  Result<void> send(std::uint32_t cmd, const std::string& body) {
    auto raw = encode({.seq = seq, .cmd = cmd, .payload = Bytes(body.begin(), body.end())}, version, key);
    if (!raw) return Fail(raw.error());
    ++seq;
    auto w = conn.Write(ctx, *raw);
    if (!w) return Fail(w.error());
    return {};
  }

  Result<frame> read() {
    auto f = readFrame(readerOf(ctx, conn), version, key, Expect::kCode);
    if (!f && (platform::Is(f.error(), errHMAC) || platform::Is(f.error(), errPadding))) {
      return Fail(platform::Wrapf(f.error(), "tuya: can't read the reply (wrong local key?): {}", f.error().Text()));
    }
    return f;
  }
};

}  // namespace

std::string deviceAddress(std::string_view host, std::uint16_t port) { return platform::net::JoinHostPort(host, port); }

Result<std::unique_ptr<platform::net::Conn>> dialTCP(const platform::Context& ctx, std::string_view address) {
  auto [dialCtx, cancel] = platform::WithTimeout(ctx, kRequestBudget);
  auto c = platform::net::DialTCPAddress(dialCtx, address);
  cancel();
  return c;
}

std::string statusBody(std::string_view version, std::string_view id, std::int64_t t) {
  if (version == "3.4") return "{}";
  const std::string i(id);
  return platform::json::Marshal(Json{{"devId", i}, {"gwId", i}, {"t", std::to_string(t)}, {"uid", i}});
}

std::string controlBody(std::string_view version, std::string_view id, const DPs& dps, std::int64_t t) {
  if (version == "3.4") {
    return platform::json::Marshal(Json{{"data", Json{{"dps", dpsObject(dps)}}}, {"protocol", 5}, {"t", t}});
  }
  const std::string i(id);
  return platform::json::Marshal(Json{{"devId", i}, {"dps", dpsObject(dps)}, {"t", std::to_string(t)}, {"uid", i}});
}

std::string dpsJSON(const DPs& dps) { return platform::json::Marshal(dpsObject(dps)); }

std::optional<DPs> dpsOf(std::span<const std::uint8_t> body) {
  auto j = platform::json::Parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!j || !j->is_object()) return std::nullopt;
  if (const Json* top = platform::json::Find(*j, "dps"); top != nullptr && top->is_object()) return dpsFrom(*top);
  if (const Json* data = platform::json::Find(*j, "data"); data != nullptr && data->is_object()) {
    if (const Json* inner = platform::json::Find(*data, "dps")) return dpsFrom(*inner);
  }
  return std::nullopt;
}

platform::Error refused(const frame& f) {
  const std::string text = platform::TrimSpace(std::string(f.payload.begin(), f.payload.end()));
  bool printable = !text.empty();
  for (char c : text) printable = printable && c >= 0x20 && c <= 0x7E;
  if (!printable) return Errorf("tuya: the device refused (code {})", f.code);
  return Errorf("tuya: the device refused (code {}): {}", f.code, text.substr(0, kRefusalText));
}

Result<Bytes> SessionKey(std::span<const std::uint8_t> localKey, std::span<const std::uint8_t> local,
                         std::span<const std::uint8_t> remote) {
  if (local.size() != kNonceSize || remote.size() != kNonceSize) {
    return Fail(platform::Wrapf(errMalformed, "tuya: malformed frame: nonces must be 16 bytes"));
  }
  if (localKey.size() != kKeySize) return Fail(errKeySize);
  Bytes x(kNonceSize);
  for (std::size_t i = 0; i < kNonceSize; ++i) x[i] = local[i] ^ remote[i];
  return encryptBlock(localKey, x);
}

Result<Bytes> Negotiate(const platform::Context& ctx, platform::Stream& s, std::span<const std::uint8_t> localKey,
                        const platform::RandomReader& random) {
  if (localKey.size() != kKeySize) return Fail(errKeySize);
  Bytes nonce(kNonceSize);
  if (auto r = random ? random(nonce) : platform::SecureRandom(nonce); !r) {
    return Fail(platform::Wrapf(r.error(), "tuya: nonce: {}", r.error().Text()));
  }
  const auto write = [&](std::uint32_t seq, std::uint32_t cmd, const Bytes& body) -> Result<void> {
    auto raw = encode({.seq = seq, .cmd = cmd, .payload = body}, "3.4", localKey);
    if (!raw) return Fail(raw.error());
    auto w = s.Write(ctx, *raw);
    if (!w) return Fail(w.error());
    return {};
  };
  if (auto w = write(1, kSessionStart, nonce); !w) return Fail(w.error());
  auto reply = readFrame(readerOf(ctx, s), "3.4", localKey, Expect::kCode);
  if (!reply) return Fail(reply.error());
  if (reply->cmd != kSessionAnswer) {
    return Fail(platform::Wrapf(errMalformed, "tuya: malformed frame: expected command {:#x}, got {:#x}", kSessionAnswer,
                                reply->cmd));
  }
  if (reply->hasCode && reply->code != 0) return Fail(Errorf("tuya: device refused the session (code {})", reply->code));
  if (reply->payload.size() < 48) return Fail(platform::Wrapf(errMalformed, "tuya: malformed frame: short session reply"));
  const std::span<const std::uint8_t> body(reply->payload);
  const auto remote = body.first(kNonceSize);
  if (!platform::ConstantTimeEqual(body.subspan(kNonceSize, 32), mac(localKey, nonce))) return Fail(errHMAC);
  if (auto w = write(2, kSessionFinish, mac(localKey, remote)); !w) return Fail(w.error());
  return SessionKey(localKey, nonce, remote);
}

namespace {

// Runs one exchange: connect, the handshake for 3.4, then exchange(session).
template <typename T>
Result<T> withSession(const Client& c, const platform::Context& parent,
                      const std::function<Result<T>(session&)>& exchange) {
  const std::string version = c.Version.empty() ? "3.3" : c.Version;
  if (auto v = checkVersion(version); !v) return Fail(v.error());
  if (c.Key.size() != kKeySize) return Fail(errKeySize);
  std::lock_guard lk(*c.mu);
  platform::Clock& clock = c.Clock != nullptr ? *c.Clock : platform::SystemClock();
  // The budget ends every read and write at once when it runs out or the
  // caller gives up, on the client's clock.
  auto [ctx, end, budget] = platform::WithLimit(clock, parent, kRequestBudget);
  const std::string address = deviceAddress(c.Host, c.Port);
  auto conn = c.Dial ? c.Dial(ctx, address) : dialTCP(ctx, address);
  if (!conn) return Fail(conn.error());
  struct closer {
    platform::net::Conn& conn;
    ~closer() { (void)conn.Close(); }
  } cl{**conn};
  session s{.conn = **conn, .ctx = ctx, .version = version, .key = keyBytes(c.Key)};
  if (version == "3.4") {
    auto k = Negotiate(ctx, **conn, s.key, c.Random);
    if (!k) {
      if (platform::Is(k.error(), errHMAC)) {
        return Fail(platform::Wrapf(k.error(), "tuya: the device didn't take the local key"));
      }
      return Fail(platform::Wrapf(k.error(), "tuya: session key: {}", k.error().Text()));
    }
    s.key = std::move(*k);
    s.seq = 3;
  }
  return exchange(s);
}

std::int64_t unixSeconds(const Client& c) {
  platform::Clock& clock = c.Clock != nullptr ? *c.Clock : platform::SystemClock();
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Wall().time_since_epoch()).count();
}

}  // namespace

Result<DPs> Client::Status(const platform::Context& ctx) const {
  const std::int64_t t = unixSeconds(*this);
  return withSession<DPs>(*this, ctx, [&](session& s) -> Result<DPs> {
    const bool v34 = s.version == "3.4";
    if (auto w = s.send(v34 ? kStatus34 : kStatus33, statusBody(s.version, ID, t)); !w) return Fail(w.error());
    for (int i = 0; i < kMaxReplies; ++i) {
      auto f = s.read();
      if (!f) return Fail(f.error());
      if (f->hasCode && f->code != 0) return Fail(refused(*f));
      if (auto dps = dpsOf(f->payload)) return std::move(*dps);
    }
    return Fail("tuya: no status in the device's reply");
  });
}

Result<void> Client::Set(const platform::Context& ctx, const DPs& dps) const {
  const std::int64_t t = unixSeconds(*this);
  return withSession<void>(*this, ctx, [&](session& s) -> Result<void> {
    const std::uint32_t cmd = s.version == "3.4" ? kControl34 : kControl33;
    if (auto w = s.send(cmd, controlBody(s.version, ID, dps, t)); !w) return Fail(w.error());
    for (int i = 0; i < kMaxReplies; ++i) {
      auto f = s.read();
      if (!f) return Fail(f.error());
      if (f->hasCode && f->code != 0) return Fail(refused(*f));
      if (f->cmd == cmd) return {};
    }
    return Fail("tuya: no acknowledgement from the device");
  });
}

}  // namespace brivanta::drivers::tuya
