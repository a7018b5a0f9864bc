#include "internal/drivers/lgwebos/ssap.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/webtls/tls_conn.h"
#include "internal/ws/conn.h"
#include "internal/ws/url.h"
#include "platform/json.h"
#include "platform/net/ip.h"
#include "platform/net/wake.h"
#include "platform/strings.h"

namespace brivanta::drivers::lgwebos {

using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

const Error ErrNotAccepted("lgwebos: the TV's pairing prompt wasn't accepted");
const Error ErrRefused("lgwebos: the TV refused");
const Error ErrNotPaired("lgwebos: the TV isn't paired yet");
const Error ErrNoManifest(
    "lgwebos: LG's manifest serial and signature aren't set (BRIVANTA_LGWEBOS_SERIAL, BRIVANTA_LGWEBOS_SIGNATURE)");

namespace {

std::string envSetting(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(platform::TrimSpace(v)) : std::string();
}

// A JSON text's object, or nothing. The shared reader bounds its nesting, so
// that writing the payload out again can't run the stack out.
std::optional<json> object(std::string_view text) {
  auto j = platform::json::Parse(text);
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

// A text member; false when present and not a text.
bool textField(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool isTimeout(const Error& e) { return platform::Is(e, platform::ErrDeadlineExceeded); }

}  // namespace

std::optional<Message> DecodeMessage(std::string_view text) {
  auto j = object(text);
  if (!j) return std::nullopt;
  Message m;
  if (!textField(*j, "id", m.Id) || !textField(*j, "type", m.Type) || !textField(*j, "uri", m.Uri) ||
      !textField(*j, "error", m.Error)) {
    return std::nullopt;
  }
  if (auto it = j->find("payload"); it != j->end() && !it->is_null()) m.Payload = it->dump();
  return m;
}

Result<std::string> EncodeMessage(const Message& m) {
  ordered_json j;
  if (!m.Id.empty()) j["id"] = m.Id;
  j["type"] = m.Type;
  if (!m.Uri.empty()) j["uri"] = m.Uri;
  if (!m.Payload.empty()) {
    ordered_json p = ordered_json::parse(m.Payload, nullptr, false);
    if (p.is_discarded()) return Fail("lgwebos: the payload isn't JSON");
    j["payload"] = std::move(p);
  }
  if (!m.Error.empty()) j["error"] = m.Error;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Manifest(std::string_view serial, std::string_view signature) {
  const ordered_json signedPerms = {"TEST_SECURE",
                                    "CONTROL_INPUT_TEXT",
                                    "CONTROL_MOUSE_AND_KEYBOARD",
                                    "READ_INSTALLED_APPS",
                                    "READ_LGE_SDX",
                                    "READ_NOTIFICATIONS",
                                    "SEARCH",
                                    "WRITE_SETTINGS",
                                    "WRITE_NOTIFICATION_ALERT",
                                    "CONTROL_POWER",
                                    "READ_CURRENT_CHANNEL",
                                    "READ_RUNNING_APPS",
                                    "READ_UPDATE_INFO",
                                    "UPDATE_FROM_REMOTE_APP",
                                    "READ_LGE_TV_INPUT_EVENTS",
                                    "READ_TV_CURRENT_TIME"};
  const ordered_json perms = {"LAUNCH",
                              "LAUNCH_WEBAPP",
                              "APP_TO_APP",
                              "CLOSE",
                              "TEST_OPEN",
                              "TEST_PROTECTED",
                              "CONTROL_AUDIO",
                              "CONTROL_DISPLAY",
                              "CONTROL_INPUT_JOYSTICK",
                              "CONTROL_INPUT_MEDIA_RECORDING",
                              "CONTROL_INPUT_MEDIA_PLAYBACK",
                              "CONTROL_INPUT_TV",
                              "CONTROL_POWER",
                              "READ_APP_STATUS",
                              "READ_CURRENT_CHANNEL",
                              "READ_INPUT_DEVICE_LIST",
                              "READ_NETWORK_STATE",
                              "READ_RUNNING_APPS",
                              "READ_TV_CHANNEL_LIST",
                              "WRITE_NOTIFICATION_TOAST",
                              "READ_POWER_STATE",
                              "READ_COUNTRY_INFO",
                              "CONTROL_MOUSE_AND_KEYBOARD",
                              "READ_INSTALLED_APPS"};
  ordered_json s;
  s["created"] = "20140509";
  s["appId"] = "com.lge.test";
  s["vendorId"] = "com.lge";
  s["localizedAppNames"] = ordered_json{{"", "LG Remote App"}};
  s["localizedVendorNames"] = ordered_json{{"", "LG Electronics"}};
  s["permissions"] = signedPerms;
  s["serial"] = serial;
  ordered_json m;
  m["manifestVersion"] = 1;
  m["appVersion"] = "1.1";
  m["signed"] = std::move(s);
  m["permissions"] = perms;
  m["signatures"] = ordered_json::array({ordered_json{{"signatureVersion", 1}, {"signature", signature}}});
  return m.dump(-1, ' ', false, json::error_handler_t::replace);
}

Client::Client(Options o) : o_(std::move(o)), key_(o_.Key), pin_(o_.Pin) {}

Client::~Client() { Close(); }

std::string Client::Key() const {
  std::lock_guard lk(mu_);
  return key_;
}

std::string Client::Pin() const {
  std::lock_guard lk(mu_);
  return pin_;
}

Result<std::unique_ptr<platform::net::Conn>> Client::dial(const Context& ctx, const std::string& address) const {
  if (o_.Dial) return o_.Dial(ctx, "tcp", address);
  return platform::net::DialTCPAddress(ctx, address);
}

void Client::closeLocked() {
  if (conn_) (void)conn_->Close();
  conn_.reset();
}

void Client::Close() {
  std::lock_guard lk(mu_);
  closeLocked();
}

Result<void> Client::open(const Context& ctx) {
  auto [dctx, cancel] = platform::WithTimeout(ctx, kDialLimit);
  std::optional<Error> first;
  // A TV whose certificate is pinned is spoken to only over TLS with it.
  std::vector<std::uint16_t> ports = {kTLSPort};
  if (pin_.empty()) ports.push_back(kPlainPort);
  for (const std::uint16_t port : ports) {
    const std::string address = platform::net::JoinHostPort(o_.Host, port);
    const bool tls = port == kTLSPort;
    auto fail = [&](const Error& e) {
      if (!first) first = e;
    };
    auto raw = dial(dctx, address);
    if (!raw) {
      fail(raw.error());
      continue;
    }
    // One limit for the whole handshake, the TLS one within the WebSocket's.
    auto [hctx, hcancel] = platform::WithTimeout(Context::Background(), kHandshakeLimit);
    std::unique_ptr<platform::Stream> s;
    std::string seen;
    if (tls) {
      auto t = webtls::ClientTLSPinned(hctx, std::move(*raw), pin_, &seen);
      if (!t) {
        hcancel();
        fail(t.error());
        continue;
      }
      s = std::move(*t);
    } else {
      s = std::move(*raw);
    }
    auto u = ws::ParseURL(fmt::format("{}://{}/", tls ? "wss" : "ws", address));
    if (!u) {
      hcancel();
      (void)s->Close();
      fail(u.error());
      continue;
    }
    auto c = ws::Conn::Client(hctx, s, *u);
    hcancel();
    if (!c) {
      (void)s->Close();
      fail(c.error());
      continue;
    }
    if (tls && pin_.empty()) {
      pin_ = seen;
      if (o_.PinSaved) o_.PinSaved(pin_);
    }
    conn_ = std::move(*c);
    tls_ = tls;
    return {};
  }
  return Fail(platform::Wrapf(*first, "lgwebos: {}: {}", o_.Host, first->Text()));
}

Result<void> Client::registerLocked() {
  const std::string serial = !o_.Serial.empty() ? o_.Serial : envSetting("BRIVANTA_LGWEBOS_SERIAL");
  const std::string signature = !o_.Signature.empty() ? o_.Signature : envSetting("BRIVANTA_LGWEBOS_SIGNATURE");
  ordered_json p;
  p["forcePairing"] = false;
  p["pairingType"] = "PROMPT";
  p["manifest"] = ordered_json::parse(Manifest(serial, signature));
  // The key goes on whichever port answered: a TV that speaks only the
  // plain port would otherwise prompt at every connection. It never goes
  // in the clear to a TV whose secure port is known to answer, because a
  // pinned TV is dialled only over TLS (open).
  if (!key_.empty()) p["client-key"] = key_;
  auto text = EncodeMessage({.Id = "register_0", .Type = "register", .Uri = {}, .Payload = p.dump(), .Error = {}});
  if (!text) return Fail(text.error());
  const auto wait = o_.Wait > std::chrono::milliseconds::zero() ? o_.Wait : std::chrono::milliseconds(kDefaultWait);
  auto [rctx, cancel] = platform::WithTimeout(Context::Background(), wait);
  auto end = [&](const Error& e) -> Result<void> {
    closeLocked();
    return Fail(e);
  };
  if (auto w = conn_->WriteText(rctx, *text); !w) return end(w.error());
  for (;;) {
    auto m = conn_->Read(rctx);
    if (!m) return end(isTimeout(m.error()) ? ErrNotAccepted : m.error());
    if (m->Opcode != ws::kText) continue;
    auto msg = DecodeMessage(m->Text());
    if (!msg || msg->Id != "register_0") continue;
    if (msg->Type == "error") return end(platform::Wrapf(ErrNotAccepted, "{}: {}", ErrNotAccepted.Text(), msg->Error));
    if (msg->Type != "registered") continue;
    std::string key;
    if (auto pj = object(msg->Payload)) (void)textField(*pj, "client-key", key);
    if (!key.empty() && key != key_) {
      key_ = key;
      if (o_.Saved) o_.Saved(key_);
    }
    return {};
  }
}

Result<void> ManifestSet() {
  if (envSetting("BRIVANTA_LGWEBOS_SERIAL").empty() || envSetting("BRIVANTA_LGWEBOS_SIGNATURE").empty()) {
    return Fail(ErrNoManifest);
  }
  return {};
}

Result<void> Client::connect(const Context& ctx) {
  const bool manifest = (!o_.Serial.empty() || !envSetting("BRIVANTA_LGWEBOS_SERIAL").empty()) &&
                        (!o_.Signature.empty() || !envSetting("BRIVANTA_LGWEBOS_SIGNATURE").empty());
  if (!manifest) return Fail(ErrNoManifest);
  if (auto o = open(ctx); !o) return o;
  return registerLocked();
}

Result<std::string> Client::Pair(const Context& ctx) {
  std::lock_guard lk(mu_);
  if (!conn_) {
    if (auto c = connect(ctx); !c) return Fail(c.error());
  }
  return key_;
}

Result<std::string> Client::request(std::string_view uri, std::string_view payload) {
  ++next_;
  const std::string id = fmt::format("req_{}", next_);
  auto text = EncodeMessage({.Id = id, .Type = "request", .Uri = std::string(uri), .Payload = std::string(payload),
                             .Error = {}});
  if (!text) return Fail(text.error());
  auto [rctx, cancel] = platform::WithTimeout(Context::Background(), kRequestLimit);
  if (auto w = conn_->WriteText(rctx, *text); !w) return Fail(w.error());
  for (;;) {
    auto m = conn_->Read(rctx);
    if (!m) return Fail(m.error());
    if (m->Opcode != ws::kText) continue;
    auto msg = DecodeMessage(m->Text());
    if (!msg || msg->Id != id) continue;
    if (msg->Type == "error") {
      return Fail(platform::Wrapf(ErrRefused, "{}: {}: {}", ErrRefused.Text(), uri, msg->Error));
    }
    if (auto pj = object(msg->Payload)) {
      auto rv = pj->find("returnValue");
      if (rv != pj->end() && rv->is_boolean() && !rv->get<bool>()) {
        std::string why;
        (void)textField(*pj, "errorText", why);
        return Fail(platform::Wrapf(ErrRefused, "{}: {}: {}", ErrRefused.Text(), uri, why));
      }
    }
    return msg->Payload;
  }
}

Result<std::string> Client::Request(const Context& ctx, std::string_view uri, std::string_view payload) {
  std::lock_guard lk(mu_);
  if (key_.empty()) return Fail(ErrNotPaired);
  if (!conn_) {
    if (auto c = connect(ctx); !c) return Fail(c.error());
    // A registration that handed out no key leaves the client unpaired.
    if (key_.empty()) {
      closeLocked();
      return Fail(ErrNotPaired);
    }
  }
  auto r = request(uri, payload);
  if (!r && !platform::Is(r.error(), ErrRefused)) closeLocked();
  return r;
}

Result<bool> Client::On(const Context& ctx) {
  auto r = Request(ctx, "ssap://com.webos.service.tvpower/power/getPowerState");
  if (!r) {
    if (platform::Is(r.error(), ErrRefused)) return true;
    return Fail(r.error());
  }
  std::string state;
  if (auto pj = object(*r)) (void)textField(*pj, "state", state);
  return state.empty() || state == "Active";
}

Result<Client::Level> Client::Volume(const Context& ctx) {
  auto r = Request(ctx, "ssap://audio/getVolume");
  if (!r) return Fail(r.error());
  auto pj = object(*r);
  const Error bad("lgwebos: ssap://audio/getVolume: a bad answer");
  if (!pj) return Fail(bad);
  auto intField = [](const json& j, const char* key, std::int64_t& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    out = it->get<std::int64_t>();
    return true;
  };
  auto boolField = [](const json& j, const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  std::int64_t volume = 0;
  bool muted = false;
  if (!intField(*pj, "volume", volume) || !boolField(*pj, "muted", muted)) return Fail(bad);
  if (auto vs = pj->find("volumeStatus"); vs != pj->end() && !vs->is_null()) {
    if (!vs->is_object()) return Fail(bad);
    volume = 0;
    muted = false;
    if (!intField(*vs, "volume", volume) || !boolField(*vs, "muteStatus", muted)) return Fail(bad);
  }
  return Level{.Volume = static_cast<int>(std::clamp<std::int64_t>(volume, 0, 100)), .Muted = muted};
}

Result<std::string> Client::Foreground(const Context& ctx) {
  auto r = Request(ctx, "ssap://com.webos.applicationManager/getForegroundAppInfo");
  if (!r) return Fail(r.error());
  std::string app;
  if (auto pj = object(*r)) (void)textField(*pj, "appId", app);
  return app;
}

Result<void> Client::PowerOff(const Context& ctx) {
  auto r = Request(ctx, "ssap://system/turnOff");
  if (!r) return Fail(r.error());
  return {};
}

Result<void> Client::SetVolume(const Context& ctx, int level) {
  auto r = Request(ctx, "ssap://audio/setVolume", json{{"volume", std::clamp(level, 0, 100)}}.dump());
  if (!r) return Fail(r.error());
  return {};
}

Result<void> Client::SwitchInput(const Context& ctx, std::string_view input) {
  auto r = Request(ctx, "ssap://tv/switchInput",
                   json{{"inputId", std::string(input)}}.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!r) return Fail(r.error());
  return {};
}

Result<void> Client::Button(const Context& ctx, std::string_view name) {
  if (name.empty() || name.find_first_of("\n:") != std::string_view::npos) {
    return Fail(platform::Errorf("lgwebos: bad button {}", platform::Quote(name)));
  }
  auto r = Request(ctx, "ssap://com.webos.service.networkinput/getPointerInputSocket");
  if (!r) return Fail(r.error());
  const std::string pin = Pin();
  std::string path;
  if (auto pj = object(*r)) (void)textField(*pj, "socketPath", path);
  auto u = ws::ParseURL(path);
  if (!u || (u->Scheme != "ws" && u->Scheme != "wss") || u->Hostname().empty()) {
    return Fail("lgwebos: no pointer socket");
  }
  const bool tls = u->Scheme == "wss";
  std::string port = u->Port();
  if (port.empty()) port = tls ? "443" : "80";
  const std::string address = u->Hostname().find(':') != std::string::npos ? "[" + u->Hostname() + "]:" + port
                                                                         : u->Hostname() + ":" + port;
  std::unique_ptr<platform::net::Conn> raw;
  {
    auto [dctx, cancel] = platform::WithTimeout(ctx, kDialLimit);
    auto d = dial(dctx, address);
    if (!d) return Fail(d.error());
    raw = std::move(*d);
  }
  auto [hctx, hcancel] = platform::WithTimeout(Context::Background(), kHandshakeLimit);
  std::unique_ptr<platform::Stream> s;
  if (tls) {
    auto t = webtls::ClientTLSPinned(hctx, std::move(raw), pin, nullptr);
    if (!t) return Fail(t.error());
    s = std::move(*t);
  } else {
    s = std::move(raw);
  }
  auto c = ws::Conn::Client(hctx, s, *u);
  if (!c) {
    (void)s->Close();
    return Fail(c.error());
  }
  auto w = (*c)->WriteText(hctx, fmt::format("type:button\nname:{}\n\n", name));
  (void)(*c)->Close();
  if (!w) return Fail(w.error());
  return {};
}

Result<std::vector<std::uint8_t>> Magic(std::string_view mac) {
  auto p = platform::net::MagicPacket(mac);
  if (!p) return Fail(platform::Errorf("lgwebos: bad MAC address {}", platform::Quote(mac)));
  return std::vector<std::uint8_t>(p->begin(), p->end());
}

Result<void> Wake(const Sender& send, std::string_view host, std::string_view mac) {
  auto p = Magic(mac);
  if (!p) return Fail(p.error());
  const Sender s = send ? send : Sender(platform::net::SendBroadcast);
  std::vector<std::string> targets = {"255.255.255.255:9"};
  if (auto ip = platform::net::IP::Parse(host)) {
    const platform::net::IP v4 = ip->Unmap();
    if (v4.Is4()) {
      const auto b = v4.Bytes();
      targets.push_back(fmt::format("{}.{}.{}.255:9", b[0], b[1], b[2]));
    }
  }
  bool sent = false;
  std::optional<Error> last;
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::string& t : targets) {
      if (auto r = s(t, *p); r) {
        sent = true;
      } else {
        last = r.error();
      }
    }
  }
  if (sent || !last) return {};
  return Fail(*last);
}

}  // namespace brivanta::drivers::lgwebos
