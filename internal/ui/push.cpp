// The companion app's notification routes: subscribe and unsubscribe a
// phone, the home's schedules, and a message; each passes its values to the
// push client and turns the client's errors into answers.
#include "internal/ui/push.h"

#include <fmt/format.h>

#include <chrono>

#include "internal/ui/api.h"
#include "internal/ui/app_frame.h"
#include "internal/ui/store.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

constexpr std::chrono::seconds kPushWait{20};
// Replacing the schedules may take several calls to the service.
constexpr std::chrono::seconds kScheduleWait{60};
// These two numbers only word the error texts in pushAnswer. The handlers don't check them; the
// push client reports a breach as ErrNotMessage or ErrNotSchedule, so its limits and these must
// agree.
constexpr int kMaxMessage = 256;
constexpr int kMaxSchedules = 50;

// The bindings point into t, so t must stay where it is until the JSON has been read into it.
platform::json::Bindings topicFields(helper::Topic& t) {
  return {{"app", &t.App}, {"topic", &t.ID}, {"key", &t.Key}};
}

platform::json::Bindings scheduleFields(helper::PushSchedule& s) {
  return {{"name", &s.Name}, {"message", &s.Message}, {"days", &s.Days}, {"times", &s.Times}, {"zone", &s.Zone}};
}

Response noPush() { return apiError(404, "This helper doesn't send notifications."); }

Response noContent() {
  Response r;
  r.status = 204;
  return r;
}

// The answer to a push client's result; logText is logged on success when
// not empty.
Response pushAnswer(const platform::Result<void>& r, std::string_view logText,
                    const std::function<void(std::string_view)>& logf) {
  // Success is an empty 204. Errors the app can act on are answered first and not logged; what is
  // left is a failure of the service or of reaching it, which is logged and answered with 502.
  if (r) {
    if (!logText.empty()) logf(fmt::format("ui: {}", logText));
    return noContent();
  }
  const platform::Error& err = r.error();
  if (platform::Is(err, helper::ErrNoTopic)) {
    // The needs field lets the app recognise this case without reading the error text.
    return writeAPIText(409, R"({"error":"The home has no notification topic yet.","needs":"topic"})");
  }
  if (platform::Is(err, helper::ErrNotMessage)) {
    return apiError(400, fmt::format("That isn't a notification: a message of up to {} bytes.", kMaxMessage));
  }
  if (platform::Is(err, helper::ErrNotSchedule)) {
    return apiError(
        400, fmt::format("Those aren't schedules: at most {}, each with a name, a message and times.", kMaxSchedules));
  }
  if (platform::Is(err, helper::ErrNotDevice)) return apiError(400, "That isn't a device ID from the push service.");
  if (platform::Is(err, helper::ErrNotTopic)) return apiError(400, "The notification service didn't take that topic.");
  logf(fmt::format("ui: {}", err.Text()));
  // A PushStatus in the error means that the service did answer, so its own message is passed on.
  if (const helper::PushStatus* st = platform::As<helper::PushStatus>(err)) {
    return apiError(502, "The notification service said: " + st->Message);
  }
  return apiError(502, "The helper couldn't reach the notification service.");
}

}  // namespace

// Push is tested before Subscribe because it may be null. topic stays empty when the body has
// none, and the client is given it that way.
Response appFrame::apiPush(const Request& req, const PathValues&, const Sender& app) {
  if (!cfg_.Push || !cfg_.Push->Subscribe) return noPush();
  std::string device;
  std::optional<helper::Topic> topic;
  if (auto bad = readJSON(req, {{"device", &device}, {"topic", platform::json::OptionalOf(topic, topicFields, "a topic")}})) {
    return std::move(*bad);
  }
  // The limit is set on the request's own context, so whatever ends that ends the call as well;
  // cancel releases the timer once the result is in.
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kPushWait);
  auto r = cfg_.Push->Subscribe(ctx, device, topic);
  cancel();
  return pushAnswer(r, fmt::format("push: {} gets notifications", platform::Quote(app.Name)), cfg_.Logf);
}

Response appFrame::apiUnpush(const Request& req, const PathValues& values, const Sender& app) {
  if (!cfg_.Push || !cfg_.Push->Unsubscribe) return noPush();
  const auto it = values.find("device");
  // A missing path value becomes an empty ID, which is left to the client to judge.
  const std::string device = it == values.end() ? std::string() : it->second;
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kPushWait);
  auto r = cfg_.Push->Unsubscribe(ctx, device);
  cancel();
  return pushAnswer(r, fmt::format("push: {} stopped notifications", platform::Quote(app.Name)), cfg_.Logf);
}

// The app sends its whole list in one request. An empty list is passed on too and logged as 0
// schedules.
Response appFrame::apiPushSchedules(const Request& req, const PathValues&, const Sender& app) {
  if (!cfg_.Push || !cfg_.Push->Schedule) return noPush();
  std::vector<helper::PushSchedule> list;
  if (auto bad = readJSON(req, {{"schedules", platform::json::ListOf(list, scheduleFields, "a schedule")}})) {
    return std::move(*bad);
  }
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kScheduleWait);
  auto r = cfg_.Push->Schedule(ctx, list);
  cancel();
  return pushAnswer(r, fmt::format("push: {} set {} schedules", platform::Quote(app.Name), list.size()), cfg_.Logf);
}

Response appFrame::apiPushSend(const Request& req, const PathValues&, const Sender&) {
  if (!cfg_.Push || !cfg_.Push->Send) return noPush();
  std::string message, collapse;
  if (auto bad = readJSON(req, {{"message", &message}, {"collapse", &collapse}})) return std::move(*bad);
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kPushWait);
  auto r = cfg_.Push->Send(ctx, message, collapse);
  cancel();
  // With no log text, a message that was sent leaves no line in the log, while a failure of the
  // service still does.
  return pushAnswer(r, {}, cfg_.Logf);
}

}  // namespace brivanta::ui
