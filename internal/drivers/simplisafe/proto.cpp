#include "internal/drivers/simplisafe/proto.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/json_record.h"
#include "platform/rfc3339.h"
#include "platform/strings.h"

namespace brivanta::drivers::simplisafe {

namespace {

namespace pj = platform::json;
using platform::Fail;
using platform::Result;

pj::Bindings adminFields(decltype(CameraInfo::Settings.Admin)& a) {
  return {{"firmwareVersion", &a.Firmware}, {"webRTCProvider", &a.Provider}};
}
pj::Bindings settingsFields(decltype(CameraInfo::Settings)& s) {
  return {{"cameraName", &s.Name},
          {"admin", pj::ObjectOf(s.Admin, adminFields, "admin")},
          {"shutterOff", &s.ShutterOff},
          {"shutterHome", &s.ShutterHome},
          {"shutterAway", &s.ShutterAway}};
}
pj::Bindings featureFields(decltype(CameraInfo::Features)& f) {
  return {{"privacyShutter", &f.PrivacyShutter}, {"doorbell", &f.Doorbell}, {"battery", &f.Battery}};
}
pj::Bindings cameraInfoFields(CameraInfo& c) {
  return {{"uuid", &c.UUID},
          {"model", &c.Model},
          {"status", &c.Status},
          {"cameraSettings", pj::ObjectOf(c.Settings, settingsFields, "cameraSettings")},
          {"supportedFeatures", pj::ObjectOf(c.Features, featureFields, "supportedFeatures")}};
}
pj::Bindings baseFields(Base& b) {
  return {{"serial", &b.Serial},
          {"alarmState", &b.AlarmState},
          {"isAlarming", &b.IsAlarming},
          {"version", pj::Custom{[&b](const pj::Scalar& s) -> Result<bool> {
             if (!s.int64) return false;
             // Held to int rather than wrapped: 4294967299 is no system 3.
             b.Version = static_cast<int>(
                 std::clamp<std::int64_t>(*s.int64, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
             return true;
           }}},
          {"powerOutage", &b.PowerOutage},
          {"isOffline", &b.IsOffline},
          {"cameras", pj::ListOf(b.Cameras, cameraInfoFields, "camera")}};
}
pj::Bindings locationFields(decltype(Subscription::Location)& l) {
  return {{"account", &l.Account}, {"street1", &l.Street}, {"system", pj::ObjectOf(l.System, baseFields, "system")}};
}

// An int field read from any JSON integer that fits.
pj::Target intOf(int& v) {
  return pj::Custom{[&v](const pj::Scalar& s) -> Result<bool> {
    if (!s.int64 || *s.int64 < std::numeric_limits<int>::min() || *s.int64 > std::numeric_limits<int>::max()) {
      return false;
    }
    v = static_cast<int>(*s.int64);
    return true;
  }};
}

pj::Bindings subscriptionFields(Subscription& s) {
  return {{"sid", &s.SID},
          {"sStatus", intOf(s.Status)},
          {"activated", &s.Activated},
          {"location", pj::ObjectOf(s.Location, locationFields, "location")}};
}
pj::Bindings statusFields(SensorStatus& s) {
  return {{"triggered", &s.Triggered},
          {"smokeTriggered", &s.SmokeTriggered},
          {"coTriggered", &s.COTriggered},
          {"tamper", &s.Tamper},
          {"malfunction", &s.Malfunction},
          {"temperature", &s.Temperature, {}, pj::Null::kReset},
          {"lockState", &s.LockState, {}, pj::Null::kReset},
          {"lockJamState", &s.LockJamState},
          {"lockLowBattery", &s.LockLowBattery}};
}
pj::Bindings flagFields(decltype(SensorInfo::Flags)& f) {
  return {{"lowBattery", &f.LowBattery}, {"offline", &f.Offline}};
}
pj::Bindings sensorInfoFields(SensorInfo& s) {
  return {{"serial", &s.Serial},
          {"type", intOf(s.Type)},
          {"name", &s.Name},
          {"status", pj::ObjectOf(s.Status, statusFields, "status")},
          {"flags", pj::ObjectOf(s.Flags, flagFields, "flags")}};
}

pj::Bindings linkFields(std::string& href) { return {{"href", &href}}; }
pj::Bindings videoFields(EventVideo& v) {
  return {{"timestamp", pj::RawText{&v.Timestamp}},
          {"_links", pj::MapOf(v.Links, [](std::string& href) { return pj::ObjectOf(href, linkFields, "link"); })}};
}
pj::Bindings internalFields(decltype(Event::Internal)& i) { return {{"mainCamera", &i.MainCamera}}; }
pj::Bindings eventFields(Event& e) {
  return {{"eventCid", intOf(e.CID)},
          {"eventType", &e.Type},
          {"sid", &e.SID},
          {"sensorSerial", &e.SensorSerial},
          {"sensorType", intOf(e.SensorType)},
          {"video", pj::MapOf(e.Video, [](EventVideo& v) { return pj::ObjectOf(v, videoFields, "video"); })},
          {"internal", pj::ObjectOf(e.Internal, internalFields, "internal")}};
}

pj::Bindings tokenFields(Token& t, std::string& expires) {
  return {{"access_token", &t.Access}, {"refresh_token", &t.Refresh}, {"expires", &expires}, {"user_id", &t.UserID}};
}
pj::Bindings sensorFields(Sensor& s) {
  return {{"serial", &s.Serial}, {"type", intOf(s.Type)}, {"name", &s.Name}, {"hidden", &s.Hidden}};
}
pj::Bindings savedCameraFields(SavedCamera& c) {
  return {{"uuid", &c.UUID},
          {"name", &c.Name},
          {"model", &c.Model},
          {"doorbell", &c.Doorbell},
          {"battery", &c.Battery},
          {"hidden", &c.Hidden},
          {"save_battery", &c.SaveBattery}};
}
pj::Bindings savedSystemFields(SavedSystem& s) {
  return {{"sid", &s.SID},
          {"serial", &s.Serial},
          {"name", &s.Name},
          {"sensors", pj::ListOf(s.Sensors, sensorFields, "sensor")},
          {"cameras", pj::ListOf(s.Cameras, savedCameraFields, "camera")}};
}

template <typename T>
Result<T> decodeText(std::string_view text, pj::Bindings (*fields)(T&)) {
  T out;
  if (auto r = pj::DecodeText(text, fields(out)); !r) return Fail(r.error());
  return out;
}

// The one list or record a reply wraps under key.
template <typename T>
Result<std::vector<T>> decodeWrappedList(std::string_view text, std::string_view key, pj::Bindings (*fields)(T&),
                                         std::string_view what) {
  std::vector<T> out;
  if (auto r = pj::DecodeText(text, {{key, pj::ListOf(out, fields, what)}}); !r) return Fail(r.error());
  return out;
}

bool hostUnder(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (platform::EqualFoldASCII(host, domain)) return true;
  return host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == '.' &&
         platform::EqualFoldASCII(host.substr(host.size() - domain.size()), domain);
}

// The host of an https address without its port; empty when the address is
// not https or has none.
std::string httpsHost(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() || !platform::EqualFoldASCII(url.substr(0, kScheme.size()), kScheme)) return "";
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return "";  // an address, never the domain
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

pj::OrderedJson Token::toJSON() const {
  pj::OrderedJson j = pj::OrderedJson::object();
  j["access_token"] = Access;
  j["refresh_token"] = Refresh;
  j["expires"] = platform::FormatRFC3339(Expires);
  if (UserID != 0) j["user_id"] = UserID;
  return j;
}

Result<Token> Token::fromJSON(const pj::OrderedJson& j) {
  Token t;
  std::string expires;
  if (auto r = pj::Decode(j, tokenFields(t, expires)); !r) return Fail(r.error());
  if (!expires.empty()) {
    auto at = platform::ParseRFC3339(expires);
    if (!at) return Fail(at.error());
    t.Expires = *at;
  }
  return t;
}

pj::OrderedJson SavedCamera::toJSON() const {
  pj::OrderedJson j = pj::OrderedJson::object();
  j["uuid"] = UUID;
  if (!Name.empty()) j["name"] = Name;
  if (!Model.empty()) j["model"] = Model;
  if (Doorbell) j["doorbell"] = true;
  if (Battery) j["battery"] = true;
  if (Hidden) j["hidden"] = true;
  if (SaveBattery) j["save_battery"] = true;
  return j;
}

pj::OrderedJson Sensor::toJSON() const {
  pj::OrderedJson j = pj::OrderedJson::object();
  j["serial"] = Serial;
  j["type"] = Type;
  if (!Name.empty()) j["name"] = Name;
  if (Hidden) j["hidden"] = true;
  return j;
}

pj::OrderedJson SavedSystem::toJSON() const {
  pj::OrderedJson j = pj::OrderedJson::object();
  j["sid"] = SID;
  j["serial"] = Serial;
  if (!Name.empty()) j["name"] = Name;
  if (!Sensors.empty()) {
    auto& list = j["sensors"] = pj::OrderedJson::array();
    for (const Sensor& s : Sensors) list.push_back(s.toJSON());
  }
  if (!Cameras.empty()) {
    auto& list = j["cameras"] = pj::OrderedJson::array();
    for (const SavedCamera& c : Cameras) list.push_back(c.toJSON());
  }
  return j;
}

Result<SavedSystem> SavedSystem::fromJSON(const pj::OrderedJson& j) {
  SavedSystem s;
  if (auto r = pj::Decode(j, savedSystemFields(s)); !r) return Fail(r.error());
  return s;
}

bool CameraInfo::OnBattery() const { return Features.Battery || Model == "SSOBCM4"; }

bool CameraInfo::LiveKit() const { return Settings.Admin.Provider == "mist" || Settings.Admin.Provider == "livekit"; }

SavedCamera CameraInfo::Saved() const {
  return {.UUID = UUID, .Name = Settings.Name, .Model = Model, .Doorbell = Features.Doorbell, .Battery = OnBattery()};
}

Result<Event> decodeEvent(std::string_view text) { return decodeText<Event>(text, eventFields); }

Result<std::vector<Event>> decodeEvents(std::string_view text) {
  return decodeWrappedList<Event>(text, "events", eventFields, "event");
}

Result<std::vector<Subscription>> decodeSubscriptions(std::string_view text) {
  return decodeWrappedList<Subscription>(text, "subscriptions", subscriptionFields, "subscription");
}

Result<Subscription> decodeSubscription(std::string_view text) {
  Subscription s;
  if (auto r = pj::DecodeText(text, {{"subscription", pj::ObjectOf(s, subscriptionFields, "subscription")}}); !r) {
    return Fail(r.error());
  }
  return s;
}

Result<std::vector<SensorInfo>> decodeSensors(std::string_view text) {
  return decodeWrappedList<SensorInfo>(text, "sensors", sensorInfoFields, "sensor");
}

Picture pictureLink(std::string_view uuid, const Event& e, std::string_view domain) {
  auto v = e.Video.find(std::string(uuid));
  if (v == e.Video.end()) return {};
  auto l = v->second.Links.find("snapshot/jpg");
  if (l == v->second.Links.end() || l->second.empty()) return {};
  const std::string& ts = v->second.Timestamp;
  std::uint64_t secs = 0;
  auto [end, ec] = std::from_chars(ts.data(), ts.data() + ts.size(), secs);
  // The clock holds some 292 years after 1970 (in nanoseconds); a later
  // time would overflow it.
  constexpr auto kLatest = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count());
  if (ts.empty() || ec != std::errc() || end != ts.data() + ts.size() || secs > kLatest) return {};
  // Every "/time/<digits>" takes the event's own time.
  const std::string& href = l->second;
  std::string link;
  for (std::size_t i = 0; i < href.size();) {
    constexpr std::string_view kTime = "/time/";
    if (href.compare(i, kTime.size(), kTime) == 0 && i + kTime.size() < href.size() &&
        std::isdigit(static_cast<unsigned char>(href[i + kTime.size()]))) {
      std::size_t j = i + kTime.size();
      while (j < href.size() && std::isdigit(static_cast<unsigned char>(href[j]))) ++j;
      link += kTime;
      link += ts;
      i = j;
      continue;
    }
    link += href[i++];
  }
  if (const std::size_t w = link.find("{&width}"); w != std::string::npos) link.replace(w, 8, "&width=1280");
  if (!hostUnder(httpsHost(link), domain)) return {};
  return {link, std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(secs)))};
}

bool onDomain(std::string_view url, std::string_view domain) { return hostUnder(httpsHost(url), domain); }

}  // namespace brivanta::drivers::simplisafe
