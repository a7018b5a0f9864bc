// Alerts: a switch that a rule turns on to notify people. Firing logs the
// message, opens the alert's contact sensor for a short hold and sends the
// message to the ntfy topic and the push service.
#include "internal/helper/defaults.h"
#include "internal/helper/helper.h"

#include "platform/strings.h"
#include "platform/task.h"

namespace brivanta::helper {
namespace {

constexpr std::size_t kMessageBytes = 256;

}  // namespace

std::string Helper::Message(std::int64_t n) {
  return readStored(state_.Alerts, n).Message;
}

platform::Result<void> Helper::SetMessage(std::int64_t n, const std::string& text) {
  if (n < 1 || n > cfg_.Alerts) return platform::Fail(platform::Errorf("no alert {}", n));
  if (text.size() > kMessageBytes) return platform::Fail(platform::Errorf("message is over {} bytes", kMessageBytes));
  {
    std::lock_guard lock(mu_);
    state_.Alerts[n].Message = text;
    saveLocked();
  }
  alerts_[n - 1].set->Changed({0x0001});
  return {};
}

bool Helper::isShowing(std::int64_t n) {
  std::lock_guard lock(mu_);
  return showing_.contains(n);
}

void Helper::alertSwitch(std::int64_t n, bool on) {
  alertEP& ep = alerts_[n - 1];
  if (!on || ep.own) return;
  ep.changed = true;
  FireAlert(n, cfg_.Now());
}

void Helper::alertCommand(std::int64_t n, bool on) {
  alertEP& ep = alerts_[n - 1];
  // The change callback fired it already for this command.
  if (ep.changed.exchange(false)) return;
  if (on && !ep.own) FireAlert(n, cfg_.Now());
}

void Helper::FireAlert(std::int64_t n, Time now) {
  if (n < 1 || n > cfg_.Alerts) return;
  std::string message;
  {
    std::lock_guard lock(mu_);
    showing_[n] = now + std::chrono::duration_cast<Time::duration>(cfg_.AlertHold);
    helper::Alert& a = state_.Alerts[n];
    a.Fired = now;
    message = a.Message;
    saveLocked();
  }
  logf("alert {}: {}", n, platform::Quote(message));
  alertEP& ep = alerts_[n - 1];
  ep.own = true;
  ep.fire->Set(true);
  ep.own = false;
  ep.sensor->Set(false);

  const std::string text = message.empty() ? "A Brivanta rule ran." : message;
  // Notices run on their own short tasks: only the helper's end waits for
  // them, and a failure is logged, never retried.
  if (cfg_.Notify) {
    notices_.Go(fmt::format("alert {} ntfy", n), [notify = cfg_.Notify, logf = cfg_.Logf, n, text] {
      if (auto r = notify(text); !r) logf(fmt::format("alert {}: notify: {}", n, r.error()));
    });
  }
  if (cfg_.Push) {
    notices_.Go(fmt::format("alert {} push", n), [push = cfg_.Push, logf = cfg_.Logf, n, text, now] {
      auto r = push(text, now);
      if (!r) {
        logf(fmt::format("alert {}: {}", n, r.error()));
      } else if (*r) {
        logf(fmt::format("alert {}: its schedule sends the notification", n));
      }
    });
  }
}

Helper::Action Helper::holdEnd(std::int64_t n) {
  return [this, n] {
    // A fire after the tick looked keeps the alert on.
    if (isShowing(n)) return;
    alertEP& ep = alerts_[n - 1];
    ep.fire->Set(false);
    ep.sensor->Set(true);
    if (isShowing(n)) {
      // It fired while the switch went off: show it again.
      ep.own = true;
      ep.fire->Set(true);
      ep.own = false;
      ep.sensor->Set(false);
    }
  };
}

}  // namespace brivanta::helper
