// Restarting the helper from the web page, and the wait until it is back.
#include <fmt/format.h>

#include <charconv>

#include "internal/ui/limiter.h"
#include "internal/ui/render.h"
#include "internal/ui/restart.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

namespace {

// Restarts the helper through cfg_.Restart, in a background task, and answers the page that waits
// for it. A save goes through savedForNextStart, which notes what is waiting and calls
// restartSoon; its task holds back while inFlight counts open add steps, up to a limit. A restart
// asked for by hand goes from restartPost to restartShortly, which looks at neither that count nor
// restarting_. The page then polls restartWait, which tells the old server from the new one by
// comparing boot values.
constexpr std::string_view kCantRestart =
    "This helper can't restart itself here. Restart its service (systemctl restart brivanta-server, or launchctl "
    "kickstart -k on a Mac).";
constexpr std::string_view kUpdateLate =
    "The helper hasn't come back with the new version, so the update didn't go through. Its log on the computer it "
    "runs on says why: journalctl -u brivanta-server-update";

}  // namespace

void inFlight::start() {
  std::lock_guard lock(mu_);
  ++n_;
}

void inFlight::end() {
  {
    std::lock_guard lock(mu_);
    --n_;
    // Waiters are woken when the count reaches zero: with two steps open, the first end takes n_
    // from 2 to 1 and returns here. Each start needs its own end, or waitIdle runs to its limit.
    if (n_ > 0) return;
  }
  cv_.notify_all();
}

bool inFlight::waitIdle(platform::Clock& clock, const platform::Context& ctx, platform::Clock::Time until) {
  std::unique_lock lock(mu_);
  // The count is tested before the clock and the context, so an idle server gives true even when
  // until has already passed.
  while (n_ > 0) {
    if (clock.Now() >= until || ctx.Err()) return false;
    // Woken by end; the short step notices a context that ended and the
    // clock reaching until.
    cv_.wait_for(lock, std::chrono::milliseconds(100));
  }
  return true;
}

bool Server::restartSoon(std::string_view reason) {
  if (!cfg_.Restart) return false;
  {
    std::lock_guard lock(restartMu_);
    // A restart already on its way counts as success, so several saves in a row share one task.
    if (restarting_) return true;
    restarting_ = true;
  }
  cfg_.Logf(fmt::format("ui: restarting by itself: {}", reason));
  // Both times are fixed now, so how soon the task runs changes neither.
  const platform::Clock::Time start = cfg_.clock->Now() + std::chrono::seconds(2);
  const bool started = tasks_.Go("ui-restart", [this, start] {
    if (!cfg_.clock->SleepUntil(life_, start)) return;
    (void)steps_.waitIdle(*cfg_.clock, life_, start + std::chrono::seconds(95));
    // The wait's result is dropped: 97 seconds after the call (2 + 95) the restart goes ahead even
    // with a step still open. waitIdle also returns when life_ ends, and a server being torn down
    // must not restart, hence this check.
    if (life_.Err()) return;
    if (auto r = cfg_.Restart(); !r) {
      cfg_.Logf(fmt::format("ui: restart: {}", r.error().Text()));
      // After a failed restart the flag is cleared so that a later save can start a new task;
      // waiting_ keeps its entries.
      std::lock_guard lock(restartMu_);
      restarting_ = false;
    }
  });
  if (!started) {
    // No restart follows: the page asks for one by hand, and a later save
    // may try again.
    cfg_.Logf("ui: restart: no task could be started for it");
    std::lock_guard lock(restartMu_);
    restarting_ = false;
    return false;
  }
  return true;
}

bool Server::savedForNextStart(std::string what, std::string_view reason, std::string key) {
  if (key.empty()) key = what;
  {
    std::lock_guard lock(restartMu_);
    // Saving the same thing again replaces its entry and moves it to the end, so the list runs
    // from the oldest save to the latest. The comparison must come before key is moved from.
    std::erase_if(waiting_, [&key](const auto& w) { return w.first == key; });
    waiting_.emplace_back(std::move(key), std::move(what));
    // The list is read on every page: a session of many saves keeps the
    // latest.
    constexpr std::size_t kKept = 20;
    if (waiting_.size() > kKept) waiting_.erase(waiting_.begin(), waiting_.end() - kKept);
  }
  // restartSoon locks restartMu_ itself, so the block above has to release it first. False means
  // the save stands but no restart is coming by itself.
  return restartSoon(reason);
}

