#include "internal/drivers/tasmota/client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/ui/render.h"
#include "platform/http/client.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::tasmota {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

const platform::Error ErrPassword =
    platform::Error::Sentinel("tasmota: the device wants its web password, or refused the one saved");

namespace {

constexpr auto kCommandLimit = std::chrono::seconds(5);
constexpr std::size_t kAnswerLimit = 1 << 20;

platform::Error notJSON(std::string_view command) {
  return Errorf("tasmota: {}: the reply isn't Tasmota's JSON", command);
}

// Every occurrence of what replaced by "***".
void scrub(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 3)) text.replace(at, what.size(), "***");
}

// A host that can stand between "http://" and "/cm" as it is.
bool plainHost(std::string_view host) {
  return std::none_of(host.begin(), host.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' ||
           c == 0x7f;
  });
}

std::optional<std::int64_t> readInt(std::string_view& s) {
  std::int64_t v = 0;
  const std::size_t skip = s.size() > 1 && s[0] == '+' && s[1] != '-' ? 1 : 0;
  const auto [end, ec] = std::from_chars(s.data() + skip, s.data() + s.size(), v);
  if (ec != std::errc()) return std::nullopt;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return v;
}

// A JSON integer that fits in 64 signed bits; any other value is none (an
// unsigned one above that is not taken wrapped).
std::optional<std::int64_t> int64Of(const json::OrderedJson& v) {
  if (!v.is_number_integer()) return std::nullopt;
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > kMost) return std::nullopt;
  return v.get<std::int64_t>();
}

Result<STS> stsOf(const json::OrderedJson& j) {
  if (!j.is_object()) return Fail(Errorf("json: cannot decode {} into STS", json::KindName(json::KindOf(j))));
  STS s;
  for (const auto& [key, value] : j.items()) {
    if (key.starts_with("POWER")) {
      const std::string_view rest = std::string_view(key).substr(5);
      std::int64_t n = 1;
      if (!rest.empty()) {
        if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        if (ec != std::errc() || n <= 0) continue;
      }
      if (value.is_string()) s.Power[n] = platform::EqualFoldASCII(value.get<std::string>(), "ON");
    } else if (key == "Dimmer") {
      if (auto n = int64Of(value)) {
        s.Dimmer = *n;
        s.HasDimmer = true;
      }
    } else if (key == "HSBColor") {
      if (!value.is_string()) continue;
      const std::string text = value.get<std::string>();
      std::string_view t = text;
      std::int64_t hsb[3];
      bool ok = true;
      for (int i = 0; i < 3 && ok; ++i) {
        if (i > 0) {
          ok = !t.empty() && t[0] == ',';
          if (ok) t.remove_prefix(1);
        }
        auto v = ok ? readInt(t) : std::nullopt;
        ok = ok && v.has_value();
        if (ok) hsb[i] = *v;
      }
      if (ok) {
        std::copy(std::begin(hsb), std::end(hsb), s.HSB);
        s.HasHSB = true;
      }
    } else if (key == "CT") {
      if (auto n = int64Of(value)) {
        s.CT = *n;
        s.HasCT = true;
      }
    }
  }
  return s;
}

// The members of "Status 0"'s objects that are read, into one Status.
json::Bindings deviceFields(Status& st) { return {{"DeviceName", &st.DeviceName}, {"FriendlyName", &st.FriendlyName}}; }
json::Bindings firmwareFields(Status& st) { return {{"Version", &st.Version}, {"Hardware", &st.Hardware}}; }
json::Bindings networkFields(Status& st) { return {{"Mac", &st.Mac}}; }

}  // namespace

std::int64_t STS::Relays() const { return Power.empty() ? 0 : Power.rbegin()->first; }

std::string Status::ID() const {
  std::string id;
  for (char c : platform::TrimSpace(Mac)) {
    if (c != ':' && c != '-') id += platform::ToLowerASCII(c);
  }
  const bool hex = std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return id.size() == 12 && hex ? id : std::string();
}

Result<STS> decodeSTS(std::string_view text) {
  auto j = json::ParseOrdered(text);
  if (!j) return Fail(j.error());
  return stsOf(*j);
}

