/*
 * Talks to a Nuki bridge on the local network and turns its JSON into checked values. Client::get
 * is the way to the bridge: it signs the request, sends it and maps refusals to the Err values,
 * and Auth, Info, List and LockAction decode the body it returns. Auth comes first, since the
 * other calls are refused without a token. Load joins Info and List into the Config that gets
 * saved. Discover stands apart: it asks a finder server over HTTPS, with no bridge or token
 * involved.
 */
#include "internal/drivers/nuki/client.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/localjson.h"
#include "internal/driver/record.h"
#include "internal/ui/render.h"
#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/net/ip.h"
#include "platform/random.h"
#include "platform/rfc3339.h"

namespace brivanta::drivers::nuki {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

// Sentinels are compared with platform::Is, so callers can react to the kind of failure, as Auth
// does with ErrForbidden. ErrRejected is also returned, with nothing sent, when there is no token.
const platform::Error ErrRejected =
    platform::Error::Sentinel("nuki: the bridge no longer accepts this helper; add it again");
const platform::Error ErrForbidden = platform::Error::Sentinel("nuki: forbidden");
const platform::Error ErrUnknownLock = platform::Error::Sentinel("nuki: the bridge doesn't know this lock");
const platform::Error ErrBusy = platform::Error::Sentinel("nuki: the bridge is busy; try again in a moment");
const platform::Error ErrNoToken = platform::Error::Sentinel(
    "nuki: the bridge didn't give a token; press its button and try again within 30 seconds");

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(10);
constexpr const char* kFinderPath = "/discover/bridges";

// This table and the next serve both fromJSON and toJSON, so each key is spelled once and the two
// directions can't drift apart.
constexpr json::Field<DeviceConfig> kDeviceFields[] = {
    {"id", &DeviceConfig::ID},
    {"type", &DeviceConfig::Type},
    {"name", &DeviceConfig::Name, json::Opt::kYes},
    {"firmware", &DeviceConfig::Firmware, json::Opt::kYes},
    {"door_sensor", &DeviceConfig::DoorSensor, json::Opt::kYes},
};

constexpr json::Field<Config> kConfigFields[] = {
    {"bridge_id", &Config::BridgeID},
    {"host", &Config::Host},
    {"port", &Config::Port, json::Opt::kYes},
    {"firmware", &Config::Firmware, json::Opt::kYes},
    {"token", &Config::Token},
};

platform::Error notNuki(std::string_view what) { return Errorf("nuki: {} isn't Nuki's JSON", what); }

// Reads members of an object; a value of the wrong kind, or no object, fails.
bool read(const json::OrderedJson& j, const json::Bindings& b) {
  return j.is_object() && json::Decode(j, b, {.null_document = false}).has_value();
}

// A null state is not an error: it gives no value and leaves ok untouched, so the caller must set
// ok to true first. When ok comes back false the returned state may be half filled and must be
// dropped.
std::optional<nuki::State> decodeState(const json::OrderedJson& j, bool& ok) {
  if (j.is_null()) return std::nullopt;
  nuki::State s;
  ok = read(j, {{"mode", &s.Mode},
                {"state", &s.State},
                {"stateName", &s.StateName},
                {"batteryCritical", &s.BatteryCritical},
                {"batteryCharging", &s.BatteryCharging},
                {"batteryChargeState", &s.BatteryChargeState},
                {"doorsensorState", &s.DoorSensorState},
                {"doorsensorStateName", &s.DoorSensorName},
                {"timestamp", &s.Timestamp}});
  return s;
}

// Keys come out in the map's sorted order, as in "action=1&nowait=1". Both sides are escaped, so
// an ampersand or equals sign inside a value can't start a new parameter.
std::string encodeQuery(const std::map<std::string, std::string>& q) {
  std::string out;
  for (const auto& [k, v] : q) {
    if (!out.empty()) out += '&';
    out += ui::queryEscape(k) + "=" + ui::queryEscape(v);
  }
  return out;
}

}  // namespace

