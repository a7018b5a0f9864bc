/*
 * Turns a device's answers and the user's input into a Config that can be saved, and a Config back
 * into a working client. Probe fills an entry from the hello and proves it with a handshake; Learn
 * and ParseCode obtain codes, as hex text and as bytes; SetCode merges a code into the entry.
 * fromJSON and toJSON carry the entry to and from its saved form.
 */
#include "internal/drivers/broadlink/remote.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/hex.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::broadlink {

namespace pj = platform::json;
using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

pj::Bindings codeBindings(Code& c) { return {{"name", &c.Name}, {"on", &c.On}, {"off", &c.Off}}; }

}  // namespace

std::unique_ptr<broadlink::Client> Config::Client(Exchange send) const {
  return std::make_unique<broadlink::Client>(std::move(send), Type, MAC);
}

void Config::SetCode(const Code& c) {
  for (Code& saved : Codes) {
    if (!platform::EqualFoldASCII(saved.Name, c.Name)) continue;
    // An empty field means no change, so teaching the off code alone leaves the saved on code as
    // it was.
    if (!c.On.empty()) saved.On = c.On;
    if (!c.Off.empty()) saved.Off = c.Off;
    return;
  }
  Codes.push_back(c);
}

Result<Config> Config::fromJSON(const pj::OrderedJson& j) {
  Config c;
  const pj::Custom type{[&c](const pj::Scalar& s) -> Result<bool> {
    // The limit is checked before the cast, which would otherwise wrap 75575 to 10039, a different
    // type.
    if (s.kind != pj::Kind::kNumber || !s.uint64 || *s.uint64 > 0xffff) return false;
    c.Type = static_cast<std::uint16_t>(*s.uint64);
    return true;
  }};
  auto r = pj::Decode(j, {{"mac", &c.MAC},
                          {"ip", &c.IP},
                          {.key = "type", .target = type, .type = "uint16"},
                          {"name", &c.Name},
                          {"sensors", &c.Sensors},
                          {"codes", pj::ListOf(c.Codes, codeBindings, "a code")}});
  if (!r) return Fail(r.error());
  return c;
}

pj::OrderedJson Config::toJSON() const {
  pj::OrderedJson j = pj::OrderedJson::object();
  j["mac"] = MAC;
  j["ip"] = IP;
  j["type"] = Type;
  if (!Name.empty()) j["name"] = Name;
  if (Sensors) j["sensors"] = true;
  if (!Codes.empty()) {
    pj::OrderedJson list = pj::OrderedJson::array();
    for (const Code& c : Codes) {
      pj::OrderedJson e = {{"name", c.Name}, {"on", c.On}};
      if (!c.Off.empty()) e["off"] = c.Off;
      list.push_back(std::move(e));
    }
    j["codes"] = std::move(list);
  }
  return j;
}

Result<Config> Probe(const Context& ctx, const std::string& ip, const Exchange& send, const LocalTime& now) {
  auto h = Hello(ctx, send, now);
  if (!h) return Fail(h.error());
  if (h->Locked) return Fail("broadlink: the device is locked; unlock it in the Broadlink app's device settings");
  Config c{.MAC = h->MAC, .IP = ip, .Type = h->Type, .Name = h->Name};
  // This client lives for the one handshake; its session isn't part of the entry, so a later
  // client makes its own.
  if (auto a = c.Client(send)->Auth(ctx); !a) return Fail(a.error());
  return c;
}

Result<Bytes> ParseCode(std::string_view text) {
  const std::string t = platform::TrimSpace(text);
  if (t.empty()) return Fail("broadlink: empty code");
  // Hex goes first because text such as 2600 is valid in both forms: 2 bytes as hex, 3 as base64.
  if (auto b = platform::HexDecode(t)) return std::move(*b);
  if (auto b = pj::FromBase64(t)) return std::move(*b);
  return Fail("broadlink: a code is hex or base64");
}

Result<std::string> Learn(const Context& ctx, broadlink::Client& c, platform::Clock::Duration interval,
                          platform::Clock* clock) {
  platform::Clock& clk = clock != nullptr ? *clock : platform::SystemClock();
  const platform::Error none("broadlink: no code heard; point the remote at the blaster and press the button");
  if (auto r = c.EnterLearning(ctx); !r) return Fail(ctx.Done() ? none : r.error());
  for (;;) {
    if (!clk.Sleep(ctx, interval)) return Fail(none);
    auto code = c.CheckData(ctx);
    if (!code) {
      // A check cut short by the end of the wait is no failure of the device.
      if (ctx.Done()) return Fail(none);
      // The device did answer, so polling goes on whatever the code. Other errors, such as a
      // failed exchange, end the learning.
      if (platform::As<DeviceError>(code.error()) != nullptr) continue;
      return Fail(code.error());
    }
    // An empty result also means nothing heard yet, and the loop sleeps again.
    if (!code->empty()) return platform::HexEncode(*code);
  }
}

}  // namespace brivanta::drivers::broadlink
