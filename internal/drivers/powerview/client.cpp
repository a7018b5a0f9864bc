/*
 * Identifies a shade hub, lists its shades and moves them, hiding the differences between the two
 * generations behind whole percentages. An operation picks path and format by Gen, sends through
 * exchange, which turns transport and status failures into labelled errors, and passes the body to
 * a decoder. The decoders work on text alone and fail with a bare ErrNotJSON, to which labelled
 * adds the name of the request. A client without a Gen has to go through Load first, since Shades
 * and SetPosition refuse any value but 2 and 3. Moves take the shared mutex; identifying and
 * listing don't.
 */
#include "internal/drivers/powerview/client.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/localjson.h"
#include "internal/driver/record.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::powerview {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

// Callers match these with platform::Is, not by text, so code that adds context has to wrap them
// with Wrapf to keep them recognisable.
const platform::Error ErrNotFound = platform::Error::Sentinel("powerview: not found");
const platform::Error ErrNotJSON = platform::Error::Sentinel("powerview: not the hub's JSON");
const platform::Error ErrUnknownGen = platform::Error::Sentinel("powerview: unknown hub generation");
const platform::Error ErrBadShadeID = platform::Error::Sentinel("powerview: bad shade id");

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(10);

// kYes leaves a member out when it is empty or 0. The ID is not marked, because 0 is a valid ID
// and must still be written.
constexpr json::Field<ShadeConfig> kShadeFields[] = {
    {"id", &ShadeConfig::ID},
    {"name", &ShadeConfig::Name, json::Opt::kYes},
    {"type", &ShadeConfig::Type, json::Opt::kYes},
};

constexpr json::Field<Config> kConfigFields[] = {
    {"serial", &Config::Serial},
    {"host", &Config::Host},
    {"gen", &Config::Gen},
    {"name", &Config::Name, json::Opt::kYes},
};

// Only the space character is cut; tabs and line breaks stay. The result points into the caller's
// text and lives no longer than it.
std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Round half away from zero, then limited to 0 … 100.
std::int64_t pct(double v) {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it becomes 0
  // first. Limiting before the conversion likewise keeps huge values within the integer's range.
  if (std::isnan(v)) v = 0;
  return static_cast<std::int64_t>(std::clamp(std::round(v), 0.0, 100.0));
}

// A JSON value of the reply, or ErrNotJSON.
Result<json::OrderedJson> parse(std::string_view body) {
  auto j = json::ParseOrdered(body);
  if (!j) return Fail(ErrNotJSON);
  return std::move(*j);
}

// Reads members of an object; a value of the wrong kind (or no object) is
// ErrNotJSON. A null object counts as absent.
Result<void> read(const json::OrderedJson& j, const json::Bindings& b) {
  // Null is not an object either, so callers with an optional nested value test is_null before
  // calling. A null element in a shade list therefore fails the whole list.
  if (!j.is_object()) return Fail(ErrNotJSON);
  if (!json::Decode(j, b, {.null_document = false})) return Fail(ErrNotJSON);
  return {};
}

// The firmware's shape, whose values are not kept.
Result<void> firmwareShape(const json::OrderedJson& fw) {
  // A member that was absent leaves its variable at null, so absent and null end the same way, as
  // success. A present value of the wrong kind, such as a revision sent as text, fails the whole
  // reply.
  if (fw.is_null()) return {};
  json::OrderedJson main;
  if (auto r = read(fw, {{"mainProcessor", &main}}); !r) return r;
  if (main.is_null()) return {};
  std::int64_t rev = 0, sub = 0, build = 0;
  return read(main, {{"revision", &rev}, {"subRevision", &sub}, {"build", &build}});
}

}  // namespace

