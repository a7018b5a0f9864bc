#include "cmd/brivanta-server/accounts_types.h"

#include "cmd/brivanta-server/record_codec.h"

namespace brivanta {

bool equalFold(std::string_view key, std::string_view s) {
  std::size_t i = 0;
  for (const char want : key) {
    if (i >= s.size()) return false;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      if (lower != want) return false;
      ++i;
    } else if (s.substr(i, 3) == "\xE2\x84\xAA" && want == 'k') {  // KELVIN SIGN
      i += 3;
    } else if (s.substr(i, 2) == "\xC5\xBF" && want == 's') {  // LATIN SMALL LETTER LONG S
      i += 2;
    } else {
      return false;
    }
  }
  return i == s.size();
}

platform::Result<virtualAccount> virtualAccount::fromJSON(const OrderedJson& j) {
  virtualAccount a;
  recordReader r(j);
  r.str("id", a.ID);
  r.str("name", a.Name);
  r.str("kind", a.Kind);
  r.integer("auto_off_seconds", a.AutoOffSeconds);
  if (auto d = r.done(); !d) return platform::Fail(d.error());
  return a;
}

OrderedJson virtualAccount::toJSON() const {
  recordWriter w;
  w.str("id", ID);
  w.str("name", Name);
  w.str("kind", Kind);
  w.integer("auto_off_seconds", AutoOffSeconds, Opt::kYes);
  return w.take();
}

platform::Result<rainbirdAccount> rainbirdAccount::fromJSON(const OrderedJson& j) {
  rainbirdAccount a;
  recordReader r(j);
  r.str("serial", a.Serial);
  r.str("address", a.Address);
  r.str("mac", a.MAC);
  r.str("password", a.Password);
  r.str("cert_sha256", a.CertSHA256);
  r.str("scheme", a.Scheme);
  r.str("name", a.Name);
  r.str("model", a.Model);
  r.ints("zones", a.Zones);
  r.ints("show_zones", a.ShowZones);
  if (auto d = r.done(); !d) return platform::Fail(d.error());
  return a;
}

OrderedJson rainbirdAccount::toJSON() const {
  recordWriter w;
  w.str("serial", Serial);
  w.str("address", Address);
  w.str("mac", MAC, Opt::kYes);
  w.str("password", Password);
  w.str("cert_sha256", CertSHA256, Opt::kYes);
  w.str("scheme", Scheme, Opt::kYes);
  w.str("name", Name, Opt::kYes);
  w.str("model", Model, Opt::kYes);
  w.ints("zones", Zones, Opt::kYes);
  w.ints("show_zones", ShowZones, Opt::kYes);
  return w.take();
}

platform::Result<vesyncAccount> vesyncAccount::fromJSON(const OrderedJson& j) {
  vesyncAccount a;
  recordReader r(j);
  r.str("email", a.Email);
  r.str("password", a.Password);
  r.str("country", a.Country);
  r.str("time_zone", a.TimeZone);
  r.str("terminal_id", a.TerminalID);
  r.raw("session", a.Session);
  r.raws("devices", a.Devices);
  r.strs("hidden", a.Hidden);
  if (auto d = r.done(); !d) return platform::Fail(d.error());
  return a;
}

OrderedJson vesyncAccount::toJSON() const {
  recordWriter w;
  w.str("email", Email);
  w.str("password", Password);
  w.str("country", Country, Opt::kYes);
  w.str("time_zone", TimeZone, Opt::kYes);
  w.str("terminal_id", TerminalID);
  w.raw("session", Session);
  w.raws("devices", Devices, Opt::kYes);
  w.strs("hidden", Hidden, Opt::kYes);
  return w.take();
}

platform::Result<ringAccount> ringAccount::fromJSON(const OrderedJson& j) {
  ringAccount a;
  recordReader r(j);
  r.str("email", a.Email);
  r.str("hardware_id", a.HardwareID);
  r.str("refresh_token", a.RefreshToken);
  r.raws("items", a.Items);
  r.raw("fcm", a.FCM);
  if (auto d = r.done(); !d) return platform::Fail(d.error());
  return a;
}

