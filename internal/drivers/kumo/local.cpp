#include "internal/drivers/kumo/local.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/http/client.h"
#include "platform/json_record.h"

namespace brivanta::drivers::kumo {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

json::Bindings statusFields(Status& s) {
  return {{"mode", &s.Mode},         {"roomTemp", &s.RoomTemp}, {"spCool", &s.SpCool}, {"spHeat", &s.SpHeat},
          {"fanSpeed", &s.FanSpeed}, {"defrost", &s.Defrost},   {"standby", &s.Standby}};
}

// The client's error as the cause: its method and address dropped (the
// address carries the token), the error kept for Is.
platform::Error withoutAddress(const std::string& serial, const platform::Error& err) {
  std::string_view text = err.Text();
  // The client's form: <Method> "<url>": <cause>.
  if (const auto open = text.find(" \""); open != std::string_view::npos && open < 8) {
    if (const auto at = text.find("\": ", open + 2); at != std::string_view::npos) text.remove_prefix(at + 3);
  }
  return platform::Error::Wrapping(fmt::format("kumo {}: {}", serial, text), err);
}

}  // namespace

Result<std::string> token(std::string_view body, std::string_view password, std::string_view cryptoSerial,
                          std::span<const std::uint8_t> key) {
  if (key.size() != 32) return Fail("kumo: no key for the units' local API is set (BRIVANTA_KUMO_KEY)");
  auto pw = json::FromBase64(password);
  if (!pw) return Fail("kumo: the unit's password isn't base64");
  auto cs = platform::HexDecode(cryptoSerial);
  if (!cs || cs->size() < 9) return Fail("kumo: the unit's crypto serial isn't 9 hex bytes");
  platform::Sha256 h1;
  h1.Write(*pw);
  h1.Write(bytesOf(body));
  const platform::Sha256Digest first = h1.Sum();
  std::array<std::uint8_t, 88> block{};
  std::copy(key.begin(), key.end(), block.begin());
  std::copy(first.begin(), first.end(), block.begin() + 32);
  block[64] = 0x08;
  block[65] = 0x40;
  block[79] = (*cs)[8];
  for (int i = 0; i < 4; ++i) {
    block[80 + i] = (*cs)[4 + i];
    block[84 + i] = (*cs)[i];
  }
  return platform::HexEncode(platform::Sha256Sum(block));
}

std::string requestBody(const json::OrderedJson& changes) {
  json::OrderedJson status = changes.is_object() ? changes : json::OrderedJson::object();
  json::OrderedJson body = {{"c", {{"indoorUnit", {{"status", std::move(status)}}}}}};
  return json::Marshal(body);
}

Result<std::optional<Status>> decodeAnswer(std::string_view body) {
  auto j = json::Parse(body);
  if (!j) return Fail(j.error());
  // {"r": {"indoorUnit": {"status": {...}}}}, each level optional.
  const json::Json* at = &*j;
  for (const char* key : {"r", "indoorUnit", "status"}) {
    if (!at->is_object()) return Fail(Errorf("json: cannot decode {} into the answer", json::KindName(json::KindOf(*at))));
    auto it = at->find(key);
    if (it == at->end() || it->is_null()) return std::optional<Status>();
    at = &*it;
  }
  Status s;
  if (auto r = json::Decode(*at, statusFields(s)); !r) return Fail(r.error());
  return std::optional<Status>(std::move(s));
}

Result<Status> Local::Do(const platform::Context& ctx, const json::OrderedJson& changes) const {
  const std::string body = requestBody(changes);
  auto t = token(body, Unit.Password, Unit.CryptoSerial, Key);
  if (!t) return Fail(t.error());
  platform::http::Request req;
  req.method = "PUT";
  req.url = fmt::format("http://{}/api?m={}", Unit.Address, *t);
  req.headers = {{"Accept", "application/json, text/plain, */*"}, {"Content-Type", "application/json"}};
  req.body = body;
  req.body_limit = kAnswerLimit;
  auto resp = HTTP->Do(ctx, req);
  if (!resp) return Fail(withoutAddress(Unit.Serial, resp.error()));
  if (resp->status != 200) return Fail(Errorf("kumo {}: HTTP {}", Unit.Serial, resp->status));
  auto st = decodeAnswer(resp->body);
  if (!st) return Fail(platform::Wrapf(st.error(), "kumo {}: {}", Unit.Serial, st.error().Text()));
  if (*st) return std::move(**st);
  const bool write = changes.is_object() && !changes.empty();
  if (write) return Status{};
  return Fail(Errorf("kumo {}: no status in the answer", Unit.Serial));
}

}  // namespace brivanta::drivers::kumo
