/*
 * Sends remote keys to the TV over one WebSocket connection for each call of Send: connect, open
 * the channel, wait for the TV's consent, write the keys, close. Token and Pin are learned on the
 * way and kept in the Remote, so the next call presents them. No lock guards them here, so calls
 * of Send on one Remote must not overlap.
 */
#include "internal/drivers/samsungtv/remote.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/webtls/tls_conn.h"
#include "internal/ws/conn.h"
#include "internal/ws/url.h"
#include "platform/json.h"

namespace brivanta::drivers::samsungtv {

using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;

const Error ErrNotAllowed(
    "samsungtv: the TV didn't allow the helper: choose Allow on the TV, or check its Device Connection Manager");

// A colon marks an IPv6 host, so the host must come bare, without a port: "::1" and 8002 give
// "[::1]:8002".
std::string Address(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// Works byte by byte, so a character of several bytes gives several escapes; "a b+=" becomes
// "a+b%2B%3D".
std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A missing or null field stays empty, while an event or token that isn't a string refuses the
// whole message, as get would throw on it. The parse is told not to throw either. For example,
// {"event":"x","data":5} gives the name x and no token.
std::optional<Event> DecodeEvent(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Event e;
  if (auto it = j.find("event"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    e.Name = it->get<std::string>();
  }
  if (auto d = j.find("data"); d != j.end() && !d->is_null()) {
    // Some events carry data that is not an object; only the token matters.
    if (d->is_object()) {
      if (auto t = d->find("token"); t != d->end() && !t->is_null()) {
        if (!t->is_string()) return std::nullopt;
        e.Token = t->get<std::string>();
      }
    }
  }
  return e;
}

std::string Remote::URL() const {
  const std::string_view name = kClientName;
  const std::string b64 = platform::json::Base64(
      std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  std::string u = fmt::format("wss://{}/api/v2/channels/samsung.remote.control?name={}",
                              Address(Host, kRemotePort), QueryEscape(b64));
  // Base64 can hold +, / and =, and a bare + in a query may be read as a space, so both values are
  // escaped.
  if (!Token.empty()) u += "&token=" + QueryEscape(Token);
  return u;
}

Result<std::unique_ptr<platform::net::Conn>> Remote::dial(const Context& ctx) {
  const std::string address = Address(Host, kRemotePort);
  if (Dial) return Dial(ctx, "tcp", address);
  auto raw = Route ? Route(ctx, "tcp", address) : platform::net::DialTCPAddress(ctx, address);
  if (!raw) return Fail(raw.error());
  std::string seen;
  auto t = webtls::ClientTLSPinned(ctx, std::move(*raw), Pin, &seen);
  if (!t) return Fail(t.error());
  // With no pin yet, the certificate just seen becomes the pin, before the channel has opened, and
  // OnPin lets the owner store it.
  if (Pin.empty() && !seen.empty()) {
    Pin = seen;
    if (OnPin) OnPin(Pin);
  }
  return std::move(*t);
}

// Messages that aren't text, don't decode or carry another event are skipped, so only a connect
// event, a refusal or a failed read ends the loop; the time limit is the caller's context.
Result<void> Remote::await(const Context& ctx, ws::Conn& c) {
  for (;;) {
    auto m = c.Read(ctx);
    if (!m) return Fail(platform::Wrapf(m.error(), "samsungtv: the TV didn't answer: {}", m.error().Text()));
    if (m->Opcode != ws::kText) continue;
    auto e = DecodeEvent(m->Text());
    if (!e) continue;
    if (e->Name == "ms.channel.connect") {
      // Only a changed token is passed on, so OnToken doesn't run again for one already held.
      if (!e->Token.empty() && e->Token != Token) {
        Token = e->Token;
        if (OnToken) OnToken(Token);
      }
      return {};
    }
    if (e->Name == "ms.channel.timeOut" || e->Name == "ms.channel.unauthorized") return Fail(ErrNotAllowed);
  }
}

Result<void> Remote::Send(const Context& ctx, std::span<const std::string> keys) {
  auto [sctx, cancel] = platform::WithTimeout(ctx, kExchangeLimit);
  auto raw = dial(sctx);
  if (!raw) return Fail(platform::Wrapf(raw.error(), "samsungtv: can't reach the TV: {}", raw.error().Text()));
  std::unique_ptr<platform::Stream> s = std::move(*raw);
  auto u = ws::ParseURL(URL());
  if (!u) {
    (void)s->Close();
    return Fail(u.error());
  }
  // Every later step, the wait for the user's choice included, is bound by
  // the exchange's context.
  auto c = ws::Conn::Client(sctx, s, *u);
  if (!c) {
    // Client may have taken the stream before it failed, so s is closed only if it still holds
    // one.
    if (s) (void)s->Close();
    return Fail(platform::Wrapf(c.error(), "samsungtv: the TV's remote channel didn't open: {}", c.error().Text()));
  }
  std::unique_ptr<ws::Conn> conn = std::move(*c);
  // A lambda, so that every early return still reaches Close. A failure at one key leaves the
  // earlier ones sent; an empty list still waits for consent and can bring a token.
  auto result = [&]() -> Result<void> {
    if (auto a = await(sctx, *conn); !a) return a;
    for (const std::string& key : keys) {
      nlohmann::ordered_json p;
      p["Cmd"] = "Click";
      p["DataOfCmd"] = key;
      p["Option"] = "false";
      p["TypeOfRemote"] = "SendRemoteKey";
      nlohmann::ordered_json m;
      m["method"] = "ms.remote.control";
      m["params"] = std::move(p);
      // Bytes that aren't valid UTF-8 are replaced, as dump would otherwise throw.
      const std::string text = m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (auto w = conn->WriteText(sctx, text); !w) {
        return Fail(platform::Wrapf(w.error(), "samsungtv: sending {}: {}", key, w.error().Text()));
      }
    }
    return {};
  }();
  (void)conn->Close();
  return result;
}

}  // namespace brivanta::drivers::samsungtv