// Type 2 is the only one supported without being a lock in the sense of isLock; type 1 is in
// neither.
bool Supported(std::int64_t type) { return type == 0 || type == 2 || type == 3 || type == 4; }
bool isLock(std::int64_t type) { return type == 0 || type == 3 || type == 4; }

Result<Config> Config::fromJSON(const json::OrderedJson& j) {
  return driver::decodeWithList(j, kConfigFields, "devices", &Config::Devices, kDeviceFields);
}

json::OrderedJson Config::toJSON() const {
  return driver::encodeWithList(*this, kConfigFields, "devices", Devices, kDeviceFields);
}

// Reads in two steps: the outer object first, with ids and versions kept as raw JSON, then each of
// those. A null one is passed over, but a wrong kind of value fails the whole answer.
Result<nuki::Info> decodeInfo(std::string_view body) {
  auto j = json::ParseOrdered(body);
  nuki::Info in;
  json::OrderedJson ids, versions;
  if (!j || !read(*j, {{"bridgeType", &in.BridgeType}, {"ids", &ids}, {"versions", &versions}, {"uptime", &in.Uptime}})) {
    return Fail(notNuki("info"));
  }
  if (!ids.is_null() && !read(ids, {{"hardwareId", &in.HardwareID}, {"serverId", &in.ServerID}})) {
    return Fail(notNuki("info"));
  }
  if (!versions.is_null() &&
      !read(versions, {{"firmwareVersion", &in.Firmware}, {"wifiFirmwareVersion", &in.WiFiFirmware}})) {
    return Fail(notNuki("info"));
  }
  // Load makes the saved BridgeID from this number, so an answer without it is of no use.
  if (in.HardwareID == 0) return Fail("nuki: the bridge answered without its id");
  return in;
}

