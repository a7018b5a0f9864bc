// The web hook route: presses a hook's button for a POST to its secret
// address.
#include "internal/ui/hook.h"

#include <chrono>

#include "internal/ui/api.h"
#include "internal/ui/app_frame.h"
#include "internal/ui/limiter.h"

namespace brivanta::ui {

Response appFrame::hook(const Request& req, const PathValues& values) {
  // The body is never read, and nothing larger than kHookBody is taken
  // (the web port refuses it before it gets here).
  if (req.body.size() > kHookBody) return bodyTooLarge(req);
  if (!cfg_.CallHook) return Response::Text(404, "404 page not found\n");
  const Clock::time_point now = cfg_.Now();
  const auto it = values.find("token");
  const std::string token = it == values.end() ? std::string() : it->second;
  const std::string client = clientHost(req.remote.String());
  const limiter::Outcome o = hookLim_->check(client, now, [&] { return cfg_.CallHook(token, now).second; });
  if (o.wait > limiter::Duration::zero()) {
    Response r = Response::Text(429, "too many wrong addresses; try again later\n");
    r.SetHeader("Retry-After",
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(o.wait).count() + 1));
    return r;
  }
  if (!o.ok) return Response::Text(404, "404 page not found\n");
  Response r;
  r.status = 204;
  return r;
}

}  // namespace brivanta::ui
