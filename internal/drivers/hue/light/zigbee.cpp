// The bridge's Zigbee network: its channel, and moving it to another one.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/drivers/hue/light/hue.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue::light {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

// The first entry with a non-empty ID and a channel decides the answer. Entries after it are not
// looked at, and if its channel can't be parsed the call fails rather than trying the next one.
Result<Zigbee> Hue::ZigbeeChannel(const platform::Context& ctx) const {
  auto data = do_(ctx, "GET", "/clip/v2/resource/zigbee_connectivity", "");
  if (!data) return Fail(data.error());
  if (!data->is_array() && !data->is_null()) {
    return Fail("hue: decoding zigbee_connectivity: the data is not a list");
  }
  // Null data counts as an empty list, so it ends in the "no Zigbee channel" error below the loop.
  for (const json::Json& r : data->is_array() ? *data : json::Json::array()) {
    if (!r.is_object()) return Fail("hue: decoding zigbee_connectivity: an entry is not an object");
    const json::Json* id = json::Find(r, "id");
    const json::Json* ch = json::Find(r, "channel");
    if (id != nullptr && !id->is_string() && !id->is_null()) {
      return Fail("hue: decoding zigbee_connectivity: an id is not text");
    }
    if (ch != nullptr && !ch->is_object() && !ch->is_null()) {
      return Fail("hue: decoding zigbee_connectivity: a channel is not an object");
    }
    if (id == nullptr || !id->is_string() || id->get<std::string>().empty() || ch == nullptr || ch->is_null()) {
      continue;
    }
    std::string value, status;
    for (const auto& [key, out] : {std::pair<const char*, std::string*>{"value", &value}, {"status", &status}}) {
      const json::Json* v = json::Find(*ch, key);
      if (v != nullptr && !v->is_string() && !v->is_null()) {
        return Fail(Errorf("hue: decoding zigbee_connectivity: the channel's {} is not text", key));
      }
      if (v != nullptr && v->is_string()) *out = v->get<std::string>();
    }
    std::string_view digits = value;
    // The prefix is 8 characters, so "channel_25" leaves "25", and "channel_" alone leaves
    // nothing, which fails below. Bare digits such as "15" pass unchanged.
    if (digits.size() > 7 && digits.starts_with("channel_")) digits.remove_prefix(8);
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars stops at the first non-digit without an error, so end must be compared too: "15x"
    // gives 15 with end at the x and is refused.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || n < 11 || n > 26) {
      return Fail(
          Errorf("hue: the bridge's Zigbee channel is {}",
                 platform::Quote(value.size() > 300 ? std::string(platform::CutUTF8(value, 300)) + "..." : value)));
    }
    // A missing status leaves the string empty, which reads as not changing.
    return Zigbee{id->get<std::string>(), n, status == "changing"};
  }
  return Fail("hue: the bridge reports no Zigbee channel");
}

Result<void> Hue::MoveZigbee(const platform::Context& ctx, int channel) const {
  if (std::find(std::begin(kZigbeeChannels), std::end(kZigbeeChannels), channel) == std::end(kZigbeeChannels)) {
    return Fail(Errorf("hue: a bridge can't use Zigbee channel {}", channel));
  }
  // A move is never sent to a bridge that is not the configured one.
  if (auto r = CheckBridge(ctx); !r) return r;
  auto now = ZigbeeChannel(ctx);
  if (!now) return Fail(now.error());
  // Tested before the channel is compared, so a network that is changing is refused even when it
  // already reports the wanted channel.
  if (now->Changing) return Fail("hue: the bridge is already changing channel");
  if (now->Channel == channel) return {};
  json::OrderedJson body;
  body["channel"]["value"] = "channel_" + std::to_string(channel);
  // The ID comes from the bridge's answer, so it is escaped to stay one path segment. Success
  // means the bridge accepted the request; the new channel shows only in later readings.
  auto r = do_(ctx, "PUT", "/clip/v2/resource/zigbee_connectivity/" + PathEscape(now->ID), json::Marshal(body));
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace brivanta::drivers::hue::light
