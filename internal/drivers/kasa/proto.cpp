/*
 * Turns commands into the bytes a plug expects and its replies back into records. A request is
 * built as JSON text, then framed with its length and scrambled; a reply goes the other way, from
 * header check to unscrambling to DecodeReply. Decoding works through tables that tie JSON member
 * names to fields, and SysInfo's methods then interpret what was read. No state is kept between
 * calls.
 */
#include "internal/drivers/kasa/proto.h"

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::kasa {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using platform::json::Json;

const platform::Error ErrNoReply = platform::Error::Sentinel("kasa: no reply for the command");

std::vector<std::uint8_t> Scramble(std::string_view plain) {
  std::vector<std::uint8_t> out;
  out.reserve(plain.size());
  std::uint8_t key = kInitialKey;
  for (char c : plain) {
    // The result is both the byte sent and the key for the next one. The inner cast keeps a char
    // above 127 from being sign-extended.
    key = static_cast<std::uint8_t>(key ^ static_cast<std::uint8_t>(c));
    out.push_back(key);
  }
  return out;
}

std::string Unscramble(std::span<const std::uint8_t> scrambled) {
  std::string out;
  out.reserve(scrambled.size());
  std::uint8_t key = kInitialKey;
  for (std::uint8_t c : scrambled) {
    out.push_back(static_cast<char>(key ^ c));
    // The next key is the scrambled byte, not the plain one just recovered; this is the one
    // difference from Scramble.
    key = c;
  }
  return out;
}

std::vector<std::uint8_t> Frame(std::string_view plain) {
  // The length counts the body only, not the four header bytes: 29 characters give 00 00 00 1d and
  // 33 bytes in all.
  const auto n = static_cast<std::uint32_t>(plain.size());
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  const auto body = Scramble(plain);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Result<std::uint32_t> ReplyLength(std::span<const std::uint8_t, 4> h) {
  // Each byte is widened before its shift, so a first byte of 0x80 or more stays unsigned.
  const std::uint32_t n = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) |
                          std::uint32_t{h[3]};
  // Exactly kMaxReply still passes.
  if (n > kMaxReply) return Fail(Errorf("kasa: reply of {} bytes is too long", n));
  return n;
}

// nlohmann::json keeps object members sorted, as the devices' own apps send
// them.
std::string SysInfoRequest() { return platform::json::Marshal(Json{{"system", {{"get_sysinfo", Json::object()}}}}); }

std::string RelayRequest(std::string_view child, bool on) {
  Json req{{"system", {{"set_relay_state", {{"state", on ? 1 : 0}}}}}};
  if (!child.empty()) req["context"] = Json{{"child_ids", Json::array({std::string(child)})}};
  return platform::json::Marshal(req);
}

std::string BrightnessRequest(std::int64_t percent) {
  return platform::json::Marshal(Json{{"smartlife.iot.dimmer", {{"set_brightness", {{"brightness", percent}}}}}});
}

Result<void> errCode::err() const {
  if (Code == 0) return {};
  return Fail(Errorf("kasa: device refused: {} {}", Code, Msg));
}

std::string SysInfo::Kind() const {
  // A device fills one type field or the other, so both are joined and searched as one, in either
  // case of letters.
  const std::string t = platform::ToUpperASCII(Type + MicType);
  if (t.find("SMARTPLUGSWITCH") == std::string::npos) return "";
  // The order decides: a strip that also reports brightness is still a strip.
  if (!Children.empty()) return "strip";
  // Tests presence, not the value, so a dimmer at 0 is still a dimmer.
  if (Brightness) return "dimmer";
  const std::string m = platform::ToUpperASCII(Model);
  // Compares prefixes because the model can carry a suffix, as in "HS200(US)".
  if (m.starts_with("HS200") || m.starts_with("HS210")) return "switch";
  return "outlet";
}

std::string SysInfo::ChildID(std::string_view id) const {
  if (id.size() == 1) return DeviceID + "0" + std::string(id);
  if (id.size() == 2) return DeviceID + std::string(id);
  // Any other length, an empty ID included, is returned unchanged.
  return std::string(id);
}

std::string SysInfo::Mac() const { return MAC.empty() ? MicMAC : MAC; }

namespace {

using platform::json::Bindings;

// The bindings point into the record passed in, so it must outlive the decoding.
Bindings errFields(errCode& e) { return {{"err_code", &e.Code}, {"err_msg", &e.Msg}}; }

Bindings childFields(Child& c) { return {{"id", &c.ID}, {"alias", &c.Alias}, {"state", &c.State}}; }

Bindings sysInfoFields(SysInfo& s) {
  // The error members sit beside the others in the JSON, though the record groups them in Err.
  return {{"err_code", &s.Err.Code},
          {"err_msg", &s.Err.Msg},
          {"alias", &s.Alias},
          {"model", &s.Model},
          {"deviceId", &s.DeviceID},
          {"mac", &s.MAC},
          {"mic_mac", &s.MicMAC},
          {"sw_ver", &s.SWVer},
          {"hw_ver", &s.HWVer},
          {"type", &s.Type},
          {"mic_type", &s.MicType},
          {"relay_state", &s.RelayState},
          // Null is no brightness, as an absent member is.
          {"brightness", &s.Brightness, {}, platform::json::Null::kReset},
          {"children", platform::json::ListOf(s.Children, childFields, "a socket")}};
}

}  // namespace

Result<sysReply> DecodeReply(std::string_view json) {
  auto j = platform::json::Parse(json);
  if (!j) return Fail(j.error());
  // Declared before the two builders below, which bind to its fields by reference.
  sysReply r;
  auto system = [&r]() -> Bindings {
    return {{"get_sysinfo", platform::json::OptionalOf(r.GetSysinfo, sysInfoFields, "the system information")},
            {"set_relay_state", platform::json::OptionalOf(r.SetRelayState, errFields, "the relay's answer")}};
  };
  auto dimmer = [&r]() -> Bindings {
    return {{"set_brightness", platform::json::OptionalOf(r.SetBrightness, errFields, "the dimmer's answer")}};
  };
  using platform::json::Nested;
  // Success means only that the JSON had the right types: a reply without the wanted member
  // decodes too, so callers must check the optional they need.
  if (auto d = platform::json::Decode(*j, {{"system", Nested{Nested::Shape::kOne, "the system member", system, {}}},
                                           {"smartlife.iot.dimmer",
                                            Nested{Nested::Shape::kOne, "the dimmer member", dimmer, {}}}});
      !d) {
    return Fail(d.error());
  }
  return r;
}

}  // namespace brivanta::drivers::kasa
