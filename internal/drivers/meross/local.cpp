/*
 * Exchanges signed messages with one plug and turns its answers into State. Client::Do signs and
 * posts a message and passes the body to decodeAnswer, which parts a refusal from a payload.
 * Client::State asks for everything and gives the payload to decodeState; Client::Set picks one of
 * two switching messages by the legacy flag, which callers take from an earlier State. Decoding
 * fills small records through bindings, with the switch list kept raw for a second step because
 * its shape varies.
 */
#include "internal/drivers/meross/local.h"

#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/meross/cloud.h"
#include "platform/clock.h"
#include "platform/http/client.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/net/tcp.h"
#include "platform/strings.h"

namespace brivanta::drivers::meross {

namespace json = platform::json;
using json::OrderedJson;
using platform::Errorf;
using platform::Fail;
using platform::Result;

const platform::Error ErrKeyRefused = platform::Error::Sentinel("meross: the plug refused the account key");

namespace {

constexpr const char* kSystemAll = "Appliance.System.All";

// The plugs' client when none is given: the home network only, so no
// proxy of the environment ever sees the signed messages.
const platform::http::Client& plugHTTP() { return platform::http::LocalClient(std::chrono::seconds(10)); }

// One object of the answer, read by the bindings open gives.
json::Nested within(std::string_view what, std::function<json::Bindings()> open) {
  return json::Nested{json::Nested::Shape::kOne, what, std::move(open), {}};
}

// A switch without a channel; a missing onoff stays 0 and reads as off.
struct toggleRec {
  std::int64_t onoff = 0;
};
json::Bindings toggleFields(toggleRec& t) { return {{"onoff", &t.onoff}}; }

struct txRec {
  std::int64_t channel = 0;
  std::int64_t onoff = 0;
};
json::Bindings txFields(txRec& t) { return {{"channel", &t.channel}, {"onoff", &t.onoff}}; }

// The parts of the "all" payload that matter here. A text that is absent stays empty, which is how
// a missing device ID is noticed. togglex stays undecoded because it may be a list, one object or
// null, and the toggles are optional so that "absent" differs from "off".
struct allRec {
  std::string uuid, type, version;
  OrderedJson togglex;  // null when absent
  std::optional<toggleRec> digestToggle, controlToggle;
};

struct headerRec {
  std::string method;
};

struct errorRec {
  std::int64_t code = 0;
  std::string detail;
};

}  // namespace

// The parts are joined with nothing between them: "abcdef", "k-ey" and 1700000000 are hashed as
// "abcdefk-ey1700000000".
std::string Sign(std::string_view messageID, std::string_view key, std::int64_t timestamp) {
  return md5hex(fmt::format("{}{}{}", messageID, key, timestamp));
}

Result<State> decodeState(std::string_view payload) {
  allRec a;
  // "all" → "system" → "hardware" / "firmware", "all" → "digest", "all" → "control".
  json::Bindings hardware = {{"uuid", &a.uuid}, {"type", &a.type}};
  json::Bindings firmware = {{"version", &a.version}};
  // The lambdas hold these locals by reference and the bindings point into a, so all of them must
  // stay in scope until DecodeText has returned.
  json::Bindings system = {
      {"hardware", within("hardware", [&] { return hardware; })},
      {"firmware", within("firmware", [&] { return firmware; })}};
  json::Bindings digest = {{"togglex", &a.togglex},
                           {"toggle", json::OptionalOf(a.digestToggle, toggleFields, "toggle")}};
  json::Bindings control = {{"toggle", json::OptionalOf(a.controlToggle, toggleFields, "toggle")}};
  json::Bindings all = {{"system", within("system", [&] { return system; })},
                        {"digest", within("digest", [&] { return digest; })},
                        {"control", within("control", [&] { return control; })}};
  // Client::Do leaves the payload empty when the answer's is null. Read as {}, it ends in the "no
  // device ID" error below and not in a parse error.
  if (auto r = json::DecodeText(payload.empty() ? std::string_view("{}") : payload,
                                {{"all", within("all", [&] { return all; })}});
      !r) {
    return Fail(r.error());
  }
  State st{.UUID = a.uuid, .Type = a.type, .Firmware = a.version, .Legacy = false, .On = {}};
  if (st.UUID.empty()) return Fail("meross: no device ID in the plug's answer");
  // True for an absent togglex and for an explicit null alike; both mean a plug without channels.
  if (a.togglex.is_null()) {
    // The digest wins when both are there: 0 in the digest and 1 in control gives off.
    const std::optional<toggleRec>& t = a.digestToggle ? a.digestToggle : a.controlToggle;
    if (!t) return Fail("meross: the plug reports no switch");
    st.Legacy = true;
    // Only 1 is on; any other number reads as off. The lone switch is stored as channel 0.
    st.On[0] = t->onoff == 1;
    return st;
  }
  std::vector<txRec> list;
  // A list that does not decode falls through to the single-object reading, whose error is the one
  // returned: ["on"] ends as "meross: togglex: ...".
  if (a.togglex.is_array() && json::DecodeValue(a.togglex, {"togglex", json::ListOf(list, txFields, "a channel")})) {
    // A channel listed twice keeps its last entry.
    for (const txRec& t : list) st.On[t.channel] = t.onoff == 1;
    return st;
  }
  txRec one;
  json::Options o;
  o.null_document = false;
  if (auto r = json::DecodeValue(a.togglex, {"togglex", json::ObjectOf(one, txFields, "a channel")}, o); !r) {
    return Fail(platform::Wrapf(r.error(), "meross: togglex: {}", r.error().Text()));
  }
  st.On[one.channel] = one.onoff == 1;
  return st;
}

// The payload is taken as raw text, so its shape matters only to the caller. Any method other than
// "ERROR", a missing one included, counts as an answer.
Result<std::string> decodeAnswer(std::string_view ns, std::string_view body) {
  headerRec h;
  std::string answered;
  if (auto r = json::DecodeText(body, {{"header", within("header", [&h] {
                                          return json::Bindings{{"method", &h.method}};
                                        })},
                                        {"payload", json::RawText{&answered}}});
      !r) {
    return Fail(platform::Wrapf(r.error(), "meross: {}: {}", ns, r.error().Text()));
  }
  if (h.method == "ERROR") {
    errorRec e;
    if (!json::DecodeText(answered.empty() ? std::string_view("{}") : std::string_view(answered),
                          {{"error", within("error", [&e] {
                                                    return json::Bindings{{"code", &e.code}, {"detail", &e.detail}};
                                                  })}})) {
      // A failed decode may have filled some fields; cleared, the refusal is reported as error 0.
      e = {};
    }
    // Either sign is enough: code 5000 with any detail, or a detail such as "Bad SiGn" with code
    // 5001.
    if (e.code == 5000 || platform::ToLowerASCII(e.detail).find("sign") != std::string::npos) {
      return Fail(ErrKeyRefused);
    }
    return Fail(Errorf("meross: {}: error {}", ns, e.code));
  }
  return answered;
}

Result<void> Client::Do(const platform::Context& ctx, std::string_view method, std::string_view ns,
                        const OrderedJson* payload, std::string* answer) const {
  auto rnd = randomHex(Rand, 16);
  if (!rnd) return Fail(rnd.error());
  // The hash is taken over the 32 hex digits of the 16 random bytes, not over the bytes
  // themselves.
  const std::string messageID = md5hex(*rnd);
  const auto wall = Now ? Now() : platform::SystemClock().Wall();
  // Cuts off the fraction: 1700000000999 ms gives 1700000000. The same number goes into the
  // signature and the header, which must agree for the plug's check.
  const std::int64_t ts = std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();

  const std::string url = "http://" + platform::net::URLHost(Addr) + "/config";
  // The ordered type keeps the fields as inserted, so the body's text is fixed by the order of
  // these lines.
  OrderedJson header = OrderedJson::object();
  header["from"] = url;
  header["messageId"] = messageID;
  header["method"] = std::string(method);
  header["namespace"] = std::string(ns);
  header["payloadVersion"] = 1;
  header["sign"] = Sign(messageID, Key, ts);
  header["timestamp"] = ts;
  header["triggerSrc"] = "iOSLocal";
  OrderedJson msg = OrderedJson::object();
  msg["header"] = std::move(header);
  msg["payload"] = payload != nullptr ? *payload : OrderedJson::object();

  platform::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json::Marshal(msg);
  req.body_limit = kLocalBodyLimit;
  const platform::http::Client& http = HTTP != nullptr ? *HTTP : plugHTTP();
  auto resp = http.Do(ctx, req);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(Errorf("meross: {}: HTTP {}", ns, resp->status));

  auto answered = decodeAnswer(ns, resp->body);
  if (!answered) return Fail(answered.error());
  // For a null payload the caller's string stays untouched, which is why State starts from an
  // empty one.
  if (answer != nullptr && *answered != "null") *answer = std::move(*answered);
  return {};
}

Result<State> Client::State(const platform::Context& ctx) const {
  std::string payload;
  if (auto r = Do(ctx, "GET", kSystemAll, nullptr, &payload); !r) return Fail(r.error());
  auto st = decodeState(payload);
  if (!st) {
    const std::string& text = st.error().Text();
    // decodeState's own errors pass as they are; a decoder's "json: ..." becomes "meross:
    // Appliance.System.All: json: ...".
    if (text.starts_with("meross: ")) return st;
    return Fail(platform::Wrapf(st.error(), "meross: {}: {}", kSystemAll, text));
  }
  return st;
}

Result<void> Client::Set(const platform::Context& ctx, std::int64_t channel, bool on, bool legacy) const {
  const int onoff = on ? 1 : 0;
  OrderedJson payload = OrderedJson::object();
  if (legacy) {
    // The JSON library reads a list of pairs that start with a text as an object, so this is
    // {"toggle":{"onoff":1}} for on. The channel is dropped.
    payload["toggle"] = {{"onoff", onoff}};
    return Do(ctx, "SET", "Appliance.Control.Toggle", &payload, nullptr);
  }
  OrderedJson tx = OrderedJson::object();
  tx["channel"] = channel;
  tx["onoff"] = onoff;
  payload["togglex"] = std::move(tx);
  return Do(ctx, "SET", "Appliance.Control.ToggleX", &payload, nullptr);
}

}  // namespace brivanta::drivers::meross