std::vector<std::string> Server::waitingForStart() const {
  std::lock_guard lock(restartMu_);
  std::vector<std::string> whats;
  whats.reserve(waiting_.size());
  for (const auto& w : waiting_) whats.push_back(w.second);
  return whats;
}

Response Server::restartPost(const Request& req) {
  // The form's value ends up as a redirect target, so localPath turns anything but a local path,
  // such as "//host/x", into "/".
  const std::string next = localPath(formValue(req, "next"));
  if (!cfg_.Restart) return part("restart", View().Set("Err", kCantRestart));
  cfg_.Logf(fmt::format("ui: restart asked for from {}", clientHost(req.remote.String())));
  const bool stay = formValue(req, "stay") == "1";
  View v;
  v.Set("Boot", boot_).Set("Next", next).Set("Stay", stay);
  v.Set("Query", restartQuery(boot_, next, stay, false));
  if (!restartShortly("ui-restart")) return part("restart", View().Set("Err", kRestartNotStarted));
  return part("restart", v);
}

bool Server::restarting() const {
  std::lock_guard lock(restartMu_);
  return restarting_;
}

// Callers must have checked that cfg_.Restart is set, as restartPost does. True means the task was
// started; a restart that then fails is just logged.
bool Server::restartShortly(std::string_view task) {
  return tasks_.Go(std::string(task), [this] {
    // So the answer reaches the asker first.
    if (!cfg_.clock->Sleep(life_, std::chrono::milliseconds(500))) return;
    if (auto r = cfg_.Restart(); !r) cfg_.Logf(fmt::format("ui: restart: {}", r.error().Text()));
  });
}

Response Server::restartWait(const Request& req) {
  const std::string next = localPath(req.Query("next"));
  const bool stay = req.Query("stay") == "1";
  const bool pair = req.Query("pair") == "1";
  // boot_ is drawn at random for each server, so an equal value means the old one is still
  // answering and the page has to go on polling.
  if (req.Query("boot") == boot_) {
    View v;
    v.Set("Boot", boot_).Set("Next", next).Set("Stay", stay).Set("Pair", pair);
    if (req.Query("update") == "1") {
      std::int64_t until = 0;
      const std::string u = req.Query("until");
      // The whole text must be a number: "120s" parses as 120 but leaves p short of the end, so
      // until becomes 0, which turns the lateness check off.
      if (auto [p, ec] = std::from_chars(u.data(), u.data() + u.size(), until); ec != std::errc() ||
                                                                                p != u.data() + u.size()) {
        until = 0;
      }
      const auto nowSecs =
          std::chrono::duration_cast<std::chrono::seconds>(cfg_.Now().time_since_epoch()).count();
      v.Set("Update", true).Set("Until", until);
      v.Set("UpdateQuery",
            fmt::format("boot={}&next={}&update=1&until={}", queryEscape(boot_), queryEscape(next), until));
      if (until > 0 && until < nowSecs) v.Set("Err", kUpdateLate);
    } else {
      v.Set("Query", restartQuery(boot_, next, stay, pair));
    }
    return part("restart", v);
  }
  // Here the boot value differs, so the restart is over: a page that stays gets a fragment, any
  // other is sent to next by htmx.
  if (stay) return part("restarted", View().Set("Pair", pair));
  Response r;
  r.status = 204;
  r.SetHeader("HX-Redirect", next);
  return r;
}

std::string restartQuery(std::string_view boot, std::string_view next, bool stay, bool pair) {
  std::string q = fmt::format("boot={}&next={}", queryEscape(boot), queryEscape(next));
  if (stay) q += "&stay=1";
  if (pair) q += "&pair=1";
  return q;
}

}  // namespace brivanta::ui
