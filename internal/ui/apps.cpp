// Pairing the companion app by a code written over Matter, the app's way
// into the web page, and unpairing.
#include "internal/ui/apps.h"

#include <fmt/format.h>

#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "internal/ui/api.h"
#include "internal/ui/app_frame.h"
#include "internal/ui/limiter.h"
#include "internal/ui/pages_add.h"
#include "internal/ui/render.h"
#include "internal/ui/store.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

constexpr std::size_t kMaxAppName = 64;
constexpr std::string_view kDefaultAppName = "Brivanta app";

platform::Sha256Digest codeSum(std::string_view code) {
  return platform::Sha256Sum(std::span(reinterpret_cast<const std::uint8_t*>(code.data()), code.size()));
}

// 429 with "Retry-After": the wait's whole seconds, cut down, plus 1.
Response tooManyCodes(limiter::Duration wait) {
  Response r = apiError(429, "too many wrong codes; try again later");
  r.SetHeader("Retry-After",
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count() + 1));
  return r;
}

}  // namespace

void PairCodes::Offer(std::string_view code, Time now) {
  const platform::Sha256Digest sum = codeSum(code);
  std::lock_guard lk(mu_);
  if (code.empty()) {
    until_ = Time{};
    return;
  }
  sum_ = sum;
  until_ = now + kValid;
}

bool PairCodes::Take(std::string_view code, Time now) {
  if (code.empty()) return false;
  const platform::Sha256Digest sum = codeSum(code);
  std::lock_guard lk(mu_);
  if (until_ == Time{} || now > until_) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < sum.size(); ++i) diff |= static_cast<std::uint8_t>(sum[i] ^ sum_[i]);
  if (diff != 0) return false;
  until_ = Time{};
  return true;
}

Response appFrame::appPair(const Request& req, const PathValues&) {
  Store& store = *cfg_.Store;
  if (store.NeedsPassword()) return apiError(409, "set the web page's password first");
  const Clock::time_point now = cfg_.Now();
  const std::string client = clientHost(req.remote.String());
  if (const auto wait = core_.tries().wait(client, now); wait > limiter::Duration::zero()) return tooManyCodes(wait);

  if (req.body.size() > kPairBody) return apiError(413, fmt::format("over {} bytes", kPairBody));
  std::string code, name;
  {
    auto doc = platform::json::Parse(req.body);
    if (!doc) return apiError(400, "couldn't read the body");
    if (auto d = platform::json::Decode(*doc, {{"code", &code}, {"name", &name}}); !d) {
      return apiError(400, "couldn't read the body");
    }
  }
  name = platform::TrimSpace(name);
  if (name.empty()) name = kDefaultAppName;
  if (name.size() > kMaxAppName || !platform::ValidUTF8(name) || name.find_first_of("\r\n") != std::string::npos) {
    return apiError(400, fmt::format("the name must be 1 to {} bytes on one line", kMaxAppName));
  }

  PairCodes* codes = cfg_.PairCodes.get();
  const limiter::Outcome o =
      core_.tries().check(client, now, [&] { return codes != nullptr && codes->Take(code, now); });
  if (o.wait > limiter::Duration::zero()) return tooManyCodes(o.wait);
  if (!o.ok) {
    wrongCodes_.Log(fmt::format("ui: wrong or old pairing code from {}", client));
    return apiError(401, "that isn't the code written over Matter, or it's over two minutes old");
  }
  auto added = store.AddSender(name, now);
  if (!added) {
    cfg_.Logf(fmt::format("ui: pairing {}: {}", platform::Quote(name), added.error().Text()));
    return apiError(500, "couldn't save");
  }
  cfg_.Logf(fmt::format("ui: paired {} from {} with a code from the home", platform::Quote(name), client));
  platform::json::OrderedJson reply = platform::json::OrderedJson::object();
  reply["token"] = added->token;
  reply["id"] = added->sender.ID;
  return writeAPI(200, reply);
}

Response appFrame::appSignIn(const Request& req, const PathValues&) {
  const std::string next = localPath(req.Query("next"));
  const std::optional<Sender> app = appFor(*cfg_.Store, req);
  if (!app || cfg_.Store->NeedsPassword()) return redirect(req, "/login?next=" + queryEscape(next));
  cfg_.Logf(fmt::format("ui: {} opened the web page with its pairing", platform::Quote(app->Name)));
  Response resp = redirect(req, next);
  core_.setCookie(resp, req);
  return resp;
}

Response appFrame::appUnpair(const Request& req, const PathValues&) {
  const std::optional<Sender> app = appFor(*cfg_.Store, req);
  if (!app) return apiError(401, "unauthorized: pair again");
  if (auto gone = cfg_.Store->ForgetSender(app->ID); !gone) {
    cfg_.Logf(fmt::format("ui: unpairing {}: {}", platform::Quote(app->Name), gone.error().Text()));
    return apiError(500, "couldn't save");
  }
  core_.adds().adding.clear("app:" + app->ID);
  cfg_.Logf(fmt::format("ui: {} unpaired itself", platform::Quote(app->Name)));
  Response resp;
  resp.status = 204;
  return resp;
}

appFrame::appFrame(Server& core)
    : hookLim_(std::make_unique<limiter>()),
      core_(core),
      cfg_(core.config()),
      wrongCodes_(
          cfg_.Logf,
          [](std::uint64_t n) { return fmt::format("ui: {} more wrong or old pairing codes in the last minute", n); },
          cfg_.clock) {}

appFrame::~appFrame() = default;

void appFrame::Routes(Router& r) {
  r.Add("POST /hook/{token}", Access::kOpen, handle(this, &appFrame::hook));
  r.Add("POST /v1/home/pair", Access::kOwn, handle(this, &appFrame::appPair));
  r.Add("GET /v1/home/signin", Access::kOwn, handle(this, &appFrame::appSignIn));
  r.Add("DELETE /v1/home/pair", Access::kOwn, handle(this, &appFrame::appUnpair));
  r.App("POST /v1/home/push", handle(this, &appFrame::apiPush));
  r.App("DELETE /v1/home/push/{device}", handle(this, &appFrame::apiUnpush));
  r.App("PUT /v1/home/push/schedules", handle(this, &appFrame::apiPushSchedules));
  r.App("POST /v1/home/push/messages", handle(this, &appFrame::apiPushSend));
}

}  // namespace brivanta::ui
