// The update card: what the last look for a newer version found, "Look
// now", and where the helper can ask for its own update, the Update button.
#include <fmt/format.h>

#include "internal/ui/limiter.h"
#include "internal/ui/pages_settings.h"

namespace brivanta::ui {

namespace {

// Added to the time of the request to give the moment up to which the restart page waits, five
// minutes later.
constexpr auto kUpdateWait = std::chrono::seconds(300);

Response updateNotFound() { return Response::Text(404, "404 page not found\n"); }

}  // namespace

// A default Checked means that no look has been made yet. Empty texts become false so that the
// template can leave their parts out. With looks on and none made, NotYet is true and Since false;
// after a failed look Err is set and Since stays false.
View settingsPages::updateCard(const UpdateInfo& u) const {
  const bool checked = u.Checked != Clock::time_point{};
  View v;
  v.Set("Current", u.Current)
      .Set("Latest", u.Latest)
      .Set("Newer", u.Newer)
      .Set("Known", !u.Latest.empty() && !u.Newer)
      .Set("Button", u.Button)
      .Set("Steps", u.Steps.empty() ? View(false) : View(u.Steps))
      .Set("Link", u.Link.empty() ? View(false) : View(safeURL(u.Link)))
      .Set("LinkText", u.LinkText.empty() ? std::string("Download it") : u.LinkText)
      .Set("Command", u.Command.empty() ? View(false) : View(u.Command))
      .Set("Err", u.Err.empty() ? View(false) : View(u.Err))
      .Set("Since", checked && u.Err.empty() ? View(since(u.Checked, core_.now())) : View(false))
      .Set("Off", !u.On)
      .Set("NotYet", u.On && !checked);
  return v;
}

Response settingsPages::updateCheck(const Request& req) {
  if (!cfg_.CheckUpdate) return updateNotFound();
  const UpdateInfo u = core_.updateInfo(cfg_.CheckUpdate);
  // A plain form post gets a redirect, but only after the look, which has to come first for the
  // settings page to have its result.
  if (req.Header("HX-Request").empty()) return redirect(req, "/settings");
  return core_.part("update-card", updateCard(u));
}

Response settingsPages::updatePost(const Request& req) {
  if (!cfg_.StartUpdate || !cfg_.Update) return updateNotFound();
  const UpdateInfo u = core_.updateInfo(cfg_.Update);
  // Nothing newer: the restart wait finds no new boot and goes home.
  if (!u.Newer) return core_.part("restart", View());
  if (auto r = cfg_.StartUpdate(); !r) {
    cfg_.Logf(fmt::format("ui: update: {}", r.error().Text()));
    return core_.part("restart", View().Set("Err", "The update couldn't start: " + r.error().Text()));
  }
  cfg_.Logf(fmt::format("ui: update to {} asked for from {}", u.Latest, clientHost(req.remote.String())));
  const std::string next = "/settings";
  // An end time, not a duration: each poll repeats it unchanged in UpdateQuery, so polling doesn't
  // extend the wait. A request made at second 1000 carries until=1300, beside the boot value from
  // before the restart.
  const auto until =
      std::chrono::duration_cast<std::chrono::seconds>((core_.now() + kUpdateWait).time_since_epoch()).count();
  View v;
  v.Set("Boot", core_.boot())
      .Set("Next", next)
      .Set("Update", true)
      .Set("Until", static_cast<std::int64_t>(until))
      .Set("UpdateQuery",
           fmt::format("boot={}&next={}&update=1&until={}", queryEscape(core_.boot()), queryEscape(next), until));
  return core_.part("restart", v);
}

}  // namespace brivanta::ui
