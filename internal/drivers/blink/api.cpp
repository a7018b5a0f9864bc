#include "internal/drivers/blink/api.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "platform/json_record.h"
#include "platform/rfc3339.h"

namespace brivanta::drivers::blink {

namespace {

namespace pj = platform::json;
using platform::Fail;
using platform::Result;

pj::Bindings networkFields(Network& n) { return {{"id", &n.ID}, {"name", &n.Name}, {"armed", &n.Armed}}; }

pj::Bindings syncFields(SyncModule& s) {
  return {{"id", &s.ID}, {"network_id", &s.NetworkID}, {"serial", &s.Serial}, {"status", &s.Status}};
}

pj::Bindings cameraFields(Camera& c) {
  return {{"id", &c.ID},         {"network_id", &c.NetworkID}, {"name", &c.Name},
          {"serial", &c.Serial}, {"type", &c.Type},            {"enabled", &c.Enabled},
          {"status", &c.Status}, {"battery", &c.Battery},      {"thumbnail", &c.Thumbnail},
          {"fw_version", &c.Firmware}};
}

// A clip's record, its time still as text.
struct mediaText {
  Media m;
  std::string created;
};

pj::Bindings mediaFields(mediaText& t) {
  return {{"id", &t.m.ID},
          {"created_at", &t.created},
          {"device_id", &t.m.DeviceID},
          {"network_id", &t.m.NetworkID},
          {"source", &t.m.Source},
          {"thumbnail", &t.m.Thumbnail},
          {"deleted", &t.m.Deleted}};
}

pj::Bindings stepFields(CommandStatus::Step& s) { return {{"id", &s.ID}, {"state_condition", &s.State}}; }

const pj::Options kExactKeys{.fold = pj::Fold::kExact};

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool tierName(std::string_view t) {
  if (t.empty() || t.size() > 32) return false;
  return std::ranges::all_of(t, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

bool Camera::Online() const { return Status.empty() || Status == "online" || Status == "done"; }

SavedCamera Camera::Saved() const {
  return SavedCamera{.ID = ID,
                     .NetworkID = NetworkID,
                     .Name = Name,
                     .Serial = Serial,
                     .Kind = Kind,
                     .Battery = !Battery.empty(),
                     .Hidden = false,
                     .SaveBattery = false};
}

std::vector<Camera> Home::All() const {
  std::vector<Camera> all;
  all.reserve(Cameras.size() + Owls.size() + Doorbells.size());
  const auto add = [&all](const std::vector<Camera>& list, std::string_view kind) {
    for (Camera c : list) {
      c.Kind = kind;
      all.push_back(std::move(c));
    }
  };
  add(Cameras, "camera");
  add(Owls, "mini");
  add(Doorbells, "doorbell");
  return all;
}

bool Media::Ring() const {
  const std::string s = lower(Source);
  return s.find("button") != std::string::npos || s.find("press") != std::string::npos ||
         s.find("ring") != std::string::npos;
}

bool Media::Motion() const { return Source == "pir" || Ring(); }

std::string_view ModelName(std::string_view kind) {
  if (kind == "mini") return "Blink Mini";
  if (kind == "doorbell") return "Blink Video Doorbell";
  return "Blink Camera";
}

std::string NetworkKey(std::int64_t network) { return fmt::format("blink:{}", network); }

std::string CameraKey(std::int64_t network, std::int64_t camera) {
  return fmt::format("blink:{}:camera:{}", network, camera);
}

std::chrono::system_clock::time_point thumbTime(std::string_view address) {
  const std::size_t q = address.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = address.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (!pair.starts_with("ts=")) continue;
    const std::string_view v = pair.substr(3);
    std::int64_t secs = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
    if (ec != std::errc{} || end != v.data() + v.size() || secs <= 0) return {};
    // Beyond what a time point holds is no time either.
    if (secs > std::int64_t{1} << 40) return {};
    return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
  }
  return {};
}

Result<Home> decodeHome(std::string_view text) {
  Home h;
  if (auto r = pj::DecodeText(text,
                              {{"networks", pj::ListOf(h.Networks, networkFields, "network")},
                               {"sync_modules", pj::ListOf(h.SyncModules, syncFields, "sync module")},
                               {"cameras", pj::ListOf(h.Cameras, cameraFields, "camera")},
                               {"owls", pj::ListOf(h.Owls, cameraFields, "camera")},
                               {"doorbells", pj::ListOf(h.Doorbells, cameraFields, "camera")}},
                              kExactKeys);
      !r) {
    return Fail(r.error());
  }
  return h;
}

Result<std::vector<Media>> decodeMedia(std::string_view text) {
  std::vector<mediaText> list;
  if (auto r = pj::DecodeText(text, {{"media", pj::ListOf(list, mediaFields, "media")}}, kExactKeys); !r) {
    return Fail(r.error());
  }
  std::vector<Media> out;
  out.reserve(list.size());
  for (mediaText& t : list) {
    if (!t.created.empty()) {
      auto at = platform::ParseRFC3339(t.created);
      if (!at) return Fail(at.error());
      t.m.CreatedAt = *at;
    }
    out.push_back(std::move(t.m));
  }
  return out;
}

Result<Command> decodeCommand(std::string_view text) {
  Command c;
  if (auto r = pj::DecodeText(text, {{"id", &c.ID}, {"network_id", &c.NetworkID}}, kExactKeys); !r) {
    return Fail(r.error());
  }
  return c;
}

Result<CommandStatus> decodeCommandStatus(std::string_view text) {
  CommandStatus s;
  std::int64_t code = 0;
  if (auto r = pj::DecodeText(text,
                              {{"status_code", &code},
                               {"complete", &s.Complete},
                               {"commands", pj::ListOf(s.Commands, stepFields, "command")}},
                              kExactKeys);
      !r) {
    return Fail(r.error());
  }
  s.Code = static_cast<int>(std::clamp<std::int64_t>(code, -1'000'000, 1'000'000));
  return s;
}

Result<TierInfo> decodeTier(std::string_view text) {
  TierInfo t;
  const auto r = pj::DecodeText(text, {{"tier", &t.Tier}, {"account_id", &t.AccountID}}, kExactKeys);
  if (!r || !tierName(t.Tier) || t.AccountID == 0) {
    return Fail(platform::Error("blink: no account in the tier reply"));
  }
  return t;
}

Result<TokenReply> decodeToken(std::string_view text) {
  TokenReply t;
  const auto r = pj::DecodeText(
      text, {{"access_token", &t.Access}, {"refresh_token", &t.Refresh}, {"expires_in", &t.ExpiresIn}}, kExactKeys);
  if (!r || t.Access.empty()) return Fail(platform::Error("blink: token: no access token in the reply"));
  return t;
}

}  // namespace brivanta::drivers::blink
