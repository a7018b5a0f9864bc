#include "internal/drivers/denon/client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/net/ip.h"
#include "platform/strings.h"

namespace brivanta::drivers::denon {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kDialTimeout = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(3);
constexpr auto kHTTPTimeout = std::chrono::seconds(5);

const platform::http::Client& ownHTTP() { return platform::http::LocalClient(kHTTPTimeout); }

// The text of the element's child "value", or "".
std::string valueOf(const pugi::xml_node& root, const char* name) {
  return root.child(name).child("value").text().as_string();
}

Result<pugi::xml_node> load(pugi::xml_document& doc, std::string_view body) {
  const pugi::xml_parse_result r = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) return Fail(platform::Error(r.description()));
  const pugi::xml_node root = doc.document_element();
  if (!root) return Fail(platform::Error("no root element"));
  return root;
}

// The command as the HTTP path takes it: a blank as "%20", and the few
// characters that would end or change the query percent-encoded.
std::string queryOf(std::string_view command) {
  std::string out;
  for (const char ch : command) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '&' || c == '#' || c == '%' || c == '+' || c < 0x20 || c >= 0x7f) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

bool State::apply(std::string_view raw) {
  const std::string line = platform::TrimSpace(raw);
  const std::string_view l = line;
  if (l == "PWON") return Power = true, true;
  if (l == "PWSTANDBY") return Power = false, true;
  if (l == "MUON") return Mute = true, true;
  if (l == "MUOFF") return Mute = false, true;
  if (l.starts_with("MVMAX")) return false;
  if (l.starts_with("MV")) {
    const int step = parseMV(l.substr(2));
    if (step < 0) return false;
    Volume = step;
    return true;
  }
  if (l.starts_with("SI") && l.size() > 2) {
    Input = std::string(l.substr(2));
    return true;
  }
  return false;
}

int parseMV(std::string_view rest) {
  if (rest.size() != 2 && rest.size() != 3) return -1;
  if (!std::isdigit(static_cast<unsigned char>(rest[0])) || !std::isdigit(static_cast<unsigned char>(rest[1]))) {
    return -1;
  }
  return (rest[0] - '0') * 10 + (rest[1] - '0');
}

Result<Input> Input::fromJSON(const json::OrderedJson& j) {
  Input in;
  if (auto r = json::Decode(j, {{"code", &in.Code}, {"name", &in.Name}}); !r) return Fail(r.error());
  return in;
}

json::OrderedJson Input::toJSON() const { return {{"code", Code}, {"name", Name}}; }

Result<void> CheckCode(std::string_view code) {
  if (code.empty()) return Fail(Errorf("denon: input code {} is empty", platform::Quote(code)));
  for (const char c : code) {
    if (c == '\r' || c == '\n' || c == '&' || c == '#' || c == '?') {
      return Fail(Errorf("denon: input code {} holds {}", platform::Quote(code), platform::Quote(std::string(1, c))));
    }
  }
  return {};
}

Result<State> parseStatus(std::string_view body) {
  pugi::xml_document doc;
  auto root = load(doc, body);
  if (!root) return Fail(platform::Wrap(root.error(), "denon: status"));
  std::string power = valueOf(*root, "ZonePower");
  if (power.empty()) power = valueOf(*root, "Power");
  if (power.empty()) return Fail(platform::Error("denon: status has no power"));
  State s;
  s.Power = platform::EqualFoldASCII(power, "ON");
  s.Input = platform::TrimSpace(valueOf(*root, "InputFuncSelect"));
  s.Mute = platform::EqualFoldASCII(valueOf(*root, "Mute"), "on");
  const std::string mv = platform::TrimSpace(valueOf(*root, "MasterVolume"));
  double db = 0;
  // A real number may carry a sign either way ("+5.0"); from_chars takes
  // only the minus.
  const char* first = mv.data() + (mv.size() > 1 && mv[0] == '+' && mv[1] != '-' && mv[1] != '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, mv.data() + mv.size(), db);
  if (ec == std::errc() && end == mv.data() + mv.size() && std::isfinite(db)) {
    const double step = std::trunc(std::clamp(db + 80, 0.0, 98.0));
    s.Volume = static_cast<int>(step);
  }
  return s;
}

Result<DeviceInfo> parseDeviceInfo(std::string_view body) {
  pugi::xml_document doc;
  auto root = load(doc, body);
  if (!root) return Fail(platform::Wrap(root.error(), "denon: device info"));
  DeviceInfo d;
  d.Brand = platform::TrimSpace(root->child("BrandCode").text().as_string()) == "1" ? "Marantz" : "Denon";
  d.Model = platform::TrimSpace(root->child("ModelName").text().as_string());
  d.MAC = normMAC(root->child("MacAddress").text().as_string());
  return d;
}

std::string normMAC(std::string_view text) {
  std::string hex;
  for (const char c : text) {
    if (c == ':' || c == '-' || c == ' ') continue;
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 12) return "";
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  }
  std::string mac;
  for (int i = 0; i < 6; ++i) mac += (i ? ":" : "") + hex.substr(2 * i, 2);
  return mac;
}

