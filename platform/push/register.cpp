#include "platform/push/register.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/ec.h"
#include "platform/push/ece.h"
#include "platform/push/proto.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace platform::push {
namespace {

using nlohmann::json;

// Chrome on Linux, as the web-push client checks in.
constexpr std::uint64_t kDeviceChromeBrowser = 3;
constexpr std::uint64_t kPlatformLinux = 2;
constexpr std::uint64_t kChannelStable = 1;
constexpr std::string_view kChromeVersion = "63.0.3234.0";
constexpr std::uint64_t kCheckinVersion = 3;

std::string firstLine(std::string_view s) {
  s = s.substr(0, s.find('\n'));
  if (s.size() > 120) s = s.substr(0, 120);
  return std::string(s);
}

Result<http::Response> send(const Context& ctx, const Transport& t, std::string_view what, http::Request req) {
  auto r = t(ctx, req);
  if (!r) return Fail(Wrap(r.error(), fmt::format("push: {}", what)));
  if (r->status != 200) return Fail(fmt::format("push: {}: HTTP {} {}", what, r->status, firstLine(r->body)));
  return r;
}

Result<std::string> randomText(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  if (auto r = SecureRandom(b); !r) return Fail(r.error());
  return Base64URL(b);
}

// A Firebase installation ID: 17 random bytes, the first of them 0111 then
// four random bits, as URL-safe base64 of 22 characters.
Result<std::string> newFID() {
  std::array<std::uint8_t, 17> b{};
  if (auto r = SecureRandom(b); !r) return Fail(r.error());
  b[0] = static_cast<std::uint8_t>(0x70 | (b[0] & 0x0f));
  return Base64URL(b).substr(0, 22);
}

}  // namespace

std::string EncodeCheckin(const CheckinIDs& ids) {
  proto::Writer chrome;
  chrome.Varint(1, kPlatformLinux);
  chrome.String(2, kChromeVersion);
  chrome.Varint(3, kChannelStable);
  proto::Writer checkin;
  checkin.Varint(12, kDeviceChromeBrowser);
  checkin.Bytes(13, chrome.Data());
  proto::Writer w;
  if (ids.androidID != 0) w.Varint(2, ids.androidID);
  w.Bytes(4, checkin.Data());
  if (ids.securityToken != 0) w.Fixed64(13, ids.securityToken);
  w.Varint(14, kCheckinVersion);
  w.Varint(22, 0);
  return w.Take();
}

Result<CheckinIDs> DecodeCheckin(std::string_view body) {
  CheckinIDs ids;
  proto::Reader r(body);
  while (auto f = r.Next()) {
    if (!*f) return Fail(Wrap(f->error(), "push: check-in"));
    if ((*f)->number == 2 && (*f)->wire == proto::Wire::kVarint) ids.androidID = (*f)->value;
    if ((*f)->number == 13 && (*f)->wire == proto::Wire::kFixed64) ids.securityToken = (*f)->value;
  }
  return ids;
}

Result<CheckinIDs> DecodeCheckinAnswer(std::string_view body) {
  CheckinIDs ids;
  proto::Reader r(body);
  while (auto f = r.Next()) {
    if (!*f) return Fail(Wrap(f->error(), "push: check-in"));
    if ((*f)->wire != proto::Wire::kFixed64) continue;
    if ((*f)->number == 7) ids.androidID = (*f)->value;
    if ((*f)->number == 8) ids.securityToken = (*f)->value;
  }
  if (ids.androidID == 0 || ids.securityToken == 0) return Fail("push: check-in: answer without device IDs");
  return ids;
}

Result<CheckinIDs> Checkin(const Context& ctx, const Transport& t, const Config& cfg, const CheckinIDs& ids) {
  auto r = send(ctx, t, "check-in",
                {.method = "POST",
                 .url = cfg.CheckinURL + "/checkin",
                 .headers = {{"Content-Type", "application/x-protobuf"}},
                 .body = EncodeCheckin(ids),
                 .body_limit = 64 << 10});
  if (!r) return Fail(r.error());
  return DecodeCheckinAnswer(r->body);
}