// One malformed element fails the whole list, so a caller never takes a partial list for the full
// one. An empty array is a valid, empty list.
Result<std::vector<Device>> decodeList(std::string_view body) {
  auto j = json::ParseOrdered(body);
  if (!j || !j->is_array()) return Fail(notNuki("device list"));
  std::vector<Device> out;
  for (const auto& e : *j) {
    Device d;
    json::OrderedJson state;
    if (!read(e, {{"nukiId", &d.ID}, {"deviceType", &d.Type}, {"name", &d.Name}, {"firmwareVersion", &d.Firmware},
                  {"lastKnownState", &state}})) {
      return Fail(notNuki("device list"));
    }
    bool ok = true;
    d.State = decodeState(state, ok);
    if (!ok) return Fail(notNuki("device list"));
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<Found>> decodeFinder(std::string_view body) {
  auto j = json::ParseOrdered(body);
  std::vector<json::OrderedJson> bridges;
  std::int64_t code = 0;
  const platform::Error bad("nuki: looking for bridges: the answer isn't Nuki's JSON");
  if (!j || !read(*j, {{"bridges", &bridges}, {"errorCode", &code}})) return Fail(bad);
  // Checked before the bridges are read, so an error from the server isn't taken for "no bridges
  // found".
  if (code != 0) return Fail(Errorf("nuki: looking for bridges: Nuki's server answered error {}", code));
  std::vector<Found> out;
  for (const auto& e : bridges) {
    Found f;
    std::int64_t port = 0;
    if (!read(e, {{"bridgeId", &f.ID}, {"ip", &f.IP}, {"port", &port}})) return Fail(bad);
    // An entry whose address doesn't parse is left out and the others are kept, while a value of
    // the wrong kind fails the whole answer.
    if (!platform::net::IP::Parse(f.IP)) continue;
    // The range is checked before narrowing to 16 bits: 65616 would otherwise wrap to 80. Anything
    // outside 1 to 65535 becomes the default port.
    f.Port = port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : kDefaultPort;
    out.push_back(std::move(f));
  }
  return out;
}

// The token itself isn't among the returned parameters, only its hash with a time and a number.
// With rnr 258 and token abc, the hashed text is the timestamp followed by ",258,abc". The bridge
// repeats the sum from ts and rnr, so both must be sent exactly as they were hashed.
std::map<std::string, std::string> hashedToken(std::chrono::system_clock::time_point now, std::uint16_t rnr,
                                               std::string_view token) {
  const std::string ts = platform::FormatUTC(now, "%Y-%m-%dT%H:%M:%SZ");
  const std::string n = std::to_string(rnr);
  const std::string text = ts + "," + n + "," + std::string(token);
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto digest = platform::Sha256Sum(std::span<const std::uint8_t>(p, text.size()));
  return {{"ts", ts}, {"rnr", n}, {"hash", platform::HexEncode(digest)}};
}

std::uint16_t Client::port() const {
  return Port >= 1 && Port <= 65535 ? static_cast<std::uint16_t>(Port) : kDefaultPort;
}

// Checks what needs no network first, then sends one request. With auth false no token is needed,
// which is how Auth obtains the first one.
Result<std::string> Client::get(const platform::Context& ctx, const std::string& path,
                                std::map<std::string, std::string> query, const std::string& what, bool auth) const {
  if (Host.empty()) return Fail("nuki: no address");
  if (auth && Token.empty()) return Fail(ErrRejected);
  // Held until the answer is in, so calls sharing this mutex reach the bridge one at a time. The
  // timestamp is taken after the wait; made earlier, it could be many seconds old when sent.
  std::lock_guard lk(*mu);
  if (auth) {
    std::array<std::uint8_t, 2> b{};
    // Rand, when set, replaces the system's random source. A failure ends the call, so no request
    // goes out with a predictable number.
    const bool got = Rand ? Rand(b) : platform::SecureRandom(b).has_value();
    if (!got) return Fail("nuki: no random number for the token");
    const auto now = (Clock != nullptr ? *Clock : platform::SystemClock()).Wall();
    // Two random bytes make the number, high byte first: 1 and 2 give 258.
    for (auto& [k, v] : hashedToken(now, static_cast<std::uint16_t>((b[0] << 8) | b[1]), Token)) query[k] = v;
  }
  driver::localRequest req{.Method = "GET", .Host = Host, .Port = port(), .Path = path};
  if (!query.empty()) req.Path += "?" + encodeQuery(query);
  req.Secrets = {Token};
  req.Limit = kRequestLimit;
  auto resp = driver::localJSON(ctx, HTTP, req);
  if (!resp) {
    if (platform::Is(resp.error(), driver::ErrBadAddress)) return Fail(Errorf("nuki: {}: bad address", what));
    return Fail(platform::Wrapf(resp.error(), "nuki: {}: {}", what, resp.error().Text()));
  }
  // These statuses are returned as bare sentinels, so callers can compare them. Other failures
  // become text that names the request.
  switch (resp->Status) {
    case 401: return Fail(ErrRejected);
    case 403: return Fail(ErrForbidden);
    case 404: return Fail(ErrUnknownLock);
    case 503: return Fail(ErrBusy);
    default: break;
  }
  if (!resp->OK()) return Fail(Errorf("nuki: {}: {}", what, resp->Phrase()));
  return std::move(resp->Body);
}

// Works only shortly after the bridge's button was pressed. A refusal can arrive as status 403 or
// as a normal answer without success or token; both become ErrNoToken, whose text says what to do.
Result<std::string> Client::Auth(const platform::Context& ctx) const {
  auto body = get(ctx, "/auth", {}, "token", false);
  if (!body) {
    if (platform::Is(body.error(), ErrForbidden)) return Fail(ErrNoToken);
    return Fail(body.error());
  }
  auto j = json::ParseOrdered(*body);
  std::string token;
  bool success = false;
  if (!j || !read(*j, {{"token", &token}, {"success", &success}})) return Fail(notNuki("token"));
  if (!success || token.empty()) return Fail(ErrNoToken);
  return token;
}

Result<nuki::Info> Client::Info(const platform::Context& ctx) const {
  auto body = get(ctx, "/info", {}, "info", true);
  if (!body) return Fail(body.error());
  return decodeInfo(*body);
}

Result<std::vector<Device>> Client::List(const platform::Context& ctx) const {
  auto body = get(ctx, "/list", {}, "device list", true);
  if (!body) return Fail(body.error());
  return decodeList(*body);
}

// With nowait set the bridge answers before the lock has finished, so a good result means that the
// action was accepted, not that the bolt has moved.
Result<void> Client::LockAction(const platform::Context& ctx, std::int64_t id, std::int64_t type,
                                std::int64_t action) const {
  if (id <= 0) return Fail("nuki: bad device id");
  const std::string what = fmt::format("action {} on {}", action, id);
  auto body = get(ctx, "/lockAction",
                  {{"nukiId", std::to_string(id)}, {"deviceType", std::to_string(type)},
                   {"action", std::to_string(action)}, {"nowait", "1"}},
                  what, true);
  if (!body) return Fail(body.error());
  // A good HTTP status isn't enough: the body's success member decides. It starts out false, so an
  // answer that lacks it can't pass for success.
  auto j = json::ParseOrdered(*body);
  bool success = false;
  if (!j || !read(*j, {{"success", &success}})) return Fail(notNuki(what));
  if (!success) return Fail(Errorf("nuki: {}: the bridge couldn't reach the lock", what));
  return {};
}

// Both requests must succeed, or no Config is returned. The port is saved after the range check,
// so a Client with port 0 is stored with the default port.
Result<Config> Load(const platform::Context& ctx, const Client& c) {
  auto in = c.Info(ctx);
  if (!in) return Fail(in.error());
  auto list = c.List(ctx);
  if (!list) return Fail(list.error());
  Config cfg{.BridgeID = std::to_string(in->HardwareID), .Host = c.Host, .Port = c.port(), .Firmware = in->Firmware,
             .Token = c.Token, .Devices = {}};
  for (const Device& d : *list) {
    // Devices of other types are left out without an error, so the list may end up empty.
    if (d.ID <= 0 || !Supported(d.Type)) continue;
    // The order of the tests matters: each makes sure a value exists before the next reads it. A
    // sensor state of 2 or 3 counts as a door sensor; another number, or no state, does not.
    const bool door = d.State && d.State->DoorSensorState &&
                      (*d.State->DoorSensorState == 2 || *d.State->DoorSensorState == 3);
    cfg.Devices.push_back({.ID = d.ID, .Type = d.Type, .Name = d.Name, .Firmware = d.Firmware, .DoorSensor = door});
  }
  return cfg;
}

Result<std::vector<Found>> Discover(const platform::Context& ctx, const std::string& host,
                                    const platform::http::Client* via) {
  // Made on the first call and shared by later ones; C++ makes this initialization thread-safe. A
  // given via replaces it, along with its HTTPS and redirect rules.
  static const platform::http::Client own({.timeout = kRequestLimit, .tls = {}, .https_only = true,
                                           .max_redirects = 0, .proxy = platform::http::Proxy::kEnvironment,
                                           .connect_to = {}});
  // The host is pasted into the URL, where these characters would change its meaning: in "a@b" the
  // host would be b, and a slash would put another path before kFinderPath. A colon is allowed, so
  // a port can be given.
  if (host.empty() || host.find_first_of("/@?#\\ \t") != std::string::npos) {
    return Fail("nuki: looking for bridges: bad finder address");
  }
  platform::http::Request req;
  req.url = "https://" + host + kFinderPath;
  req.body_limit = driver::kLocalReplyMax;
  auto [c, cancel] = platform::WithTimeout(ctx, kRequestLimit);
  auto resp = (via != nullptr ? *via : own).Do(c, req);
  cancel();
  if (!resp) {
    return Fail(platform::Wrapf(resp.error(), "nuki: looking for bridges: {}",
                                driver::transportCause(resp.error(), req.url)));
  }
  if (resp->status != 200) {
    return Fail(Errorf("nuki: looking for bridges: {}", platform::http::StatusText(resp->status)));
  }
  return decodeFinder(resp->body);
}

}  // namespace brivanta::drivers::nuki