Result<Status> decodeStatus(std::string_view command, std::string_view body) {
  auto j = json::ParseOrdered(body);
  if (!j) return Fail(notJSON(command));
  Status st;
  json::OrderedJson stsValue;
  auto r = json::Decode(*j, {{"Status", json::ObjectOf(st, deviceFields, "Status")},
                             {"StatusFWR", json::ObjectOf(st, firmwareFields, "StatusFWR")},
                             {"StatusNET", json::ObjectOf(st, networkFields, "StatusNET")},
                             {"StatusSTS", &stsValue}});
  if (!r) return Fail(notJSON(command));
  if (!stsValue.is_null()) {
    auto s = stsOf(stsValue);
    if (!s) return Fail(notJSON(command));
    st.State = std::move(*s);
  }
  return st;
}

std::string query(std::string_view command, std::string_view password) {
  std::string cmnd = ui::queryEscape(command);
  // A literal "+" is escaped, so every "+" left is a blank.
  std::string spaced;
  for (char c : cmnd) spaced += c == '+' ? std::string("%20") : std::string(1, c);
  if (password.empty()) return "cmnd=" + spaced;
  return "user=admin&password=" + ui::queryEscape(password) + "&cmnd=" + spaced;
}

Result<std::string> Client::Cmd(const platform::Context& ctx, std::string_view command) const {
  if (Host.empty()) return Fail("tasmota: no address");
  if (!plainHost(Host)) return Fail("tasmota: bad address");
  platform::http::Request req;
  req.url = fmt::format("http://{}/cm?{}", Host, query(command, Password));
  req.body_limit = kAnswerLimit;
  auto [c, cancel] = platform::WithTimeout(ctx, kCommandLimit);
  auto resp = (HTTP != nullptr ? *HTTP : platform::http::LocalClient(kCommandLimit)).Do(c, req);
  cancel();
  if (!resp) {
    // The transport's text names the URL, and the URL holds the password:
    // keep only the cause, and scrub the password from that as well.
    std::string cause = resp.error().Text();
    const std::string wrapper = fmt::format("\"{}\": ", req.url);
    if (const auto at = cause.find(wrapper); at != std::string::npos) cause = cause.substr(at + wrapper.size());
    scrub(cause, req.url);
    scrub(cause, ui::queryEscape(Password));
    scrub(cause, Password);
    return Fail(platform::Error::Wrapping(fmt::format("tasmota: {}: {}", command, cause), resp.error()));
  }
  if (resp->status == 401) return Fail(ErrPassword);
  if (resp->status != 200) return Fail(Errorf("tasmota: {}: {}", command, resp->Status()));
  auto j = json::ParseOrdered(resp->body);
  if (!j) return Fail(notJSON(command));
  std::string warning, answered;
  if (!json::Decode(*j, {{"WARNING", &warning}, {"Command", &answered}})) return Fail(notJSON(command));
  if (warning.find("password") != std::string::npos) return Fail(ErrPassword);
  if (answered == "Unknown") return Fail(Errorf("tasmota: {}: the device doesn't know the command", command));
  return std::move(resp->body);
}

Result<tasmota::Status> Client::Status0(const platform::Context& ctx) const {
  auto body = Cmd(ctx, "Status 0");
  if (!body) return Fail(body.error());
  return decodeStatus("Status 0", *body);
}

Result<STS> Client::State(const platform::Context& ctx) const {
  constexpr std::string_view command = "Status 11";
  auto body = Cmd(ctx, command);
  if (!body) return Fail(body.error());
  auto j = json::ParseOrdered(*body);
  if (!j || !j->is_object()) return Fail(notJSON(command));
  const json::OrderedJson* sts = nullptr;
  for (const auto& [key, value] : j->items()) {
    // Go's decoder takes the key in any letter case.
    if (platform::EqualFoldASCII(key, "StatusSTS")) sts = &value;
  }
  if (sts == nullptr || sts->is_null()) return Fail("tasmota: Status 11 had no StatusSTS");
  auto s = stsOf(*sts);
  if (!s) return Fail(notJSON(command));
  return s;
}

}  // namespace brivanta::drivers::tasmota