std::string SenderID(std::string_view appID) {
  const auto a = appID.find(':');
  if (a == std::string_view::npos) return {};
  const auto rest = appID.substr(a + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

Result<Credentials> RegisterNew(const Context& ctx, const Transport& t, const Config& cfg) {
  auto ids = Checkin(ctx, t, cfg, {});
  if (!ids) return Fail(ids.error());
  Credentials c;
  c.AndroidID = ids->androidID;
  c.SecurityToken = ids->securityToken;
  auto suffix = randomText(16);
  if (!suffix) return Fail(suffix.error());
  c.AppID = "wp:receiver.push.com#" + *suffix;

  const std::string device = std::to_string(c.AndroidID);
  const std::string form = fmt::format("app=org.chromium.linux&X-subtype={}&device={}&sender={}",
                                       c.AppID, device, SenderID(cfg.AppID));
  auto reg = send(ctx, t, "register3",
                  {.method = "POST",
                   .url = cfg.CheckinURL + "/c2dm/register3",
                   .headers = {{"Authorization", fmt::format("AidLogin {}:{}", device, c.SecurityToken)},
                               {"Content-Type", "application/x-www-form-urlencoded"}},
                   .body = form,
                   .body_limit = 64 << 10});
  if (!reg) return Fail(reg.error());
  const std::string answer = TrimSpace(reg->body);
  if (!answer.starts_with("token=")) return Fail(fmt::format("push: register3: {}", firstLine(answer)));
  const std::string gcmToken = answer.substr(6);

  const std::string project = "/v1/projects/" + cfg.ProjectID;
  auto fid = newFID();
  if (!fid) return Fail(fid.error());
  json inst = {{"appId", cfg.AppID}, {"authVersion", "FIS_v2"}, {"fid", *fid}, {"sdkVersion", "w:0.6.4"}};
  auto in = send(ctx, t, "installation",
                 {.method = "POST",
                  .url = cfg.InstallationsURL + project + "/installations",
                  .headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", cfg.APIKey}},
                  .body = inst.dump(),
                  .body_limit = 64 << 10});
  if (!in) return Fail(in.error());
  const json ij = json::parse(in->body, nullptr, false);
  if (!ij.is_object() || !ij.contains("authToken") || !ij["authToken"].is_object() ||
      !ij["authToken"].contains("token") || !ij["authToken"]["token"].is_string())
    return Fail("push: installation: answer without an auth token");
  const std::string fis = ij["authToken"]["token"].get<std::string>();

  auto key = EcPrivateKey::Generate();
  if (!key) return Fail(Wrap(key.error(), "push"));
  const EcScalar scalar = key->Scalar();
  c.PrivateKey.assign(scalar.begin(), scalar.end());
  c.PublicKey.assign(key->PublicKey().begin(), key->PublicKey().end());
  c.AuthSecret.resize(16);
  if (auto ok = SecureRandom(c.AuthSecret); !ok) return Fail(Wrap(ok.error(), "push"));
  c.Endpoint = cfg.SendURL + "/fcm/send/" + gcmToken;

  json web = {{"auth", Base64URL(c.AuthSecret)}, {"endpoint", c.Endpoint}, {"p256dh", Base64URL(c.PublicKey)}};
  if (!cfg.DefaultVAPID.empty()) web["applicationPubKey"] = cfg.DefaultVAPID;
  auto fr = send(ctx, t, "registration",
                 {.method = "POST",
                  .url = cfg.RegistrationsURL + project + "/registrations",
                  .headers = {{"Content-Type", "application/json"},
                              {"x-goog-api-key", cfg.APIKey},
                              {"x-goog-firebase-installations-auth", fis}},
                  .body = json{{"web", web}}.dump(),
                  .body_limit = 64 << 10});
  if (!fr) return Fail(fr.error());
  const json fj = json::parse(fr->body, nullptr, false);
  if (!fj.is_object() || !fj.contains("token") || !fj["token"].is_string() || fj["token"].get<std::string>().empty())
    return Fail("push: registration: answer without a token");
  c.Token = fj["token"].get<std::string>();
  return c;
}

}  // namespace platform::push