OrderedJson ringAccount::toJSON() const {
  recordWriter w;
  w.str("email", Email);
  w.str("hardware_id", HardwareID);
  w.str("refresh_token", RefreshToken);
  w.raws("items", Items, Opt::kYes);
  w.raw("fcm", FCM, Opt::kYes);
  return w.take();
}

platform::Result<floAccount> floAccount::fromJSON(const OrderedJson& j) {
  floAccount a;
  recordReader r(j);
  r.str("email", a.Email);
  r.str("password", a.Password);
  r.raw("session", a.Session);
  r.raw("valve", a.Valve);
  r.raws("devices", a.Devices);
  if (auto d = r.done(); !d) return platform::Fail(d.error());
  return a;
}

OrderedJson floAccount::toJSON() const {
  recordWriter w;
  w.str("email", Email);
  w.str("password", Password);
  w.raw("session", Session);
  w.raw("valve", Valve, Opt::kYes);
  w.raws("devices", Devices, Opt::kYes);
  return w.take();
}

platform::Result<reolinkAccount> reolinkAccount::fromJSON(const OrderedJson& j) {
  reolinkAccount a;
  recordReader r(j);
  r.str("uid", a.UID);
  r.str("serial", a.Serial);
  r.str("address", a.Address);
  r.str("name", a.Name);
  r.str("model", a.Model);
  r.str("password", a.Password);
  r.raw("stream", a.Stream);
  r.raw("hook", a.Hook);
  r.raw("mail", a.Mail);
  r.boolean("keep_awake", a.KeepAwake);
  r.boolean("secure_video", a.SecureVideo);
  r.integer("main_width", a.MainWidth);
  r.integer("main_height", a.MainHeight);
  r.integer("main_fps", a.MainFPS);
  r.raws("views", a.Views);
  if (auto d = r.done(); !d) return platform::Fail(d.error());
  return a;
}

OrderedJson reolinkAccount::toJSON() const {
  recordWriter w;
  w.str("uid", UID, Opt::kYes);
  w.str("serial", Serial, Opt::kYes);
  w.str("address", Address);
  w.str("name", Name, Opt::kYes);
  w.str("model", Model, Opt::kYes);
  w.str("password", Password);
  w.raw("stream", Stream, Opt::kYes);
  w.raw("hook", Hook, Opt::kYes);
  w.raw("mail", Mail, Opt::kYes);
  w.boolean("keep_awake", KeepAwake, Opt::kYes);
  w.boolean("secure_video", SecureVideo, Opt::kYes);
  w.integer("main_width", MainWidth, Opt::kYes);
  w.integer("main_height", MainHeight, Opt::kYes);
  w.integer("main_fps", MainFPS, Opt::kYes);
  w.raws("views", Views, Opt::kYes);
  return w.take();
}

std::size_t simplisafeAccount::sensorCount(const OrderedJson& system) {
  const OrderedJson* s = platform::json::Find(system, "sensors");
  return s && s->is_array() ? s->size() : 0;
}

platform::Result<simplisafeAccount> simplisafeAccount::fromJSON(const OrderedJson& j) {
  simplisafeAccount a;
  recordReader r(j);
  r.integer("user_id", a.UserID);
  r.raw("token", a.Token);
  r.raw("control", a.Control);
  r.raws("systems", a.Systems);
  if (auto d = r.done(); !d) return platform::Fail(d.error());
  return a;
}

OrderedJson simplisafeAccount::toJSON() const {
  recordWriter w;
  w.integer("user_id", UserID);
  w.raw("token", Token);
  w.raw("control", Control, Opt::kYes);
  w.raws("systems", Systems, Opt::kYes);
  return w.take();
}

}  // namespace brivanta