bool ValidSerial(std::string_view serial) {
  // The ranges are spelled out so that the locale plays no part and bytes outside ASCII are
  // refused. Info relies on this check to decide whether a reply really identifies a hub.
  return !serial.empty() && serial.size() <= 40 && std::all_of(serial.begin(), serial.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

bool ValidID(std::int64_t id) { return id >= 0 && id <= 999999999; }

// Reading and writing share the same field tables, so a member added to a table is both saved and
// loaded.
Result<Config> Config::fromJSON(const json::OrderedJson& j) {
  return driver::decodeWithList(j, kConfigFields, "shades", &Config::Shades, kShadeFields);
}

json::OrderedJson Config::toJSON() const {
  return driver::encodeWithList(*this, kConfigFields, "shades", Shades, kShadeFields);
}

std::string decodeName(std::string_view sent) {
  // Trimmed before decoding, because outer spaces are not part of the base64, and again
  // afterwards, because the decoded name may have spaces of its own.
  const std::string_view t = trimSpaces(sent);
  if (t.empty()) return "";
  auto bytes = json::FromBase64(t);
  if (!bytes) return std::string(t);
  const std::string raw(bytes->begin(), bytes->end());
  return std::string(trimSpaces(platform::DropInvalidUTF8(raw)));
}

// A missing serial number is no error here: Serial stays empty and Info decides what that means.
// Name stays empty too, as Info gives this generation a fixed one.
Result<identity> decodeGatewayInfo(std::string_view body) {
  auto j = parse(body);
  if (!j) return Fail(j.error());
  identity id;
  json::OrderedJson fw;
  if (auto r = read(*j, {{"serialNumber", &id.Serial}, {"firmware", &fw}}); !r) return Fail(r.error());
  if (auto r = firmwareShape(fw); !r) return Fail(r.error());
  return id;
}

Result<identity> decodeUserData(std::string_view body) {
  auto j = parse(body);
  if (!j) return Fail(j.error());
  json::OrderedJson user;
  if (auto r = read(*j, {{"userData", &user}}); !r) return Fail(r.error());
  identity id;
  // An empty identity rather than an error, so Info reports the missing serial number instead of
  // ErrNotJSON.
  if (user.is_null()) return id;
  json::OrderedJson fw;
  if (auto r = read(user, {{"serialNumber", &id.Serial}, {"hubName", &id.Name}, {"firmware", &fw}}); !r) {
    return Fail(r.error());
  }
  if (auto r = firmwareShape(fw); !r) return Fail(r.error());
  id.Name = decodeName(id.Name);
  return id;
}

Result<std::vector<Shade>> decodeShades2(std::string_view body) {
  auto j = parse(body);
  if (!j) return Fail(j.error());
  std::vector<json::OrderedJson> list;
  if (auto r = read(*j, {{"shadeData", &list}}); !r) return Fail(r.error());
  std::vector<Shade> out;
  for (const auto& e : list) {
    Shade s;
    std::string name;
    std::optional<std::int64_t> strength;
    json::OrderedJson positions;
    if (auto r = read(e, {{"id", &s.ID}, {"name", &name}, {"roomId", &s.RoomID}, {"type", &s.Type},
                          {"batteryStatus", &s.Battery}, {"batteryStrength", &strength}, {"positions", &positions}});
        !r) {
      return Fail(r.error());
    }
    // An ID out of range drops just this shade, whereas a member of the wrong kind above fails the
    // whole list.
    if (!ValidID(s.ID)) continue;
    s.Name = decodeName(name);
    // The strength runs to 200: 185 gives 92.5, rounded to 93. Without one, Level keeps its -1.
    if (strength) s.Level = pct(static_cast<double>(*strength) * 100.0 / 200.0);
    if (!positions.is_null()) {
      std::int64_t kind = 0;
      std::optional<std::int64_t> p1;
      if (auto r = read(positions, {{"posKind1", &kind}, {"position1", &p1}}); !r) return Fail(r.error());
      // position1 is used only when posKind1 is 1; for other kinds Position stays -1, meaning none
      // given.
      if (kind == 1 && p1) s.Position = pct(static_cast<double>(*p1) * 100.0 / 65535.0);
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<Shade>> decodeShades3(std::string_view body) {
  auto j = parse(body);
  if (!j) return Fail(j.error());
  // This generation sends the list as the top-level array, without an object around it.
  if (!j->is_array()) return Fail(ErrNotJSON);
  std::vector<Shade> out;
  for (const auto& e : *j) {
    Shade s;
    std::string name, ptName;
    json::OrderedJson positions;
    if (auto r = read(e, {{"id", &s.ID}, {"name", &name}, {"ptName", &ptName}, {"type", &s.Type},
                          {"roomId", &s.RoomID}, {"batteryStatus", &s.Battery}, {"positions", &positions}});
        !r) {
      return Fail(r.error());
    }
    if (!ValidID(s.ID)) continue;
    // ptName is taken as plain text and never decoded; name, which may be base64, is the fallback
    // when ptName is blank.
    s.Name = std::string(trimSpaces(ptName));
    if (s.Name.empty()) s.Name = decodeName(name);
    if (!positions.is_null()) {
      std::optional<double> primary;
      if (auto r = read(positions, {{"primary", &primary}}); !r) return Fail(r.error());
      if (primary) {
        // Limited as a fraction before scaling: 1.7 becomes 1 and then 100. NaN is handled first
        // because std::clamp would pass it on.
        const double f = std::isnan(*primary) ? 0 : std::clamp(*primary, 0.0, 1.0);
        s.Position = pct(f * 100.0);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::string> Client::exchange(const platform::Context& ctx, const std::string& method, const std::string& path,
                                     const std::string& what, const std::string& body) const {
  if (Host.empty()) return Fail("powerview: no address");
  driver::localRequest req{.Method = method, .Host = Host, .Port = 80, .Path = path};
  // The limit is set on the request itself, so a shorter time-out of the HTTP client doesn't cut
  // off a slow move.
  req.Limit = kRequestLimit;
  if (!body.empty()) {
    req.Headers.emplace_back("Content-Type", "application/json");
    req.Body = body;
  }
  auto resp = driver::localJSON(ctx, HTTP, req);
  if (!resp) {
    if (platform::Is(resp.error(), driver::ErrBadAddress)) return Fail(Errorf("powerview: {}: bad address", what));
    // Wrapped, so callers can still match the underlying cause.
    return Fail(platform::Wrapf(resp.error(), "powerview: {}: {}", what, resp.error().Text()));
  }
  // 404 has its own sentinel because Info reads it as "not this generation" and goes on, while
  // other statuses end the search.
  if (resp->Status == 404) return Fail(platform::Wrapf(ErrNotFound, "powerview: {}: {}", what, ErrNotFound.Text()));
  if (!resp->OK()) return Fail(Errorf("powerview: {}: {}", what, resp->Phrase()));
  return std::move(resp->Body);
}

namespace {

// A decoder's ErrNotJSON as "powerview: <what>: powerview: not the hub's JSON".
template <typename T>
Result<T> labelled(Result<T> r, std::string_view what) {
  // Only ErrNotJSON gets the label; values and other errors pass through unchanged.
  if (!r && platform::Is(r.error(), ErrNotJSON)) {
    return Fail(platform::Wrapf(ErrNotJSON, "powerview: {}: {}", what, ErrNotJSON.Text()));
  }
  return r;
}

}  // namespace

Result<Client::info> Client::Info(const platform::Context& ctx) const {
  // The generation 3 path is tried first. A 404, a body that doesn't decode or an unusable serial
  // number leads on to the generation 2 path. Any other failure, such as status 500 or a time-out,
  // is returned at once, since it says nothing about the generation.
  auto gw = exchange(ctx, "GET", "/gateway/info", "gateway info", "");
  if (gw) {
    auto id = labelled(decodeGatewayInfo(*gw), "gateway info");
    if (id && ValidSerial(id->Serial)) return info{.Serial = id->Serial, .Name = "PowerView Gateway", .Gen = 3};
  } else if (!platform::Is(gw.error(), ErrNotFound)) {
    return Fail(gw.error());
  }
  auto hub = exchange(ctx, "GET", "/api/userdata", "hub info", "");
  if (!hub) {
    if (platform::Is(hub.error(), ErrNotFound)) return Fail("powerview: this isn't a PowerView hub");
    return Fail(hub.error());
  }
  auto id = labelled(decodeUserData(*hub), "hub info");
  if (!id) return Fail(id.error());
  if (!ValidSerial(id->Serial)) return Fail("powerview: the hub answered without its serial number");
  return info{.Serial = id->Serial, .Name = id->Name.empty() ? "PowerView Hub" : id->Name, .Gen = 2};
}

Result<std::vector<Shade>> Client::Shades(const platform::Context& ctx) const {
  if (Gen == 2) {
    auto body = exchange(ctx, "GET", "/api/shades", "shade list", "");
    if (!body) return Fail(body.error());
    return labelled(decodeShades2(*body), "shade list");
  }
  if (Gen == 3) {
    auto body = exchange(ctx, "GET", "/home/shades", "shade list", "");
    if (!body) return Fail(body.error());
    return labelled(decodeShades3(*body), "shade list");
  }
  return Fail(ErrUnknownGen);
}

Result<void> Client::SetPosition(const platform::Context& ctx, std::int64_t id, std::int64_t percent) const {
  // The ID and, below, the generation are checked before the lock is taken, so a refused move
  // neither waits nor sends anything.
  if (!ValidID(id)) return Fail(ErrBadShadeID);
  const std::int64_t p = std::clamp<std::int64_t>(percent, 0, 100);
  std::string path, body;
  if (Gen == 2) {
    // 50 % gives 32767.5, sent as 32768, which decodeShades2 turns back into 50.
    const auto pos = static_cast<std::int64_t>(std::round(static_cast<double>(p) * 65535.0 / 100.0));
    body = fmt::format(R"({{"shade":{{"positions":{{"posKind1":1,"position1":{}}}}}}})", pos);
    path = fmt::format("/api/shades/{}", id);
  } else if (Gen == 3) {
    json::OrderedJson j = {{"positions", {{"primary", static_cast<double>(p) / 100.0}}}};
    // The ends are sent as the integers 0 and 1, where a double would be written as 0.0 and 1.0.
    // The integer division is exact for these two values.
    if (p == 0 || p == 100) j["positions"]["primary"] = p / 100;
    body = j.dump();
    path = fmt::format("/home/shades/positions?ids={}", id);
  } else {
    return Fail(ErrUnknownGen);
  }
  // Held until the hub has answered, so a second move may first wait out the one before it; that
  // wait is not part of its own request's limit.
  std::lock_guard lk(*mu);
  auto r = exchange(ctx, "PUT", path, fmt::format("moving shade {}", id), body);
  if (!r) return Fail(r.error());
  return {};
}

Result<Config> Load(const platform::Context& ctx, Client& c) {
  auto id = c.Info(ctx);
  if (!id) return Fail(id.error());
  // Shades chooses its path by Gen, so this has to come before the call. It stays set even if the
  // listing then fails.
  c.Gen = id->Gen;
  auto shades = c.Shades(ctx);
  if (!shades) return Fail(shades.error());
  Config cfg{.Serial = id->Serial, .Host = c.Host, .Gen = id->Gen, .Name = id->Name, .Shades = {}};
  // Only what identifies a shade is saved; position and battery change and are read afresh through
  // Shades.
  for (const Shade& s : *shades) cfg.Shades.push_back({.ID = s.ID, .Name = s.Name, .Type = s.Type});
  return cfg;
}

}  // namespace brivanta::drivers::powerview