platform::Error Lines(const platform::Context& ctx, platform::net::Conn& conn,
                      const std::function<void(std::string_view)>& handler) {
  std::string line;
  std::array<std::uint8_t, 4096> buf{};
  const auto flush = [&] {
    const std::string t = platform::TrimSpace(line);
    line.clear();
    if (!t.empty()) handler(t);
  };
  for (;;) {
    auto n = conn.Read(ctx, buf);
    if (!n) {
      if (platform::Is(n.error(), platform::ErrEOF)) flush();
      return n.error();
    }
    for (std::size_t i = 0; i < *n; ++i) {
      const char c = static_cast<char>(buf[i]);
      if (c == '\r' || c == '\n') {
        flush();
        continue;
      }
      if (line.size() >= kMaxLine) return platform::Error("denon: line too long");
      line += c;
    }
  }
}

Result<std::shared_ptr<platform::net::Conn>> Client::Connect(const platform::Context& ctx) {
  const std::string address = platform::net::JoinHostPort(Host, kControlPort);
  Result<std::unique_ptr<platform::net::Conn>> c = [&]() -> Result<std::unique_ptr<platform::net::Conn>> {
    if (Dial) return Dial(ctx, "tcp", address);
    auto [dctx, cancel] = platform::WithTimeout(ctx, kDialTimeout);
    auto r = platform::net::DialTCPAddress(dctx, address);
    cancel();
    return r;
  }();
  if (!c) return Fail(c.error());
  std::shared_ptr<platform::net::Conn> conn(std::move(*c));
  std::shared_ptr<platform::net::Conn> old;
  {
    const std::lock_guard lock(mu_);
    old = std::exchange(conn_, conn);
  }
  if (old) (void)old->Close();
  return conn;
}

void Client::Drop(const std::shared_ptr<platform::net::Conn>& conn) {
  if (!conn) return;
  {
    const std::lock_guard lock(mu_);
    if (conn_ == conn) conn_.reset();
  }
  (void)conn->Close();
}

Result<void> Client::Send(const platform::Context& ctx, std::string_view command) {
  if (command.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(Errorf("denon: command {} holds a line break", platform::Quote(command)));
  }
  std::shared_ptr<platform::net::Conn> failed;
  {
    std::unique_lock lock(mu_);
    if (conn_) {
      platform::Clock& clock = Clock != nullptr ? *Clock : platform::SystemClock();
      const auto since = last_ ? clock.Now() - *last_ : kSpacing;
      if (since < kSpacing) {
        if (auto s = clock.Sleep(ctx, kSpacing - since); !s) return Fail(s.error());
      }
      std::string out(command);
      out += '\r';
      auto [wctx, cancel] = platform::WithTimeout(ctx, kWriteTimeout);
      auto w = conn_->Write(wctx, std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
      cancel();
      last_ = clock.Now();
      if (w) return {};
      failed = conn_;
    }
  }
  if (failed) Drop(failed);
  auto body = get(ctx, "/goform/formiPhoneAppDirect.xml?" + queryOf(command));
  if (!body) return Fail(body.error());
  return {};
}

Result<std::string> Client::get(const platform::Context& ctx, std::string_view path) const {
  auto [gctx, cancel] = platform::WithTimeout(ctx, kHTTPTimeout);
  platform::http::Request req;
  req.url = "http://" + platform::net::URLHost(Host) + std::string(path);
  req.body_limit = kMaxBody;
  auto resp = (HTTP != nullptr ? *HTTP : ownHTTP()).Do(gctx, req);
  cancel();
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(Errorf("denon: {} answered {}", path, resp->Status()));
  return std::move(resp->body);
}

Result<State> Client::Status(const platform::Context& ctx) const {
  auto body = get(ctx, "/goform/formMainZone_MainZoneXmlStatus.xml");
  if (!body) return Fail(body.error());
  return parseStatus(*body);
}

Result<DeviceInfo> Client::Probe(const platform::Context& ctx) const {
  auto body = get(ctx, "/goform/Deviceinfo.xml");
  if (!body) return Fail(body.error());
  return parseDeviceInfo(*body);
}

}  // namespace brivanta::drivers::denon
