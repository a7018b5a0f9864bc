// The REST operations of Client on cameras, locations, modes and intercoms.
#include <cctype>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/ring/client.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::ring {

namespace {

using platform::Fail;
using platform::Result;
using platform::json::Json;

// One path segment with everything but the unreserved characters
// percent-encoded, so an ID can never reach another path or a query.
std::string escapeSegment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string modeURL(const Endpoints& e, const std::string& locationID) {
  return e.LocationAPI + "/api/v1/mode/location/" + escapeSegment(locationID);
}

platform::json::Bindings placeFields(Place& p) { return {{"location_id", &p.ID}, {"name", &p.Name}}; }

}  // namespace

std::string cleanUUID(std::string_view uuid) { return std::string(uuid.substr(0, uuid.find(':'))); }

Result<Devices> Client::RingDevices(const platform::Context& ctx) {
  auto text = DoText(ctx, "GET", Cloud.ClientsAPI() + "ring_devices");
  if (!text) return Fail(text.error());
  if (text->empty()) return Devices{};
  return DecodeDevices(*text);
}

Result<Camera> Client::CameraByID(const platform::Context& ctx, std::int64_t id) {
  auto d = RingDevices(ctx);
  if (!d) return Fail(d.error());
  for (Camera& c : d->Cameras()) {
    if (c.ID == id) return std::move(c);
  }
  return Fail(platform::Errorf("ring doesn't list camera {}", id));
}

Result<Picture> Client::Snapshot(const platform::Context& ctx, std::int64_t id,
                                 std::chrono::system_clock::time_point after) {
  std::string query;
  if (after != std::chrono::system_clock::time_point{}) {
    query = fmt::format("after-ms={}&",
                        std::chrono::duration_cast<std::chrono::milliseconds>(after.time_since_epoch()).count());
  }
  return ImageAt(ctx, fmt::format("{}/snapshots/next/{}?{}extras=force&max-wait-ms=10000", Cloud.Snapshot, id, query));
}

Result<Picture> Client::SnapshotByUUID(const platform::Context& ctx, std::string_view uuid) {
  // A query value: as a path segment, but a blank is "+".
  std::string value;
  for (char c : cleanUUID(uuid)) value += c == ' ' ? std::string("+") : escapeSegment(std::string_view(&c, 1));
  return ImageAt(ctx, Cloud.ClientsAPI() + "snapshots/uuid?uuid=" + value);
}

Result<void> Client::SetLight(const platform::Context& ctx, std::int64_t id, bool on) {
  return Do(ctx, "PUT",
            fmt::format("{}doorbots/{}/{}", Cloud.ClientsAPI(), id, on ? "floodlight_light_on" : "floodlight_light_off"));
}

Result<void> Client::SetSiren(const platform::Context& ctx, std::int64_t id, bool on) {
  return Do(ctx, "PUT", fmt::format("{}doorbots/{}/{}", Cloud.ClientsAPI(), id, on ? "siren_on" : "siren_off"));
}

Result<bool> Client::MotionDetection(const platform::Context& ctx, std::int64_t id) {
  auto text = DoText(ctx, "GET", fmt::format("{}devices/{}/settings", Cloud.DevicesAPI(), id));
  if (!text) return Fail(text.error());
  std::optional<bool> enabled;
  if (!text->empty()) {
    using platform::json::Bindings;
    using platform::json::Nested;
    auto r = platform::json::DecodeText(
        *text, {{"motion_settings", Nested{Nested::Shape::kOne, "motion_settings",
                                           [&]() -> Bindings { return {{"motion_detection_enabled", &enabled}}; },
                                           {}}}});
    if (!r) return Fail(r.error());
  }
  if (!enabled) return Fail("ring didn't say whether motion detection is on");
  return *enabled;
}

Result<void> Client::SetMotionDetection(const platform::Context& ctx, std::int64_t id, bool on) {
  const Json body = {{"motion_settings", {{"motion_detection_enabled", on}}}};
  return Do(ctx, "PATCH", fmt::format("{}devices/{}/settings", Cloud.DevicesAPI(), id), &body);
}

Result<std::vector<Place>> Client::Locations(const platform::Context& ctx) {
  auto text = DoText(ctx, "GET", Cloud.DevicesAPI() + "locations");
  if (!text) return Fail(text.error());
  std::vector<Place> out;
  if (text->empty()) return out;
  auto r = platform::json::DecodeText(*text,
                                      {{"user_locations", platform::json::ListOf(out, placeFields, "user_locations")}});
  if (!r) return Fail(r.error());
  return out;
}

Result<LocationMode> Client::GetLocationMode(const platform::Context& ctx, const std::string& locationID) {
  auto text = DoText(ctx, "GET", modeURL(Cloud, locationID));
  if (!text) return Fail(text.error());
  LocationMode m;
  if (text->empty()) return m;
  auto r = platform::json::DecodeText(*text, {{"mode", &m.Mode}, {"readOnly", &m.ReadOnly}});
  if (!r) return Fail(r.error());
  return m;
}

Result<void> Client::SetLocationMode(const platform::Context& ctx, const std::string& locationID,
                                     const std::string& mode) {
  if (mode != "disarmed" && mode != "home" && mode != "away") {
    return Fail(platform::Errorf("ring: location mode {}", platform::Quote(mode)));
  }
  const Json body = {{"mode", mode}};
  auto r = DoText(ctx, "POST", modeURL(Cloud, locationID), &body);
  if (!r) return Fail(r.error());
  return {};
}

Result<void> Client::Unlock(const platform::Context& ctx, std::int64_t intercomID) {
  const Json body = {
      {"command_name", "device_rpc"},
      {"request",
       {{"jsonrpc", "2.0"}, {"method", "unlock_door"}, {"params", {{"door_id", 0}, {"user_id", 0}}}}}};
  auto r = DoText(ctx, "PUT", fmt::format("{}devices/{}/device_rpc", Cloud.CommandsAPI(), intercomID), &body);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace brivanta::drivers::ring
